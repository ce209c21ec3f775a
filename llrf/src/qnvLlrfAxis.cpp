/* QuenvarLlrf: a time axis, read when its record processed. */
#include "qnvLlrfAxis.h"

#include <alarm.h>
#include <dbAccess.h>

namespace qnv_llrf {

bool Axis::update()
{
    if (!found_)
        found_ = dbNameToAddr(pv_.c_str(), &addr_) == 0;
    invalid_ = false;
    if (!found_)
        return false;
    struct {
        DBRstatus
        DBRtime
    } when;
    long options = DBR_STATUS | DBR_TIME, none = 0;
    const bool readable = dbGetField(&addr_, DBR_DOUBLE, &when, &options, &none, nullptr) == 0;
    invalid_ = readable && when.severity >= INVALID_ALARM;
    if (!readable || invalid_) {
        read_ = false;
        t_ns_.clear();
        return false;
    }
    if (read_ && epicsTimeEqual(&when.time, &stamp_))
        return true;
    /* Stamp first: a record processed between the two reads is read again
     * on the next pulse. A record that processed to the same values, as a
     * scanned axis does, moves nothing derived from it. */
    long count = addr_.no_elements;
    fresh_.resize(std::size_t(count));
    if (dbGetField(&addr_, DBR_DOUBLE, fresh_.data(), nullptr, &count, nullptr) != 0) {
        read_ = false;
        t_ns_.clear();
        return false;
    }
    fresh_.resize(std::size_t(count));
    stamp_ = when.time;
    const bool moved = !read_ || fresh_ != t_ns_;
    read_ = true;
    if (moved) {
        t_ns_.swap(fresh_);
        ascending_ = isAscending(t_ns_);
        ++generation_;
    }
    return true;
}

std::string Axis::failure() const
{
    return !found_ ? "no record " + pv_ : pv_ + (invalid_ ? " INVALID" : " unreadable");
}

} // namespace qnv_llrf
