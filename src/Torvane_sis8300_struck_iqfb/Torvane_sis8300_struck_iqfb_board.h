/* Torvane SIS8300 Struck IQ-feedback firmware: the register layer. One
 * function per firmware register or register group, all on device index 0
 * of the board module: engineering units in, register words out (and
 * back). None returns a result, keeps state, takes a lock or tests its
 * arguments; read destinations receive 0 when the board-access library
 * fails the read. A caller outside the driver that runs a sequence the
 * firmware needs unbroken (a control-word write, a table load, the SPI
 * set-up) on a board a module is bound to holds that module's lock around
 * it: NDR_API_lockNodes on NDR_API_getPulse(module name). */
#ifndef TORVANE_SIS8300_STRUCK_IQFB_BOARD_H
#define TORVANE_SIS8300_STRUCK_IQFB_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

void *TVN_sis8300_struck_iqfb_func_getBoardHandle(const char *boardModuleName);
/* deviceName holds 128 characters. */
void TVN_sis8300_struck_iqfb_func_getBoardInfo(void *boardHandle, char *deviceName,
                                               int *deviceOpened);

void TVN_sis8300_struck_iqfb_func_getPlatformInfo(void *boardHandle, unsigned int *id,
                                                  unsigned int *sno);
void TVN_sis8300_struck_iqfb_func_setAMCLVDS(void *boardHandle, unsigned int data);
void TVN_sis8300_struck_iqfb_func_getAMCLVDS(void *boardHandle, unsigned int *data);
void TVN_sis8300_struck_iqfb_func_setHarlink(void *boardHandle, unsigned int data);
void TVN_sis8300_struck_iqfb_func_getHarlink(void *boardHandle, unsigned int *data);
/* src 1 to 5 select a source; any other value writes 0. */
void TVN_sis8300_struck_iqfb_func_setADCClockSource(void *boardHandle, unsigned int src);
void TVN_sis8300_struck_iqfb_func_getAppFwInfo(void *boardHandle, unsigned int *firmwareName,
                                               unsigned int *majorVer, unsigned int *minorVer,
                                               unsigned int *buildNum);
void TVN_sis8300_struck_iqfb_func_setBits(void *boardHandle, unsigned int data);
/* Table loads of pno entries (at most 65536) over the address/data pair. */
void TVN_sis8300_struck_iqfb_func_setIQSPTable(void *boardHandle, unsigned int pno,
                                               double *ISPTable, double *QSPTable);
void TVN_sis8300_struck_iqfb_func_setDrvRotationTable(void *boardHandle, unsigned int pno,
                                                      double *scaleTable,
                                                      double *rotAngleTable_deg);
void TVN_sis8300_struck_iqfb_func_getWatchDogCnt(void *boardHandle, unsigned int *cnt);
void TVN_sis8300_struck_iqfb_func_getFwStatus(void *boardHandle, unsigned int *platformStatus,
                                              unsigned int *RFCtrlStatus);
void TVN_sis8300_struck_iqfb_func_setUsageStatus(void *boardHandle, unsigned int useStatus);
void TVN_sis8300_struck_iqfb_func_getUsageStatus(void *boardHandle, unsigned int *useStatus);
void TVN_sis8300_struck_iqfb_func_getRaceConditionFlags(void *boardHandle,
                                                        unsigned int *accFlags,
                                                        unsigned int *stdbyFlags,
                                                        unsigned int *spareFlags);
