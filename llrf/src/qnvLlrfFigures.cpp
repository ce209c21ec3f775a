/* QuenvarLlrf: flat-top figures, jitter, demodulation, decay rate. */
#include "qnvLlrfFigures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qnv_llrf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool inside(double t, double start, double end)
{
    return t >= start && t <= end;
}

/* The end of a span on a vector of n points. */
std::size_t endOf(const Span &s, std::size_t n)
{
    return std::min(s.last, n);
}

/* |z| as sqrt(re^2 + im^2): the field's counts are far from where hypot's
 * care for overflow matters. */
double magnitude(Complex z)
{
    return std::sqrt(std::norm(z));
}

/* Demodulation in blocks of points that stay in the first-level cache. */
constexpr std::size_t kBlock = 512;
constexpr unsigned kLocalPeriod = 64;   /* the record's highest IF_PERIOD */

/* The bulk loops run on the widest vector unit that gives the same
 * results: on x86-64 AVX2 where the processor has it (chosen at load),
 * else SSE2. No fused multiply-add: each operation rounds as on SSE2, so
 * both give the same values. Not under the thread sanitizer: the clones'
 * resolver runs while the library is relocated, before the sanitizer's
 * runtime is up, and its instrumented code crashes the process there. */
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define QNV_LLRF_WIDE __attribute__((target_clones("avx2", "default")))
#else
#define QNV_LLRF_WIDE
#endif
/* A loop's helper that must become part of the loop, in each of its clones. */
#if defined(__GNUC__)
#define QNV_LLRF_INLINE __attribute__((always_inline)) inline
#else
#define QNV_LLRF_INLINE inline
#endif

/* |I|^2 + |Q|^2 of the period from each of count points, from the weighted
 * samples yc, ys: the sums over the period in one fixed order. With the
 * period known here (P) the sums unroll and the points go one per vector
 * lane. */
template <unsigned P>
QNV_LLRF_INLINE void periodNorms(const double *yc, const double *ys, std::size_t count, unsigned period,
                                 double *norm)
{
    const unsigned p = P ? P : period;
    for (std::size_t t = 0; t < count; ++t) {
        double i = 0, q = 0;
        for (unsigned m = 0; m < p; ++m) {
            i += yc[t + m];
            q += ys[t + m];
        }
        norm[t] = i * i + q * q;
    }
}

/* One block: x the samples of its points and the period - 1 after them,
 * wc and ws their weights; amp the amplitudes, out the same as floats. */
QNV_LLRF_WIDE void blockAmplitudes(const short *x, const double *wc, const double *ws, std::size_t points,
                                   unsigned period, double scale, double *yc, double *ys, double *amp, float *out)
{
    for (std::size_t t = 0; t < points + period - 1; ++t) {
        yc[t] = x[t] * wc[t];
        ys[t] = x[t] * ws[t];
    }
    switch (period) {
    case 2: periodNorms<2>(yc, ys, points, period, amp); break;
    case 3: periodNorms<3>(yc, ys, points, period, amp); break;
    case 4: periodNorms<4>(yc, ys, points, period, amp); break;
    case 5: periodNorms<5>(yc, ys, points, period, amp); break;
    case 6: periodNorms<6>(yc, ys, points, period, amp); break;
    case 7: periodNorms<7>(yc, ys, points, period, amp); break;
    case 8: periodNorms<8>(yc, ys, points, period, amp); break;
    default: periodNorms<0>(yc, ys, points, period, amp); break;
    }
    for (std::size_t t = 0; t < points; ++t)
        amp[t] = scale * std::sqrt(amp[t]);
    for (std::size_t t = 0; t < points; ++t)
        out[t] = float(amp[t]);
}

/* The atan series of argNear, for |t| <= 2^-6. */
QNV_LLRF_INLINE double atanSeries(double t)
{
    const double t2 = t * t;
    return t - t * t2 * ((1.0 / 3 - t2 * (1.0 / 5)) + t2 * t2 * (1.0 / 7 - t2 * (1.0 / 9)));
}

