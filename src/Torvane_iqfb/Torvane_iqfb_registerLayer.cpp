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
void loadTable(const RegisterMap &registerMap, void *board, epicsUInt32 select, unsigned int pno,
               EntryWord entryWord)
{
    // The cap keeps the index out of the select bits. With the set-point select 0x10000, index
    // 65535 gives address 0x1FFFF; one more would give 0x20000, which is the select of the drive
    // rotation table. The caller's arrays must hold n entries. A pno of 0 skips the loop, so just
    // the deselect word is written.
    const unsigned int n = pno < kTableMaxEntries ? pno : kTableMaxEntries;
    for (unsigned int i = 0; i < n; i++) {
        // The address goes first because the data word carries no index of its own. Another access
        // to this register pair between the two writes would misplace the entry, hence the module
        // lock the callers hold.
        writeRegister(registerMap, board, registerMap.tableAddress, select + i);
        writeRegister(registerMap, board, registerMap.tableData, entryWord(i));
    }
    writeRegister(registerMap, board, registerMap.tableAddress, kTableDeselect);
}

} // namespace

// The setters and table loads below all write through here, so the map's device index is applied
// in one place. The word goes out as given; scaling and packing are done before the call.
void writeRegister(const RegisterMap &registerMap, void *board, unsigned int reg, epicsUInt32 word)
{
    SKL_func_writeRegister(board, reg, word, registerMap.device);
}

epicsUInt32 readRegister(const RegisterMap &registerMap, void *board, unsigned int reg)
{
    unsigned int value = 0;
    // Cleared again so that nothing a failed read left in value gets out. The caller cannot tell
    // this 0 from a register that holds 0; a ReadGroup constructed before the read makes the
    // difference visible.
    if (SKL_func_readRegister(board, reg, &value, registerMap.device) != 0)
        value = 0;
    return value;
}

// Needs no RegisterMap, since the module is looked up by name alone. The result is returned
// unchecked, and the other functions hand it on to the board library as it is.
void *getBoardHandle(const char *boardModuleName)
{
    return SKL_API_getModule(boardModuleName);
}

void getBoardInfo(const RegisterMap &registerMap, void *board, char *deviceName, int *deviceOpened)
{
    SKL_func_getModuleStatus(board, deviceName, deviceOpened, registerMap.device);
}

void getAppFwInfo(const RegisterMap &registerMap, void *board, unsigned int *firmwareName,
                  unsigned int *majorVer, unsigned int *minorVer, unsigned int *buildNum)
{
    *firmwareName = readRegister(registerMap, board, registerMap.appFwName);
    // One register holds all three numbers: 0x01020003 splits into major 1, minor 2, build 3. A
    // failed read shows as 0.0.0.
    const FwVersion v = splitVersion(readRegister(registerMap, board, registerMap.appFwVersion));
    *majorVer = v.major;
    *minorVer = v.minor;
    *buildNum = v.build;
}

// Replaces the whole control word; it does not merge bits. Writing 0x40 alone clears every other
// flag, so data must carry the complete state, as controlWord builds it. Changing one bit by way
// of getBits needs care: a failed read returns 0, and writing that back with one bit added drops
// the rest.
void setBits(const RegisterMap &registerMap, void *board, unsigned int data)
{
    writeRegister(registerMap, board, registerMap.control, data);
}

void getBits(const RegisterMap &registerMap, void *board, unsigned int *data)
{
    *data = readRegister(registerMap, board, registerMap.control);
}

void setIQSPTable(const RegisterMap &registerMap, void *board, unsigned int pno, const double *ISPTable,
                  const double *QSPTable)
{
    // Values are truncated and cut to 16 bits, not limited: I 100.7 with Q -1 becomes 0x0064FFFF,
    // but 40000 would be read back as -25536 in a signed half. fittingSetPoint is the limiter to
    // apply beforehand.
    loadTable(registerMap, board, kSetPointTableSelect, pno,
              [&](unsigned int i) { return setPointEntryWord(ISPTable[i], QSPTable[i]); });
}

void setDrvRotationTable(const RegisterMap &registerMap, void *board, unsigned int pno,
                         const double *scaleTable, const double *rotAngleTable_deg)
{
    // Scale 1 at 0 degrees gives 0x40000000. Scale 2 at 0 degrees makes the cosine term 32768,
    // which as a signed half means -32768 and reverses the drive; fittingDrvRotationScale gives a
    // scale that avoids this.
    loadTable(registerMap, board, kDrvRotationTableSelect, pno, [&](unsigned int i) {
        return drvRotationEntryWord(scaleTable[i], rotAngleTable_deg[i]);
    });
}

