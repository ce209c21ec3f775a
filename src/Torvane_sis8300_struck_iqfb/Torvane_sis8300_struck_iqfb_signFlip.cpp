/* The sign flip of the Struck ADC samples: one XOR of the top bit per
 * sample, a vector register of samples at a time. */
#include <cstring>

#include "Torvane_iqfb_vectorPath.h"
#include "Torvane_sis8300_struck_iqfb_signFlip.h"

#if TVN_IQFB_X86_VECTORS
#include <immintrin.h>
#endif

using tvn_iqfb::VectorKernel;

namespace {

/* Each path flips whole groups of its width and returns how many samples it
 * did; the portable loop does the rest. */
using FlipFn = unsigned int (*)(short *samples, unsigned int n);

void flipPortable(short *samples, unsigned int n)
{
    for (unsigned int i = 0; i < n; i++) {
        unsigned short raw;
        std::memcpy(&raw, &samples[i], sizeof raw);
        raw = static_cast<unsigned short>(raw ^ 0x8000u);
        std::memcpy(&samples[i], &raw, sizeof raw);
    }
}

unsigned int flipNone(short *, unsigned int)
{
    return 0;
}

#if TVN_IQFB_X86_VECTORS
/* Four registers per round, so loads, XORs and stores overlap. */
__attribute__((target("sse2"))) unsigned int flipSSE2(short *samples, unsigned int n)
{
    const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
    unsigned int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m128i *p = reinterpret_cast<__m128i *>(samples + i);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        _mm_storeu_si128(p, _mm_xor_si128(a, top));
        _mm_storeu_si128(p + 1, _mm_xor_si128(b, top));
        _mm_storeu_si128(p + 2, _mm_xor_si128(c, top));
        _mm_storeu_si128(p + 3, _mm_xor_si128(d, top));
    }
    for (; i + 8 <= n; i += 8) {
        __m128i *p = reinterpret_cast<__m128i *>(samples + i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), top));
    }
    return i;
}

__attribute__((target("avx2"))) unsigned int flipAVX2(short *samples, unsigned int n)
{
    const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000));
    unsigned int i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i *p = reinterpret_cast<__m256i *>(samples + i);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        const __m256i c = _mm256_loadu_si256(p + 2), d = _mm256_loadu_si256(p + 3);
        _mm256_storeu_si256(p, _mm256_xor_si256(a, top));
        _mm256_storeu_si256(p + 1, _mm256_xor_si256(b, top));
        _mm256_storeu_si256(p + 2, _mm256_xor_si256(c, top));
        _mm256_storeu_si256(p + 3, _mm256_xor_si256(d, top));
    }
    for (; i + 16 <= n; i += 16) {
        __m256i *p = reinterpret_cast<__m256i *>(samples + i);
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), top));
    }
    return i;
}

constexpr VectorKernel<FlipFn> flipKernel = {{flipNone, flipSSE2, flipAVX2}};
#else
constexpr VectorKernel<FlipFn> flipKernel = {{flipNone, nullptr, nullptr}};
#endif

} // namespace

namespace tvn_struck {

void toSigned(short *samples, unsigned int n)
{
    const unsigned int done = flipKernel.get()(samples, n);
    flipPortable(samples + done, n - done);
}

} // namespace tvn_struck
