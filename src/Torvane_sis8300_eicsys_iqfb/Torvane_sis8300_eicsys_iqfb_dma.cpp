/* The DMA readout of the eicsys IQ-feedback firmware: one transfer per
 * pulse, sixteen channels interleaved point by point, unpacked straight
 * into the channel arrays, and the re-arm of the transfer when the point
 * count changes. */
#include <array>
#include <cstddef>
#include <cstdint>

#include <epicsTypes.h>

#include "Skellan_requiredInterface.h"
#include "Torvane_iqfb_vectorLanes.h"
#include "Torvane_iqfb_vectorPath.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "Torvane_sis8300_eicsys_iqfb_buildRegisters.h"

using tvn_iqfb::VectorKernel;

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

/* The record's arrays of the readout, in frame word order, each in a slot
 * of its own within a page and all alike within a slot (see the record). */
using Record = TVN_sis8300_eicsys_iqfb_struc_data;
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kSlotBytes = TVN_SIS8300_EICSYS_IQFB_ARRAY_SLOT;
constexpr std::array<std::size_t, kFrameWords> recordArrayAt = {
    {offsetof(Record, board_ADC8_raw), offsetof(Record, board_ADC9_raw),
     offsetof(Record, rfData_refCh.wfI), offsetof(Record, rfData_refCh.wfQ),
     offsetof(Record, rfData_fbkCh.wfI), offsetof(Record, rfData_fbkCh.wfQ),
     offsetof(Record, rfData_tracked.wfI), offsetof(Record, rfData_tracked.wfQ),
     offsetof(Record, board_ADC0_raw), offsetof(Record, board_ADC1_raw),
     offsetof(Record, board_ADC2_raw), offsetof(Record, board_ADC3_raw),
     offsetof(Record, board_ADC4_raw), offsetof(Record, board_ADC5_raw),
     offsetof(Record, board_ADC6_raw), offsetof(Record, board_ADC7_raw)}};

/* The slot of an array: the raw arrays 0 to 9, the waveforms' pairs 10 to 12. */
constexpr std::size_t slotOf(std::size_t at)
{
    return (at - recordArrayAt[8]) % kPageBytes / kSlotBytes;
}

constexpr bool arraysInTheirSlots()
{
    for (unsigned int w = 0; w < kFrameWords; w++) {
        const unsigned int channel = frameWordChannel[w];
        const std::size_t want = channel < 10 ? channel : 10 + (channel - 10) / 2;
        if ((recordArrayAt[w] - recordArrayAt[8]) % kSlotBytes != 0 ||
            slotOf(recordArrayAt[w]) != want)
            return false;
    }
    return true;
}
static_assert(arraysInTheirSlots(),
              "the spacings of the record put each array of the readout in its slot");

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

/* A little-endian signed 16-bit word, whatever the host's byte order. */
inline short littleEndian16(const unsigned char *p)
{
    const epicsUInt16 u = static_cast<epicsUInt16>(p[0] | (p[1] << 8));
    return static_cast<short>(u);
}

/* Points first to end - 1 of frames, word w of each to byWord[w]. */
void unpackPortable(const unsigned char *frames, unsigned int first, unsigned int end,
                    short *const *byWord)
{
    for (unsigned int i = first; i < end; i++)
        for (unsigned int w = 0; w < kFrameWords; w++)
            byWord[w][i] = littleEndian16(frames + std::size_t(i) * kFrameBytes + 2 * w);
}

/* A vector path unpacks whole blocks of points from first on, as many as
 * fit before end, and returns the point after the last it did; the portable
 * loop does the rest. */
using UnpackFn = unsigned int (*)(const unsigned char *frames, unsigned int first,
                                  unsigned int end, short *const *byWord);

unsigned int unpackNone(const unsigned char *, unsigned int first, unsigned int,
                        short *const *)
{
    return first;
}

#if TVN_IQFB_X86_VECTORS
/* The vector paths keep no tile: a transpose leaves one register of
 * consecutive points per frame word, stored straight into its array.
 *
 * One pass: each block of points is read once, its frames' words 0-7 and
 * then 8-15 transposed and stored, so that every frame is used while it is
 * in the first-level cache. The sixteen arrays lie in slots of their own
 * within a page (see the record), so storing into all of them at once
 * keeps to different cache sets. A block is 32 points for the AVX2 and
 * AVX-512 paths, a whole 64-byte line of each array, and 16 on SSE2, whose
 * eight registers of the 32-bit build hold no more.
 * Loads: the pool was just written by the board (in the IOC, by another
 * core); each block asks for the lines 1 KiB on (the next block on AVX2
 * and AVX-512), so that they arrive before the block needs them. Measured
 * on the hot, live and flushed pools: 1 KiB ahead held the flushed pool at
 * 1.18-1.25 x memcpy where 4 or 8 KiB ahead (or into the second level
 * only) took 1.4-1.5, as the outstanding misses then queue behind the
 * prefetches; hot and live alike within the spread. */
