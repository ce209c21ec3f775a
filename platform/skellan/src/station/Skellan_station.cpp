/* Skellan: the RF station as an acquisition source. While the loop is open
 * and no disturbance changes from pulse to pulse, a pulse's noise-free
 * content depends only on the settings, so it is computed once per change
 * of registers, tables, plant or acquisition size and kept in the layout
 * the firmware delivers (Struck DAQ words and raw ADC samples, eicsys DMA
 * frames); each pulse then only lays the seeded noise over it with wide
 * stores. Once the firmware's correction acts on a noisy probe, the noise
 * of reference and probe runs inside the loop, and the noise pass adds
 * noise only to the channels outside it: the loop is run for a few
 * variants of that noise, kept like the noise-free pulse, and each pulse
 * takes the variant of its number. An eicsys variant, whose frames do not
 * repeat, is kept without the words that carry no signal, in memory of
 * huge pages: what a pulse reads is then under two thirds of what it
 * writes. A disturbance that varies per pulse runs the loop again for
 * every pulse. */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <epicsEndian.h>

#include "Skellan_model.h"
#include "Skellan_station.h"
#include "Skellan_stationDisturbance.h"
#include "Skellan_stationNoise.h"

namespace skellan {
namespace {

/* Stores into the byte buffers of the DMA pool as 16-bit words. */
typedef epicsInt16 __attribute__((may_alias)) AliasInt16;

constexpr std::size_t kDAQPoints = 512; /* per Struck DAQ channel */

/* Struck DAQ buffer: block b holds channels 4b (odd words) and 4b + 2
 * (even words); the channel ids 0 to 10 are reference, probe, tracked,
 * error, actuator and DAC output. */
constexpr int kDAQBlockSignals[3][2] = {{kProbe, kReference}, {kError, kTracked}, {kDACOutput, kActuator}};

/* eicsys frame words 2 to 7: three I/Q pairs, chosen by the share bit. */
constexpr int kSharedSignals[2][3] = {{kReference, kProbe, kTracked}, {kError, kActuator, kDACOutput}};
/* Noise is what the ADCs see: it reaches the raw samples and the DAQ
 * channels the firmware derives from them (reference, probe, tracked,
 * error), not the actuator and DAC output it computes. */
constexpr epicsInt16 kNoisyFrameWords[2][16] = {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                                {-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1}};
constexpr epicsUInt32 kNoisyDAQBlocks = 2; /* blocks 0 and 1 */
constexpr epicsInt16 kNoNoise[16] = {};

/* Noise variants of a closed loop kept at once: pulse n takes n % this. */
constexpr unsigned kLoopVariants = 4;

/* eicsys frame words 0, 1 and 8 to 15: raw ADC channels */
constexpr int kFrameADC[16] = {8, 9, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7};

/* The raw ADC sees the signal at an intermediate frequency of a quarter of
 * the sample clock: I, -Q, -I, Q on successive cycles from the trigger. */
epicsInt16 ifSample(const SignalSample &s, int signal, epicsUInt64 cycle)
{
    if (signal < 0)
        return 0;
    const int i = s.i[std::size_t(signal)], q = s.q[std::size_t(signal)];
    const int v = (cycle & 3) == 0 ? i : (cycle & 3) == 1 ? -q : (cycle & 3) == 2 ? -i : q;
    return epicsInt16(std::min(v, 32767));
}

/* The 16 words of the eicsys frame of one point, cycle after the trigger. */
void frameOf(const SignalSample &s, const std::array<int, 10> &carried, int share, epicsUInt64 cycle, epicsInt16 *f)
{
    for (int w = 0; w < 16; ++w)
        if (kFrameADC[w] >= 0)
            f[w] = ifSample(s, carried[std::size_t(kFrameADC[w])], cycle);
    for (int k = 0; k < 3; ++k) {
        f[2 + 2 * k] = s.i[std::size_t(kSharedSignals[share][k])];
        f[3 + 2 * k] = s.q[std::size_t(kSharedSignals[share][k])];
    }
}

/* Packed variants start on a huge page and ask for huge pages, as the DMA
 * buffers do: a pulse read in 4 KiB pages costs a translation per page (in
 * a virtual machine a two-level page walk). */
constexpr std::size_t kHugePage = 2u << 20;

struct HugeDelete {
    void operator()(epicsUInt32 *p) const { ::operator delete[](p, std::align_val_t(kHugePage)); }
};

struct Key {
    LoopWords words{};
    double clock = 0;
    PlantValues plant{};
    unsigned long tables = ~0ul;
    epicsUInt32 adcSamples = 0, daqWords = 0, dmaBytes = 0;
    bool valid = false;

