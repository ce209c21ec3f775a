/* Skellan: the station's noise table and the saturating add that lays it
 * over a pulse, eight samples per SSE2 store where the host has it (sixteen
 * per AVX2 store where the processor runs it),
 * streaming stores where the destination is aligned. */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define SKL_NOISE_AVX2 1
#include <immintrin.h>
#else
#define SKL_NOISE_AVX2 0
#endif

#include "Skellan_stationNoise.h"

namespace skellan {
namespace {

epicsUInt64 splitmix(epicsUInt64 &state)
{
    epicsUInt64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr std::array<epicsInt16, 32> kAll = [] {
    std::array<epicsInt16, 32> a{};
    for (auto &v : a)
        v = -1;
    return a;
}();

#if defined(__SSE2__)
/* Sixteen values per step while they last; returns how many were done.
 * Stream: the destination is a DMA buffer whose consumer reads it from
 * memory later, so streaming stores save reading it in first. */
template <bool Stream>
std::size_t addVectors(epicsInt16 *dst, const epicsInt16 *src, const epicsInt16 *noise, std::size_t n,
                       epicsUInt16 flip, const epicsInt16 *mask2, std::size_t phase)
{
    const __m128i f = _mm_set1_epi16(epicsInt16(flip));
    const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask2 + phase));
    const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask2 + (phase + 8) % 16));
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k + 8));
        const __m128i b0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(noise + k)), m0);
        const __m128i b1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(noise + k + 8)), m1);
        __m128i *d = reinterpret_cast<__m128i *>(dst + k);
        if (Stream) {
            _mm_stream_si128(d, _mm_xor_si128(_mm_adds_epi16(a0, b0), f));
            _mm_stream_si128(d + 1, _mm_xor_si128(_mm_adds_epi16(a1, b1), f));
        } else {
            _mm_storeu_si128(d, _mm_xor_si128(_mm_adds_epi16(a0, b0), f));
            _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_adds_epi16(a1, b1), f));
        }
    }
    return k;
}
#endif

#if SKL_NOISE_AVX2
bool hostRunsAVX2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

/* addVectors with ordinary stores, sixteen values per step: the Struck
 * channels, which are written to board memory in place. */
__attribute__((target("avx2"))) std::size_t addVectorsAVX2(epicsInt16 *dst, const epicsInt16 *src,
                                                          const epicsInt16 *noise, std::size_t n, epicsUInt16 flip,
                                                          const epicsInt16 *mask2, std::size_t phase)
{
    const __m256i f = _mm256_set1_epi16(epicsInt16(flip));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask2 + phase));
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + k));
        const __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(noise + k)), m);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + k), _mm256_xor_si256(_mm256_adds_epi16(a, b), f));
    }
    return k;
}
#endif

/* One contiguous run of the noise table: no wrap inside it. mask2 holds
 * the 16 mask entries twice, so any 8 in a row can be loaded at once;
 * phase is the place of dst[0] in the mask. */
void addRun(epicsInt16 *dst, const epicsInt16 *src, const epicsInt16 *noise, std::size_t n, epicsUInt16 flip,
            const epicsInt16 *mask2, std::size_t phase, bool stream)
{
    std::size_t k = 0;
    bool wide = false;
#if SKL_NOISE_AVX2
    static const bool avx2 = hostRunsAVX2();
    if (avx2 && !stream) {
        k = addVectorsAVX2(dst, src, noise, n, flip, mask2, phase);
        wide = true;
    }
#endif
#if defined(__SSE2__)
    if (!wide)
        k = stream && reinterpret_cast<std::uintptr_t>(dst) % 16 == 0
                ? addVectors<true>(dst, src, noise, n, flip, mask2, phase)
                : addVectors<false>(dst, src, noise, n, flip, mask2, phase);
#endif
    (void)wide;
    for (; k < n; ++k) {
        const int v = std::max(-32768, std::min(32767, int(src[k]) + int(noise[k] & mask2[(phase + k) % 16])));
        dst[k] = epicsInt16(epicsUInt16(v) ^ flip);
    }
}

