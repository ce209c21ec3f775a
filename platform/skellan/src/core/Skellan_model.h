/* Skellan: what a firmware model of a simulated board offers the board core.
 *
 * The board core owns the register files, board memory, DMA pool, log and
 * interrupts; a firmware model gives the registers their meaning and, once
 * per trigger, has an acquisition source fill the acquisition memories.
 * Internal to the library (C++ only). */
#ifndef SKELLAN_MODEL_H
#define SKELLAN_MODEL_H

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <epicsTypes.h>

#include "Skellan_plant.h"

namespace skellan {

struct StationInput;

constexpr int kDevices = 3; /* device indices 0 to 2 */

/* Where a device answers register accesses: first to last, every step. */
struct DeviceMap {
    bool registers;
    epicsUInt32 first;
    epicsUInt32 last;
    epicsUInt32 step;
};

/* A range of board memory that readBuffer may read (byte offsets). */
struct MemoryRegion {
    epicsUInt32 offset;
    epicsUInt32 bytes;
};

using RegisterFile = std::vector<epicsUInt32>;
using RegisterFiles = std::array<RegisterFile, kDevices>;

/* Board settings a model needs to time its pulses. */
struct Timing {
    double defaultPeriod_s; /* used while the firmware's internal period is 0 */
    double sampleClock_MHz;
};

/* What one trigger acquires: the firmware's registers as they were at the
 * trigger, and the targets the firmware fills (null where it has none). */
struct PulseInput {
    epicsUInt32 pulse; /* pulse counter after the trigger */
    const RegisterFile *registers;
    const StationInput *station; /* the loop's registers and tables, the plant */
};

constexpr int kADCChannels = 10;

struct PulseOutput {
    std::array<epicsUInt16 *, kADCChannels> adc{}; /* raw samples, offset binary */
    epicsUInt32 adcSamples = 0;                    /* per channel */
    epicsUInt32 *daq = nullptr;                    /* DAQ buffer words */
    epicsUInt32 daqWords = 0;
    unsigned char *dma = nullptr; /* DMA transfer, 32-byte little-endian frames */
    epicsUInt32 dmaBytes = 0;
};

/* The one replaceable piece that decides what a pulse looks like: the RF
 * station model by default, the test pattern on request. Called under the
 * trigger lock, one pulse at a time: fill (with any rebuild of what the
 * settings decide) outside the board lock, fillADC under it. */
class AcquisitionSource {
public:
    virtual ~AcquisitionSource() = default;
    virtual const char *name() const { return "custom"; }
    virtual void fill(const PulseInput &in, const PulseOutput &out) = 0;
    /* A source that answers true lays its ADC channels straight into board
     * memory: fill, given no ADC targets, prepares them (outside the board
     * lock), and fillADC then writes samples [first, first + count) of
     * channel ch of that pulse (under the lock, in place of a copy). */
    virtual bool fillsADCLater() const { return false; }
    virtual void fillADC(epicsUInt32 /*pulse*/, int /*ch*/, epicsUInt16 * /*dst*/, epicsUInt32 /*first*/,
                         epicsUInt32 /*count*/) const
    {
    }
};

std::unique_ptr<AcquisitionSource> makePatternSource();
std::unique_ptr<AcquisitionSource> makeStationSource();

class SparseMemory;
struct DmaPool;

/* One pulse in flight: begun under the board lock, acquired outside it,
 * committed under it again. */
struct PulseJob {
    epicsUInt32 pulse = 0;
    bool interrupt = false;
    RegisterFile registers;
    double sampleClock_MHz = 125.0;
    epicsUInt32 adcSamples = 0;
    unsigned char *dmaTarget = nullptr;
    epicsUInt32 dmaBytes = 0;
    bool dmaTransfer = false;
    bool adcInPlace = false; /* the source writes the ADC channels at commit */
};

/* The firmware model of one board. The hooks called under the board lock
 * (reset, onWrite, onRead, period, beginPulse, commit) only compute: they
 * never block and never call out of the library. */
class FirmwareModel {
public:
    virtual ~FirmwareModel() = default;
    virtual const char *type() const = 0;
    virtual const DeviceMap &device(int devIndex) const = 0;
    virtual int interruptDevice() const = 0;
    /* The device whose readBuffer reaches board memory, or -1. */
    virtual int memoryDevice() const = 0;
    virtual const MemoryRegion *memoryRegions(std::size_t *count) const = 0;

    /* Power-on register values. */
    virtual void reset(RegisterFiles &regs) = 0;
    /* A register write by a driver; true when the value is to be stored. */
    virtual bool onWrite(RegisterFiles &regs, int devIndex, epicsUInt32 reg, epicsUInt32 value) = 0;
    /* A register read by a driver; true when *value was supplied here
     * instead of from the register file. */
    virtual bool onRead(const RegisterFiles &regs, int devIndex, epicsUInt32 reg,
                        epicsUInt32 *value) const = 0;
    /* Trigger period for the free-running mode, in seconds. */
    virtual double period(const RegisterFiles &regs, const Timing &timing) const = 0;

    /* Per trigger: counters, interrupt decision and what to acquire. */
    virtual void beginPulse(RegisterFiles &regs, const Timing &timing, DmaPool &dma, PulseJob &job) = 0;
    /* Outside the board lock: the acquisition source fills the staging
     * memories (and the idle DMA buffer), all but ADC channels that it
     * writes into board memory at commit. */
    virtual void acquire(PulseJob &job) = 0;
    /* Under the board lock again: make the acquired data visible, the
     * source writing its in-place ADC channels (their noise pass) here. */
    virtual void commit(const PulseJob &job, SparseMemory &memory, DmaPool &dma) = 0;

    /* Entry of a loaded table (1 set-point, 2 drive rotation). */
    virtual bool tableEntry(unsigned table, unsigned index, epicsUInt32 *word) const = 0;
    virtual void setSource(std::unique_ptr<AcquisitionSource> source) = 0;

    /* The RF station's plant; read and set under the trigger lock. */
    virtual PlantValues &plant() = 0;
    virtual const char *sourceName() const = 0;
};

/* The model of a firmware type string, or null for an unknown type. */
std::unique_ptr<FirmwareModel> makeFirmwareModel(const char *firmwareType);

/* Index of reg in the device's register file, or false when outside its map. */
bool registerIndex(const DeviceMap &map, epicsUInt32 reg, std::size_t *index);

} // namespace skellan

#endif /* SKELLAN_MODEL_H */
