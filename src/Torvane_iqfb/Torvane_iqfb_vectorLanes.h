/* The operations on 16-bit lanes that the vector paths are written with,
 * once per instruction set. A bulk loop is one template over these, called
 * from one entry function per path that carries the path's target and
 * flatten, so that the whole loop is compiled with that instruction set. */
#ifndef TORVANE_IQFB_VECTOR_LANES_H
#define TORVANE_IQFB_VECTOR_LANES_H

#include "Torvane_iqfb_vectorPath.h"

#if TVN_IQFB_X86_VECTORS
#include <immintrin.h>

/* The loop templates pass the AVX2 vectors between these functions without
 * a target of their own; flatten compiles all of it into the AVX2 entries,
 * so no vector crosses a function boundary of the baseline ABI, which is
 * what GCC warns about. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define TVN_IQFB_SSE2 __attribute__((target("sse2"))) static
#define TVN_IQFB_AVX2 __attribute__((target("avx2"))) static
#define TVN_IQFB_AVX512 __attribute__((target("avx512f,avx512bw"))) static

namespace tvn_iqfb {

struct Sse2Lanes {
    using Vec = __m128i;
    static constexpr unsigned int kLanes = 8;
    TVN_IQFB_SSE2 Vec load(const void *p) { return _mm_loadu_si128(static_cast<const Vec *>(p)); }
    TVN_IQFB_SSE2 void store(void *p, Vec v) { _mm_storeu_si128(static_cast<Vec *>(p), v); }
    TVN_IQFB_SSE2 Vec broadcast(short s) { return _mm_set1_epi16(s); }
    TVN_IQFB_SSE2 Vec bitXor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
    /* Interleave within each 128-bit lane: low or high halves of a and b,
     * in 16-, 32- or 64-bit pieces. */
    TVN_IQFB_SSE2 Vec lo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
    TVN_IQFB_SSE2 Vec hi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
    TVN_IQFB_SSE2 Vec lo32(Vec a, Vec b) { return _mm_unpacklo_epi32(a, b); }
    TVN_IQFB_SSE2 Vec hi32(Vec a, Vec b) { return _mm_unpackhi_epi32(a, b); }
    TVN_IQFB_SSE2 Vec lo64(Vec a, Vec b) { return _mm_unpacklo_epi64(a, b); }
    TVN_IQFB_SSE2 Vec hi64(Vec a, Vec b) { return _mm_unpackhi_epi64(a, b); }
};

/* Vec wraps the register in a struct: the loop templates pass it between
 * these functions without a target of their own, and clang refuses a bare
 * 256-bit vector across such a call (it would change the ABI). */
struct Avx2Lanes {
    struct Vec {
        __m256i v;
    };
    static constexpr unsigned int kLanes = 16;
    TVN_IQFB_AVX2 Vec load(const void *p) { return {_mm256_loadu_si256(static_cast<const __m256i *>(p))}; }
    TVN_IQFB_AVX2 void store(void *p, Vec v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v.v); }
    TVN_IQFB_AVX2 Vec broadcast(short s) { return {_mm256_set1_epi16(s)}; }
    TVN_IQFB_AVX2 Vec bitXor(Vec a, Vec b) { return {_mm256_xor_si256(a.v, b.v)}; }
    /* 16 bytes at lo in the low 128-bit lane, 16 bytes at hi in the high. */
    TVN_IQFB_AVX2 Vec loadLanes(const void *lo, const void *hi)
    {
        return {_mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(lo))),
            _mm_loadu_si128(static_cast<const __m128i *>(hi)), 1)};
    }
    TVN_IQFB_AVX2 Vec lo16(Vec a, Vec b) { return {_mm256_unpacklo_epi16(a.v, b.v)}; }
    TVN_IQFB_AVX2 Vec hi16(Vec a, Vec b) { return {_mm256_unpackhi_epi16(a.v, b.v)}; }
    TVN_IQFB_AVX2 Vec lo32(Vec a, Vec b) { return {_mm256_unpacklo_epi32(a.v, b.v)}; }
    TVN_IQFB_AVX2 Vec hi32(Vec a, Vec b) { return {_mm256_unpackhi_epi32(a.v, b.v)}; }
    TVN_IQFB_AVX2 Vec lo64(Vec a, Vec b) { return {_mm256_unpacklo_epi64(a.v, b.v)}; }
    TVN_IQFB_AVX2 Vec hi64(Vec a, Vec b) { return {_mm256_unpackhi_epi64(a.v, b.v)}; }
};

/* As Avx2Lanes, four 128-bit lanes. */
struct Avx512Lanes {
    struct Vec {
        __m512i v;
    };
    static constexpr unsigned int kLanes = 32;
    TVN_IQFB_AVX512 void store(void *p, Vec v) { _mm512_storeu_si512(p, v.v); }
    /* 16 bytes at each of a, b, c and d in lanes 0 to 3. */
    TVN_IQFB_AVX512 Vec loadLanes(const void *a, const void *b, const void *c, const void *d)
    {
        const __m256i ab = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(a))),
            _mm_loadu_si128(static_cast<const __m128i *>(b)), 1);
        const __m256i cd = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(c))),
            _mm_loadu_si128(static_cast<const __m128i *>(d)), 1);
        const __m512i lo = _mm512_castsi256_si512(ab);
        return {_mm512_mask_inserti64x4(lo, 0xFF, lo, cd, 1)};
    }
    /* The 32- and 64-bit interleaves with every lane selected: the plain
     * forms merge into an undefined register, which GCC 12 warns about. */
    TVN_IQFB_AVX512 Vec lo16(Vec a, Vec b) { return {_mm512_unpacklo_epi16(a.v, b.v)}; }
    TVN_IQFB_AVX512 Vec hi16(Vec a, Vec b) { return {_mm512_unpackhi_epi16(a.v, b.v)}; }
    TVN_IQFB_AVX512 Vec lo32(Vec a, Vec b)
    {
        return {_mm512_mask_unpacklo_epi32(a.v, 0xFFFF, a.v, b.v)};
    }
    TVN_IQFB_AVX512 Vec hi32(Vec a, Vec b)
    {
        return {_mm512_mask_unpackhi_epi32(a.v, 0xFFFF, a.v, b.v)};
    }
    TVN_IQFB_AVX512 Vec lo64(Vec a, Vec b)
    {
        return {_mm512_mask_unpacklo_epi64(a.v, 0xFF, a.v, b.v)};
    }
    TVN_IQFB_AVX512 Vec hi64(Vec a, Vec b)
    {
        return {_mm512_mask_unpackhi_epi64(a.v, 0xFF, a.v, b.v)};
    }
};

} // namespace tvn_iqfb

#undef TVN_IQFB_SSE2
#undef TVN_IQFB_AVX2
#undef TVN_IQFB_AVX512

#endif /* TVN_IQFB_X86_VECTORS */

#endif /* TORVANE_IQFB_VECTOR_LANES_H */
