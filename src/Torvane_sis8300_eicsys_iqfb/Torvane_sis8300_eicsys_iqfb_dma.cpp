/* The DMA readout of the eicsys IQ-feedback firmware: one transfer per
 * pulse, sixteen channels interleaved point by point, unpacked straight
 * into the channel arrays, and the re-arm of the transfer when the point
 * count changes. */
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <epicsEndian.h>
#include <epicsTypes.h>

#include "Skellan_requiredInterface.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"

/* The frames are transposed eight at a time with SSE2 where the host has it
 * (x86, little-endian); elsewhere, and for the last points of a transfer,
 * word by word. A build may choose the portable path by defining this as 0. */
#ifndef TVN_EICSYS_SSE2_TRANSPOSE
#if (defined(__i386__) || defined(__x86_64__)) && !defined(__SSE2__)
#error "x86 builds of the DMA readout take -msse2 for its vector unpack"
#endif
#if defined(__SSE2__) && EPICS_BYTE_ORDER == EPICS_ENDIAN_LITTLE
#define TVN_EICSYS_SSE2_TRANSPOSE 1
#else
#define TVN_EICSYS_SSE2_TRANSPOSE 0
#endif
#endif
#if TVN_EICSYS_SSE2_TRANSPOSE
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned int kFrameBytes = TVN_SIS8300_EICSYS_IQFB_FRAME_BYTES;
constexpr unsigned int kFrameWords = kFrameBytes / 2;
constexpr unsigned int kMaxDMAPoints = TVN_SIS8300_EICSYS_IQFB_DMA_MAX_POINTS;
/* What the channel arrays of the record hold. */
constexpr unsigned int kArrayPoints = TVN_SIS8300_EICSYS_IQFB_ADC_SAMPLES;
static_assert(TVN_SIS8300_EICSYS_IQFB_DAQ_POINTS == kArrayPoints &&
                  ULMA_WF_MAX_POINTS == kArrayPoints,
              "every destination holds the same number of points");

/* The channel of each word of a frame: 0 to 9 the ADCs, 10 to 15 the DAQ
 * channels. */
constexpr std::array<unsigned int, kFrameWords> frameWordChannel = {
    {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7}};

/* A little-endian signed 16-bit word, whatever the host's byte order. */
inline short littleEndian16(const unsigned char *p)
{
    const epicsUInt16 u = static_cast<epicsUInt16>(p[0] | (p[1] << 8));
    return static_cast<short>(u);
}

/* Points copied: the armed count, bounded by the pool and the arrays. */
constexpr unsigned int pointsToCopy(unsigned int pno_old, unsigned int poolBytes)
{
    const unsigned int inPool = poolBytes / kFrameBytes;
    const unsigned int n = pno_old < inPool ? pno_old : inPool;
    return n < kArrayPoints ? n : kArrayPoints;
}

constexpr unsigned int dmaBytes(unsigned int pno)
{
    return (pno < kMaxDMAPoints ? pno : kMaxDMAPoints) * kFrameBytes;
}

/* Frames to channel arrays through a tile of 128 points: the sixteen
 * destinations lie a power of two apart and would evict each other's cache
 * lines if written one sample at a time, so each tile is transposed in a
 * small local buffer and then written as one 256-byte run per channel.
 * Tiles of 256 to 1024 points measured slower, 64 points too. */
constexpr unsigned int kTilePoints = 128;
/* Points unpacked in one step: eight frames. */
constexpr unsigned int kStepPoints = 8;
/* A tile takes as many steps as there are channels, so the runs of one
 * tile are written one per step while the next tile is unpacked. */
static_assert(kTilePoints / kStepPoints == kFrameWords, "one channel run per step");

using Tile = short[kFrameWords][kTilePoints];

#if TVN_EICSYS_SSE2_TRANSPOSE
/* Eight frames of tile points p to p + 7 by 8x8 transposes of 16-bit
 * lanes: the frames' first and second halves (words 0-7, 8-15) become the
 * eight points of each word. x86 is little-endian, so a 16-bit lane is the
 * frame word as the firmware wrote it. */
void transpose8(const unsigned char *frames, unsigned int p, Tile &tile)
{
    for (unsigned int half = 0; half < 2; half++) {
        __m128i r[8];
        for (unsigned int k = 0; k < 8; k++)
            r[k] = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(frames + std::size_t(k) * kFrameBytes + 16 * half));
        const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
        const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
        const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
        const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
        const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
        const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
        const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
        const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
        const __m128i words[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4),
                                  _mm_unpacklo_epi64(u1, u5), _mm_unpackhi_epi64(u1, u5),
                                  _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                                  _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
        for (unsigned int w = 0; w < 8; w++)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&tile[8 * half + w][p]), words[w]);
    }
}
#endif

/* Tile points p to p + 7 from their eight frames. */
inline void unpackStep(const unsigned char *frames, unsigned int p, Tile &tile)
{
#if TVN_EICSYS_SSE2_TRANSPOSE
    transpose8(frames, p, tile);
#else
    for (unsigned int k = 0; k < kStepPoints; k++)
        for (unsigned int w = 0; w < kFrameWords; w++)
            tile[w][p + k] = littleEndian16(frames + std::size_t(k) * kFrameBytes + 2 * w);
#endif
}

