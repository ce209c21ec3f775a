/* QuenvarLlrf: least-squares fit of a drive step and the stable gain. */
#include "qnvLlrfIdentify.h"

#include <cmath>
#include <limits>

#include "qnvLlrfFigures.h"

namespace qnv_llrf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/* Delays either side of the coarse one fitted finely, and the Gauss-Newton
 * steps of each: the coarse fit starts close, three steps converge. */
constexpr long kRefineDelays = 4;
constexpr int kRefineSteps = 3;

} // namespace

Identified identifyStep(const std::vector<double> &t_ns, const std::vector<Complex> &V, Complex step,
                        double pulse_ns, double maxDelay_ns)
{
    Identified best;
    const std::size_t n = std::min(t_ns.size(), V.size());
    if (n < 16)
        return best;
    const double dt_ns = (t_ns[n - 1] - t_ns[0]) / double(n - 1);
    if (!(dt_ns > 0))
        return best;
    const double dt = dt_ns * 1e-9;

    /* The plant as the simulator and the firmware step it, per sample:
     * V[k+1] = a V[k] + b u[k - d], a = exp(-p dt), b = c (1 - a) / p.
     * Summed from the first sample: V[k] - V[0] = (a - 1) sum V + b sum u,
     * exact for a drive held over each sample, and linear in a - 1 and b.
     * The regressor sum V and the response are the same for every delay. */
    std::vector<Complex> sv(n), y(n);
    Complex acc = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        sv[k] = acc;
        acc += V[k];
        y[k] = V[k] - V[0];
    }
    double svv = 0;
    Complex svy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        svv += std::norm(sv[k]);
        svy += std::conj(sv[k]) * y[k];
    }

    const long maxDelay = std::min(long(std::max(0.0, maxDelay_ns) / dt_ns), long(n / 2));
    auto drive = [&](std::size_t k, long d) {
        const double t = t_ns[k] - double(d) * dt_ns;
        return t >= 0 && t < pulse_ns ? step : Complex(0.0, 0.0);
    };

    /* Coarse: the summed equation's fit for every delay, told apart by the
     * output error of its model (the noise of the samples is white, that
     * of the sums is not). */
    long coarse = -1;
    double coarseResidual = std::numeric_limits<double>::infinity();
    std::vector<Complex> startA(std::size_t(maxDelay + 1)), startB(std::size_t(maxDelay + 1));
    for (long d = 0; d <= maxDelay; ++d) {
        double suu = 0;
        Complex svsu = 0.0, suy = 0.0, su = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            suu += std::norm(su);
            svsu += std::conj(sv[k]) * su;
            suy += std::conj(su) * y[k];
            su += drive(k, d);
        }
        /* [svv svsu; conj(svsu) suu] [a - 1; b] = [svy; suy] */
        const double det = svv * suu - std::norm(svsu);
        if (!(det > 0))
            continue;
        const Complex a = 1.0 + (suu * svy - svsu * suy) / det;
        const Complex b = (svv * suy - std::conj(svsu) * svy) / det;
        startA[std::size_t(d)] = a;
        startB[std::size_t(d)] = b;
        double residual = 0;
        Complex model = V[0];
        for (std::size_t k = 0; k < n; ++k) {
            residual += std::norm(V[k] - model);
            model = a * model + b * drive(k, d);
        }
        if (residual < coarseResidual) {
            coarseResidual = residual;
            coarse = d;
        }
    }
    if (coarse < 0)
        return best;

    /* Fine: near the coarse delay, Gauss-Newton on the output error itself
     * (the model is holomorphic in a and b, so complex least squares). */
    double bestResidual = std::numeric_limits<double>::infinity();
    for (long d = std::max(0L, coarse - kRefineDelays); d <= std::min(maxDelay, coarse + kRefineDelays); ++d) {
        Complex a = startA[std::size_t(d)], b = startB[std::size_t(d)];
        if (a == Complex(0.0, 0.0))
            continue;
        double residual = 0;
        for (int it = 0; it <= kRefineSteps; ++it) {
            Complex model = V[0], ga = 0.0, gb = 0.0;
            double jaa = 0, jbb = 0;
            Complex jab = 0.0, ra = 0.0, rb = 0.0;
            residual = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const Complex r = V[k] - model;
                residual += std::norm(r);
                jaa += std::norm(ga);
                jbb += std::norm(gb);
                jab += std::conj(ga) * gb;
                ra += std::conj(ga) * r;
                rb += std::conj(gb) * r;
                const Complex u = drive(k, d);
                ga = model + a * ga;
                gb = a * gb + u;
                model = a * model + b * u;
            }
            if (it == kRefineSteps)
                break;
            const double det = jaa * jbb - std::norm(jab);
            if (!(det > 0))
                break;
            a += (jbb * ra - jab * rb) / det;
            b += (jaa * rb - std::conj(jab) * ra) / det;
        }
        if (residual < bestResidual) {
            bestResidual = residual;
            const Complex p = -std::log(a) / dt;
            const Complex c = std::abs(1.0 - a) > 0 ? b * p / (1.0 - a) : Complex(0.0, 0.0);
            best.ok = p.real() > 0 && std::abs(c) > 0;
            best.bandwidth_Hz = p.real() / (2 * kPi);
            best.detuning_Hz = -p.imag() / (2 * kPi);
            const Complex K = c / p.real();
            best.gain = std::abs(K);
            best.loopPhase_deg = std::arg(K) * kDegPerRad;
            best.delay_ns = double(d) * dt_ns;
            best.residual = std::sqrt(residual / double(n));
        }
    }
    return best;
}

double stableGainLimit(const Identified &id, double minDelay_ns)
{
    if (!id.ok || !(id.bandwidth_Hz > 0) || !(id.gain > 0))
        return kNaN;
    const double w12 = 2 * kPi * id.bandwidth_Hz, dw = 2 * kPi * id.detuning_Hz;
    const double D = std::max(id.delay_ns, minDelay_ns) * 1e-9;
    /* Phase of e^{-jwD} / (jw + w12 - j dw) falls monotonically with w:
     * find where it is -180 degrees by bisection. */
    auto phase = [&](double w) { return -w * D - std::atan2(w - dw, w12); };
    double lo = 0, hi = 1.0;
    while (phase(hi) > -kPi && hi < 1e15)
        hi *= 2;
    if (phase(hi) > -kPi)
        return kNaN;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (phase(mid) > -kPi ? lo : hi) = mid;
    }
    const double w = 0.5 * (lo + hi);
    const double magnitude = id.gain * w12 / std::hypot(w12, w - dw);
    return 1.0 / magnitude;
}

} // namespace qnv_llrf
