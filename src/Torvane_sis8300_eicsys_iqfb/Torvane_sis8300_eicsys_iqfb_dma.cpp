/* The DMA readout of the eicsys IQ-feedback firmware: one transfer per
 * pulse, sixteen channels interleaved point by point, unpacked straight
 * into the channel arrays, and the re-arm of the transfer when the point
 * count changes. */
#include <array>
#include <cstddef>

#include <epicsTypes.h>

#include "Skellan_requiredInterface.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"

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

void unpack(const unsigned char *pool, unsigned int points,
            short *const *byWord)
{
    for (unsigned int i = 0; i < points; i++) {
        const unsigned char *frame = pool + std::size_t(i) * kFrameBytes;
        for (unsigned int w = 0; w < kFrameWords; w++)
            byWord[w][i] = littleEndian16(frame + 2 * w);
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
