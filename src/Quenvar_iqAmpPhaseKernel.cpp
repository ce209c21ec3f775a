/* Amplitude and phase of I/Q points: the portable loop, and the same
 * arithmetic four points at a time on AVX2. The phase is a polynomial of
 * a few multiplications (within 1e-10 rad of atan2 for every input); the
 * vector path has no branch: every selection is made on both outcomes, so
 * that noisy data costs what smooth data does. */
#include <algorithm>
#include <cmath>

#include "Quenvar_iqAmpPhaseKernel.h"
#include "Torvane_iqfb_vectorPath.h"

#if TVN_IQFB_X86_VECTORS
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;
constexpr double kTan15deg = 0.26794919243112270;
constexpr double kSqrt3 = 1.7320508075688772;
/* The series of atan over z = t^2, highest term first, and in rising order. */
constexpr double kSeriesTop = -1.0 / 15;
constexpr double kSeries[] = {1.0 / 13, -1.0 / 11, 1.0 / 9, -1.0 / 7, 1.0 / 5, -1.0 / 3, 1.0};
constexpr double kSeriesRising[8] = {1.0,      -1.0 / 3,  1.0 / 5,  -1.0 / 7,
                                     1.0 / 9, -1.0 / 11, 1.0 / 13, -1.0 / 15};

/* atan2(y, x) in radians, (0, 0) giving 0. The ratio of the smaller to the
 * larger magnitude lies in [0, 1]; above tan 15 deg it is turned by 30 deg
 * (atan r = 30 deg + atan((r sqrt3 - 1) / (r + sqrt3))), so that the series
 * of atan is taken at |r| <= tan 15 deg, where its terms up to r^15 leave an
 * error below 1e-10; the octant and the signs then place the angle. */
double phase(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double r = std::min(ax, ay) / std::max(std::max(ax, ay), 1e-300);
    const bool turned = r > kTan15deg;
    const double t = turned ? (r * kSqrt3 - 1.0) / (r + kSqrt3) : r;
    const double z = t * t;
    double series = kSeriesTop;
    for (double c : kSeries)
        series = series * z + c;
    double angle = t * series + (turned ? kPi / 6 : 0.0);
    angle = ay > ax ? kPi / 2 - angle : angle;
    angle = x < 0 ? kPi - angle : angle;
    return std::copysign(angle, y);
}

template <class T>
void ampPhasePortable(const T *in_I, const T *in_Q, double *amplitude, double *phase_deg,
                      std::size_t first, std::size_t n)
{
    for (std::size_t i = first; i < n; ++i) {
        const double I = in_I[i], Q = in_Q[i];
        amplitude[i] = std::sqrt(I * I + Q * Q);
        phase_deg[i] = phase(Q, I) * kDegreesPerRadian;
    }
}

/* A vector path does whole groups of its width and returns the points it
 * did; the portable loop does the rest. */
template <class T>
using AmpPhaseFn = std::size_t (*)(const T *in_I, const T *in_Q, double *amplitude,
                                   double *phase_deg, std::size_t n);

template <class T>
std::size_t ampPhaseNone(const T *, const T *, double *, double *, std::size_t)
{
    return 0;
}

#if TVN_IQFB_X86_VECTORS
#define QNV_AVX2 __attribute__((target("avx2"))) inline

/* The operations of phase(), each selection made with a comparison and a
 * blend: min_pd(b, a) and max_pd(b, a) are std::min(a, b) and
 * std::max(a, b), NaN included. No FMA. */