    bool operator==(const Key &o) const
    {
        return valid == o.valid && words == o.words && clock == o.clock && plant == o.plant &&
               tables == o.tables && adcSamples == o.adcSamples && daqWords == o.daqWords &&
               dmaBytes == o.dmaBytes;
    }
};

class StationSource final : public AcquisitionSource {
public:
    const char *name() const override { return "station"; }
    void fill(const PulseInput &in, const PulseOutput &out) override
    {
        if (!in.station)
            return;
        Key key;
        key.words = in.station->words;
        key.words[kControl] &= kOutputEnable | kDAQShareSelect;
        key.clock = in.station->sampleClock_MHz;
        key.plant = in.station->plant;
        key.tables = in.station->tables ? in.station->tables->version : 0;
        key.adcSamples = out.adcSamples;
        key.daqWords = out.daq ? out.daqWords : 0;
        key.dmaBytes = out.dma ? out.dmaBytes : 0;
        key.valid = true;
        const bool perPulse = variesPerPulse(key.plant);
        const bool inLoop = key.plant[kNoise] > 0 && (perPulse || loopCloses(key.words));
        if (!(key.plant[kNoise] == noiseRms_ && key.plant[kSeed] == noiseSeed_)) {
            noise_.generate(key.plant[kNoise], epicsUInt32(key.plant[kSeed]));
            noiseRms_ = key.plant[kNoise];
            noiseSeed_ = key.plant[kSeed];
        }
        if (perPulse || !(key == key_)) {
            for (PulseLayout &l : layouts_)
                l.built = false;
            key_ = key;
            key_.valid = !perPulse;
        }
        /* the pulse itself, a variant of the loop's noise, or the one
         * noise-free pulse */
        const unsigned variant = perPulse || !inLoop ? 0 : in.pulse % kLoopVariants;
        PulseLayout &layout = layouts_[variant];
        if (!layout.built) {
            StationInput settings = *in.station;
            settings.words = key.words;
            settings.pulse = perPulse || !inLoop ? in.pulse : variant + 1;
            settings.noise = inLoop ? &noise_ : nullptr;
            rebuild(settings, out, inLoop, variant);
            if (!perPulse && (!inLoop || allVariantsBuilt()))
                releaseWorkingBuffers();
        }
        current_ = &layout;
        addNoise(in.pulse, out);
    }

    /* Struck: the ten channels' noise pass runs into board memory. */
    bool fillsADCLater() const override { return true; }
    void fillADC(epicsUInt32 pulse, int ch, epicsUInt16 *dst, epicsUInt32 first, epicsUInt32 count) const override
    {
        if (ch < 0 || ch >= 10 || std::size_t(first) + count > key_.adcSamples)
            return;
        noise_.add(reinterpret_cast<AliasInt16 *>(dst), adcContent(*current_, ch) + first, count,
                   noise_.offset(pulse, unsigned(ch) + 1) + first, 0x8000, adcMask(ch));
    }

private:
    /* The noise mask of a raw channel: none on those whose noise the loop
     * already carries. */
    const epicsInt16 *adcMask(int ch) const { return loopNoise_[std::size_t(ch)] ? kNoNoise : nullptr; }

