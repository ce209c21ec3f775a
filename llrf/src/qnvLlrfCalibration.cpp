/* QuenvarLlrf: the calibration's steps, one per pulse. */
#include "qnvLlrfCalibration.h"

#include <cmath>

namespace qnv_llrf {
namespace {

/* Pulses after the step that may still have been triggered before it (a
 * DMA readout shows the pulse before the last trigger). */
constexpr epicsInt32 kSettlePulses = 2;
/* Pulses averaged for the fit: noise down by their square root; with the
 * settling ones the calibration ends on its ninth pulse. */
constexpr int kFitPulses = 7;
/* A step whose response stays below this many counts is no measurement. */
constexpr double kMinResponse = 50;

/* What a start changes and puts back, and what an apply changes. */
const char *const kLoopSettings[] = {"B_ENA_FB", "B_FF_I", "B_FF_Q"};
const char *const kApplied[] = {"B_ACT_ROT_ANGLE", "B_GAIN_I", "B_GAIN_Q"};

/* Whether a put on each of names would be taken now; false with the
 * first refusal in records.failure(). */
template <std::size_t n>
bool writable(Records &records, const char *const (&names)[n])
{
    for (const char *name : names)
        if (!records.writable(name))
            return false;
    return true;
}

} // namespace

CalState Calibrator::start(const Settings &s, const PulseView &now, std::string &reason)
{
    if (running_)
        return abort("restarted", reason);
    if (!now.rfOn) {
        reason = "RF output off";
        return kCalFailed;
    }
    if (!(s.calStep > 0)) {
        reason = "drive step not positive";
        return kCalFailed;
    }
    double fb = 0, ffI = 0, ffQ = 0;
    if (!records_.get("B_ENA_FB", fb) || !records_.get("B_FF_I", ffI) || !records_.get("B_FF_Q", ffQ)) {
        reason = records_.failure();
        return kCalFailed;
    }
    if (!writable(records_, kLoopSettings)) {
        reason = records_.failure();
        return kCalFailed;
    }
    savedFeedback_ = fb;
    savedFfI_ = ffI;
    savedFfQ_ = ffQ;
    saved_ = true;
    step_ = Complex(s.calStep, 0.0);
    maxDelay_ns_ = s.calMaxDelay_ns;
    if (!records_.put("B_ENA_FB", 0) || !records_.put("B_FF_I", step_.real()) ||
        !records_.put("B_FF_Q", step_.imag()))
        return abort(records_.failure(), reason);
    running_ = true;
    startCounter_ = now.counter;
    averaged_ = 0;
    sum_.clear();
    reason = "drive step";
    return kCalRunning;
}

CalState Calibrator::onPulse(const PulseView &p, std::string &reason)
{
    if (!running_)
        return kCalIdle;
    if (!p.rfOn)
        return abort("RF output off", reason);
    if (p.counter - startCounter_ <= kSettlePulses) {
        reason = "drive step";
        return kCalRunning;
    }
    if (p.feedbackOn || p.ffI != step_.real() || p.ffQ != step_.imag())
        return abort("loop settings changed", reason);
    if (sum_.empty()) {
        sum_.assign(p.field.size(), 0.0);
        t_ns_ = p.t_ns;
    }
    if (p.field.size() != sum_.size())
        return abort("pulse length changed", reason);
    for (std::size_t k = 0; k < sum_.size(); ++k)
        sum_[k] += p.field[k];
    if (++averaged_ < kFitPulses) {
        reason = "averaging";
        return kCalRunning;
    }
    std::vector<Complex> mean(sum_.size());
    double peak = 0;
    for (std::size_t k = 0; k < sum_.size(); ++k) {
        mean[k] = sum_[k] / double(averaged_);
        peak = std::max(peak, std::abs(mean[k]));
    }
    running_ = false;
    if (!restore(reason))
        return kCalFailed;
    if (peak < kMinResponse) {
        reason = "no response to the step";
        return kCalFailed;
    }
    const Identified id = identifyStep(t_ns_, mean, step_, p.pulse_ns, maxDelay_ns_);
    if (!id.ok) {
        reason = "fit found no stable pole";
        return kCalFailed;
    }
    result_ = id;
    const double sample_ns = t_ns_.size() > 1 ? t_ns_[1] - t_ns_[0] : 0;
    gainLimit_ = stableGainLimit(id, sample_ns);
    reason = "identified";
    return kCalDone;
}

CalState Calibrator::abort(std::string why, std::string &reason)
{
    running_ = false;
    if (restore(reason))
        reason = why;
    else
        reason = why + "; " + reason;
    return kCalFailed;
}

bool Calibrator::restore(std::string &reason)
{
    if (!saved_)
        return true;
    saved_ = false;
    /* Each one, also after a refusal: as much as can goes back. */
    const double values[] = {savedFeedback_, savedFfI_, savedFfQ_};
    bool all = true;
    for (std::size_t k = 0; k < 3; ++k)
        if (!records_.put(kLoopSettings[k], values[k]) && all) {
            all = false;
            reason = "not restored: " + records_.failure();
        }
    return all;
}

CalState Calibrator::apply(const Settings &s, std::string &reason)
{
    if (running_) {
        reason = "calibration running";
        return kCalRunning;
    }
    if (!result_.ok) {
        reason = "nothing identified";
        return kCalFailed;
    }
    if (!std::isfinite(gainLimit_) || !(gainLimit_ > 0)) {
        reason = "no stable gain limit";
        return kCalDone;
    }
    double was[3] = {0, 0, 0};
    for (std::size_t k = 0; k < 3; ++k)
        if (!records_.get(kApplied[k], was[k])) {
            reason = records_.failure();
            return kCalFailed;
        }
    if (!writable(records_, kApplied)) {
        reason = records_.failure();
        return kCalFailed;
    }
    const double gain = std::min(s.calMargin * gainLimit_, s.gainMax);
    const double values[] = {wrapDeg(was[0] - result_.loopPhase_deg), gain, gain};
    for (std::size_t k = 0; k < 3; ++k)
        if (!records_.put(kApplied[k], values[k])) {
            /* Refused after the check (access security mapped again): the
             * ones already put go back, so that the loop is as it was. */
            reason = records_.failure();
            for (std::size_t j = 0; j < k; ++j)
                records_.put(kApplied[j], was[j]);
            return kCalFailed;
        }
    /* The loop phase is now 0 at the rotation set. */
    result_.loopPhase_deg = 0;
    reason = "applied";
    return kCalDone;
}

} // namespace qnv_llrf