constexpr std::size_t kReadAhead = 1024;
constexpr std::size_t kLineBytes = 64;

/* The rows of a transpose: the frames' words 0-7 (at, the first half of a
 * frame) or 8-15 (at + 16); for AVX2 frames k and k + 8 in the two 128-bit
 * lanes of row k, for AVX-512 frames k, k + 8, k + 16 and k + 24 in the
 * four, so that one transpose handles 8, 16 or 32 frames. */
__attribute__((target("sse2"))) inline __m128i frameRow(tvn_iqfb::Sse2Lanes,
                                                       const unsigned char *at)
{
    return tvn_iqfb::Sse2Lanes::load(at);
}

__attribute__((target("avx2"))) inline tvn_iqfb::Avx2Lanes::Vec frameRow(tvn_iqfb::Avx2Lanes,
                                                                         const unsigned char *at)
{
    return tvn_iqfb::Avx2Lanes::loadLanes(at, at + 8 * kFrameBytes);
}

__attribute__((target("avx512f,avx512bw"))) inline tvn_iqfb::Avx512Lanes::Vec frameRow(
    tvn_iqfb::Avx512Lanes, const unsigned char *at)
{
    return tvn_iqfb::Avx512Lanes::loadLanes(at, at + 8 * kFrameBytes, at + 16 * kFrameBytes,
                                            at + 24 * kFrameBytes);
}

/* An 8x8 transpose of 16-bit lanes (in each 128-bit lane): words[w] holds
 * word w of the block's frames, in point order. x86 is little-endian, so a
 * lane is the frame word as the firmware wrote it. */
template <class L>
inline void transpose(const unsigned char *at, typename L::Vec *words)
{
    using Vec = typename L::Vec;
    Vec r[8], t[8], u[8];
    for (unsigned int k = 0; k < 8; k++)
        r[k] = frameRow(L(), at + k * kFrameBytes);
    for (unsigned int k = 0; k < 8; k += 2) {
        t[k] = L::lo16(r[k], r[k + 1]);
        t[k + 1] = L::hi16(r[k], r[k + 1]);
    }
    for (unsigned int g = 0; g < 8; g += 4)
        for (unsigned int j = 0; j < 2; j++) {
            u[g + 2 * j] = L::lo32(t[g + j], t[g + j + 2]);
            u[g + 2 * j + 1] = L::hi32(t[g + j], t[g + j + 2]);
        }
    for (unsigned int j = 0; j < 4; j++) {
        words[2 * j] = L::lo64(u[j], u[j + 4]);
        words[2 * j + 1] = L::hi64(u[j], u[j + 4]);
    }
}

/* One block of Rows * L::kLanes points from point first on: for each half
 * of the frames, Rows transposes, then each word's run stored whole. */
template <class L, unsigned int Rows>
inline void block(const unsigned char *frames, unsigned int first, short *const *byWord)
{
    for (unsigned int half = 0; half < 2; half++) {
        const unsigned char *at = frames + std::size_t(first) * kFrameBytes + 16 * half;
        typename L::Vec words[Rows][8];
        for (unsigned int k = 0; k < Rows; k++)
            transpose<L>(at + k * L::kLanes * kFrameBytes, words[k]);
        for (unsigned int w = 0; w < 8; w++)
            for (unsigned int k = 0; k < Rows; k++)
                L::store(byWord[8 * half + w] + first + k * L::kLanes, words[k][w]);
    }
}

/* The array pointers are copied into the loop's own: a vector store may
 * write any memory, so the caller's would be read again after each one.
 * The read-ahead of a block tests the end of the pool once, not per line,
 * but where the lines ahead run past it. (Calls timed one by one against
 * a memcpy of the pool, six runs each: 1.54 to 1.47 x memcpy at 1024
 * points, 1.43 to 1.36 at 4096.) */
