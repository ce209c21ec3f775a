/* Register map of the eicsys IQ-feedback firmware: the Struck registers'
 * meanings at byte addresses on device 1, the interrupt on device 2. */
#ifndef TORVANE_SIS8300_EICSYS_IQFB_REGISTER_MAP_H
#define TORVANE_SIS8300_EICSYS_IQFB_REGISTER_MAP_H

#include "Torvane_iqfb_registerLayer.h"

namespace tvn_eicsys {

inline constexpr tvn_iqfb::RegisterMap registerMap = [] {
    tvn_iqfb::RegisterMap registerMap{};
    registerMap.device = 1;
    registerMap.interruptDevice = 2;
    registerMap.appFwName = 0x00;
    registerMap.appFwVersion = 0x04;
    registerMap.control = 0x08;
    registerMap.tableAddress = 0x0C;
    registerMap.tableData = 0x10;
    registerMap.watchDogCount = 0x14;
    registerMap.platformStatus = 0x18;
    registerMap.RFCtrlStatus = 0x134;
    registerMap.usageStatus = 0x1C;
    registerMap.raceFlagsAcc = 0x40;
    registerMap.raceFlagsStdby = 0x44;
    registerMap.raceFlagsSpare = 0x48;
    registerMap.trigMode = 0x4C;
    registerMap.extTrigDelayAcc = 0x50;
    registerMap.extTrigDelayStdby = 0x54;
    registerMap.extTrigDelaySpare = 0x58;
    registerMap.trigRateDiv = 0x5C;
    registerMap.intTrigPeriod = 0x60;
    registerMap.RFPulseLength = 0x64;
    registerMap.meaTrigPeriod = 0x68;
    registerMap.pulseCounter = 0x6C;
    registerMap.DAQTrigDelay = 0x80;
    registerMap.interruptLatency = 0x84;
    registerMap.nonIQCoefCur = 0x88;
    registerMap.refFbkChannel = 0xC0;
    registerMap.refPhaSP = 0xC4;
    registerMap.fbkVectorRotation = 0xC8;
    registerMap.feedforwardI = 0xCC;
    registerMap.feedforwardQ = 0xD0;
    registerMap.gainI = 0xD4;
    registerMap.gainQ = 0xD8;
    registerMap.intgStart = 0xDC;
    registerMap.intgEnd = 0xE0;
    registerMap.applStart = 0xE4;
    registerMap.applEnd = 0xE8;
    registerMap.actVectorRotation = 0xEC;
    registerMap.DACOffsetI = 0xF0;
    registerMap.DACOffsetQ = 0xF4;
    registerMap.ampLimitHi = 0xF8;
    registerMap.ampLimitLo = 0xFC;
    registerMap.nonIQCoefOffset = 0x128;
    registerMap.corrLimitI = 0x12C;
    registerMap.corrLimitQ = 0x130;
    registerMap.imbalanceRow1 = 0x138;
    registerMap.imbalanceRow2 = 0x13C;
    return registerMap;
}();

/* Registers only this build has: the DAQ set-up of the DMA acquisition. */
constexpr unsigned int kDAQPointCount = 0x8C;
constexpr unsigned int kDAQOffset = 0x90;

/* Control-word bits the node callbacks keep from the word read back:
 * bit 6 (latency measurement) and bit 9 (toggled by every status read). */
constexpr epicsUInt32 kControlKeptBits = 0x240;
constexpr epicsUInt32 kControlStatusToggle = 0x200;

} // namespace tvn_eicsys

#endif /* TORVANE_SIS8300_EICSYS_IQFB_REGISTER_MAP_H */
