/* Skellan: the deterministic test pattern, the acquisition source that
 * tests of the readout choose instead of the RF station. Each value
 * depends on pulse, channel and index, so a lane swap, an off-by-one or a
 * stale pulse shows as a mismatch; the shapes are sawtooth ramps, so the
 * demo's waveforms show something readable. */
#include <cstring>

#include "Skellan_model.h"
#include "Skellan_sim.h"

namespace {

/* A signed 14-bit ramp value in -8192..8191, from any unsigned phase. */
int ramp14(unsigned int phase)
{
    return int(phase & 0x3FFFu) - 0x2000;
}

unsigned int word16(int v)
{
    return unsigned(v) & 0xFFFFu;
}

/* The pattern itself, here so the source's loops can inline it; the C
 * functions below publish the same values to the tests. */
unsigned short adcSample(unsigned int pulse, unsigned int channel, unsigned int index)
{
    const int v = ramp14(pulse * 0x101u + channel * 0x4C3u + index * (2u * channel + 3u));
    return static_cast<unsigned short>(word16(v) ^ 0x8000u); /* offset binary */
}

unsigned int daqWord(unsigned int pulse, unsigned int w)
{
    const unsigned int i = word16(ramp14(w * 11u + pulse * 53u));
    /* odd offset: I - Q stays odd, so I and Q of a word never agree */
    const unsigned int q = word16(ramp14(w * 7u + pulse * 29u + 0x1235u));
    return i << 16 | q;
}

short frameWord(unsigned int pulse, unsigned int point, unsigned int word)
{
    return static_cast<short>(ramp14(point * (2u * word + 1u) + word * 0x3C5u + pulse * 0x65u));
}

class PatternSource final : public skellan::AcquisitionSource {
public:
    const char *name() const override { return "pattern"; }
    void fill(const skellan::PulseInput &in, const skellan::PulseOutput &out) override
    {
        for (int ch = 0; ch < skellan::kADCChannels; ++ch)
            if (out.adc[ch])
                for (epicsUInt32 i = 0; i < out.adcSamples; ++i)
                    out.adc[ch][i] = adcSample(in.pulse, unsigned(ch), i);
        if (out.daq)
            for (epicsUInt32 w = 0; w < out.daqWords; ++w)
                out.daq[w] = daqWord(in.pulse, w);
        if (out.dma)
            for (epicsUInt32 b = 0; b < out.dmaBytes; b += 32) {
                /* frame b / 32, sixteen little-endian words; the last
                 * frame may be cut by the byte count */
                const epicsUInt32 n = out.dmaBytes - b < 32 ? out.dmaBytes - b : 32;
                unsigned char frame[32];
                for (unsigned int w = 0; w < 16; ++w) {
                    const unsigned int v = word16(frameWord(in.pulse, b / 32, w));
                    frame[2 * w] = static_cast<unsigned char>(v & 0xFF);
                    frame[2 * w + 1] = static_cast<unsigned char>(v >> 8);
                }
                std::memcpy(out.dma + b, frame, n);
            }
    }
};

} // namespace

namespace skellan {

std::unique_ptr<AcquisitionSource> makePatternSource()
{
    return std::unique_ptr<AcquisitionSource>(new PatternSource);
}

} // namespace skellan

extern "C" {

unsigned short SKL_sim_struckADCSample(unsigned int pulse, unsigned int channel, unsigned int index)
{
    return adcSample(pulse, channel, index);
}

unsigned int SKL_sim_struckDAQWord(unsigned int pulse, unsigned int w)
{
    return daqWord(pulse, w);
}

short SKL_sim_eicsysFrameWord(unsigned int pulse, unsigned int point, unsigned int word)
{
    return frameWord(pulse, point, word);
}

} // extern "C"
