/* Skellan: the IQ-feedback firmware model, one implementation for both
 * builds: readbacks, read-only registers, the table-load protocol over the
 * address/data pair, the per-pulse counters, the interrupt enable and the
 * acquisition (board memory or DMA) filled by the acquisition source: the
 * RF station by default, which gets the loop's registers, the loaded
 * tables and the plant. */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <epicsEndian.h>

#include "Skellan_iqfbModel.h"
#include "Skellan_memory.h"

namespace skellan {
namespace {

typedef epicsUInt16 __attribute__((may_alias)) AliasUInt16;

constexpr epicsUInt32 kIRQEnable = 0x20; /* control-word bit 5 */
constexpr epicsUInt32 kSelectSetPoint = 0x10000;
constexpr epicsUInt32 kSelectDriveRotation = 0x20000;

class IqfbModel final : public FirmwareModel {
public:
    explicit IqfbModel(const IqfbLayout &layout)
        : l_(layout), source_(makeStationSource()), plant_(plantDefaults(layout.acquisition == Acquisition::Dma))
    {
        const DeviceMap &m = l_.devices[l_.registerDevice];
        readOnly_.assign(m.last - m.first + 1, false);
        for (std::size_t i = 0; i < l_.readOnlyCount; ++i)
            readOnly_[l_.readOnly[i] - m.first] = true;
    }

    const char *type() const override { return l_.type; }
    const DeviceMap &device(int devIndex) const override { return l_.devices[devIndex]; }
    int interruptDevice() const override { return l_.interruptDevice; }
    int memoryDevice() const override { return l_.memoryDevice; }
    const MemoryRegion *memoryRegions(std::size_t *count) const override
    {
        *count = l_.memoryCount;
        return l_.memory;
    }

    void reset(RegisterFiles &regs) override
    {
        for (std::size_t i = 0; i < l_.defaultCount; ++i)
            at(regs, l_.defaults[i].reg) = l_.defaults[i].value;
    }

    bool onWrite(RegisterFiles &, int devIndex, epicsUInt32 reg, epicsUInt32 value) override
    {
        if (devIndex != l_.registerDevice)
            return true;
        if (isReadOnly(reg))
            return false;
        if (reg == l_.tableAddress)
            select(value);
        else if (reg == l_.tableData && table_) {
            if (table_->size() <= index_)
                table_->resize(index_ + 1u, 0);
            (*table_)[index_] = value;
            ++tablesVersion_;
        }
        return true;
    }

    bool onRead(const RegisterFiles &, int devIndex, epicsUInt32 reg, epicsUInt32 *value) const override
    {
        /* The data register shows the selected table entry. */
        if (devIndex != l_.registerDevice || reg != l_.tableData || !table_)
            return false;
        *value = entry(*table_, index_);
        return true;
    }

    double period(const RegisterFiles &regs, const Timing &timing) const override
    {
        const epicsUInt32 cycles = at(regs, l_.internalPeriod);
        return cycles ? cycles / (timing.sampleClock_MHz * 1e6) : timing.defaultPeriod_s;
    }

    void beginPulse(RegisterFiles &regs, const Timing &timing, DmaPool &dma, PulseJob &job) override
    {
        const epicsUInt32 pulse = ++at(regs, l_.pulseCounter);
        ++at(regs, l_.watchdog);
        at(regs, l_.measuredPeriod) = periodCycles(regs, timing);
        at(regs, l_.latency) = kLatencyBase + pulse % 32;
        at(regs, l_.coefIndex) = at(regs, l_.coefOffset) + pulse % 8;

        job.pulse = pulse;
        job.interrupt = (at(regs, l_.control) & kIRQEnable) != 0;
        job.registers = regs[l_.registerDevice];
        job.sampleClock_MHz = timing.sampleClock_MHz;
        snapshotTables();
        if (l_.acquisition == Acquisition::Memory) {
            const unsigned long long blocks = at(regs, l_.sampleBlocks);
            job.adcSamples = blocks ? epicsUInt32(std::min<unsigned long long>(16 * blocks, kMaxADCSamples))
                                    : kMaxADCSamples;
        } else if (dma.armed) {
            job.dmaTransfer = true;
            job.dmaBytes = dma.armedBytes;
            job.dmaTarget = dma.idle(dma.armedBytes);
        }
    }

