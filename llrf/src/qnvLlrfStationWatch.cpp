/* QuenvarLlrf: what the tools show when no sound pulse reaches them. Two
 * causes: no pulse within the pulse train's time-out, which the thread
 * checks after each of its timed waits; or a pulse whose records, or the
 * settings read for it, are in INVALID alarm. Either way nothing is
 * computed: the nodes published per pulse go into alarm with the values
 * they had, learning freezes, a running calibration fails and puts the
 * loop back, and the interlock shows that it cannot check. The next sound
 * pulse clears it all (publishPulse). */
#include "qnvLlrfStation.h"

#include <algorithm>
#include <cstdio>

#include <epicsGuard.h>

namespace qnv_llrf {
namespace {

/* The pulse train has stopped when no pulse came for this many of the
 * shortest recent intervals between pulses (one late or missed trigger is
 * no stop), and for no less than the floor: at the many Hz of a station an
 * operator sees the figures in alarm within a second. */
constexpr double kTimeoutPeriods = 3;
constexpr double kTimeoutFloor_s = 1.0;

} // namespace

void Station::noteArrival()
{
    const double now = monotonic_s();
    if (lastArrival_s_ >= 0) {
        intervals_s_[nextInterval_] = now - lastArrival_s_;
        nextInterval_ = (nextInterval_ + 1) % kIntervals;
        intervalsKept_ = std::min(intervalsKept_ + 1, kIntervals);
    }
    lastArrival_s_ = now;
}

double Station::timeout_s() const
{
    double shortest = 0;
    for (int k = 0; k < intervalsKept_; ++k)
        shortest = k == 0 ? intervals_s_[k] : std::min(shortest, intervals_s_[k]);
    return std::max(kTimeoutFloor_s, kTimeoutPeriods * shortest);
}

double Station::untilTimeout_s()
{
    epicsGuard<epicsMutex> g(inboxLock_);
    const double timeout = timeout_s();
    if (lastArrival_s_ < 0)
        return timeout;
    const double left = lastArrival_s_ + timeout - monotonic_s();
    return left > 0 ? left : timeout;
}

void Station::watch()
{
    double since, timeout;
    {
        epicsGuard<epicsMutex> g(inboxLock_);
        if (lastArrival_s_ < 0 || pending_)
            return;
        since = monotonic_s() - lastArrival_s_;
        timeout = timeout_s();
    }
    if (since < timeout || shown_ == NDR_VALUE_TIMED_OUT)
        return;
    char cause[64];
    std::snprintf(cause, sizeof cause, "no pulse for %.3g s", timeout);
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    unsound(NDR_VALUE_TIMED_OUT, cause, now, settings());
}

void Station::unsound(NDR_enum_valueState state, const std::string &cause, const epicsTimeStamp &time,
                      const Settings &set)
{
    std::string calReason;
    const bool calFailed = calibrator_.running();
    const CalState calState = calFailed ? calibrator_.abort(cause, calReason) : kCalIdle;
    NDR_API_lockNodes(pulse_);
    Interlock ilk = nodes_.interlock;
    NDR_API_unlockNodes(pulse_);
    /* The checks cannot run: a latched trip stays latched with the RF off,
     * and nothing reads as healthy. */
    if (latched(ilk.state)) {
        double out = 1;
        holdOff(ilk, !records_.getHeld("B_ENA_OUT", out) || out != 0);
    } else {
        setReason(ilk.reason, "not checked: " + cause);
    }
    NDR_API_lockPulse(pulse_, &time);
    markPerPulse(nodes_, state);
    nodes_.interlock = ilk;
    if (calFailed) {
        nodes_.calibration.state = calState;
        setReason(nodes_.calibration.reason, calReason);
    }
    nodes_.learning.state = set.affEnable ? kAffFrozen : kAffOff;
    setReason(nodes_.learning.reason, cause);
    NDR_API_unlockPulse(pulse_);
    NDR_API_publishPulse(pulse_);
    shown_ = state;
    shownCause_ = cause;
}

} // namespace qnv_llrf
