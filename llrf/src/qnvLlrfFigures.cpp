/* QuenvarLlrf: flat-top figures, jitter, demodulation, decay rate. */
#include "qnvLlrfFigures.h"

#include <cmath>
#include <limits>

namespace qnv_llrf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool inside(double t, double start, double end)
{
    return t >= start && t <= end;
}

} // namespace

double wrapDeg(double a)
{
    a = std::fmod(a, 360.0);
    if (a > 180.0)
        a -= 360.0;
    else if (a <= -180.0)
        a += 360.0;
    return a;
}

FlatTop flatTop(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                const std::vector<Complex> &setPoint, double start_ns, double end_ns)
{
    FlatTop f;
    const std::size_t n = std::min(t_ns.size(), std::min(field.size(), setPoint.size()));
    for (std::size_t k = 0; k < n; ++k)
        if (inside(t_ns[k], start_ns, end_ns)) {
            f.field += field[k];
            f.setPoint += setPoint[k];
            ++f.points;
        }
    if (!f.points) {
        f.field = f.setPoint = Complex(kNaN, kNaN);
        f.ampErr_pct = f.phaErr_deg = f.ampRms_pct = f.phaRms_deg = f.errMax_pct = kNaN;
        return f;
    }
    f.field /= double(f.points);
    f.setPoint /= double(f.points);
    const double amp = std::abs(f.field), sp = std::abs(f.setPoint);
    f.ampErr_pct = sp > 0 ? 100.0 * (amp - sp) / sp : kNaN;
    f.phaErr_deg = wrapDeg(std::arg(f.field / f.setPoint) * kDegPerRad);

    /* Spread about the mean, two passes for accuracy at small noise. */
    const Complex unit = amp > 0 ? f.field / amp : Complex(1.0, 0.0);
    double sumA = 0, sumA2 = 0, sumP = 0, sumP2 = 0, worst = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (inside(t_ns[k], start_ns, end_ns)) {
            const double a = std::sqrt(std::norm(field[k])) - amp;
            const double p = std::arg(field[k] / unit);
            sumA += a;
            sumA2 += a * a;
            sumP += p;
            sumP2 += p * p;
            const double s = std::abs(setPoint[k]);
            if (s > 0)
                worst = std::max(worst, std::abs(field[k] - setPoint[k]) / s);
        }
    const double m = double(f.points);
    const double varA = std::max(0.0, sumA2 / m - (sumA / m) * (sumA / m));
    const double varP = std::max(0.0, sumP2 / m - (sumP / m) * (sumP / m));
    f.ampRms_pct = amp > 0 ? 100.0 * std::sqrt(varA) / amp : kNaN;
    f.phaRms_deg = std::sqrt(varP) * kDegPerRad;
    f.errMax_pct = sp > 0 ? 100.0 * worst : kNaN;
    return f;
}

double meanAmplitude(const std::vector<double> &t_ns, const std::vector<double> &amp,
                     double start_ns, double end_ns)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < t_ns.size() && k < amp.size(); ++k)
        if (inside(t_ns[k], start_ns, end_ns)) {
            sum += amp[k];
            ++count;
        }
    return count ? sum / double(count) : kNaN;
}

void Jitter::resize(std::size_t n)
{
    if (n < 2)
        n = 2;
    if (n != means_.size()) {
        means_.assign(n, 0.0);
        clear();
    }
}

void Jitter::add(Complex mean)
{
    if (means_.empty())
        resize(2);
    if (!std::isfinite(mean.real()) || !std::isfinite(mean.imag()))
        return;
    means_[next_] = mean;
    next_ = (next_ + 1) % means_.size();
    if (count_ < means_.size())
        ++count_;
}

double Jitter::amp_pct() const
{
    if (count_ < 2)
        return kNaN;
    double sum = 0, sum2 = 0;
    for (std::size_t k = 0; k < count_; ++k)
        sum += std::abs(means_[k]);
    const double mean = sum / double(count_);
    for (std::size_t k = 0; k < count_; ++k)
        sum2 += (std::abs(means_[k]) - mean) * (std::abs(means_[k]) - mean);
    return mean > 0 ? 100.0 * std::sqrt(sum2 / double(count_ - 1)) / mean : kNaN;
}

double Jitter::pha_deg() const
{
    if (count_ < 2)
        return kNaN;
    Complex sum = 0.0;
    for (std::size_t k = 0; k < count_; ++k)
        sum += means_[k];
    const Complex unit = std::abs(sum) > 0 ? sum / std::abs(sum) : Complex(1.0, 0.0);
    double s = 0, s2 = 0;
    for (std::size_t k = 0; k < count_; ++k) {
        const double p = std::arg(means_[k] / unit);
        s += p;
        s2 += p * p;
    }
    const double m = double(count_);
    return std::sqrt(std::max(0.0, (s2 - s * s / m) / (m - 1))) * kDegPerRad;
}

void demodulateAmplitude(const short *raw, std::size_t n, unsigned period, long firstCycle,
                         std::vector<double> &amp)
{
    amp.assign(n, 0.0);
    if (period < 2 || n < period)
        return;
    /* I and Q weights of each sample by its phase in the IF cycle, then a
     * sliding sum over one period, recomputed now and then against drift. */
    std::vector<double> c(period), s(period);
    for (unsigned m = 0; m < period; ++m) {
        c[m] = std::cos(2 * kPi * m / period);
        s[m] = -std::sin(2 * kPi * m / period);
    }
    const long p = long(period);
    const std::size_t phase0 = std::size_t(((firstCycle % p) + p) % p);
    auto weightI = [&](std::size_t j) { return raw[j] * c[(phase0 + j) % period]; };
    auto weightQ = [&](std::size_t j) { return raw[j] * s[(phase0 + j) % period]; };
    constexpr std::size_t kRecompute = 1024;
    const double scale = 2.0 / period;
    double i = 0, q = 0;
    for (std::size_t k = 0; k + period <= n; ++k) {
        if (k % kRecompute == 0) {
            i = q = 0;
            for (std::size_t j = k; j < k + period; ++j) {
                i += weightI(j);
                q += weightQ(j);
            }
        } else {
            i += weightI(k + period - 1) - weightI(k - 1);
            q += weightQ(k + period - 1) - weightQ(k - 1);
        }
        amp[k] = scale * std::sqrt(i * i + q * q);
    }
    for (std::size_t k = n - period + 1; k < n; ++k)
        amp[k] = amp[n - period];
}

double decayBandwidth_Hz(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                         double from_ns, double floor)
{
    double st = 0, sy = 0, stt = 0, sty = 0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < t_ns.size() && k < field.size(); ++k) {
        if (t_ns[k] < from_ns)
            continue;
        const double a = std::abs(field[k]);
        if (!(a > floor))
            break;
        const double t = t_ns[k] * 1e-9, y = std::log(a);
        st += t;
        sy += y;
        stt += t * t;
        sty += t * y;
        ++count;
    }
    if (count < 3)
        return kNaN;
    const double m = double(count), den = m * stt - st * st;
    if (!(den > 0))
        return kNaN;
    const double slope = (m * sty - st * sy) / den;
    return -slope / (2 * kPi);
}

} // namespace qnv_llrf
