/* The register layer of the eicsys IQ-feedback firmware: the shared
 * IQ-feedback register functions with the eicsys register map, the
 * control-word read-back, the operations this firmware does not serve, and
 * the DAQ set-up. The DMA readout is in Torvane_sis8300_eicsys_iqfb_dma.cpp. */
#include "Torvane_iqfb_exportedFunctions.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "Torvane_sis8300_eicsys_iqfb_buildRegisters.h"
#include "Torvane_sis8300_eicsys_iqfb_registerMap.h"

using namespace tvn_iqfb;
using namespace tvn_eicsys;

namespace tvn_eicsys {

void setDAQ(void *board, unsigned int offset, unsigned int pno)
{
    writeRegister(registerMap, board, kDAQOffset, offset);
    writeRegister(registerMap, board, kDAQPointCount, pno);
}

} // namespace tvn_eicsys

/* The exported functions: the outer surface over the register layer. */

TVN_IQFB_EXPORT_BOARD_HANDLE(TVN_sis8300_eicsys_iqfb_func_getBoardHandle)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getBoardInfo, getBoardInfo)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getAppFwInfo, getAppFwInfo)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setBits, setBits)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setIQSPTable, setIQSPTable)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setDrvRotationTable, setDrvRotationTable)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getWatchDogCnt, getWatchDogCnt)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getFwStatus, getFwStatus)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setUsageStatus, setUsageStatus)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getUsageStatus, getUsageStatus)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getRaceConditionFlags, getRaceConditionFlags)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_selectTrigMode, selectTrigMode)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayAcc, setExtTrigDelayAcc)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayStdby, setExtTrigDelayStdby)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setExtTrigDelaySpare, setExtTrigDelaySpare)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setTrigRateDiv, setTrigRateDiv)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setIntTrigPeriod, setIntTrigPeriod)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setRFPulseLength, setRFPulseLength)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getMeaTrigPeriod, getMeaTrigPeriod)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getPulseCounter, getPulseCounter)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setDAQTrigDelay, setDAQTrigDelay)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getNonIQCoefCur, getNonIQCoefCur)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_selectRefFbkChannel, selectRefFbkChannel)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setRefPhaSP, setRefPhaSP)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setFbkVectorRotation, setFbkVectorRotation)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setFeedforward_I, setFeedforward_I)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setFeedforward_Q, setFeedforward_Q)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setGain_I, setGain_I)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setGain_Q, setGain_Q)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setIntgStart, setIntgStart)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setIntgEnd, setIntgEnd)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setApplStart, setApplStart)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setApplEnd, setApplEnd)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setActVectorRotation, setActVectorRotation)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setDACOffset_I, setDACOffset_I)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setDACOffset_Q, setDACOffset_Q)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setAmpLimitHi, setAmpLimitHi)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setAmpLimitLo, setAmpLimitLo)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setNonIQCoefOffset, setNonIQCoefOffset)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setFeedbackCorrLimits, setFeedbackCorrLimits)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_setImbalanceCorrMatrix, setImbalanceCorrMatrix)
TVN_IQFB_EXPORT(TVN_sis8300_eicsys_iqfb_func_getBits, getBits)
TVN_IQFB_REQUIRE_EVERY_EXPORT()

extern "C" {

void TVN_sis8300_eicsys_iqfb_func_setSPI(void *b, unsigned int clkDiv2) { setSPI(b, clkDiv2); }
void TVN_sis8300_eicsys_iqfb_func_setADCClockSource(void *b, unsigned int src) { setADCClockSource(b, src); }
void TVN_sis8300_eicsys_iqfb_func_setDAQ(void *b, unsigned int offset, unsigned int pno) { setDAQ(b, offset, pno); }

/* The platform description is not served by this firmware: destinations
 * unchanged. */
void TVN_sis8300_eicsys_iqfb_func_getPlatformInfo(void *, unsigned int *, char *, char *,
                                                  double *, double *, double *, double *,
                                                  double *, double *, double *, double *)
{
}

} // extern "C"