template <class L, unsigned int Rows>
inline unsigned int unpackLanes(const unsigned char *frames, unsigned int first,
                                unsigned int end, short *const *arrays)
{
    constexpr unsigned int kBlockPoints = Rows * L::kLanes;
    constexpr std::size_t kBlockBytes = kBlockPoints * kFrameBytes;
    short *byWord[kFrameWords];
    for (unsigned int w = 0; w < kFrameWords; w++)
        byWord[w] = arrays[w];
    const std::size_t endBytes = std::size_t(end) * kFrameBytes;
    std::size_t ahead = std::size_t(first) * kFrameBytes + kReadAhead;
    unsigned int i = first;
    for (; i + kBlockPoints <= end; i += kBlockPoints, ahead += kBlockBytes) {
        if (ahead + kBlockBytes <= endBytes)
            for (std::size_t b = 0; b < kBlockBytes; b += kLineBytes)
                __builtin_prefetch(frames + ahead + b);
        else
            for (std::size_t b = 0; ahead + b < endBytes; b += kLineBytes)
                __builtin_prefetch(frames + ahead + b);
        block<L, Rows>(frames, i, byWord);
    }
    return i;
}

__attribute__((target("sse2"), flatten)) unsigned int unpackSSE2(const unsigned char *frames,
                                                                unsigned int first,
                                                                unsigned int end,
                                                                short *const *byWord)
{
    return unpackLanes<tvn_iqfb::Sse2Lanes, 2>(frames, first, end, byWord);
}

__attribute__((target("avx2"), flatten)) unsigned int unpackAVX2(const unsigned char *frames,
                                                                unsigned int first,
                                                                unsigned int end,
                                                                short *const *byWord)
{
    return unpackLanes<tvn_iqfb::Avx2Lanes, 2>(frames, first, end, byWord);
}

__attribute__((target("avx512f,avx512bw"), flatten)) unsigned int unpackAVX512(
    const unsigned char *frames, unsigned int first, unsigned int end, short *const *byWord)
{
    return unpackLanes<tvn_iqfb::Avx512Lanes, 1>(frames, first, end, byWord);
}

constexpr VectorKernel<UnpackFn> unpackKernel = {
    {unpackNone, unpackSSE2, unpackAVX2, unpackAVX512}};
#else
constexpr VectorKernel<UnpackFn> unpackKernel = {{unpackNone, nullptr, nullptr, nullptr}};
#endif

/* Points before the arrays reach a 64-byte boundary, when all sixteen lie
 * alike there (the record's arrays do): the vector stores then never
 * straddle a cache line. */
constexpr std::uintptr_t kAlign = 64;
constexpr unsigned int kAlignPoints = kAlign / sizeof(short);

unsigned int pointsToAlign(short *const *byWord, unsigned int points)
{
    const std::uintptr_t mis = reinterpret_cast<std::uintptr_t>(byWord[0]) % kAlign;
    for (unsigned int w = 1; w < kFrameWords; w++)
        if (reinterpret_cast<std::uintptr_t>(byWord[w]) % kAlign != mis)
            return 0;
    const unsigned int head = static_cast<unsigned int>((kAlign - mis) % kAlign / sizeof(short));
    return head < points ? head : points;
}

/* Aligned blocks from the first 64-byte boundary on. The points before it
 * and after the last block (up to 31 each, as many as one line holds) are
 * also unpacked by vector blocks, one line's worth from point 0 and one
 * ending at the last point, whose stores straddle lines; the blocks overlap
 * the aligned ones and write the same words there again. Point by point,
 * those cost about 0.35 us a call, most of a small pulse's readout: a
 * record from calloc lies 16 bytes off a line. Only what no block reaches
 * (a pulse under 32 points, the portable path) goes point by point. */
void unpack(const unsigned char *pool, unsigned int points, short *const *byWord)
{
    const UnpackFn kernel = unpackKernel.get();
    const unsigned int head = pointsToAlign(byWord, points);
    const unsigned int lead =
        head ? kernel(pool, 0, points < kAlignPoints ? points : kAlignPoints, byWord) : 0;
    unpackPortable(pool, lead, head, byWord);
    unsigned int done = kernel(pool, head, points, byWord);
    if (done < points && points >= kAlignPoints &&
        kernel(pool, points - kAlignPoints, points, byWord) == points)
        done = points;
    unpackPortable(pool, done, points, byWord);
}

} // namespace

unsigned int tvn_eicsys::readDAQ(void *b, unsigned int pno, unsigned int pno_old,
                                 short *const channels[16])
{
    static_assert(kFrameWords == 16, "one frame word per channel");
    if (!b)
        return 0;
    for (unsigned int c = 0; c < kFrameWords; c++)
        if (!channels[c])
            return 0;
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
    return points;
}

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
    tvn_eicsys::readDAQ(b, pno, pno_old, channels);
}
