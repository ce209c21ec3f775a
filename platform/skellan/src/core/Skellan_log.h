/* Skellan: the access log of a simulated board. Keeps the most recent
 * entries up to a capacity and counts every entry ever added, so a board
 * running for weeks stays bounded while a test sees all of its accesses.
 * The entries live in a ring that grows up to the capacity and then wraps,
 * so a board that has run a while logs without allocating.
 * Not locked itself: the board lock guards it. */
#ifndef SKELLAN_LOG_H
#define SKELLAN_LOG_H

#include <cstddef>
#include <vector>

#include "Skellan_sim.h"

namespace skellan {

class AccessLog {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t(1) << 18;
    static constexpr std::size_t kMaxCapacity = std::size_t(1) << 22;

    void add(SKL_enum_logFunc func, int devIndex, unsigned int address, unsigned int value, int result);
    std::size_t size() const { return ring_.size(); }
    bool entry(std::size_t index, SKL_struc_logEntry *out) const;
    unsigned long long total() const { return total_; }
    void clear();
    bool setCapacity(std::size_t capacity);

private:
    std::vector<SKL_struc_logEntry> ring_;
    std::size_t oldest_ = 0; /* index of the oldest entry once the ring is full */
    std::size_t capacity_ = kDefaultCapacity;
    unsigned long long total_ = 0;
};

} // namespace skellan

#endif /* SKELLAN_LOG_H */
