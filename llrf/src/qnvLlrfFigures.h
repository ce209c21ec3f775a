/* QuenvarLlrf: the figures of one pulse, as plain functions of its samples
 * (no IOC): flat-top statistics, pulse-to-pulse jitter, demodulation of a
 * raw IF channel and the decay rate of the field after the pulse. */
#ifndef QNV_LLRF_FIGURES_H
#define QNV_LLRF_FIGURES_H

#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

namespace qnv_llrf {

using Complex = std::complex<double>;

constexpr double kPi = 3.141592653589793;
constexpr double kDegPerRad = 180.0 / kPi;

/* The points [first, last) of an axis that may lie in a window: on an
 * ascending axis just those within it, on any other all of them. The
 * figures below look at these points only and still test each one. */
struct Span {
    std::size_t first = 0;
    std::size_t last = std::numeric_limits<std::size_t>::max();
};

/* The span of start_ns <= t <= end_ns on t_ns. */
Span spanOf(const std::vector<double> &t_ns, bool ascending, double start_ns, double end_ns);

/* true when every point of t_ns is at or after the one before (no NaN). */
bool isAscending(const std::vector<double> &t_ns);

/* arg z: by its series within 2^-6 rad of the positive real axis, where a
 * flat top's field lies about its mean, else std::atan2; the two agree to
 * a few units in the last place. */
double argOf(std::complex<double> z);

/* The field against its set point over one window. */
struct FlatTop {
    std::size_t points = 0;      /* samples in the window; 0: none, all below NaN */
    Complex field = 0.0;         /* mean field */
    Complex setPoint = 0.0;      /* mean set point */
    double ampErr_pct = 0;       /* (|field| - |set point|) / |set point| */
    double phaErr_deg = 0;       /* arg(field / set point) */
    double ampRms_pct = 0;       /* std of |field(t)| over the window / |field| */
    double phaRms_deg = 0;       /* std of arg(field(t) / field) */
    double errMax_pct = 0;       /* max |field(t) - set point(t)| / |set point| */
};

/* Flat-top figures of field against setPoint (same length as t_ns) over
 * start_ns <= t <= end_ns, looking at the points of within only. */
FlatTop flatTop(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                const std::vector<Complex> &setPoint, double start_ns, double end_ns, Span within = Span());

/* Standard deviation of the last n pulse means of the flat-top field, in
 * amplitude (% of the mean amplitude) and phase (degrees). */
class Jitter {
public:
    void resize(std::size_t n);
    void add(Complex mean);
    void clear() { count_ = 0; next_ = 0; }
    std::size_t count() const { return count_; }
    /* NaN while fewer than two pulses are in. */
    double amp_pct() const;
    double pha_deg() const;

private:
    std::vector<Complex> means_;
    std::size_t count_ = 0, next_ = 0;
};

/* A raw IF channel demodulated. Its amplitude at each sample, the I/Q of
 * the period of samples starting there at period samples per IF cycle with
 * the phase counted from firstCycle (the sample clock cycle of sample 0
 * after the trigger), into wave as floats (the waveforms' type), up to
 * waveSize of them; the last period - 1 values repeat the last full one.
 * Returns the mean amplitude, before the rounding to float, over start_ns
 * <= t <= end_ns on t_ns (the channel's time axis), looking at the points
 * of within only; NaN when no sample is in it. */
double demodulate(const short *raw, std::size_t n, unsigned period, long firstCycle, float *wave,
                  std::size_t waveSize, const std::vector<double> &t_ns, double start_ns, double end_ns,
                  Span within = Span());

/* Half-bandwidth (Hz) of the decay of |field| after from_ns: the least-
 * squares slope of ln |field| over the samples from there until |field|
 * first falls below floor. NaN with fewer than three such samples. The
 * search starts at point first: no point before it is at or after from_ns. */
double decayBandwidth_Hz(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                         double from_ns, double floor, std::size_t first = 0);

/* a - b wrapped into (-180, 180]. */
double wrapDeg(double a_deg);

} // namespace qnv_llrf

#endif /* QNV_LLRF_FIGURES_H */