#if SKL_NOISE_AVX2
/* Whole blocks of a pulse into a 32-byte aligned destination, each block
 * from a block-aligned place of the table (so none wraps): the 2 MiB of an
 * eicsys pulse are bound by the memory's write rate, which one core reaches
 * with 32-byte streaming stores and not with 16-byte ones. mask holds the
 * 16 entries of a block's every run of 16. */
constexpr std::size_t kBlockValues = NoiseTable::kBlock;

__attribute__((target("avx2"))) void addBlocksAVX2(epicsInt16 *dst, const epicsInt16 *templates,
                                                    const epicsUInt32 *index, std::size_t blocks,
                                                    const epicsInt16 *table, std::size_t from,
                                                    const epicsInt16 *mask)
{
    static_assert(kBlockValues % 16 == 0, "whole vectors per block");
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask));
    for (std::size_t b = 0; b < blocks; ++b) {
        const epicsInt16 *src = templates + kBlockValues * index[b];
        const epicsInt16 *noise = table + from;
        __m256i *d = reinterpret_cast<__m256i *>(dst + kBlockValues * b);
        for (std::size_t k = 0; k < kBlockValues; k += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + k));
            const __m256i z = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(noise + k)), m);
            _mm256_stream_si256(d + k / 16, _mm256_adds_epi16(a, z));
        }
        from = (from + kBlockValues) % NoiseTable::kSize;
    }
    _mm_sfence();
}

/* Whole frames of a packed pulse into a 32-byte aligned destination, each
 * frame from a place of the table that is a multiple of kFrame (so none
 * wraps): a frame's pairs put in place by one permutation, the missing ones
 * cleared. The pulse is read from memory at the pairs' share of the bytes
 * it writes. */
__attribute__((target("avx2"))) void addPackedAVX2(epicsInt16 *dst, const epicsUInt32 *packed, std::size_t pairs,
                                                    const int *place, std::size_t frames, const epicsInt16 *table,
                                                    std::size_t from, const epicsInt16 *mask)
{
    alignas(32) epicsInt32 index[8], keep[8];
    for (std::size_t d = 0; d < 8; ++d) {
        index[d] = place[d] < 0 ? 0 : place[d];
        keep[d] = place[d] < 0 ? 0 : -1;
    }
    const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i *>(index));
    const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i *>(keep));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask));
    __m256i *d = reinterpret_cast<__m256i *>(dst);
    for (std::size_t f = 0; f < frames; ++f) {
        _mm_prefetch(reinterpret_cast<const char *>(packed + pairs * f) + 2048, _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(packed + pairs * f));
        const __m256i v = _mm256_and_si256(_mm256_permutevar8x32_epi32(a, i), k);
        const __m256i z = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + from)), m);
        _mm256_stream_si256(d + f, _mm256_adds_epi16(v, z));
        from = (from + NoiseTable::kFrame) % NoiseTable::kSize;
    }
    _mm_sfence();
}

#endif

std::array<epicsInt16, 32> doubled(const epicsInt16 *mask)
{
    std::array<epicsInt16, 32> mask2 = kAll;
    if (mask)
        for (std::size_t k = 0; k < 32; ++k)
            mask2[k] = mask[k % 16];
    return mask2;
}

} // namespace

void NoiseTable::generate(double rms, epicsUInt32 seed)
{
    seed_ = seed;
    silent_ = !(rms > 0.0);
    epicsUInt64 state = seed;
    /* a sum of four uniforms: near Gaussian, variance 1/3 per unit */
    const double scale = silent_ ? 0.0 : rms * std::sqrt(3.0);
    for (auto &v : table_) {
        double s = 0;
        for (int i = 0; i < 4; ++i)
            s += double(splitmix(state) >> 11) / 9007199254740992.0 - 0.5;
        v = epicsInt16(std::lround(std::max(-32768.0, std::min(32767.0, s * scale))));
    }
}

