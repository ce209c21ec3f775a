/* Skellan: bounded access log. */
#include <algorithm>
#include <new>
#include <utility>

#include "Skellan_log.h"

namespace skellan {

// Only the last chunk can be short: a capacity of 5000 gives 4096 entries for chunk 0 and 904 for
// chunk 1. Chunk c must start inside the ring, or the unsigned subtraction wraps.
std::size_t AccessLog::chunkEntries(std::size_t c, std::size_t capacity)
{
    return std::min(kChunkEntries, capacity - c * kChunkEntries);
}

bool AccessLog::addChunk()
{
    try {
        Chunk chunk(new SKL_struc_logEntry[chunkEntries(chunks_.size(), capacity_)]);
        chunks_.push_back(std::move(chunk));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool AccessLog::entry(std::size_t index, SKL_struc_logEntry *out) const
{
    if (index >= size_)
        return false;
    // In a full ring the slot written next holds the oldest entry; until then the entries start at
    // slot 0.
    const std::size_t oldest = size_ == capacity_ ? next_ : 0;
    // With capacity 5000 and next_ 4000, index 1500 gives 5500, which wraps to slot 500.
    std::size_t i = oldest + index;
    if (i >= capacity_)
        i -= capacity_;
    *out = slot(i);
    return true;
}

void AccessLog::clear()
{
    /* The chunks stay, to be filled again. */
    size_ = 0;
    next_ = 0;
    total_ = 0;
}

bool AccessLog::setCapacity(std::size_t capacity)
{
    if (capacity == 0 || capacity > kMaxCapacity)
        return false;
    /* Keep the newest entries, oldest first, in a ring that starts at 0. */
    const std::size_t kept = std::min(size_, capacity);
    // Built beside the old ring, so running out of memory leaves the log as it was.
    std::vector<Chunk> newest;
    try {
        for (std::size_t c = 0; c * kChunkEntries < kept; ++c) {
            Chunk chunk(new SKL_struc_logEntry[chunkEntries(c, capacity)]);
            newest.push_back(std::move(chunk));
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (std::size_t k = 0; k < kept; ++k)
        entry(size_ - kept + k, &newest[k >> kChunkShift][k & (kChunkEntries - 1)]);
    chunks_.swap(newest);
    size_ = kept;
    // When the kept entries fill the new ring, the next add replaces slot 0, the oldest.
    next_ = kept == capacity ? 0 : kept;
    capacity_ = capacity;
    return true;
}

} // namespace skellan
