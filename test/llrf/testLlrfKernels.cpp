/* The bulk loops of the operator tools' figures against their definitions
 * written out point by point, without an IOC: the demodulation of a raw IF
 * channel (periods, phases, lengths across its blocks, a waveform shorter
 * than the channel), the flat-top figures over a window (ascending and
 * unordered axes, phases off the series' range, windows at and past the
 * axis' ends), the phase of a point and the decay's fit from a first point. */
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "qnvLlrfFigures.h"

using namespace qnv_llrf;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equality for figures that may be undefined: a wanted NaN is met by a NaN alone, and a NaN where
// a number is wanted fails, as its comparison is false. The tolerance is absolute up to a
// magnitude of 1 and relative above it.
bool close(double got, double want, double tolerance)
{
    if (std::isnan(want))
        return std::isnan(got);
    return std::fabs(got - want) <= tolerance * std::max(1.0, std::fabs(want));
}

/* The amplitude of the period of samples from point k, as defined. */
double amplitudeAt(const std::vector<short> &raw, std::size_t k, unsigned period, long firstCycle)
{
    double i = 0, q = 0;
    for (unsigned m = 0; m < period; ++m) {
        // The second remainder keeps the phase in 0..period-1 for a negative firstCycle, as %
        // takes the sign of the dividend: cycle -7 at period 5 gives -2, then 3. Reducing in
        // integers also keeps the angle below one turn, so the reference is as accurate at point
        // 65000 as at 0.
        const long phase = ((firstCycle + long(k + m)) % long(period) + long(period)) % long(period);
        i += raw[k + m] * std::cos(2 * kPi * double(phase) / period);
        q -= raw[k + m] * std::sin(2 * kPi * double(phase) / period);
    }
    return 2.0 / period * std::hypot(i, q);
}

// Compares demodulate() with amplitudeAt() at every point of the waveform, and its returned mean
// with the mean of those amplitudes over a time window. The cases include negative first cycles, a
// record shorter than one period (3 samples at period 4) and one of exactly one period.
void testDemodulate()
{
    testDiag("demodulation against the amplitude of each period");
    static const struct {
        unsigned period;
        long firstCycle;
        std::size_t n, waveSize;
    } kCases[] = {
        {4, 0, 65536, 65536}, {4, 3, 1000, 1000},   {2, -1, 1537, 1537}, {3, 5, 4099, 4099},
        {5, -7, 2048, 2048},  {7, 1, 3001, 2999},   {8, 2, 513, 513},    {13, -4, 1200, 1200},
        {64, 9, 1100, 1100},  {65, 0, 700, 700},    {4, 0, 3, 3},        {4, 1, 4, 4},
    };
    // A fixed seed, so that a failing case comes back on the next run.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 30.0);
    for (const auto &c : kCases) {
        std::vector<short> raw(c.n);
        for (std::size_t k = 0; k < c.n; ++k) {
            // The ramp over the first 300 samples makes neighbouring periods differ in amplitude,
            // so a result written one point off shows. The peak of 6000 plus noise of 30 stays
            // well inside a short.
            const double envelope = 6000 * std::min(1.0, double(k) / 300.0);
            raw[k] = short(std::lround(envelope * std::cos(2 * kPi * double(long(k) + c.firstCycle) / c.period + 0.4) +
                                       noise(random)));
        }
        std::vector<double> t(c.n);
        for (std::size_t k = 0; k < c.n; ++k)
            t[k] = 8.0 * double(k);
        const double from = 0.3 * 8.0 * double(c.n), to = 0.9 * 8.0 * double(c.n) + 8;
        /* one element past the waveform, which must stay as it was */
        std::vector<float> wave(c.waveSize + 1, -1.0f);
        const double mean = demodulate(raw.data(), c.n, c.period, c.firstCycle, wave.data(), c.waveSize, t, from, to,
                                       spanOf(t, true, from, to));
        // Number of points that have a whole period ahead of them: 1000 samples at period 4 give
        // 997, points 0 to 996. The test avoids the unsigned wrap when the record is shorter than
        // a period.
        const std::size_t full = c.n >= c.period ? c.n - c.period + 1 : 0;
        double worst = 0, sum = 0;
        int count = 0;
        for (std::size_t k = 0; k < c.n; ++k) {
            // The last points, without a whole period ahead, repeat the last full one: 997 to 999
            // take the value of 996. With no full period at all the amplitude is 0, and full - 1
            // is not evaluated.
            const double want = !full ? 0.0 : amplitudeAt(raw, std::min(k, full - 1), c.period, c.firstCycle);
            if (k < c.waveSize)
                worst = std::max(worst, std::fabs(double(wave[k]) - want) / std::max(1.0, want));
            if (t[k] >= from && t[k] <= to) {
                sum += want;
                ++count;
            }
        }
        const double wantMean = count ? sum / count : kNaN;
        // The waveform is float, which rounds at about 6e-8, hence 2e-7. The mean is held to
        // 1e-11, finer than float resolves, so it has to be summed in double and not from the
        // stored waveform.
        testOk(worst < 2e-7 && wave[c.waveSize] == -1.0f && close(mean, wantMean, 1e-11),
               "period %u, first cycle %ld, %zu samples into %zu: worst %.1e of the amplitude, mean %.6f (defined "
               "%.6f), past the waveform %g",
               c.period, c.firstCycle, c.n, c.waveSize, worst, mean, wantMean, double(wave[c.waveSize]));
    }
}

