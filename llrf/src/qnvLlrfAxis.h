/* QuenvarLlrf: a time axis of the module's records (WF_DAQX, WF_ADCX),
 * read again only when its record has processed since the last read (its
 * time stamp moved). An axis changes with the settings and its record
 * processes once a second; the pulses come a hundred times as often. */
#ifndef QNV_LLRF_AXIS_H
#define QNV_LLRF_AXIS_H

#include <string>
#include <vector>

#include <dbAddr.h>
#include <epicsTime.h>

#include "qnvLlrfFigures.h"

namespace qnv_llrf {

class Axis {
public:
    explicit Axis(const std::string &pv) : pv_(pv) {}

    /* Reads the record if it processed since: false when it cannot be read
     * or is in INVALID alarm (the axis then holds no points). */
    bool update();
    /* Why the last update() was false: the PV and what failed. */
    std::string failure() const;

    const std::vector<double> &t_ns() const { return t_ns_; }
    bool ascending() const { return ascending_; }
    /* Moves on with every read that found other values: what is derived
     * from the axis is derived again when it moved. */
    unsigned generation() const { return generation_; }

private:
    const std::string pv_;
    DBADDR addr_{};
    bool found_ = false, read_ = false, invalid_ = false;
    epicsTimeStamp stamp_{};
    std::vector<double> t_ns_, fresh_;
    bool ascending_ = false;
    unsigned generation_ = 0;
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_AXIS_H */
