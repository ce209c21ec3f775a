/* Skellan: the access log of a simulated board. Keeps the most recent
 * entries up to a capacity and counts every entry ever added, so a board
 * running for weeks stays bounded while a test sees all of its accesses.
 * Not locked itself: the board lock guards it. */
#ifndef SKELLAN_LOG_H
#define SKELLAN_LOG_H

#include <cstddef>
#include <deque>

#include "Skellan_sim.h"

namespace skellan {

class AccessLog {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t(1) << 18;
    static constexpr std::size_t kMaxCapacity = std::size_t(1) << 22;

    void add(SKL_enum_logFunc func, int devIndex, unsigned int address, unsigned int value, int result);
    std::size_t size() const { return entries_.size(); }
    bool entry(std::size_t index, SKL_struc_logEntry *out) const;
    unsigned long long total() const { return total_; }
    void clear();
    bool setCapacity(std::size_t capacity);

private:
    std::deque<SKL_struc_logEntry> entries_;
    std::size_t capacity_ = kDefaultCapacity;
    unsigned long long total_ = 0;
};

} // namespace skellan

#endif /* SKELLAN_LOG_H */