/* Flat-top figures over [start, end], as defined. */
FlatTop definedFlatTop(const std::vector<double> &t, const std::vector<Complex> &f, const std::vector<Complex> &sp,
                       double start, double end)
{
    // The sums below add straight onto the new object, so FlatTop's members must start at zero.
    FlatTop d;
    for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k] >= start && t[k] <= end) {
            d.field += f[k];
            d.setPoint += sp[k];
            ++d.points;
        }
    // An empty window gives NaN figures with 0 points. A NaN limit ends here too, since no time
    // compares true with it.
    if (!d.points) {
        d.field = Complex(kNaN, kNaN);
        d.ampRms_pct = d.phaRms_deg = d.errMax_pct = kNaN;
        return d;
    }
    d.field /= double(d.points);
    d.setPoint /= double(d.points);
    double sa = 0, sa2 = 0, sp2 = 0, spp = 0, worst = 0;
    for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k] >= start && t[k] <= end) {
            // The phase is taken relative to the mean vector, so it cannot jump by a turn when the
            // field itself lies near 180 degrees.
            const double a = std::abs(f[k]) - std::abs(d.field), p = std::arg(f[k] / d.field);
            sa += a;
            sa2 += a * a;
            spp += p;
            sp2 += p * p;
            worst = std::max(worst, std::abs(f[k] - sp[k]) / std::abs(sp[k]));
        }
    const double m = double(d.points);
    // Amplitudes are measured from the modulus of the mean vector, which is not the mean of the
    // amplitudes, so their own mean is subtracted to leave a standard deviation. The max keeps
    // rounding from putting a tiny negative number under the root.
    d.ampRms_pct = 100 * std::sqrt(std::max(0.0, sa2 / m - sa * sa / m / m)) / std::abs(d.field);
    d.phaRms_deg = std::sqrt(std::max(0.0, sp2 / m - spp * spp / m / m)) * kDegPerRad;
    d.errMax_pct = 100 * worst;
    return d;
}

