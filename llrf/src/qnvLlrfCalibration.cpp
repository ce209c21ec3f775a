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
        reason = "loop settings unreadable";
        return kCalFailed;
    }
    savedFeedback_ = fb;
    savedFfI_ = ffI;
    savedFfQ_ = ffQ;
    saved_ = true;
    step_ = Complex(s.calStep, 0.0);
    maxDelay_ns_ = s.calMaxDelay_ns;
    if (!records_.put("B_ENA_FB", 0) || !records_.put("B_FF_I", step_.real()) ||
        !records_.put("B_FF_Q", step_.imag())) {
        restore();
        reason = "loop settings refused";
        return kCalFailed;
    }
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
    restore();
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

CalState Calibrator::abort(const std::string &why, std::string &reason)
{
    running_ = false;
    restore();
    reason = why;
    return kCalFailed;
}

void Calibrator::restore()
{
    if (!saved_)
        return;
    records_.put("B_FF_I", savedFfI_);
    records_.put("B_FF_Q", savedFfQ_);
    records_.put("B_ENA_FB", savedFeedback_);
    saved_ = false;
}

bool Calibrator::apply(const Settings &s, std::string &reason)
{
    if (running_ || !result_.ok) {
        reason = running_ ? "calibration running" : "nothing identified";
        return false;
    }
    if (!std::isfinite(gainLimit_) || !(gainLimit_ > 0)) {
        reason = "no stable gain limit";
        return false;
    }
    double angle = 0;
    if (!records_.get("B_ACT_ROT_ANGLE", angle)) {
        reason = "actuator rotation unreadable";
        return false;
    }
    const double gain = std::min(s.calMargin * gainLimit_, s.gainMax);
    if (!records_.put("B_ACT_ROT_ANGLE", wrapDeg(angle - result_.loopPhase_deg)) ||
        !records_.put("B_GAIN_I", gain) || !records_.put("B_GAIN_Q", gain)) {
        reason = "loop settings refused";
        return false;
    }
    /* The loop phase is now 0 at the rotation set. */
    result_.loopPhase_deg = 0;
    reason = "applied";
    return true;
}

} // namespace qnv_llrf
