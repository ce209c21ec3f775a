/* The register layer shared by the IQ-feedback firmware builds: one
 * function per register or register group, driven by a RegisterMap that
 * gives each register's address and the device index of the board module.
 *
 * How a firmware build plugs in: it defines one constexpr RegisterMap with
 * its own addresses (Struck: register numbers on device 0,
 * Torvane_sis8300_struck_iqfb_registerMap.h; eicsys: byte addresses on
 * device 1, interrupt on device 2). The build's callbacks and data path
 * call these functions with that map; its exported extern "C" functions of
 * the given names are one-line forwarders to them, one table in each
 * build's _board.cpp. Registers only one build has (Struck
 * SPI, LVDS, Harlink, clock source, acquisition set-up; eicsys DAQ set-up)
 * are written by that build's own register functions with
 * writeRegister/readRegister.
 *
 * Like the entry points, these functions return nothing, keep no state, take
 * no lock and test no argument: the callers hold the module lock (the
 * transfer lock of its data nodes, Torvane_iqfb_moduleNodes.h) around
 * table loads and control-word writes, pass a valid handle and valid
 * destinations. Read destinations receive 0 when the board-access library
 * fails the read. */
#ifndef TORVANE_IQFB_REGISTER_LAYER_H
#define TORVANE_IQFB_REGISTER_LAYER_H

#include <epicsTypes.h>

namespace tvn_iqfb {

struct RegisterMap {
    int device;          /* device index of every register access and of getBoardInfo */
    int interruptDevice; /* device index of the interrupt wait */

    unsigned int appFwName, appFwVersion;
    unsigned int control;
    unsigned int tableAddress, tableData;
    unsigned int watchDogCount;
    unsigned int platformStatus, RFCtrlStatus;
    unsigned int usageStatus;
    unsigned int raceFlagsAcc, raceFlagsStdby, raceFlagsSpare;
    unsigned int trigMode;
    unsigned int extTrigDelayAcc, extTrigDelayStdby, extTrigDelaySpare;
    unsigned int trigRateDiv;
    unsigned int intTrigPeriod;
    unsigned int RFPulseLength;
    unsigned int meaTrigPeriod;
    unsigned int pulseCounter;
    unsigned int DAQTrigDelay;
    unsigned int interruptLatency;
    unsigned int nonIQCoefCur;
    unsigned int refFbkChannel;
    unsigned int refPhaSP;
    unsigned int fbkVectorRotation;
    unsigned int feedforwardI, feedforwardQ;
    unsigned int gainI, gainQ;
    unsigned int intgStart, intgEnd, applStart, applEnd;
    unsigned int actVectorRotation;
    unsigned int DACOffsetI, DACOffsetQ;
    unsigned int ampLimitHi, ampLimitLo;
    unsigned int nonIQCoefOffset;
    unsigned int corrLimitI, corrLimitQ;
    unsigned int imbalanceRow1, imbalanceRow2;
};

void writeRegister(const RegisterMap &registerMap, void *board, unsigned int reg, epicsUInt32 word);
/* The register's value, or 0 when the read fails. */
epicsUInt32 readRegister(const RegisterMap &registerMap, void *board, unsigned int reg);

void *getBoardHandle(const char *boardModuleName);
void getBoardInfo(const RegisterMap &registerMap, void *board, char *deviceName, int *deviceOpened);

void getAppFwInfo(const RegisterMap &registerMap, void *board, unsigned int *firmwareName,
                  unsigned int *majorVer, unsigned int *minorVer, unsigned int *buildNum);
void setBits(const RegisterMap &registerMap, void *board, unsigned int data);
void getBits(const RegisterMap &registerMap, void *board, unsigned int *data);
void setIQSPTable(const RegisterMap &registerMap, void *board, unsigned int pno, const double *ISPTable,
                  const double *QSPTable);
void setDrvRotationTable(const RegisterMap &registerMap, void *board, unsigned int pno,
                         const double *scaleTable, const double *rotAngleTable_deg);
void getWatchDogCnt(const RegisterMap &registerMap, void *board, unsigned int *cnt);
void getFwStatus(const RegisterMap &registerMap, void *board, unsigned int *platformStatus,
                 unsigned int *RFCtrlStatus);
void setUsageStatus(const RegisterMap &registerMap, void *board, unsigned int useStatus);
void getUsageStatus(const RegisterMap &registerMap, void *board, unsigned int *useStatus);
void getRaceConditionFlags(const RegisterMap &registerMap, void *board, unsigned int *accFlags,
                           unsigned int *stdbyFlags, unsigned int *spareFlags);
void selectTrigMode(const RegisterMap &registerMap, void *board, unsigned int trigMode);
void setExtTrigDelayAcc(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setExtTrigDelayStdby(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setExtTrigDelaySpare(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setTrigRateDiv(const RegisterMap &registerMap, void *board, unsigned int trigRateDiv);
void setIntTrigPeriod(const RegisterMap &registerMap, void *board, double value_ms, double freq_MHz);
void setRFPulseLength(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void getMeaTrigPeriod(const RegisterMap &registerMap, void *board, double *value_ms, double freq_MHz);
void getPulseCounter(const RegisterMap &registerMap, void *board, unsigned int *pulseCnt);
void setDAQTrigDelay(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void getNonIQCoefCur(const RegisterMap &registerMap, void *board, unsigned int *cur);
void selectRefFbkChannel(const RegisterMap &registerMap, void *board, unsigned int refCh,
                         unsigned int fbkCh);
void setRefPhaSP(const RegisterMap &registerMap, void *board, double phaSP_deg);
void setFbkVectorRotation(const RegisterMap &registerMap, void *board, double scale, double rotAngle_deg);
void setFeedforward_I(const RegisterMap &registerMap, void *board, double value_MV, double factor);
void setFeedforward_Q(const RegisterMap &registerMap, void *board, double value_MV, double factor);
void setGain_I(const RegisterMap &registerMap, void *board, double value);
void setGain_Q(const RegisterMap &registerMap, void *board, double value);
void setIntgStart(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setIntgEnd(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setApplStart(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setApplEnd(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz);
void setActVectorRotation(const RegisterMap &registerMap, void *board, double scale, double rotAngle_deg);
void setDACOffset_I(const RegisterMap &registerMap, void *board, unsigned int offset);
void setDACOffset_Q(const RegisterMap &registerMap, void *board, unsigned int offset);
void setAmpLimitHi(const RegisterMap &registerMap, void *board, unsigned int limit);
void setAmpLimitLo(const RegisterMap &registerMap, void *board, unsigned int limit);
void setNonIQCoefOffset(const RegisterMap &registerMap, void *board, unsigned int offset);
void setFeedbackCorrLimits(const RegisterMap &registerMap, void *board, unsigned int limit_i,
                           unsigned int limit_q);
void setImbalanceCorrMatrix(const RegisterMap &registerMap, void *board, double a11, double a12, double a21,
                            double a22);

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_REGISTER_LAYER_H */