void getWatchDogCnt(const RegisterMap &registerMap, void *board, unsigned int *cnt)
{
    *cnt = readRegister(registerMap, board, registerMap.watchDogCount);
}

void getFwStatus(const RegisterMap &registerMap, void *board, unsigned int *platformStatus,
                 unsigned int *RFCtrlStatus)
{
    *platformStatus = readRegister(registerMap, board, registerMap.platformStatus);
    *RFCtrlStatus = readRegister(registerMap, board, registerMap.RFCtrlStatus);
}

void setUsageStatus(const RegisterMap &registerMap, void *board, unsigned int useStatus)
{
    writeRegister(registerMap, board, registerMap.usageStatus, useStatus);
}

void getUsageStatus(const RegisterMap &registerMap, void *board, unsigned int *useStatus)
{
    *useStatus = readRegister(registerMap, board, registerMap.usageStatus);
}

// Three separate reads, not one snapshot: flags may change between them, and a failed read zeroes
// its own destination without stopping the others.
void getRaceConditionFlags(const RegisterMap &registerMap, void *board, unsigned int *accFlags,
                           unsigned int *stdbyFlags, unsigned int *spareFlags)
{
    *accFlags = readRegister(registerMap, board, registerMap.raceFlagsAcc);
    *stdbyFlags = readRegister(registerMap, board, registerMap.raceFlagsStdby);
    *spareFlags = readRegister(registerMap, board, registerMap.raceFlagsSpare);
}

void selectTrigMode(const RegisterMap &registerMap, void *board, unsigned int trigMode)
{
    writeRegister(registerMap, board, registerMap.trigMode, trigMode);
}

void setExtTrigDelayAcc(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    // Part cycles are dropped: 100 ns at 125 MHz is 12.5 cycles and is written as 12. The other
    // nanosecond setters convert in the same way.
    writeRegister(registerMap, board, registerMap.extTrigDelayAcc, cyclesFromNs(value_ns, freq_MHz));
}

void setExtTrigDelayStdby(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.extTrigDelayStdby, cyclesFromNs(value_ns, freq_MHz));
}

void setExtTrigDelaySpare(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.extTrigDelaySpare, cyclesFromNs(value_ns, freq_MHz));
}

void setTrigRateDiv(const RegisterMap &registerMap, void *board, unsigned int trigRateDiv)
{
    writeRegister(registerMap, board, registerMap.trigRateDiv, trigRateDiv);
}

void setIntTrigPeriod(const RegisterMap &registerMap, void *board, double value_ms, double freq_MHz)
{
    // Takes milliseconds, unlike the delays: 10 ms at 125 MHz is 1250000 cycles. The count keeps
    // 32 bits, so at 125 MHz it wraps a little above 34 seconds.
    writeRegister(registerMap, board, registerMap.intTrigPeriod, cyclesFromMs(value_ms, freq_MHz));
}

void setRFPulseLength(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.RFPulseLength, cyclesFromNs(value_ns, freq_MHz));
}

// The inverse of cyclesFromMs: 125000 cycles at 125 MHz read as 1 ms. A failed read gives 0 ms, or
// NaN if freq_MHz is 0 too.
void getMeaTrigPeriod(const RegisterMap &registerMap, void *board, double *value_ms, double freq_MHz)
{
    *value_ms = msFromCycles(readRegister(registerMap, board, registerMap.meaTrigPeriod), freq_MHz);
}

void getPulseCounter(const RegisterMap &registerMap, void *board, unsigned int *pulseCnt)
{
    *pulseCnt = readRegister(registerMap, board, registerMap.pulseCounter);
}

void setDAQTrigDelay(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.DAQTrigDelay, cyclesFromNs(value_ns, freq_MHz));
}

void getNonIQCoefCur(const RegisterMap &registerMap, void *board, unsigned int *cur)
{
    *cur = readRegister(registerMap, board, registerMap.nonIQCoefCur);
}

void selectRefFbkChannel(const RegisterMap &registerMap, void *board, unsigned int refCh,
                         unsigned int fbkCh)
{
    // Both channels share one word and so switch in a single write: reference 1 and feedback 2
    // give 0x00010002.
    writeRegister(registerMap, board, registerMap.refFbkChannel, pairWord(refCh, fbkCh));
}

