/* Skellan: the IQ-feedback firmware model shared by both firmware builds.
 * Each build is a layout (its register map, devices and acquisition kind)
 * given as data; one implementation serves both. */
#ifndef SKELLAN_IQFBMODEL_H
#define SKELLAN_IQFBMODEL_H

#include "Skellan_model.h"
#include "Skellan_station.h"

namespace skellan {

enum class Acquisition {
    Memory, /* raw ADC memories and a DAQ buffer read with readBuffer */
    Dma     /* one DMA transfer of 32-byte frames per pulse */
};

struct RegisterValue {
    epicsUInt32 reg;
    epicsUInt32 value;
};

struct IqfbLayout {
    const char *type;
    DeviceMap devices[kDevices];
    int registerDevice;
    int interruptDevice;
    int memoryDevice; /* -1: no board memory */
    const MemoryRegion *memory;
    std::size_t memoryCount;
    Acquisition acquisition;

    /* firmware registers, as the driver addresses them */
    epicsUInt32 control;        /* control word; bit 5 enables the interrupt */
    epicsUInt32 tableAddress;   /* table-load address word */
    epicsUInt32 tableData;      /* table-load data word */
    epicsUInt32 watchdog;       /* ADC clock watchdog counter */
    epicsUInt32 internalPeriod; /* internal trigger period, sample-clock cycles */
    epicsUInt32 measuredPeriod; /* measured trigger period, sample-clock cycles */
    epicsUInt32 pulseCounter;
    epicsUInt32 latency;    /* interrupt latency count */
    epicsUInt32 coefIndex;  /* current non-IQ coefficient index */
    epicsUInt32 coefOffset; /* its offset, set by the driver */

    /* Memory acquisition only */
    epicsUInt32 sampleBlocks; /* ADC samples per channel in blocks of 16; 0: all */
    epicsUInt32 adcStride;    /* channel ch's memory at ch * adcStride */
    epicsUInt32 daqOffset;
    epicsUInt32 daqWords;

    const RegisterValue *defaults; /* power-on values */
    std::size_t defaultCount;
    const epicsUInt32 *readOnly; /* registers a driver write leaves unchanged */
    std::size_t readOnlyCount;

    LoopAddresses loop; /* the registers the RF station's loop reads */
};

const IqfbLayout &struckLayout();
const IqfbLayout &eicsysLayout();

/* Per-pulse values, shared by both builds. */
constexpr epicsUInt32 kLatencyBase = 100;     /* latency = base + pulse % 32 */
constexpr epicsUInt32 kMaxADCSamples = 65536; /* per channel and pulse */
constexpr epicsUInt32 kTableEntries = 65536;  /* the 16-bit index of the address word */

} // namespace skellan

#endif /* SKELLAN_IQFBMODEL_H */
