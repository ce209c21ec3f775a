/* Register numbers of the Struck IQ-feedback firmware, all on device 0. */
#ifndef TORVANE_SIS8300_STRUCK_IQFB_REGISTER_MAP_H
#define TORVANE_SIS8300_STRUCK_IQFB_REGISTER_MAP_H

#include "Torvane_iqfb_registerLayer.h"

namespace tvn_struck {

inline constexpr tvn_iqfb::RegisterMap registerMap = [] {
    tvn_iqfb::RegisterMap m{};
    m.device = 0;
    m.interruptDevice = 0;
    m.appFwName = 0x400;
    m.appFwVersion = 0x401;
    m.control = 0x402;
    m.tableAddress = 0x403;
    m.tableData = 0x404;
    m.watchDogCount = 0x405;
    m.platformStatus = 0x406;
    m.RFCtrlStatus = 0x49D;
    m.usageStatus = 0x407;
    m.raceFlagsAcc = 0x420;
    m.raceFlagsStdby = 0x421;
    m.raceFlagsSpare = 0x422;
    m.trigMode = 0x423;
    m.extTrigDelayAcc = 0x424;
    m.extTrigDelayStdby = 0x425;
    m.extTrigDelaySpare = 0x426;
    m.trigRateDiv = 0x427;
    m.intTrigPeriod = 0x428;
    m.RFPulseLength = 0x429;
    m.meaTrigPeriod = 0x42A;
    m.pulseCounter = 0x42B;
    m.DAQTrigDelay = 0x440;
    m.interruptLatency = 0x441;
    m.nonIQCoefCur = 0x442;
    m.refFbkChannel = 0x480;
    m.refPhaSP = 0x481;
    m.fbkVectorRotation = 0x482;
    m.feedforwardI = 0x483;
    m.feedforwardQ = 0x484;
    m.gainI = 0x485;
    m.gainQ = 0x486;
    m.intgStart = 0x487;
    m.intgEnd = 0x488;
    m.applStart = 0x489;
    m.applEnd = 0x48A;
    m.actVectorRotation = 0x48B;
    m.DACOffsetI = 0x48C;
    m.DACOffsetQ = 0x48D;
    m.ampLimitHi = 0x48E;
    m.ampLimitLo = 0x48F;
    m.nonIQCoefOffset = 0x49A;
    m.corrLimitI = 0x49B;
    m.corrLimitQ = 0x49C;
    m.imbalanceRow1 = 0x49E;
    m.imbalanceRow2 = 0x49F;
    return m;
}();

/* Registers only this build has. */
constexpr unsigned int kPlatformId = 0x0;
constexpr unsigned int kSerialNumber = 0x1;
constexpr unsigned int kAMCLVDS = 0x12;
constexpr unsigned int kHarlink = 0x13;
constexpr unsigned int kADCClockSource = 0x40;
constexpr unsigned int kSPIClockChips = 0x41;
constexpr unsigned int kSPIADCs = 0x48;

/* Acquisition set-up, written after each ADC readout for the next pulse. */
constexpr unsigned int kAcqControl = 0x10;         /* 4 stops, 2 arms on the trigger */
constexpr unsigned int kSampleControl = 0x11;
constexpr unsigned int kSampleStartAddress = 0x120; /* ten, one per ADC channel */
constexpr unsigned int kSampleLength = 0x12A;      /* samples in blocks of 16 */
constexpr unsigned int kPreTriggerDelay = 0x12B;
constexpr unsigned int kTriggerSetup = 0x230;

} // namespace tvn_struck

#endif /* TORVANE_SIS8300_STRUCK_IQFB_REGISTER_MAP_H */