    void acquire(PulseJob &job) override
    {
        StationInput station;
        for (std::size_t r = 0; r < station.words.size(); ++r)
            station.words[r] = job.registers[(l_.loop[r] - l_.devices[l_.registerDevice].first) /
                                             l_.devices[l_.registerDevice].step];
        station.sampleClock_MHz = job.sampleClock_MHz;
        station.plant = plant_;
        station.tables = &snapshot_;
        PulseInput in{job.pulse, &job.registers, &station};
        PulseOutput out;
        if (l_.acquisition == Acquisition::Memory) {
            /* A source that can write the channels into board memory itself
             * saves staging them and copying them there; a big-endian host
             * packs the staged samples into words. */
            job.adcInPlace = EPICS_BYTE_ORDER == EPICS_ENDIAN_LITTLE && source_->fillsADCLater();
            daq_.resize(l_.daqWords);
            if (!job.adcInPlace) {
                adc_.resize(std::size_t(kADCChannels) * kMaxADCSamples);
                for (int ch = 0; ch < kADCChannels; ++ch)
                    out.adc[ch] = adc_.data() + std::size_t(ch) * kMaxADCSamples;
            }
            out.adcSamples = job.adcSamples;
            out.daq = daq_.data();
            out.daqWords = l_.daqWords;
            source_->fill(in, out);
            if (!job.adcInPlace)
                pack(job.adcSamples);
        } else if (job.dmaTransfer) {
            out.dma = job.dmaTarget;
            out.dmaBytes = job.dmaBytes;
            source_->fill(in, out);
        }
    }

    void commit(const PulseJob &job, SparseMemory &memory, DmaPool &dma) override
    {
        if (l_.acquisition == Acquisition::Memory) {
            const std::size_t words = (job.adcSamples + 1) / 2;
            for (int ch = 0; ch < kADCChannels; ++ch) {
                if (!job.adcInPlace) {
                    memory.write(ch * l_.adcStride, static_cast<const epicsUInt32 *>(packedChannel(ch)), words);
                    continue;
                }
                /* two samples per word, the first in the low half: a
                 * little-endian host's order of 16-bit values */
                memory.writeWith(ch * l_.adcStride, words, [&](epicsUInt32 *w, std::size_t done, std::size_t n) {
                    const epicsUInt32 first = epicsUInt32(2 * done);
                    source_->fillADC(job.pulse, ch, reinterpret_cast<AliasUInt16 *>(w), first,
                                     std::min<epicsUInt32>(epicsUInt32(2 * n), job.adcSamples - first));
                });
            }
            memory.write(l_.daqOffset, daq_.data(), daq_.size());
        } else if (job.dmaTransfer) {
            dma.complete(job.dmaBytes);
        }
    }

    bool tableEntry(unsigned table, unsigned index, epicsUInt32 *word) const override
    {
        if (table < 1 || table > 2 || index >= kTableEntries)
            return false;
        *word = entry(tables_[table - 1], index);
        return true;
    }

    void setSource(std::unique_ptr<AcquisitionSource> source) override
    {
        if (source)
            source_ = std::move(source);
    }

    PlantValues &plant() override { return plant_; }
    const char *sourceName() const override { return source_->name(); }

private:
    epicsUInt32 &at(RegisterFiles &regs, epicsUInt32 reg) const
    {
        const DeviceMap &m = l_.devices[l_.registerDevice];
        return regs[l_.registerDevice][(reg - m.first) / m.step];
    }
    const epicsUInt32 &at(const RegisterFiles &regs, epicsUInt32 reg) const
    {
        return at(const_cast<RegisterFiles &>(regs), reg);
    }

    bool isReadOnly(epicsUInt32 reg) const
    {
        const epicsUInt32 offset = reg - l_.devices[l_.registerDevice].first;
        return offset < readOnly_.size() && readOnly_[offset];
    }