    /* One pulse as the firmware delivers it, before the noise pass. */
    struct PulseLayout {
        std::vector<epicsInt16> templates; /* eicsys: runs of four frames */
        std::vector<epicsUInt32> index;    /* ... the template of each */
        std::vector<epicsInt16> adc;       /* Struck: the channels that carry a signal, signed */
        std::array<int, 10> adcRow{};      /* ... each channel's row of adc, -1 for silence */
        std::vector<epicsInt16> daq;       /* Struck: DAQ words as Q, I halves */
        const epicsUInt32 *packed = nullptr; /* eicsys, a loop's variant: in arena_ */
        bool built = false;
    };

    /* A Struck channel's content: its row, or for a channel that carries
     * no signal (six of the ten) silence, kept once for every board. */
    static constexpr std::size_t kSilentSamples = 65536;
    const epicsInt16 *adcContent(const PulseLayout &l, int ch) const
    {
        alignas(64) static const epicsInt16 silence[kSilentSamples] = {};
        const int row = l.adcRow[std::size_t(ch)];
        return row < 0 ? silence : l.adc.data() + std::size_t(row) * key_.adcSamples;
    }

    /* inLoop: the loop carries the noise of reference and probe. */
    void rebuild(const StationInput &settings, const PulseOutput &out, bool inLoop, unsigned variant)
    {
        PulseLayout &layout = layouts_[variant];
        layout.built = true;
        layout.packed = nullptr;
        const std::size_t frames = (std::size_t(out.dmaBytes) + 31) / 32;
        const std::size_t points = out.dma ? frames : std::max<std::size_t>(kDAQPoints, out.adcSamples);
        simulateStation(settings, points, samples_);
        const std::array<int, 10> carried = adcSignals(settings.words);
        const epicsUInt64 first = settings.words[kDAQDelay];
        for (std::size_t ch = 0; ch < carried.size(); ++ch)
            loopNoise_[ch] = inLoop && (carried[ch] == kReference || carried[ch] == kProbe);
        daqNoise_ = !inLoop;

        if (out.dma) {
            const int share = (settings.words[kControl] & kDAQShareSelect) ? 1 : 0;
            share_ = share;
            std::copy(kNoisyFrameWords[share], kNoisyFrameWords[share] + 16, frameMask_);
            for (int w = 0; w < 16; ++w)
                if ((w >= 2 && w < 8 && inLoop) || (kFrameADC[w] >= 0 && loopNoise_[std::size_t(kFrameADC[w])]))
                    frameMask_[w] = 0;
            if (inLoop) {
                pack(carried, share, first, frames, variant);
                return;
            }
            releaseArena();
            frames_.assign((frames + 3) / 4 * 64, 0);
            for (std::size_t p = 0; p < frames; ++p)
                frameOf(samples_[p], carried, share, first + p, frames_.data() + 16 * p);
            compress(layout);
            return;
        }
        std::vector<epicsInt16> &adc = layout.adc, &daq = layout.daq;
        int rows = 0;
        for (std::size_t ch = 0; ch < 10; ++ch)
            layout.adcRow[ch] = carried[ch] >= 0 || out.adcSamples > kSilentSamples ? rows++ : -1;
        adc.assign(std::size_t(rows) * out.adcSamples, 0);
        for (std::size_t ch = 0; ch < 10; ++ch)
            if (layout.adcRow[ch] >= 0)
                for (std::size_t p = 0; p < out.adcSamples; ++p)
                    adc[std::size_t(layout.adcRow[ch]) * out.adcSamples + p] =
                        ifSample(samples_[p], carried[ch], first + p);
        /* I in the upper half, Q in the lower; here as 16-bit values in
         * memory order, so the noise pass treats both alike */
        daq.assign(std::size_t(2) * out.daqWords, 0);
        for (std::size_t w = 0; w < out.daqWords; ++w) {
            const std::size_t block = w / 1024, p = (w % 1024) / 2;
            if (block >= 3 || p >= samples_.size())
                continue;
            const int signal = kDAQBlockSignals[block][w % 2];
            daq[2 * w] = samples_[p].q[std::size_t(signal)];
            daq[2 * w + 1] = samples_[p].i[std::size_t(signal)];
        }
    }

