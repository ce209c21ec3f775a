/* Skellan: bounded access log. */
#include "Skellan_log.h"

namespace skellan {

// Drops the oldest entry before appending, so the log never exceeds capacity_; total_ still counts
// what was dropped.
void AccessLog::add(SKL_enum_logFunc func, int devIndex, unsigned int address, unsigned int value,
                    int result)
{
    if (entries_.size() >= capacity_)
        entries_.pop_front();
    SKL_struc_logEntry e;
    e.func = func;
    e.devIndex = devIndex;
    e.address = address;
    e.value = value;
    e.result = result;
    entries_.push_back(e);
    ++total_;
}

bool AccessLog::entry(std::size_t index, SKL_struc_logEntry *out) const
{
    if (index >= entries_.size())
        return false;
    *out = entries_[index];
    return true;
}

void AccessLog::clear()
{
    entries_.clear();
    total_ = 0;
}

// Refuses 0 because add() would then pop from an empty deque; a refused value changes nothing.
bool AccessLog::setCapacity(std::size_t capacity)
{
    if (capacity == 0 || capacity > kMaxCapacity)
        return false;
    capacity_ = capacity;
    // Shrinking discards the oldest entries first and leaves total_ as it was.
    while (entries_.size() > capacity_)
        entries_.pop_front();
    return true;
}

} // namespace skellan