std::size_t NoiseTable::offset(epicsUInt32 pulse, unsigned stream) const
{
    epicsUInt64 state = (epicsUInt64(seed_) << 32 | pulse) ^ (epicsUInt64(stream) * 0xD1B54A32D192ED03ull);
    /* whole blocks, so that a block never wraps around the table */
    return std::size_t(splitmix(state) % (kSize / kBlock)) * kBlock;
}

void NoiseTable::addBlocks(epicsInt16 *dst, const epicsInt16 *templates, const epicsUInt32 *index,
                           std::size_t count, std::size_t from, const epicsInt16 *mask) const
{
    const std::array<epicsInt16, 32> mask2 = doubled(mask);
    from %= kSize;
    std::size_t b = 0;
#if SKL_NOISE_AVX2
    static const bool avx2 = hostRunsAVX2();
    if (avx2 && reinterpret_cast<std::uintptr_t>(dst) % 32 == 0 && from % kBlock == 0) {
        b = count / kBlock;
        addBlocksAVX2(dst, templates, index, b, table_.data(), from, mask2.data());
        dst += kBlock * b;
        count -= kBlock * b;
        from = (from + kBlock * b) % kSize;
    }
#endif
    for (; count > 0; ++b) {
        const std::size_t n = std::min(count, kBlock);
        addRun(dst, templates + kBlock * index[b], table_.data() + from, n, 0, mask2.data(), 0, true);
        dst += n;
        count -= n;
        from = (from + kBlock) % kSize;
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void NoiseTable::addPacked(epicsInt16 *dst, const epicsUInt32 *packed, std::size_t pairs, const int *place,
                           std::size_t count, std::size_t from, const epicsInt16 *mask) const
{
    const std::array<epicsInt16, 32> mask2 = doubled(mask);
    from %= kSize;
    std::size_t f = 0;
#if SKL_NOISE_AVX2
    static const bool avx2 = hostRunsAVX2();
    if (avx2 && reinterpret_cast<std::uintptr_t>(dst) % 32 == 0 && from % kFrame == 0) {
        f = count / kFrame;
        addPackedAVX2(dst, packed, pairs, place, f, table_.data(), from, mask2.data());
        from = (from + kFrame * f) % kSize;
    }
#endif
    /* elsewhere a block of frames at a time, unpacked first */
    constexpr std::size_t kFrames = kBlock / kFrame;
    alignas(32) epicsInt16 frames[kBlock];
    epicsUInt32 words[kFrames * 8] = {};
    while (kFrame * f < count) {
        const std::size_t n = std::min(count - kFrame * f, kBlock), runFrames = (n + kFrame - 1) / kFrame;
        for (std::size_t r = 0; r < runFrames; ++r)
            for (std::size_t d = 0; d < 8; ++d)
                words[8 * r + d] = place[d] < 0 ? 0 : packed[pairs * (f + r) + std::size_t(place[d])];
        std::memcpy(frames, words, sizeof frames);
        const std::size_t run = std::min(n, kSize - from);
        addRun(dst + kFrame * f, frames, table_.data() + from, run, 0, mask2.data(), 0, true);
        if (run < n)
            addRun(dst + kFrame * f + run, frames + run, table_.data(), n - run, 0, mask2.data(), run % 16, true);
        f += runFrames;
        from = (from + n) % kSize;
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

void NoiseTable::add(epicsInt16 *dst, const epicsInt16 *src, std::size_t count, std::size_t from, epicsUInt16 flip,
                     const epicsInt16 *mask) const
{
    const std::array<epicsInt16, 32> mask2 = doubled(mask);
    if (silent_ && flip == 0) {
        std::memcpy(dst, src, count * sizeof *src);
        return;
    }
    from %= kSize;
    std::size_t phase = 0;
    while (count > 0) {
        const std::size_t n = std::min(count, kSize - from);
        addRun(dst, src, table_.data() + from, n, flip, mask2.data(), phase, false);
        phase = (phase + n) % 16;
        dst += n;
        src += n;
        count -= n;
        from = 0;
    }
}

} // namespace skellan