void setRefPhaSP(const RegisterMap &registerMap, void *board, double phaSP_deg)
{
    // The phase is not reduced to one turn: 180 degrees gives 25735 and 360 degrees gives 51471.
    writeRegister(registerMap, board, registerMap.refPhaSP, phaseWord(phaSP_deg));
}

void setFbkVectorRotation(const RegisterMap &registerMap, void *board, double scale, double rotAngle_deg)
{
    // Scale 1 at 90 degrees gives 0x00004000, cosine in the high half and sine in the low. Terms
    // are not limited here, so one of 2.0 or more overflows its signed half.
    writeRegister(registerMap, board, registerMap.fbkVectorRotation, rotationWord(scale, rotAngle_deg));
}

void setFeedforward_I(const RegisterMap &registerMap, void *board, double value_MV, double factor)
{
    writeRegister(registerMap, board, registerMap.feedforwardI, feedforwardWord(value_MV, factor));
}

void setFeedforward_Q(const RegisterMap &registerMap, void *board, double value_MV, double factor)
{
    writeRegister(registerMap, board, registerMap.feedforwardQ, feedforwardWord(value_MV, factor));
}

void setGain_I(const RegisterMap &registerMap, void *board, double value)
{
    // A gain of 0.5 is written as 0x4000 and -1.0 as 0xFFFF8000. The word is not cut to 16 bits,
    // so 2.0 still fits as 0x10000.
    writeRegister(registerMap, board, registerMap.gainI, gainWord(value));
}

void setGain_Q(const RegisterMap &registerMap, void *board, double value)
{
    writeRegister(registerMap, board, registerMap.gainQ, gainWord(value));
}

void setIntgStart(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    // Start and end are converted and written independently; nothing here compares them.
    writeRegister(registerMap, board, registerMap.intgStart, cyclesFromNs(value_ns, freq_MHz));
}

void setIntgEnd(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.intgEnd, cyclesFromNs(value_ns, freq_MHz));
}

void setApplStart(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.applStart, cyclesFromNs(value_ns, freq_MHz));
}

void setApplEnd(const RegisterMap &registerMap, void *board, double value_ns, double freq_MHz)
{
    writeRegister(registerMap, board, registerMap.applEnd, cyclesFromNs(value_ns, freq_MHz));
}

void setActVectorRotation(const RegisterMap &registerMap, void *board, double scale, double rotAngle_deg)
{
    writeRegister(registerMap, board, registerMap.actVectorRotation, rotationWord(scale, rotAngle_deg));
}

void setDACOffset_I(const RegisterMap &registerMap, void *board, unsigned int offset)
{
    // Written as a raw register value, like the amplitude limits and the coefficient offset below;
    // no scaling or range check is applied.
    writeRegister(registerMap, board, registerMap.DACOffsetI, offset);
}

void setDACOffset_Q(const RegisterMap &registerMap, void *board, unsigned int offset)
{
    writeRegister(registerMap, board, registerMap.DACOffsetQ, offset);
}

void setAmpLimitHi(const RegisterMap &registerMap, void *board, unsigned int limit)
{
    writeRegister(registerMap, board, registerMap.ampLimitHi, limit);
}

void setAmpLimitLo(const RegisterMap &registerMap, void *board, unsigned int limit)
{
    writeRegister(registerMap, board, registerMap.ampLimitLo, limit);
}

void setNonIQCoefOffset(const RegisterMap &registerMap, void *board, unsigned int offset)
{
    writeRegister(registerMap, board, registerMap.nonIQCoefOffset, offset);
}

void setFeedbackCorrLimits(const RegisterMap &registerMap, void *board, unsigned int limit_i,
                           unsigned int limit_q)
{
    writeRegister(registerMap, board, registerMap.corrLimitI, limit_i);
    writeRegister(registerMap, board, registerMap.corrLimitQ, limit_q);
}

void setImbalanceCorrMatrix(const RegisterMap &registerMap, void *board, double a11, double a12, double a21,
                            double a22)
{
    // The identity matrix gives the rows 0x40000000 and 0x00004000. Coefficients must lie from -2
    // to just below 2 to fit their halves. Between the two writes the board holds the new first
    // row with the old second one.
    const auto rows = imbalanceWords(a11, a12, a21, a22);
    writeRegister(registerMap, board, registerMap.imbalanceRow1, rows[0]);
    writeRegister(registerMap, board, registerMap.imbalanceRow2, rows[1]);
}

} // namespace tvn_iqfb