void testFlatTop()
{
    testDiag("flat-top figures over a window against their definitions");
    constexpr std::size_t kPoints = 3000;
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> ascending(kPoints), unordered(kPoints);
    std::vector<Complex> field(kPoints), setPoint(kPoints);
    for (std::size_t k = 0; k < kPoints; ++k) {
        ascending[k] = 8.0 * double(k);
        /* every 50th point far off in phase: past the series, atan2 */
        const double phase = 0.7 + 5e-4 * noise(random) + (k % 50 == 0 ? 0.2 : 0.0);
        field[k] = std::polar(8000 + 4 * noise(random), phase);
        // The set point's phase steps through 0 to 0.06 rad, so the error has to be taken against
        // each point's own set point. The worst comes at about 20%, where a field point 0.2 rad
        // off meets a step of 0.
        setPoint[k] = std::polar(8000.0, 0.7 + 0.01 * double(k % 7));
    }
    // 7919 shares no factor with 3000, so this is a permutation: each time occurs once, starting
    // 0, 15352, 6704 ns.
    for (std::size_t k = 0; k < kPoints; ++k)
        unordered[k] = ascending[(k * 7919) % kPoints];
    // The axis ends at 2999 x 8 = 23992 ns. Both limits are inclusive, so 800 to 800 holds exactly
    // one sample on either axis.
    static const struct {
        const char *what;
        double start, end;
    } kWindows[] = {
        {"middle", 4000, 20000}, {"on samples", 800, 800}, {"whole axis", -1, 1e9},
        {"before the axis", -100, -1}, {"past the axis", 30000, 40000}, {"NaN", kNaN, 20000},
    };
    for (const auto &w : kWindows)
        for (const auto *axis : {&ascending, &unordered}) {
            const bool isOrdered = axis == &ascending;
            // On the unordered axis the window's points are scattered, so the span can only bound
            // them and flatTop() still has to compare each time with the limits. The span's end
            // may exceed the axis, hence the clamp in the printed text.
            const Span span = spanOf(*axis, isAscending(*axis), w.start, w.end);
            const FlatTop got = flatTop(*axis, field, setPoint, w.start, w.end, span);
            const FlatTop want = definedFlatTop(*axis, field, setPoint, w.start, w.end);
            testOk(got.points == want.points && close(std::abs(got.field), std::abs(want.field), 1e-14) &&
                       close(got.ampRms_pct, want.ampRms_pct, 1e-10) && close(got.phaRms_deg, want.phaRms_deg, 1e-10) &&
                       close(got.errMax_pct, want.errMax_pct, 1e-12),
                   "%s window on the %s axis (span %zu..%zu): %zu points, rms %.6f%% %.6f deg, worst %.4f%% "
                   "(defined: %zu, %.6f%% %.6f deg, %.4f%%)",
                   w.what, isOrdered ? "ascending" : "unordered", span.first, std::min<std::size_t>(span.last, kPoints),
                   got.points, got.ampRms_pct, got.phaRms_deg, got.errMax_pct, want.points, want.ampRms_pct,
                   want.phaRms_deg, want.errMax_pct);
        }
    // A NaN makes every comparison false, so a search for a falling step alone would pass such an
    // axis as ascending.
    testOk(isAscending(ascending) && !isAscending(unordered) && !isAscending({0.0, kNaN, 2.0}),
           "an ascending axis is told from an unordered one and one with a NaN");

    /* The decay fit from a first point gives what the search from 0 gives. */
    std::vector<Complex> decaying(kPoints);
    for (std::size_t k = 0; k < kPoints; ++k)
        decaying[k] = std::polar(k < 1000 ? 8000.0 : 8000.0 * std::exp(-(double(k) - 1000) / 400.0) + noise(random), 0.3);
    const double from = 1000 * 8.0;
    const double all = decayBandwidth_Hz(ascending, decaying, from, 400);
    const double fromFirst = decayBandwidth_Hz(ascending, decaying, from, 400, spanOf(ascending, true, from, from).first);
    // The field falls by e in 400 samples of 8 ns, 3.2 us, and the half-bandwidth is 1/(2 pi tau),
    // about 49.7 kHz.
    const double expected = 1 / (400 * 8e-9) / (2 * kPi);
    // Exact equality is meant: starting at index 1000 must leave the same points in the fit,
    // summed in the same order.
    testOk(all == fromFirst && std::fabs(all / expected - 1) < 0.01,
           "decay from its first point: %.1f Hz (searched from 0: %.1f Hz, closed form %.1f Hz)", fromFirst, all,
           expected);
}

void testArg()
{
    testDiag("the phase of a point against atan2, on both sides of the series' range");
    static const double kAngles[] = {0,      1e-12,  -1e-9, 1e-3,  -4e-3,  0.0156,  -0.0156, 0.01565,
                                     0.0157, -0.0157, 0.1,  -0.5,  2.0,    -3.0,    3.14159, -3.14159};
    // The two radii show that the result depends on the ratio of the parts and not on their size.
    for (double angle : kAngles)
        for (double radius : {1e-3, 8000.0}) {
            const Complex z = std::polar(radius, angle);
            // The reference comes from z and not from the angle, because polar() has already
            // rounded the parts.
            const double got = argOf(z), want = std::atan2(z.imag(), z.real());
            // The tolerance is relative even for the smallest angles, so 1e-12 rad must be right
            // to its last digits. The 1e-300 only keeps it above zero at angle 0, where the result
            // must in effect be 0.
            testOk(std::fabs(got - want) <= 4 * std::numeric_limits<double>::epsilon() * std::max(1e-300, std::fabs(want)),
                   "arg of %g at %.6g rad: %.17g (atan2 %.17g)", radius, angle, got, want);
        }
}

} // namespace

MAIN(testLlrfKernels)
{
    // A plan of 0 leaves the number of tests open, as it follows from the tables above. The three
    // tests share no state and can run in any order.
    testPlan(0);
    testDemodulate();
    testFlatTop();
    testArg();
    return testDone();
}
