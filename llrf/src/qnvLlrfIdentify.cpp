/* QuenvarLlrf: least-squares fit of a drive step and the stable gain. */
#include "qnvLlrfIdentify.h"

#include <cmath>
#include <limits>

#include "qnvLlrfFigures.h"

namespace qnv_llrf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

    /* The regressor -int V and the response y, shared by every delay. */
    std::vector<Complex> iv(n), y(n);
    Complex acc = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k)
            acc += 0.5 * (V[k] + V[k - 1]) * dt;
        iv[k] = -acc;
        y[k] = V[k] - V[0];
    }
    double ivv = 0, yy = 0;
    Complex ivy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        ivv += std::norm(iv[k]);
        yy += std::norm(y[k]);
        ivy += std::conj(iv[k]) * y[k];
    }

    const long maxDelay = long(std::max(0.0, maxDelay_ns) / dt_ns);
    double bestResidual = std::numeric_limits<double>::infinity();
    for (long d = 0; d <= maxDelay && std::size_t(d) < n / 2; ++d) {
        /* int u(. - D) from t0, the drive held over each sample interval. */
        const double delay_ns = double(d) * dt_ns;
        double iuu = 0;
        Complex iviu = 0.0, iuy = 0.0, iu = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k) {
                const double t = t_ns[k - 1] - delay_ns;
                if (t >= 0 && t < pulse_ns)
                    iu += step * dt;
            }
            iuu += std::norm(iu);
            iviu += std::conj(iv[k]) * iu;
            iuy += std::conj(iu) * y[k];
        }
        /* [ivv iviu; conj(iviu) iuu] [p; c] = [ivy; iuy] */
        const Complex det = ivv * iuu - std::norm(iviu);
        if (std::abs(det) <= 0)
            continue;
        const Complex p = (iuu * ivy - iviu * iuy) / det;
        const Complex c = (ivv * iuy - std::conj(iviu) * ivy) / det;
        const double residual = yy - std::real(std::conj(p) * ivy + std::conj(c) * iuy);
        if (residual < bestResidual) {
            bestResidual = residual;
            best.ok = p.real() > 0 && std::abs(c) > 0;
            best.bandwidth_Hz = p.real() / (2 * kPi);
            best.detuning_Hz = -p.imag() / (2 * kPi);
            const Complex K = c / p.real();
            best.gain = std::abs(K);
            best.loopPhase_deg = std::arg(K) * kDegPerRad;
            best.delay_ns = delay_ns;
            best.residual = std::sqrt(std::max(0.0, residual) / double(n));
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