    /* A variant's frames without the pairs of words no signal is on (two
     * raw channels with noise only), in its slot of the arena. */
    void pack(const std::array<int, 10> &carried, int share, epicsUInt64 first, std::size_t frames, unsigned variant)
    {
        pairs_ = 0;
        for (std::size_t d = 0; d < 8; ++d) {
            const int a = kFrameADC[2 * d], b = kFrameADC[2 * d + 1];
            const bool blank = a >= 0 && b >= 0 && carried[std::size_t(a)] < 0 && carried[std::size_t(b)] < 0;
            place_[d] = blank ? -1 : int(pairs_++);
        }
        /* whole cache lines per slot, room for reading the last frame whole */
        const std::size_t slot = (frames * pairs_ + NoiseTable::kFrame + 15) / 16 * 16;
        if (arenaWords_ < kLoopVariants * slot) {
            const std::size_t bytes = (kLoopVariants * slot * 4 + kHugePage - 1) / kHugePage * kHugePage;
            arena_.reset(static_cast<epicsUInt32 *>(::operator new[](bytes, std::align_val_t(kHugePage))));
#ifdef MADV_HUGEPAGE
            madvise(arena_.get(), bytes, MADV_HUGEPAGE);
#endif
            arenaWords_ = bytes / 4;
            for (PulseLayout &l : layouts_)
                if (l.packed)
                    l.built = false;
        }
        epicsUInt32 *packed = arena_.get() + slot * variant;
        for (std::size_t p = 0; p < frames; ++p) {
            epicsInt16 f[16] = {};
            frameOf(samples_[p], carried, share, first + p, f);
            for (std::size_t d = 0; d < 8; ++d)
                if (place_[d] >= 0)
                    std::memcpy(packed + pairs_ * p + std::size_t(place_[d]), f + 2 * d, sizeof *packed);
        }
        std::fill(packed + pairs_ * frames, packed + slot, 0u);
        layouts_[variant].packed = packed;
    }

    /* Word w of the pulse before the noise pass. */
    epicsInt16 word(const PulseLayout &l, std::size_t w) const
    {
        constexpr std::size_t kBlock = NoiseTable::kBlock, kFrame = NoiseTable::kFrame;
        if (!l.packed)
            return l.templates[kBlock * l.index[w / kBlock] + w % kBlock];
        const int at = place_[w % kFrame / 2];
        epicsInt16 pair[2] = {};
        if (at >= 0)
            std::memcpy(pair, l.packed + pairs_ * (w / kFrame) + std::size_t(at), sizeof pair);
        return pair[w % 2];
    }

    /* Runs of four frames (one IF period) as templates: a new template
     * only where the frames differ from the run before. */
    void compress(PulseLayout &layout) const
    {
        constexpr std::size_t kBlock = NoiseTable::kBlock;
        const std::size_t blocks = frames_.size() / kBlock;
        std::vector<epicsInt16> &templates = layout.templates;
        templates.clear();
        layout.index.assign(blocks, 0);
        for (std::size_t b = 0; b < blocks; ++b) {
            const epicsInt16 *f = frames_.data() + kBlock * b;
            if (templates.empty() ||
                std::memcmp(f, templates.data() + templates.size() - kBlock, kBlock * sizeof *f) != 0)
                templates.insert(templates.end(), f, f + kBlock);
            layout.index[b] = epicsUInt32(templates.size() / kBlock - 1);
        }
    }

    /* The packed variants' memory (6 MiB at 65536 points), given back once
     * the pulse is no longer a loop's variant (the loop opened, or its noise
     * went): every layout is rebuilt after such a change, so none still
     * points into it. */
    void releaseArena()
    {
        for (PulseLayout &l : layouts_)
            l.packed = nullptr;
        arena_.reset();
        arenaWords_ = 0;
    }

    bool allVariantsBuilt() const
    {
        return std::all_of(layouts_.begin(), layouts_.end(), [](const PulseLayout &l) { return l.built; });
    }

