/* Skellan: bounded access log. */
#include <new>

#include "Skellan_log.h"

namespace skellan {

void AccessLog::add(SKL_enum_logFunc func, int devIndex, unsigned int address, unsigned int value,
                    int result)
{
    SKL_struc_logEntry e;
    e.func = func;
    e.devIndex = devIndex;
    e.address = address;
    e.value = value;
    e.result = result;
    ++total_;
    if (ring_.size() < capacity_) {
        try {
            ring_.push_back(e);
        } catch (const std::bad_alloc &) {
            /* Out of memory: the entry is counted but not kept. */
        }
        return;
    }
    ring_[oldest_] = e;
    oldest_ = (oldest_ + 1) % ring_.size();
}

bool AccessLog::entry(std::size_t index, SKL_struc_logEntry *out) const
{
    if (index >= ring_.size())
        return false;
    *out = ring_[(oldest_ + index) % ring_.size()];
    return true;
}

void AccessLog::clear()
{
    ring_.clear();
    oldest_ = 0;
    total_ = 0;
}

bool AccessLog::setCapacity(std::size_t capacity)
{
    if (capacity == 0 || capacity > kMaxCapacity)
        return false;
    /* Keep the newest entries, oldest first, in a ring that starts at 0. */
    const std::size_t kept = ring_.size() < capacity ? ring_.size() : capacity;
    std::vector<SKL_struc_logEntry> newest;
    try {
        newest.reserve(kept);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (std::size_t i = ring_.size() - kept; i < ring_.size(); ++i)
        newest.push_back(ring_[(oldest_ + i) % ring_.size()]);
    ring_.swap(newest);
    oldest_ = 0;
    capacity_ = capacity;
    return true;
}

} // namespace skellan
