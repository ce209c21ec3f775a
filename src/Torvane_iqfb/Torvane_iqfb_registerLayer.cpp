/* The register layer shared by the IQ-feedback firmware builds. */
#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_iqfb_registerWords.h"

namespace tvn_iqfb {

namespace {

/* A table load: address word, then data word, per entry; then deselect.
 * The index is 16 bits wide, so at most kTableMaxEntries entries are sent. */
template <class EntryWord>
void loadTable(const RegisterMap &m, void *board, epicsUInt32 select, unsigned int pno,
               EntryWord entryWord)
{
    const unsigned int n = pno < kTableMaxEntries ? pno : kTableMaxEntries;
    for (unsigned int i = 0; i < n; i++) {
        writeRegister(m, board, m.tableAddress, select + i);
        writeRegister(m, board, m.tableData, entryWord(i));
    }
    writeRegister(m, board, m.tableAddress, kTableDeselect);
}

} // namespace

void writeRegister(const RegisterMap &m, void *board, unsigned int reg, epicsUInt32 word)
{
    SKL_func_writeRegister(board, reg, word, m.device);
}

epicsUInt32 readRegister(const RegisterMap &m, void *board, unsigned int reg)
{
    unsigned int value = 0;
    if (SKL_func_readRegister(board, reg, &value, m.device) != 0)
        value = 0;
    return value;
}

void *getBoardHandle(const char *boardModuleName)
{
    return SKL_API_getModule(boardModuleName);
}

void getBoardInfo(const RegisterMap &m, void *board, char *deviceName, int *deviceOpened)
{
    SKL_func_getModuleStatus(board, deviceName, deviceOpened, m.device);
}

void getAppFwInfo(const RegisterMap &m, void *board, unsigned int *firmwareName,
                  unsigned int *majorVer, unsigned int *minorVer, unsigned int *buildNum)
{
    *firmwareName = readRegister(m, board, m.appFwName);
    const FwVersion v = splitVersion(readRegister(m, board, m.appFwVersion));
    *majorVer = v.major;
    *minorVer = v.minor;
    *buildNum = v.build;
}

void setBits(const RegisterMap &m, void *board, unsigned int data)
{
    writeRegister(m, board, m.control, data);
}

void getBits(const RegisterMap &m, void *board, unsigned int *data)
{
    *data = readRegister(m, board, m.control);
}

void setIQSPTable(const RegisterMap &m, void *board, unsigned int pno, const double *ISPTable,
                  const double *QSPTable)
{
    loadTable(m, board, kSetPointTableSelect, pno,
              [&](unsigned int i) { return setPointEntryWord(ISPTable[i], QSPTable[i]); });
}

void setDrvRotationTable(const RegisterMap &m, void *board, unsigned int pno,
                         const double *scaleTable, const double *rotAngleTable_deg)
{
    loadTable(m, board, kDrvRotationTableSelect, pno, [&](unsigned int i) {
        return drvRotationEntryWord(scaleTable[i], rotAngleTable_deg[i]);
    });
}

void getWatchDogCnt(const RegisterMap &m, void *board, unsigned int *cnt)
{
    *cnt = readRegister(m, board, m.watchDogCount);
}

void getFwStatus(const RegisterMap &m, void *board, unsigned int *platformStatus,
                 unsigned int *RFCtrlStatus)
{
    *platformStatus = readRegister(m, board, m.platformStatus);
    *RFCtrlStatus = readRegister(m, board, m.RFCtrlStatus);
}

void setUsageStatus(const RegisterMap &m, void *board, unsigned int useStatus)
{
    writeRegister(m, board, m.usageStatus, useStatus);
}

void getUsageStatus(const RegisterMap &m, void *board, unsigned int *useStatus)
{
    *useStatus = readRegister(m, board, m.usageStatus);
}

void getRaceConditionFlags(const RegisterMap &m, void *board, unsigned int *accFlags,
                           unsigned int *stdbyFlags, unsigned int *spareFlags)
{
    *accFlags = readRegister(m, board, m.raceFlagsAcc);
    *stdbyFlags = readRegister(m, board, m.raceFlagsStdby);
    *spareFlags = readRegister(m, board, m.raceFlagsSpare);
}

void selectTrigMode(const RegisterMap &m, void *board, unsigned int trigMode)
{
    writeRegister(m, board, m.trigMode, trigMode);
}

void setExtTrigDelayAcc(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.extTrigDelayAcc, cyclesFromNs(value_ns, freq_MHz));
}

void setExtTrigDelayStdby(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.extTrigDelayStdby, cyclesFromNs(value_ns, freq_MHz));
}

void setExtTrigDelaySpare(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.extTrigDelaySpare, cyclesFromNs(value_ns, freq_MHz));
}

