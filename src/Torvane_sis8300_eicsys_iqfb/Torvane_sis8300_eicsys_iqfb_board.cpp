/* The register layer of the eicsys IQ-feedback firmware: the shared
 * IQ-feedback register functions with the eicsys register map, the
 * control-word read-back, the operations this firmware does not serve, and
 * the DAQ set-up. The DMA readout is in Torvane_sis8300_eicsys_iqfb_dma.cpp. */
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "Torvane_sis8300_eicsys_iqfb_registerMap.h"

using namespace tvn_iqfb;

namespace {

constexpr const RegisterMap &M = tvn_eicsys::registerMap;

} // namespace

extern "C" {

void *TVN_sis8300_eicsys_iqfb_func_getBoardHandle(const char *boardModuleName)
{
    return getBoardHandle(boardModuleName);
}

void TVN_sis8300_eicsys_iqfb_func_getBoardInfo(void *b, char *deviceName, int *deviceOpened)
{
    getBoardInfo(M, b, deviceName, deviceOpened);
}

void TVN_sis8300_eicsys_iqfb_func_setSPI(void *, unsigned int) {}

void TVN_sis8300_eicsys_iqfb_func_setADCClockSource(void *, unsigned int) {}

void TVN_sis8300_eicsys_iqfb_func_getPlatformInfo(void *, unsigned int *, char *, char *,
                                                  double *, double *, double *, double *,
                                                  double *, double *, double *, double *)
{
}

void TVN_sis8300_eicsys_iqfb_func_getAppFwInfo(void *b, unsigned int *firmwareName,
                                               unsigned int *majorVer, unsigned int *minorVer,
                                               unsigned int *buildNum)
{
    getAppFwInfo(M, b, firmwareName, majorVer, minorVer, buildNum);
}

void TVN_sis8300_eicsys_iqfb_func_setBits(void *b, unsigned int data) { setBits(M, b, data); }

void TVN_sis8300_eicsys_iqfb_func_getBits(void *b, unsigned int *data) { getBits(M, b, data); }

void TVN_sis8300_eicsys_iqfb_func_setIQSPTable(void *b, unsigned int pno, double *ISPTable,
                                               double *QSPTable)
{
    setIQSPTable(M, b, pno, ISPTable, QSPTable);
}

void TVN_sis8300_eicsys_iqfb_func_setDrvRotationTable(void *b, unsigned int pno,
                                                      double *scaleTable,
                                                      double *rotAngleTable_deg)
{
    setDrvRotationTable(M, b, pno, scaleTable, rotAngleTable_deg);
}

void TVN_sis8300_eicsys_iqfb_func_getWatchDogCnt(void *b, unsigned int *cnt)
{
    getWatchDogCnt(M, b, cnt);
}

void TVN_sis8300_eicsys_iqfb_func_getFwStatus(void *b, unsigned int *platformStatus,
                                              unsigned int *RFCtrlStatus)
{
    getFwStatus(M, b, platformStatus, RFCtrlStatus);
}

void TVN_sis8300_eicsys_iqfb_func_setUsageStatus(void *b, unsigned int useStatus)
{
    setUsageStatus(M, b, useStatus);
}

void TVN_sis8300_eicsys_iqfb_func_getUsageStatus(void *b, unsigned int *useStatus)
{
    getUsageStatus(M, b, useStatus);
}

void TVN_sis8300_eicsys_iqfb_func_getRaceConditionFlags(void *b, unsigned int *accFlags,
                                                        unsigned int *stdbyFlags,
                                                        unsigned int *spareFlags)
{
    getRaceConditionFlags(M, b, accFlags, stdbyFlags, spareFlags);
}

void TVN_sis8300_eicsys_iqfb_func_selectTrigMode(void *b, unsigned int trigMode)
{
    selectTrigMode(M, b, trigMode);
}

void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayAcc(void *b, double value_ns, double freq_MHz)
{
    setExtTrigDelayAcc(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayStdby(void *b, double value_ns, double freq_MHz)
{
    setExtTrigDelayStdby(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelaySpare(void *b, double value_ns, double freq_MHz)
{
    setExtTrigDelaySpare(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setTrigRateDiv(void *b, unsigned int trigRateDiv)
{
    setTrigRateDiv(M, b, trigRateDiv);
}

void TVN_sis8300_eicsys_iqfb_func_setIntTrigPeriod(void *b, double value_ms, double freq_MHz)
{
    setIntTrigPeriod(M, b, value_ms, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setRFPulseLength(void *b, double value_ns, double freq_MHz)
{
    setRFPulseLength(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_getMeaTrigPeriod(void *b, double *value_ms, double freq_MHz)
{
    getMeaTrigPeriod(M, b, value_ms, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_getPulseCounter(void *b, unsigned int *pulseCnt)
{
    getPulseCounter(M, b, pulseCnt);
}

void TVN_sis8300_eicsys_iqfb_func_setDAQTrigDelay(void *b, double value_ns, double freq_MHz)
{
    setDAQTrigDelay(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_getNonIQCoefCur(void *b, unsigned int *cur)
{
    getNonIQCoefCur(M, b, cur);
}

void TVN_sis8300_eicsys_iqfb_func_selectRefFbkChannel(void *b, unsigned int refCh,
                                                      unsigned int fbkCh)
{
    selectRefFbkChannel(M, b, refCh, fbkCh);
}

void TVN_sis8300_eicsys_iqfb_func_setRefPhaSP(void *b, double phaSP_deg)
{
    setRefPhaSP(M, b, phaSP_deg);
}

void TVN_sis8300_eicsys_iqfb_func_setFbkVectorRotation(void *b, double scale, double rotAngle_deg)
{
    setFbkVectorRotation(M, b, scale, rotAngle_deg);
}

void TVN_sis8300_eicsys_iqfb_func_setFeedforward_I(void *b, double value_MV, double factor)
{
    setFeedforward_I(M, b, value_MV, factor);
}

void TVN_sis8300_eicsys_iqfb_func_setFeedforward_Q(void *b, double value_MV, double factor)
{
    setFeedforward_Q(M, b, value_MV, factor);
}

void TVN_sis8300_eicsys_iqfb_func_setGain_I(void *b, double value) { setGain_I(M, b, value); }

void TVN_sis8300_eicsys_iqfb_func_setGain_Q(void *b, double value) { setGain_Q(M, b, value); }

void TVN_sis8300_eicsys_iqfb_func_setIntgStart(void *b, double value_ns, double freq_MHz)
{
    setIntgStart(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setIntgEnd(void *b, double value_ns, double freq_MHz)
{
    setIntgEnd(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setApplStart(void *b, double value_ns, double freq_MHz)
{
    setApplStart(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setApplEnd(void *b, double value_ns, double freq_MHz)
{
    setApplEnd(M, b, value_ns, freq_MHz);
}

void TVN_sis8300_eicsys_iqfb_func_setActVectorRotation(void *b, double scale, double rotAngle_deg)
{
    setActVectorRotation(M, b, scale, rotAngle_deg);
}

void TVN_sis8300_eicsys_iqfb_func_setDACOffset_I(void *b, unsigned int offset)
{
    setDACOffset_I(M, b, offset);
}

void TVN_sis8300_eicsys_iqfb_func_setDACOffset_Q(void *b, unsigned int offset)
{
    setDACOffset_Q(M, b, offset);
}

void TVN_sis8300_eicsys_iqfb_func_setAmpLimitHi(void *b, unsigned int limit)
{
    setAmpLimitHi(M, b, limit);
}

void TVN_sis8300_eicsys_iqfb_func_setAmpLimitLo(void *b, unsigned int limit)
{
    setAmpLimitLo(M, b, limit);
}

void TVN_sis8300_eicsys_iqfb_func_setNonIQCoefOffset(void *b, unsigned int offset)
{
    setNonIQCoefOffset(M, b, offset);
}

void TVN_sis8300_eicsys_iqfb_func_setFeedbackCorrLimits(void *b, unsigned int limit_i,
                                                        unsigned int limit_q)
{
    setFeedbackCorrLimits(M, b, limit_i, limit_q);
}

void TVN_sis8300_eicsys_iqfb_func_setImbalanceCorrMatrix(void *b, double a11, double a12,
                                                         double a21, double a22)
{
    setImbalanceCorrMatrix(M, b, a11, a12, a21, a22);
}

void TVN_sis8300_eicsys_iqfb_func_setDAQ(void *b, unsigned int offset, unsigned int pno)
{
    writeRegister(M, b, tvn_eicsys::kDAQOffset, offset);
    writeRegister(M, b, tvn_eicsys::kDAQPointCount, pno);
}

} // extern "C"