/* arg of (re, im): by its series within 2^-6 rad of the positive real
 * axis, else std::atan2. */
inline double argNear(double re, double im)
{
    if (re > 0 && std::fabs(im) <= 0x1p-6 * re) {
        /* atan t = t - t^3/3 + ... + t^9/9: what follows is below 2^-60 t. */
        return atanSeries(im / re);
    }
    return std::atan2(im, re);
}

/* The spread terms of count window points, one per vector lane: the
 * amplitude's distance from amp; the phase against the mean, turned back
 * by (br, bi), where the series holds (elsewhere NaN, for atan2 after);
 * the square of the error over that of the set point (0 without one). */
QNV_LLRF_WIDE void spreadTerms(const double *field, const double *setPoint, std::size_t count, double amp, double br,
                               double bi, double *a, double *p, double *err2)
{
    for (std::size_t k = 0; k < count; ++k) {
        const double fr = field[2 * k], fi = field[2 * k + 1];
        const double sr = setPoint[2 * k], si = setPoint[2 * k + 1];
        a[k] = std::sqrt(fr * fr + fi * fi) - amp;
        const double re = fr * br - fi * bi, im = fr * bi + fi * br;
        const double phase = atanSeries(im / re);
        p[k] = re > 0 && std::fabs(im) <= 0x1p-6 * re ? phase : kNaN;
        const double dr = fr - sr, di = fi - si, s2 = sr * sr + si * si;
        const double ratio = (dr * dr + di * di) / s2;
        err2[k] = s2 > 0 ? ratio : 0.0;
    }
}

} // namespace

Span spanOf(const std::vector<double> &t_ns, bool ascending, double start_ns, double end_ns)
{
    Span s;
    if (!ascending)
        return s;
    s.first = std::size_t(std::lower_bound(t_ns.begin(), t_ns.end(), start_ns) - t_ns.begin());
    s.last = std::size_t(std::upper_bound(t_ns.begin() + std::ptrdiff_t(s.first), t_ns.end(), end_ns) - t_ns.begin());
    return s;
}

bool isAscending(const std::vector<double> &t_ns)
{
    for (std::size_t k = 0; k < t_ns.size(); ++k)
        if (std::isnan(t_ns[k]) || (k > 0 && t_ns[k] < t_ns[k - 1]))
            return false;
    return true;
}

double argOf(Complex z)
{
    return argNear(z.real(), z.imag());
}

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
                const std::vector<Complex> &setPoint, double start_ns, double end_ns, Span within)
{
    FlatTop f;
    const std::size_t n = std::min(t_ns.size(), std::min(field.size(), setPoint.size()));
    const std::size_t last = endOf(within, n);
    for (std::size_t k = within.first; k < last; ++k)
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

    /* Spread about the mean, two passes for accuracy at small noise; the
     * phase against the mean's (turned back by its conjugate unit). The
     * terms of a block of points first, on vector lanes; then their sums,
     * and atan2 where the series does not hold. */
    const Complex back = amp > 0 ? std::conj(f.field) / amp : Complex(1.0, 0.0);
    const double br = back.real(), bi = back.imag();
    double sumA = 0, sumA2 = 0, sumP = 0, sumP2 = 0, worst2 = 0;
    constexpr std::size_t kTerms = 256;
    double a[kTerms], p[kTerms], err2[kTerms];
    const double *fieldValues = reinterpret_cast<const double *>(field.data());
    const double *setValues = reinterpret_cast<const double *>(setPoint.data());
    for (std::size_t first = within.first; first < last; first += kTerms) {
        const std::size_t count = std::min(kTerms, last - first);
        spreadTerms(fieldValues + 2 * first, setValues + 2 * first, count, amp, br, bi, a, p, err2);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t k = first + j;
            if (!inside(t_ns[k], start_ns, end_ns))
                continue;
            double phase = p[j];
            if (std::isnan(phase)) {
                const double fr = field[k].real(), fi = field[k].imag();
                phase = std::atan2(fr * bi + fi * br, fr * br - fi * bi);
            }
            sumA += a[j];
            sumA2 += a[j] * a[j];
            sumP += phase;
            sumP2 += phase * phase;
            worst2 = std::max(worst2, err2[j]);
        }
    }
    const double m = double(f.points);
    const double varA = std::max(0.0, sumA2 / m - (sumA / m) * (sumA / m));
    const double varP = std::max(0.0, sumP2 / m - (sumP / m) * (sumP / m));
    f.ampRms_pct = amp > 0 ? 100.0 * std::sqrt(varA) / amp : kNaN;
    f.phaRms_deg = std::sqrt(varP) * kDegPerRad;
    f.errMax_pct = sp > 0 ? 100.0 * std::sqrt(worst2) : kNaN;
    return f;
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