void setTrigRateDiv(const RegisterMap &m, void *board, unsigned int trigRateDiv)
{
    writeRegister(m, board, m.trigRateDiv, trigRateDiv);
}

void setIntTrigPeriod(const RegisterMap &m, void *board, double value_ms, double freq_MHz)
{
    writeRegister(m, board, m.intTrigPeriod, cyclesFromMs(value_ms, freq_MHz));
}

void setRFPulseLength(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.RFPulseLength, cyclesFromNs(value_ns, freq_MHz));
}

void getMeaTrigPeriod(const RegisterMap &m, void *board, double *value_ms, double freq_MHz)
{
    *value_ms = msFromCycles(readRegister(m, board, m.meaTrigPeriod), freq_MHz);
}

void getPulseCounter(const RegisterMap &m, void *board, unsigned int *pulseCnt)
{
    *pulseCnt = readRegister(m, board, m.pulseCounter);
}

void setDAQTrigDelay(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.DAQTrigDelay, cyclesFromNs(value_ns, freq_MHz));
}

void getNonIQCoefCur(const RegisterMap &m, void *board, unsigned int *cur)
{
    *cur = readRegister(m, board, m.nonIQCoefCur);
}

void selectRefFbkChannel(const RegisterMap &m, void *board, unsigned int refCh,
                         unsigned int fbkCh)
{
    writeRegister(m, board, m.refFbkChannel, pairWord(refCh, fbkCh));
}

void setRefPhaSP(const RegisterMap &m, void *board, double phaSP_deg)
{
    writeRegister(m, board, m.refPhaSP, phaseWord(phaSP_deg));
}

void setFbkVectorRotation(const RegisterMap &m, void *board, double scale, double rotAngle_deg)
{
    writeRegister(m, board, m.fbkVectorRotation, rotationWord(scale, rotAngle_deg));
}

void setFeedforward_I(const RegisterMap &m, void *board, double value_MV, double factor)
{
    writeRegister(m, board, m.feedforwardI, feedforwardWord(value_MV, factor));
}

void setFeedforward_Q(const RegisterMap &m, void *board, double value_MV, double factor)
{
    writeRegister(m, board, m.feedforwardQ, feedforwardWord(value_MV, factor));
}

void setGain_I(const RegisterMap &m, void *board, double value)
{
    writeRegister(m, board, m.gainI, gainWord(value));
}

void setGain_Q(const RegisterMap &m, void *board, double value)
{
    writeRegister(m, board, m.gainQ, gainWord(value));
}

void setIntgStart(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.intgStart, cyclesFromNs(value_ns, freq_MHz));
}

void setIntgEnd(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.intgEnd, cyclesFromNs(value_ns, freq_MHz));
}

void setApplStart(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.applStart, cyclesFromNs(value_ns, freq_MHz));
}

void setApplEnd(const RegisterMap &m, void *board, double value_ns, double freq_MHz)
{
    writeRegister(m, board, m.applEnd, cyclesFromNs(value_ns, freq_MHz));
}

void setActVectorRotation(const RegisterMap &m, void *board, double scale, double rotAngle_deg)
{
    writeRegister(m, board, m.actVectorRotation, rotationWord(scale, rotAngle_deg));
}

void setDACOffset_I(const RegisterMap &m, void *board, unsigned int offset)
{
    writeRegister(m, board, m.DACOffsetI, offset);
}

void setDACOffset_Q(const RegisterMap &m, void *board, unsigned int offset)
{
    writeRegister(m, board, m.DACOffsetQ, offset);
}

void setAmpLimitHi(const RegisterMap &m, void *board, unsigned int limit)
{
    writeRegister(m, board, m.ampLimitHi, limit);
}

void setAmpLimitLo(const RegisterMap &m, void *board, unsigned int limit)
{
    writeRegister(m, board, m.ampLimitLo, limit);
}

void setNonIQCoefOffset(const RegisterMap &m, void *board, unsigned int offset)
{
    writeRegister(m, board, m.nonIQCoefOffset, offset);
}

void setFeedbackCorrLimits(const RegisterMap &m, void *board, unsigned int limit_i,
                           unsigned int limit_q)
{
    writeRegister(m, board, m.corrLimitI, limit_i);
    writeRegister(m, board, m.corrLimitQ, limit_q);
}

void setImbalanceCorrMatrix(const RegisterMap &m, void *board, double a11, double a12, double a21,
                            double a22)
{
    const auto rows = imbalanceWords(a11, a12, a21, a22);
    writeRegister(m, board, m.imbalanceRow1, rows[0]);
    writeRegister(m, board, m.imbalanceRow2, rows[1]);
}

} // namespace tvn_iqfb