void TVN_sis8300_struck_iqfb_func_selectTrigMode(void *boardHandle, unsigned int trigMode);
void TVN_sis8300_struck_iqfb_func_setExtTrigDelayAcc(void *boardHandle, double value_ns,
                                                     double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setExtTrigDelayStdby(void *boardHandle, double value_ns,
                                                       double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setExtTrigDelaySpare(void *boardHandle, double value_ns,
                                                       double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setTrigRateDiv(void *boardHandle, unsigned int trigRateDiv);
void TVN_sis8300_struck_iqfb_func_setIntTrigPeriod(void *boardHandle, double value_ms,
                                                   double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setRFPulseLength(void *boardHandle, double value_ns,
                                                   double freq_MHz);
void TVN_sis8300_struck_iqfb_func_getMeaTrigPeriod(void *boardHandle, double *value_ms,
                                                   double freq_MHz);
void TVN_sis8300_struck_iqfb_func_getPulseCounter(void *boardHandle, unsigned int *pulseCnt);
void TVN_sis8300_struck_iqfb_func_setDAQTrigDelay(void *boardHandle, double value_ns,
                                                  double freq_MHz);
void TVN_sis8300_struck_iqfb_func_getNonIQCoefCur(void *boardHandle, unsigned int *cur);
void TVN_sis8300_struck_iqfb_func_selectRefFbkChannel(void *boardHandle, unsigned int refCh,
                                                      unsigned int fbkCh);
void TVN_sis8300_struck_iqfb_func_setRefPhaSP(void *boardHandle, double phaSP_deg);
void TVN_sis8300_struck_iqfb_func_setFbkVectorRotation(void *boardHandle, double scale,
                                                       double rotAngle_deg);
void TVN_sis8300_struck_iqfb_func_setFeedforward_I(void *boardHandle, double value_MV,
                                                   double factor);
void TVN_sis8300_struck_iqfb_func_setFeedforward_Q(void *boardHandle, double value_MV,
                                                   double factor);
void TVN_sis8300_struck_iqfb_func_setGain_I(void *boardHandle, double value);
void TVN_sis8300_struck_iqfb_func_setGain_Q(void *boardHandle, double value);
void TVN_sis8300_struck_iqfb_func_setIntgStart(void *boardHandle, double value_ns,
                                               double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setIntgEnd(void *boardHandle, double value_ns,
                                             double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setApplStart(void *boardHandle, double value_ns,
                                               double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setApplEnd(void *boardHandle, double value_ns,
                                             double freq_MHz);
void TVN_sis8300_struck_iqfb_func_setActVectorRotation(void *boardHandle, double scale,
                                                       double rotAngle_deg);
void TVN_sis8300_struck_iqfb_func_setDACOffset_I(void *boardHandle, unsigned int offset);
void TVN_sis8300_struck_iqfb_func_setDACOffset_Q(void *boardHandle, unsigned int offset);
void TVN_sis8300_struck_iqfb_func_setAmpLimitHi(void *boardHandle, unsigned int limit);
void TVN_sis8300_struck_iqfb_func_setAmpLimitLo(void *boardHandle, unsigned int limit);
void TVN_sis8300_struck_iqfb_func_setNonIQCoefOffset(void *boardHandle, unsigned int offset);
void TVN_sis8300_struck_iqfb_func_setFeedbackCorrLimits(void *boardHandle, unsigned int limit_i,
                                                        unsigned int limit_q);
void TVN_sis8300_struck_iqfb_func_setImbalanceCorrMatrix(void *boardHandle, double a11,
                                                         double a12, double a21, double a22);

/* Clock distribution and ADC set-up: 68 SPI command words over registers
 * 0x48 and 0x41, 10 us apart. clkDiv2 1 makes AD9510 outputs 4 to 7 divide
 * by 2; any other value bypasses those dividers. */
void TVN_sis8300_struck_iqfb_func_setSPI(void *boardHandle, unsigned int clkDiv2);

/* Raw readout of one pulse: the 3072-word DAQ buffer, and the ten ADC
 * memories (pno rounded down to a multiple of 16, at least 16 and at most
 * 65536 samples per array, converted to signed), after which the next
 * acquisition is set up. A null handle or array reads nothing. */
void TVN_sis8300_struck_iqfb_func_getAllDAQData(void *boardHandle, unsigned int *buf);
void TVN_sis8300_struck_iqfb_func_getAllADCData(void *boardHandle, unsigned int pno,
                                                short *ADC0Data, short *ADC1Data,
                                                short *ADC2Data, short *ADC3Data,
                                                short *ADC4Data, short *ADC5Data,
                                                short *ADC6Data, short *ADC7Data,
                                                short *ADC8Data, short *ADC9Data);

#ifdef __cplusplus
}
#endif

#endif /* TORVANE_SIS8300_STRUCK_IQFB_BOARD_H */