    /* The address word: index in bits 15-0, bit 16 the set-point table,
     * bit 17 the drive rotation table; anything else deselects. */
    void select(epicsUInt32 word)
    {
        const epicsUInt32 sel = word & ~epicsUInt32(0xFFFF);
        table_ = sel == kSelectSetPoint ? &tables_[0] : sel == kSelectDriveRotation ? &tables_[1] : nullptr;
        index_ = word & 0xFFFF;
    }

    epicsUInt32 periodCycles(const RegisterFiles &regs, const Timing &timing) const
    {
        const epicsUInt32 cycles = at(regs, l_.internalPeriod);
        if (cycles)
            return cycles;
        const double c = std::floor(timing.defaultPeriod_s * timing.sampleClock_MHz * 1e6 + 0.5);
        return c >= 4294967295.0 ? 0xFFFFFFFFu : epicsUInt32(c);
    }

    /* Two samples per word, the first in the low half: the memory order of
     * a little-endian board. A little-endian host's staging already is it
     * (the sample count is a multiple of 16), so only a big-endian host
     * packs. */
    void pack(epicsUInt32 samples)
    {
#if EPICS_BYTE_ORDER != EPICS_ENDIAN_LITTLE
        packed_.resize(std::size_t(kADCChannels) * (kMaxADCSamples / 2));
        for (int ch = 0; ch < kADCChannels; ++ch) {
            const epicsUInt16 *s = adc_.data() + std::size_t(ch) * kMaxADCSamples;
            epicsUInt32 *w = packed_.data() + std::size_t(ch) * (kMaxADCSamples / 2);
            for (epicsUInt32 i = 0; i + 1 < samples; i += 2)
                w[i / 2] = epicsUInt32(s[i]) | epicsUInt32(s[i + 1]) << 16;
            if (samples % 2)
                w[samples / 2] = s[samples - 1];
        }
#else
        (void)samples;
#endif
    }

    /* The memory words of channel ch, for the copy into board memory. */
    const void *packedChannel(int ch) const
    {
#if EPICS_BYTE_ORDER != EPICS_ENDIAN_LITTLE
        return packed_.data() + std::size_t(ch) * (kMaxADCSamples / 2);
#else
        return adc_.data() + std::size_t(ch) * kMaxADCSamples;
#endif
    }

    /* The station reads the tables outside the board lock: it gets a copy
     * of their loaded entries, renewed at a trigger after they changed. */
    void snapshotTables()
    {
        if (snapshot_.version == tablesVersion_)
            return;
        snapshot_.setPoint = tables_[0];
        snapshot_.driveRotation = tables_[1];
        snapshot_.version = tablesVersion_;
    }

    const IqfbLayout &l_;
    /* The layout's read-only registers by offset from the device's first. */
    std::vector<bool> readOnly_;
    /* An entry the firmware has not been given reads 0. */
    static epicsUInt32 entry(const std::vector<epicsUInt32> &t, epicsUInt32 index)
    {
        return index < t.size() ? t[index] : 0;
    }

    /* The entries up to the highest written (of kTableEntries): tables of
     * 1024 and 2048 entries hold that much, not 256 KiB each. */
    std::array<std::vector<epicsUInt32>, 2> tables_;
    std::vector<epicsUInt32> *table_ = nullptr; /* selected table, or none */
    epicsUInt32 index_ = 0;
    unsigned long tablesVersion_ = 0;
    std::unique_ptr<AcquisitionSource> source_;
    PlantValues plant_;
    /* touched only under the trigger lock */
    StationTables snapshot_;
    /* staging of one pulse; touched only under the board's trigger lock */
    std::vector<epicsUInt16> adc_;
    std::vector<epicsUInt32> packed_;
    std::vector<epicsUInt32> daq_;
};

} // namespace

std::unique_ptr<FirmwareModel> makeFirmwareModel(const char *firmwareType)
{
    for (const IqfbLayout *l : {&struckLayout(), &eicsysLayout()})
        if (std::strcmp(firmwareType, l->type) == 0)
            return std::unique_ptr<FirmwareModel>(new IqfbModel(*l));
    return nullptr;
}

} // namespace skellan