    /* The per-point signals and frames a rebuild works in (4 MiB at 65536
     * points on eicsys), given back once the pulse (or a closed loop's
     * variants) is built, until the settings change again; kept while a
     * disturbance rebuilds every pulse. */
    void releaseWorkingBuffers()
    {
        std::vector<SignalSample>().swap(samples_);
        std::vector<epicsInt16>().swap(frames_);
    }

    void addNoise(epicsUInt32 pulse, const PulseOutput &out) const
    {
        const PulseLayout &l = *current_;
        if (out.dma) {
            AliasInt16 *dst = reinterpret_cast<AliasInt16 *>(out.dma);
            if (l.packed)
                noise_.addPacked(dst, l.packed, pairs_, place_, out.dmaBytes / 2, noise_.offset(pulse, 0), frameMask_);
            else
                noise_.addBlocks(dst, l.templates.data(), l.index.data(), out.dmaBytes / 2, noise_.offset(pulse, 0),
                                 frameMask_);
            if (out.dmaBytes % 2) /* a cut last word: its low byte only */
                out.dma[out.dmaBytes - 1] = static_cast<unsigned char>(word(l, out.dmaBytes / 2) & 0xFF);
#if EPICS_BYTE_ORDER == EPICS_ENDIAN_BIG
            for (epicsUInt32 b = 0; b + 1 < out.dmaBytes; b += 2)
                std::swap(out.dma[b], out.dma[b + 1]);
#endif
            return;
        }
        for (unsigned ch = 0; ch < 10; ++ch)
            if (out.adc[ch])
                noise_.add(reinterpret_cast<epicsInt16 *>(out.adc[ch]), adcContent(l, int(ch)), out.adcSamples,
                           noise_.offset(pulse, ch + 1), 0x8000, adcMask(int(ch)));
        if (out.daq) {
            /* the words assembled from their halves: portable, and small */
            epicsInt16 halves[2 * 1024];
            for (epicsUInt32 w0 = 0; w0 < out.daqWords; w0 += 1024) {
                const epicsUInt32 n = std::min<epicsUInt32>(1024, out.daqWords - w0);
                if (daqNoise_ && w0 / 1024 < kNoisyDAQBlocks)
                    noise_.add(halves, l.daq.data() + 2 * w0, 2 * n, noise_.offset(pulse, 16 + w0 / 1024), 0);
                else
                    std::memcpy(halves, l.daq.data() + 2 * w0, 2 * n * sizeof *halves);
                for (epicsUInt32 k = 0; k < n; ++k)
                    out.daq[w0 + k] = epicsUInt32(epicsUInt16(halves[2 * k + 1])) << 16 | epicsUInt16(halves[2 * k]);
            }
        }
    }

    Key key_;
    int share_ = 0; /* eicsys: the frame carries error, actuator, DAC output */
    epicsInt16 frameMask_[16] = {};           /* eicsys: the words noise reaches */
    std::array<bool, 10> loopNoise_{};        /* raw channels the loop's noise is on */
    bool daqNoise_ = true;                    /* Struck: noise still to add to DAQ words */
    NoiseTable noise_;
    double noiseRms_ = -1, noiseSeed_ = -1; /* what noise_ was generated for */
    std::vector<SignalSample> samples_;
    std::vector<epicsInt16> frames_; /* eicsys: 16 words per point, before compress */
    std::unique_ptr<epicsUInt32[], HugeDelete> arena_; /* eicsys: the packed variants' slots */
    std::size_t arenaWords_ = 0;
    std::size_t pairs_ = 0; /* pairs of words kept per packed frame ... */
    int place_[8] = {};     /* ... and where each of a frame's 8 is, or -1 */
    std::array<PulseLayout, kLoopVariants> layouts_;
    const PulseLayout *current_ = &layouts_[0]; /* the pulse in flight */
};

} // namespace

std::unique_ptr<AcquisitionSource> makeStationSource()
{
    return std::unique_ptr<AcquisitionSource>(new StationSource);
}

} // namespace skellan