QNV_AVX2 __m256d phaseAVX2(__m256d y, __m256d x)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d ax = _mm256_andnot_pd(sign, x), ay = _mm256_andnot_pd(sign, y);
    const __m256d larger = _mm256_max_pd(_mm256_set1_pd(1e-300), _mm256_max_pd(ay, ax));
    const __m256d r = _mm256_div_pd(_mm256_min_pd(ay, ax), larger);
    const __m256d turned = _mm256_cmp_pd(r, _mm256_set1_pd(kTan15deg), _CMP_GT_OQ);
    const __m256d sqrt3 = _mm256_set1_pd(kSqrt3);
    const __m256d rTurned =
        _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(r, sqrt3), _mm256_set1_pd(1.0)),
                      _mm256_add_pd(r, sqrt3));
    const __m256d t = _mm256_blendv_pd(r, rTurned, turned);
    const __m256d z = _mm256_mul_pd(t, t);
    /* The series in pairs of terms (Estrin's scheme): four short chains
     * in place of one long one, the sums rounded in another order than
     * the portable path's, which moves the angle by a few units in the
     * last place. */
    const __m256d z2 = _mm256_mul_pd(z, z), z4 = _mm256_mul_pd(z2, z2);
    __m256d pairs[4];
    for (unsigned int k = 0; k < 4; k++)
        pairs[k] = _mm256_add_pd(_mm256_set1_pd(kSeriesRising[2 * k]),
                                 _mm256_mul_pd(_mm256_set1_pd(kSeriesRising[2 * k + 1]), z));
    const __m256d low = _mm256_add_pd(pairs[0], _mm256_mul_pd(pairs[1], z2));
    const __m256d high = _mm256_add_pd(pairs[2], _mm256_mul_pd(pairs[3], z2));
    const __m256d series = _mm256_add_pd(low, _mm256_mul_pd(high, z4));
    __m256d angle = _mm256_add_pd(
        _mm256_mul_pd(t, series), _mm256_blendv_pd(_mm256_setzero_pd(),
                                                   _mm256_set1_pd(kPi / 6), turned));
    angle = _mm256_blendv_pd(angle, _mm256_sub_pd(_mm256_set1_pd(kPi / 2), angle),
                             _mm256_cmp_pd(ay, ax, _CMP_GT_OQ));
    angle = _mm256_blendv_pd(angle, _mm256_sub_pd(_mm256_set1_pd(kPi), angle),
                             _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ));
    return _mm256_or_pd(_mm256_andnot_pd(sign, angle), _mm256_and_pd(sign, y));
}

QNV_AVX2 __m256d load4(const double *p)
{
    return _mm256_loadu_pd(p);
}

QNV_AVX2 __m256d load4(const short *p)
{
    return _mm256_cvtepi32_pd(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
}

/* The vector path's entry, one per input type: everything inlined into it,
 * so that no vector crosses a function boundary of the baseline ABI. */
template <class T>
__attribute__((target("avx2"), flatten)) std::size_t ampPhaseAVX2(const T *in_I, const T *in_Q,
                                                                 double *amplitude,
                                                                 double *phase_deg,
                                                                 std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d I = load4(in_I + i), Q = load4(in_Q + i);
        _mm256_storeu_pd(amplitude + i, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(I, I),
                                                                     _mm256_mul_pd(Q, Q))));
        _mm256_storeu_pd(phase_deg + i,
                         _mm256_mul_pd(phaseAVX2(Q, I), _mm256_set1_pd(kDegreesPerRadian)));
    }
    return i;
}

#undef QNV_AVX2

template <class T>
constexpr tvn_iqfb::VectorKernel<AmpPhaseFn<T>> ampPhaseKernel = {
    {ampPhaseNone<T>, nullptr, ampPhaseAVX2<T>, nullptr}};
#else
template <class T>
constexpr tvn_iqfb::VectorKernel<AmpPhaseFn<T>> ampPhaseKernel = {
    {ampPhaseNone<T>, nullptr, nullptr, nullptr}};
#endif

template <class T>
void ampPhaseOnPath(const T *in_I, const T *in_Q, double *amplitude, double *phase_deg,
                    std::size_t n)
{
    const std::size_t done = ampPhaseKernel<T>.get()(in_I, in_Q, amplitude, phase_deg, n);
    ampPhasePortable(in_I, in_Q, amplitude, phase_deg, done, n);
}

} // namespace

namespace qnv_iq {

void ampPhase(const double *in_I, const double *in_Q, double *amplitude, double *phase_deg,
              std::size_t n)
{
    ampPhaseOnPath(in_I, in_Q, amplitude, phase_deg, n);
}

void ampPhase(const short *in_I, const short *in_Q, double *amplitude, double *phase_deg,
              std::size_t n)
{
    ampPhaseOnPath(in_I, in_Q, amplitude, phase_deg, n);
}

} // namespace qnv_iq