double demodulate(const short *raw, std::size_t n, unsigned period, long firstCycle, float *wave,
                  std::size_t waveSize, const std::vector<double> &t_ns, double start_ns, double end_ns, Span within)
{
    const std::size_t shown = std::min(n, waveSize);
    const std::size_t meanEnd = endOf(within, std::min(t_ns.size(), n));
    if (period < 2 || n < period) {
        std::fill(wave, wave + shown, 0.0f);
        std::size_t count = 0;
        for (std::size_t k = within.first; k < meanEnd; ++k)
            count += inside(t_ns[k], start_ns, end_ns);
        return count ? 0.0 : kNaN;
    }
    /* I and Q weights of each sample by its phase in the IF cycle, summed
     * over the period from each point: in blocks, with the weights of a
     * block a run of the repeating row that starts at its first phase. */
    const std::size_t rowLength = kBlock + 2 * period;
    double local[6 * (kBlock + 2 * kLocalPeriod)];
    std::vector<double> longer(period > kLocalPeriod ? 6 * rowLength : 0);
    double *rowC = period > kLocalPeriod ? longer.data() : local;
    double *rowS = rowC + rowLength, *yc = rowS + rowLength, *ys = yc + rowLength, *amp = ys + rowLength;
    float *block = reinterpret_cast<float *>(amp + rowLength);
    for (std::size_t t = 0; t < rowLength; ++t) {
        const unsigned m = unsigned(t % period);
        rowC[t] = std::cos(2 * kPi * m / period);
        rowS[t] = -std::sin(2 * kPi * m / period);
    }
    const long p = long(period);
    const std::size_t phase0 = std::size_t(((firstCycle % p) + p) % p);
    const std::size_t sums = n - period + 1;   /* points with a whole period after them */
    const double scale = 2.0 / period;
    double sum = 0, lastAmp = 0;
    std::size_t count = 0;
    for (std::size_t first = 0; first < sums; first += kBlock) {
        const std::size_t points = std::min(kBlock, sums - first);
        const double *wc = rowC + (phase0 + first) % period, *ws = rowS + (phase0 + first) % period;
        /* the floats go straight to wave, but for a block that ends past it */
        float *out = first + points <= shown ? wave + first : block;
        blockAmplitudes(raw + first, wc, ws, points, period, scale, yc, ys, amp, out);
        if (out == block && first < shown)
            std::copy(block, block + (shown - first), wave + first);
        for (std::size_t k = std::max(first, within.first); k < std::min(first + points, meanEnd); ++k)
            if (inside(t_ns[k], start_ns, end_ns)) {
                sum += amp[k - first];
                ++count;
            }
        lastAmp = amp[points - 1];
    }
    for (std::size_t k = sums; k < shown; ++k)
        wave[k] = float(lastAmp);
    for (std::size_t k = std::max(sums, within.first); k < meanEnd; ++k)
        if (inside(t_ns[k], start_ns, end_ns)) {
            sum += lastAmp;
            ++count;
        }
    return count ? sum / double(count) : kNaN;
}

double decayBandwidth_Hz(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                         double from_ns, double floor, std::size_t first)
{
    double st = 0, sy = 0, stt = 0, sty = 0;
    std::size_t count = 0;
    for (std::size_t k = first; k < t_ns.size() && k < field.size(); ++k) {
        if (t_ns[k] < from_ns)
            continue;
        const double a = magnitude(field[k]);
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
