/* The register layer of the eicsys IQ-feedback firmware: the shared
 * IQ-feedback register functions with the eicsys register map, the
 * control-word read-back, the operations this firmware does not serve, and
 * the DAQ set-up. The DMA readout is in Torvane_sis8300_eicsys_iqfb_dma.cpp. */
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "Torvane_sis8300_eicsys_iqfb_buildRegisters.h"
#include "Torvane_sis8300_eicsys_iqfb_registerMap.h"

using namespace tvn_iqfb;
using namespace tvn_eicsys;

namespace tvn_eicsys {

// The two writes take no lock. If one caller writes offset 0, a second writes offset 100 and count
// 200, and the first then writes count 512, the board is left with offset 100 and count 512, which
// neither asked for.
void setDAQ(void *board, unsigned int offset, unsigned int pno)
{
    writeRegister(registerMap, board, kDAQOffset, offset);
    // Written last, so that a new count does not reach the board ahead of its offset.
    writeRegister(registerMap, board, kDAQPointCount, pno);
}

} // namespace tvn_eicsys

/* The exported register functions, one plain forwarder each over the shared
 * register layer with this build's map; they take no lock (see
 * Torvane_iqfb_registerLayer.h). The other build exports the same list, as
 * test/exports checks. */

extern "C" {

// The handle goes unchecked into the functions below, so a caller tests it for null before using
// them.
void *TVN_sis8300_eicsys_iqfb_func_getBoardHandle(const char *name) { return getBoardHandle(name); }
// The call carries no buffer size, so deviceName must have room for the full 128 characters
// whatever the name's length.
void TVN_sis8300_eicsys_iqfb_func_getBoardInfo(void *b, char *deviceName, int *deviceOpened) { getBoardInfo(registerMap, b, deviceName, deviceOpened); }
void TVN_sis8300_eicsys_iqfb_func_getAppFwInfo(void *b, unsigned int *firmwareName, unsigned int *majorVer, unsigned int *minorVer, unsigned int *buildNum) { getAppFwInfo(registerMap, b, firmwareName, majorVer, minorVer, buildNum); }
// Replaces the whole control word, not single bits. To clear bit 6 of 0x43 a caller passes 0x03;
// passing 0 would clear bits 0 and 1 as well.
void TVN_sis8300_eicsys_iqfb_func_setBits(void *b, unsigned int data) { setBits(registerMap, b, data); }
// Both arrays must hold pno entries. The load goes through one address/data pair, so a second load
// running at the same time could send entries to the wrong address; the caller's lock keeps them
// apart.
void TVN_sis8300_eicsys_iqfb_func_setIQSPTable(void *b, unsigned int pno, double *ISPTable, double *QSPTable) { setIQSPTable(registerMap, b, pno, ISPTable, QSPTable); }
void TVN_sis8300_eicsys_iqfb_func_setDrvRotationTable(void *b, unsigned int pno, double *scaleTable, double *rotAngleTable_deg) { setDrvRotationTable(registerMap, b, pno, scaleTable, rotAngleTable_deg); }
// A count of 0 can also mean a failed read. The driver tells the two apart by holding a ReadGroup
// around its reads and asking ok() afterwards.
void TVN_sis8300_eicsys_iqfb_func_getWatchDogCnt(void *b, unsigned int *cnt) { getWatchDogCnt(registerMap, b, cnt); }
void TVN_sis8300_eicsys_iqfb_func_getFwStatus(void *b, unsigned int *platformStatus, unsigned int *RFCtrlStatus) { getFwStatus(registerMap, b, platformStatus, RFCtrlStatus); }
void TVN_sis8300_eicsys_iqfb_func_setUsageStatus(void *b, unsigned int useStatus) { setUsageStatus(registerMap, b, useStatus); }
void TVN_sis8300_eicsys_iqfb_func_getUsageStatus(void *b, unsigned int *useStatus) { getUsageStatus(registerMap, b, useStatus); }
void TVN_sis8300_eicsys_iqfb_func_getRaceConditionFlags(void *b, unsigned int *accFlags, unsigned int *stdbyFlags, unsigned int *spareFlags) { getRaceConditionFlags(registerMap, b, accFlags, stdbyFlags, spareFlags); }
void TVN_sis8300_eicsys_iqfb_func_selectTrigMode(void *b, unsigned int trigMode) { selectTrigMode(registerMap, b, trigMode); }
// No clock frequency is kept between calls, so each timing setter needs it anew, and a value
// already on the board does not follow a later change of clock. In clock periods, 500 ns at 100
// MHz is 50.
void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayAcc(void *b, double value_ns, double freq_MHz) { setExtTrigDelayAcc(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayStdby(void *b, double value_ns, double freq_MHz) { setExtTrigDelayStdby(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelaySpare(void *b, double value_ns, double freq_MHz) { setExtTrigDelaySpare(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setTrigRateDiv(void *b, unsigned int trigRateDiv) { setTrigRateDiv(registerMap, b, trigRateDiv); }
// Milliseconds here, nanoseconds in the delay setters: at 100 MHz, 10 ms is 1000000 clock periods
// and 10 ns is one.
void TVN_sis8300_eicsys_iqfb_func_setIntTrigPeriod(void *b, double value_ms, double freq_MHz) { setIntTrigPeriod(registerMap, b, value_ms, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setRFPulseLength(void *b, double value_ns, double freq_MHz) { setRFPulseLength(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_getMeaTrigPeriod(void *b, double *value_ms, double freq_MHz) { getMeaTrigPeriod(registerMap, b, value_ms, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_getPulseCounter(void *b, unsigned int *pulseCnt) { getPulseCounter(registerMap, b, pulseCnt); }
void TVN_sis8300_eicsys_iqfb_func_setDAQTrigDelay(void *b, double value_ns, double freq_MHz) { setDAQTrigDelay(registerMap, b, value_ns, freq_MHz); }
// getDAQData reads this after each DMA readout and keeps the result in the record as
// board_coefIdCur.
void TVN_sis8300_eicsys_iqfb_func_getNonIQCoefCur(void *b, unsigned int *cur) { getNonIQCoefCur(registerMap, b, cur); }
// Both channels go in one call, so changing one means passing the other again.
void TVN_sis8300_eicsys_iqfb_func_selectRefFbkChannel(void *b, unsigned int refCh, unsigned int fbkCh) { selectRefFbkChannel(registerMap, b, refCh, fbkCh); }
void TVN_sis8300_eicsys_iqfb_func_setRefPhaSP(void *b, double phaSP_deg) { setRefPhaSP(registerMap, b, phaSP_deg); }
// Scale and angle are set together and neither is remembered here: to turn the vector only, pass
// the present scale again.
void TVN_sis8300_eicsys_iqfb_func_setFbkVectorRotation(void *b, double scale, double rotAngle_deg) { setFbkVectorRotation(registerMap, b, scale, rotAngle_deg); }
void TVN_sis8300_eicsys_iqfb_func_setFeedforward_I(void *b, double value_MV, double factor) { setFeedforward_I(registerMap, b, value_MV, factor); }
void TVN_sis8300_eicsys_iqfb_func_setFeedforward_Q(void *b, double value_MV, double factor) { setFeedforward_Q(registerMap, b, value_MV, factor); }
void TVN_sis8300_eicsys_iqfb_func_setGain_I(void *b, double value) { setGain_I(registerMap, b, value); }
void TVN_sis8300_eicsys_iqfb_func_setGain_Q(void *b, double value) { setGain_Q(registerMap, b, value); }
// Start and end are not compared. Moving a window from 1000-2000 ns to 3000-4000 ns start first
// leaves the start behind the end until setIntgEnd runs; end first passes through 1000-4000 ns.
// For a move to earlier times, start first is the better order.
void TVN_sis8300_eicsys_iqfb_func_setIntgStart(void *b, double value_ns, double freq_MHz) { setIntgStart(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setIntgEnd(void *b, double value_ns, double freq_MHz) { setIntgEnd(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setApplStart(void *b, double value_ns, double freq_MHz) { setApplStart(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setApplEnd(void *b, double value_ns, double freq_MHz) { setApplEnd(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_eicsys_iqfb_func_setActVectorRotation(void *b, double scale, double rotAngle_deg) { setActVectorRotation(registerMap, b, scale, rotAngle_deg); }
void TVN_sis8300_eicsys_iqfb_func_setDACOffset_I(void *b, unsigned int offset) { setDACOffset_I(registerMap, b, offset); }
void TVN_sis8300_eicsys_iqfb_func_setDACOffset_Q(void *b, unsigned int offset) { setDACOffset_Q(registerMap, b, offset); }
// As with the windows, the order of the two limit calls decides what holds in between: raising
// 100-200 to 300-400 is done high limit first.
void TVN_sis8300_eicsys_iqfb_func_setAmpLimitHi(void *b, unsigned int limit) { setAmpLimitHi(registerMap, b, limit); }
void TVN_sis8300_eicsys_iqfb_func_setAmpLimitLo(void *b, unsigned int limit) { setAmpLimitLo(registerMap, b, limit); }
void TVN_sis8300_eicsys_iqfb_func_setNonIQCoefOffset(void *b, unsigned int offset) { setNonIQCoefOffset(registerMap, b, offset); }
void TVN_sis8300_eicsys_iqfb_func_setFeedbackCorrLimits(void *b, unsigned int limit_i, unsigned int limit_q) { setFeedbackCorrLimits(registerMap, b, limit_i, limit_q); }
// The identity matrix is 1, 0, 0, 1 in this argument order.
void TVN_sis8300_eicsys_iqfb_func_setImbalanceCorrMatrix(void *b, double a11, double a12, double a21, double a22) { setImbalanceCorrMatrix(registerMap, b, a11, a12, a21, a22); }
// A failed read gives 0, so a caller that changes one bit and writes the word back with setBits
// must first know that the read succeeded, or it clears the other control bits. meaIntrLatency
// stops at that point for this reason.
void TVN_sis8300_eicsys_iqfb_func_getBits(void *b, unsigned int *data) { getBits(registerMap, b, data); }

// Takes no register map, since no register is accessed; the export keeps the function list equal
// to the other build's.
void TVN_sis8300_eicsys_iqfb_func_setSPI(void *b, unsigned int clkDiv2) { setSPI(b, clkDiv2); }
void TVN_sis8300_eicsys_iqfb_func_setADCClockSource(void *b, unsigned int src) { setADCClockSource(b, src); }
// Resolves to setDAQ of tvn_eicsys above through the using directives. A function of the same name
// and arguments in tvn_iqfb would make this call ambiguous.
void TVN_sis8300_eicsys_iqfb_func_setDAQ(void *b, unsigned int offset, unsigned int pno) { setDAQ(b, offset, pno); }

/* The platform description is not served by this firmware: destinations
 * unchanged. */
void TVN_sis8300_eicsys_iqfb_func_getPlatformInfo(void *, unsigned int *, char *, char *,
                                                  double *, double *, double *, double *,
                                                  double *, double *, double *, double *)
{
}

} // extern "C"
