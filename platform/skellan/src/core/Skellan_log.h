/* Skellan: the access log of a simulated board. Keeps the most recent
 * entries up to a capacity and counts every entry ever added, so a board
 * running for weeks stays bounded while a test sees all of its accesses.
 * The entries live in a ring of fixed-size chunks that grows a chunk at a
 * time up to the capacity and then wraps: a growing log never moves the
 * entries it holds, and a board that has run a while logs without
 * allocating. Not locked itself: the board lock guards it. */
#ifndef SKELLAN_LOG_H
#define SKELLAN_LOG_H

#include <cstddef>
#include <memory>
#include <vector>

#include "Skellan_sim.h"

namespace skellan {

class AccessLog {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t(1) << 18;
    static constexpr std::size_t kMaxCapacity = std::size_t(1) << 22;

    void add(SKL_enum_logFunc func, int devIndex, unsigned int address, unsigned int value, int result)
    {
        ++total_;
        if (next_ >> kChunkShift >= chunks_.size() && !addChunk())
            return; /* out of memory: the entry is counted but not kept */
        SKL_struc_logEntry &e = slot(next_);
        e.func = func;
        e.devIndex = devIndex;
        e.address = address;
        e.value = value;
        e.result = result;
        if (++next_ == capacity_)
            next_ = 0;
        if (size_ < capacity_)
            ++size_;
    }
    std::size_t size() const { return size_; }
    bool entry(std::size_t index, SKL_struc_logEntry *out) const;
    unsigned long long total() const { return total_; }
    void clear();
    bool setCapacity(std::size_t capacity);

private:
    static constexpr std::size_t kChunkShift = 12; /* 4096 entries, 80 KiB */
    static constexpr std::size_t kChunkEntries = std::size_t(1) << kChunkShift;
    using Chunk = std::unique_ptr<SKL_struc_logEntry[]>;

    SKL_struc_logEntry &slot(std::size_t i) { return chunks_[i >> kChunkShift][i & (kChunkEntries - 1)]; }
    const SKL_struc_logEntry &slot(std::size_t i) const
    {
        return chunks_[i >> kChunkShift][i & (kChunkEntries - 1)];
    }
    /* Entries of chunk c of a ring of that capacity (the last may be short). */
    static std::size_t chunkEntries(std::size_t c, std::size_t capacity);
    /* Appends the next chunk of the ring; false when out of memory. */
    bool addChunk();

    std::vector<Chunk> chunks_;
    std::size_t size_ = 0; /* entries kept */
    std::size_t next_ = 0; /* slot of the next entry; the oldest once the ring is full */
    std::size_t capacity_ = kDefaultCapacity;
    unsigned long long total_ = 0;
};

} // namespace skellan

#endif /* SKELLAN_LOG_H */
