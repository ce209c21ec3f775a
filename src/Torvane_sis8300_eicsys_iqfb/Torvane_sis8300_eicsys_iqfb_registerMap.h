/* Register map of the eicsys IQ-feedback firmware: the Struck registers'
 * meanings at byte addresses on device 1, the interrupt on device 2. */
#ifndef TORVANE_SIS8300_EICSYS_IQFB_REGISTER_MAP_H
#define TORVANE_SIS8300_EICSYS_IQFB_REGISTER_MAP_H

#include "Torvane_iqfb_registerLayer.h"

namespace tvn_eicsys {

inline constexpr tvn_iqfb::RegisterMap registerMap = [] {
    tvn_iqfb::RegisterMap m{};
    m.device = 1;
    m.interruptDevice = 2;
    m.appFwName = 0x00;
    m.appFwVersion = 0x04;
    m.control = 0x08;
    m.tableAddress = 0x0C;
    m.tableData = 0x10;
    m.watchDogCount = 0x14;
    m.platformStatus = 0x18;
    m.RFCtrlStatus = 0x134;
    m.usageStatus = 0x1C;
    m.raceFlagsAcc = 0x40;
    m.raceFlagsStdby = 0x44;
    m.raceFlagsSpare = 0x48;
    m.trigMode = 0x4C;
    m.extTrigDelayAcc = 0x50;
    m.extTrigDelayStdby = 0x54;
    m.extTrigDelaySpare = 0x58;
    m.trigRateDiv = 0x5C;
    m.intTrigPeriod = 0x60;
    m.RFPulseLength = 0x64;
    m.meaTrigPeriod = 0x68;
    m.pulseCounter = 0x6C;
    m.DAQTrigDelay = 0x80;
    m.interruptLatency = 0x84;
    m.nonIQCoefCur = 0x88;
    m.refFbkChannel = 0xC0;
    m.refPhaSP = 0xC4;
    m.fbkVectorRotation = 0xC8;
    m.feedforwardI = 0xCC;
    m.feedforwardQ = 0xD0;
    m.gainI = 0xD4;
    m.gainQ = 0xD8;
    m.intgStart = 0xDC;
    m.intgEnd = 0xE0;
    m.applStart = 0xE4;
    m.applEnd = 0xE8;
    m.actVectorRotation = 0xEC;
    m.DACOffsetI = 0xF0;
    m.DACOffsetQ = 0xF4;
    m.ampLimitHi = 0xF8;
    m.ampLimitLo = 0xFC;
    m.nonIQCoefOffset = 0x128;
    m.corrLimitI = 0x12C;
    m.corrLimitQ = 0x130;
    m.imbalanceRow1 = 0x138;
    m.imbalanceRow2 = 0x13C;
    return m;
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
