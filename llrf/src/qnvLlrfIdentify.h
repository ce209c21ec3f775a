/* QuenvarLlrf: identification of the open loop from one drive step, and
 * the stable P gain it allows; plain functions, no IOC.
 *
 * Model, per unit of the controller's output u (what the feed-forward and
 * the correction both drive), as the tracked field V sees it:
 *     dV/dt = -p V(t) + c u(t - D),   p = w12 - j dw,   c = w12 K
 * with half-bandwidth w12, detuning dw, delay D and the complex loop gain
 * K (|K| the plant gain, arg K the loop phase). The fit is linear least
 * squares on the sampled equation summed from the first sample,
 *     V[k] - V[0] = (a - 1) sum V + b sum u[. - d],  a = exp(-p dt),
 * which averages the noise rather than differencing it, for every delay
 * of whole samples up to a bound; the delay whose model follows the
 * samples closest (least squares of the output error) wins. */
#ifndef QNV_LLRF_IDENTIFY_H
#define QNV_LLRF_IDENTIFY_H

#include <complex>
#include <vector>

namespace qnv_llrf {

struct Identified {
    bool ok = false;
    double bandwidth_Hz = 0;  /* w12 / 2 pi */
    double detuning_Hz = 0;   /* dw / 2 pi */
    double loopPhase_deg = 0; /* arg K */
    double gain = 0;          /* |K| */
    double delay_ns = 0;      /* D */
    double residual = 0;      /* rms of the fit, in units of V */
};

/* Fit of the samples V at times t_ns (uniform spacing) to a drive of step
 * from 0 ns until pulse_ns after the trigger, zero otherwise. maxDelay_ns
 * bounds the delays tried. */
Identified identifyStep(const std::vector<double> &t_ns, const std::vector<std::complex<double>> &V,
                        std::complex<double> step, double pulse_ns, double maxDelay_ns);

/* The P gain g at which g |K| w12 e^{-sD}/(s + p) first reaches -1 (phase
 * -180 degrees at a gain of one), for a loop phase of 0; NaN without a
 * positive bandwidth and gain. A delay below minDelay_ns counts as
 * minDelay_ns (the firmware's own latency of a sample at least). */
double stableGainLimit(const Identified &id, double minDelay_ns);

} // namespace qnv_llrf

#endif /* QNV_LLRF_IDENTIFY_H */
