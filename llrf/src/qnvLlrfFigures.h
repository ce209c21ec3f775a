/* QuenvarLlrf: the figures of one pulse, as plain functions of its samples
 * (no IOC): flat-top statistics, pulse-to-pulse jitter, demodulation of a
 * raw IF channel and the decay rate of the field after the pulse. */
#ifndef QNV_LLRF_FIGURES_H
#define QNV_LLRF_FIGURES_H

#include <complex>
#include <cstddef>
#include <vector>

namespace qnv_llrf {

using Complex = std::complex<double>;

constexpr double kPi = 3.141592653589793;
constexpr double kDegPerRad = 180.0 / kPi;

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
 * start_ns <= t <= end_ns. */
FlatTop flatTop(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                const std::vector<Complex> &setPoint, double start_ns, double end_ns);

/* Mean of |x(t)| over start_ns <= t <= end_ns; NaN when no sample is in it. */
double meanAmplitude(const std::vector<double> &t_ns, const std::vector<double> &amp,
                     double start_ns, double end_ns);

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

/* Amplitude of a raw IF channel, one value per sample: the I/Q of the
 * period of samples starting there, demodulated at period samples per IF
 * cycle with the phase counted from firstCycle (the sample clock cycle of
 * sample 0 after the trigger). The last period - 1 values repeat the last
 * full one. */
void demodulateAmplitude(const short *raw, std::size_t n, unsigned period, long firstCycle,
                         std::vector<double> &amp);

/* Half-bandwidth (Hz) of the decay of |field| after from_ns: the least-
 * squares slope of ln |field| over the samples from there until |field|
 * first falls below floor. NaN with fewer than three such samples. */
double decayBandwidth_Hz(const std::vector<double> &t_ns, const std::vector<Complex> &field,
                         double from_ns, double floor);

/* a - b wrapped into (-180, 180]. */
double wrapDeg(double a_deg);

} // namespace qnv_llrf

#endif /* QNV_LLRF_FIGURES_H */