/* The first points frames into the tile (fewer than a tile): eight at a
 * time, then the rest one word at a time. */
void unpackPartialTile(const unsigned char *frames, unsigned int points, Tile &tile)
{
    unsigned int p = 0;
    for (; p + kStepPoints <= points; p += kStepPoints)
        unpackStep(frames + std::size_t(p) * kFrameBytes, p, tile);
    for (; p < points; p++)
        for (unsigned int w = 0; w < kFrameWords; w++)
            tile[w][p] = littleEndian16(frames + std::size_t(p) * kFrameBytes + 2 * w);
}

/* One channel's run of a full tile. The record's arrays lie 8 bytes off a
 * 16-byte boundary; such a run is written with aligned stores between an
 * 8-byte head and tail, so that no store straddles a cache line. */
inline void copyRow(short *dst, const short *row)
{
#if TVN_EICSYS_SSE2_TRANSPOSE
    const std::uintptr_t mis = reinterpret_cast<std::uintptr_t>(dst) & 15;
    if (mis == 0) {
        for (unsigned int k = 0; k < kTilePoints; k += 8)
            _mm_store_si128(reinterpret_cast<__m128i *>(dst + k),
                            _mm_load_si128(reinterpret_cast<const __m128i *>(row + k)));
    } else if (mis == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row)));
        for (unsigned int k = 4; k + 8 <= kTilePoints; k += 8)
            _mm_store_si128(reinterpret_cast<__m128i *>(dst + k),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + kTilePoints - 4),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + kTilePoints - 4)));
    } else {
        for (unsigned int k = 0; k < kTilePoints; k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k),
                             _mm_load_si128(reinterpret_cast<const __m128i *>(row + k)));
    }
#else
    std::memcpy(dst, row, kTilePoints * sizeof(short));
#endif
}

/* Full tiles alternate between two buffers: step g of tile k unpacks eight
 * frames into one buffer and writes channel run g of tile k - 1 out of the
 * other. The transposes and the stores to the channel arrays are thus
 * interleaved, so the processor overlaps them instead of running a tile's
 * transposes and then its sixteen runs one after the other (measured:
 * about a tenth less time per pulse). The points after the last full tile
 * follow through one partial tile. */
void unpack(const unsigned char *pool, unsigned int points, short *const *byWord)
{
    alignas(16) Tile tiles[2];
    const unsigned int fullTiles = points / kTilePoints;
    for (unsigned int k = 0; k <= fullTiles; k++) {
        Tile &next = tiles[k & 1];
        const Tile &done = tiles[(k + 1) & 1];
        const unsigned int i = k * kTilePoints;
        for (unsigned int g = 0; g < kFrameWords; g++) {
            if (k < fullTiles)
                unpackStep(pool + std::size_t(i + kStepPoints * g) * kFrameBytes,
                           kStepPoints * g, next);
            if (k > 0)
                copyRow(byWord[g] + (i - kTilePoints), done[g]);
        }
    }
    const unsigned int i = fullTiles * kTilePoints;
    if (const unsigned int rest = points - i) {
        unpackPartialTile(pool + std::size_t(i) * kFrameBytes, rest, tiles[0]);
        for (unsigned int w = 0; w < kFrameWords; w++)
            std::memcpy(byWord[w] + i, tiles[0][w], rest * sizeof(short));
    }
}

} // namespace

extern "C" void TVN_sis8300_eicsys_iqfb_func_getAllDAQData(
    void *b, unsigned int pno, unsigned int pno_old, short *ADC0Data, short *ADC1Data,
    short *ADC2Data, short *ADC3Data, short *ADC4Data, short *ADC5Data, short *ADC6Data,
    short *ADC7Data, short *ADC8Data, short *ADC9Data, short *dataCh10, short *dataCh11,
    short *dataCh12, short *dataCh13, short *dataCh14, short *dataCh15)
{
    short *const channels[kFrameWords] = {ADC0Data, ADC1Data, ADC2Data, ADC3Data,
                                          ADC4Data, ADC5Data, ADC6Data, ADC7Data,
                                          ADC8Data, ADC9Data, dataCh10, dataCh11,
                                          dataCh12, dataCh13, dataCh14, dataCh15};
    if (!b)
        return;
    for (short *c : channels)
        if (!c)
            return;
    unsigned int poolBytes = 0;
    const void *pool = SKL_func_getDMADataPoolPtr(b, &poolBytes);
    const unsigned int points = pool ? pointsToCopy(pno_old, poolBytes) : 0;
    if (points) {
        short *byWord[kFrameWords];
        for (unsigned int w = 0; w < kFrameWords; w++)
            byWord[w] = channels[frameWordChannel[w]];
        unpack(static_cast<const unsigned char *>(pool), points, byWord);
    }
    if (pno != pno_old)
        SKL_func_setupDMA(b, 0, dmaBytes(pno));
}
