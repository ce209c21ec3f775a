/* QuenvarLlrf: loop calibration. Start saves the settings it will touch
 * (feedback enable and feed-forward) and opens the loop with a drive step
 * of feed-forward; the pulses after it settle are averaged and fitted
 * (qnvLlrfIdentify.h); then the saved settings go back, whatever the
 * outcome. Apply turns the actuator rotation by minus the loop phase and
 * sets both P gains to the margin times the stable limit. Every change
 * goes through the module's records, as an operator's put: start and apply
 * first check that access security takes every put they will make, so
 * that a refusal changes nothing and is the reason shown. */
#ifndef QNV_LLRF_CALIBRATION_H
#define QNV_LLRF_CALIBRATION_H

#include <string>
#include <vector>

#include "qnvLlrfIdentify.h"
#include "qnvLlrfNodes.h"
#include "qnvLlrfPulse.h"
#include "qnvLlrfRecords.h"

namespace qnv_llrf {

class Calibrator {
public:
    explicit Calibrator(Records &records) : records_(records) {}

    /* Each returns the state to show and fills reason. */
    CalState start(const Settings &s, const PulseView &now, std::string &reason);
    CalState onPulse(const PulseView &p, std::string &reason);
    CalState abort(std::string why, std::string &reason);
    /* Done when applied, or when the identification stands but gives no
     * gain to set; Failed with reason when there is nothing to apply or a
     * put is refused (then nothing changed); Running while it runs. */
    CalState apply(const Settings &s, std::string &reason);

    bool running() const { return running_; }
    const Identified &result() const { return result_; }
    double gainLimit() const { return gainLimit_; }

private:
    /* false, with the refusal in reason, when a setting could not be put back. */
    bool restore(std::string &reason);

    Records &records_;
    bool running_ = false;
    bool saved_ = false;
    double savedFeedback_ = 0, savedFfI_ = 0, savedFfQ_ = 0;
    Complex step_ = 0.0;
    double maxDelay_ns_ = 0;
    epicsInt32 startCounter_ = 0;
    int averaged_ = 0;
    std::vector<double> t_ns_;
    std::vector<Complex> sum_;
    Identified result_;
    double gainLimit_ = 0;
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_CALIBRATION_H */
