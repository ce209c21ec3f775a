/* Register numbers of the Struck IQ-feedback firmware, all on device 0. */
#ifndef TORVANE_SIS8300_STRUCK_IQFB_REGISTER_MAP_H
#define TORVANE_SIS8300_STRUCK_IQFB_REGISTER_MAP_H

#include "Torvane_iqfb_registerLayer.h"

namespace tvn_struck {

// The lambda runs at compile time, so the finished map can serve as a template argument of
// BuildTraits, and inline gives the including sources one shared object instead of a copy each.
inline constexpr tvn_iqfb::RegisterMap registerMap = [] {
    // The braces initialise the whole struct, as a constant expression needs. A field without an
    // assignment below silently keeps its default, so a field added to RegisterMap needs its
    // number here too.
    tvn_iqfb::RegisterMap registerMap{};
    registerMap.device = 0;
    registerMap.interruptDevice = 0;
    registerMap.appFwName = 0x400;
    registerMap.appFwVersion = 0x401;
    registerMap.control = 0x402;
    registerMap.tableAddress = 0x403;
    registerMap.tableData = 0x404;
    registerMap.watchDogCount = 0x405;
    registerMap.platformStatus = 0x406;
    // Out of sequence: 0x49D lies between corrLimitQ (0x49C) and imbalanceRow1 (0x49E), not beside
    // platformStatus.
    registerMap.RFCtrlStatus = 0x49D;
    registerMap.usageStatus = 0x407;
    registerMap.raceFlagsAcc = 0x420;
    registerMap.raceFlagsStdby = 0x421;
    registerMap.raceFlagsSpare = 0x422;
    registerMap.trigMode = 0x423;
    registerMap.extTrigDelayAcc = 0x424;
    registerMap.extTrigDelayStdby = 0x425;
    registerMap.extTrigDelaySpare = 0x426;
    registerMap.trigRateDiv = 0x427;
    registerMap.intTrigPeriod = 0x428;
    registerMap.RFPulseLength = 0x429;
    registerMap.meaTrigPeriod = 0x42A;
    registerMap.pulseCounter = 0x42B;
    registerMap.DAQTrigDelay = 0x440;
    registerMap.interruptLatency = 0x441;
    registerMap.nonIQCoefCur = 0x442;
    registerMap.refFbkChannel = 0x480;
    registerMap.refPhaSP = 0x481;
    registerMap.fbkVectorRotation = 0x482;
    registerMap.feedforwardI = 0x483;
    registerMap.feedforwardQ = 0x484;
    registerMap.gainI = 0x485;
    registerMap.gainQ = 0x486;
    registerMap.intgStart = 0x487;
    registerMap.intgEnd = 0x488;
    registerMap.applStart = 0x489;
    registerMap.applEnd = 0x48A;
    registerMap.actVectorRotation = 0x48B;
    registerMap.DACOffsetI = 0x48C;
    registerMap.DACOffsetQ = 0x48D;
    registerMap.ampLimitHi = 0x48E;
    registerMap.ampLimitLo = 0x48F;
    // The numbers jump here from 0x48F to 0x49A, so a register's number cannot be found by
    // counting on from its neighbour.
    registerMap.nonIQCoefOffset = 0x49A;
    registerMap.corrLimitI = 0x49B;
    registerMap.corrLimitQ = 0x49C;
    registerMap.imbalanceRow1 = 0x49E;
    registerMap.imbalanceRow2 = 0x49F;
    return registerMap;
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
// Channel k has its register at 0x120 + k, so channel 9 uses 0x129, the last number before
// kSampleLength.
constexpr unsigned int kSampleStartAddress = 0x120; /* ten, one per ADC channel */
// Only multiples of 16 can be expressed, which is why getAllADCData returns a rounded count and
// not simply the one asked for.
constexpr unsigned int kSampleLength = 0x12A;      /* samples in blocks of 16 */
constexpr unsigned int kPreTriggerDelay = 0x12B;
constexpr unsigned int kTriggerSetup = 0x230;

} // namespace tvn_struck

#endif /* TORVANE_SIS8300_STRUCK_IQFB_REGISTER_MAP_H */
