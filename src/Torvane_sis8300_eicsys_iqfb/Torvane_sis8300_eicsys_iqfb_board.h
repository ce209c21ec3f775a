/* Torvane SIS8300 eicsys IQ-feedback firmware: the register layer. The same
 * operations and register words as the Struck build, at byte addresses on
 * device index 1 of the board module; the control word can be read back;
 * the acquisition arrives by DMA. None returns a result, keeps state, takes
 * a lock or tests its arguments (except the DMA readout, which refuses a
 * missing handle or array); read destinations receive 0 when the
 * board-access library fails the read. A caller outside the driver that
 * runs a sequence the firmware needs unbroken (a control-word
 * read-modify-write, a table load) on a board a module is bound to holds
 * that module's lock around it: NDR_API_lockNodes on
 * NDR_API_getPulse(module name). */
#ifndef TORVANE_SIS8300_EICSYS_IQFB_BOARD_H
#define TORVANE_SIS8300_EICSYS_IQFB_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Points of one DMA frame and the largest transfer. */
#define TVN_SIS8300_EICSYS_IQFB_FRAME_BYTES 32
#define TVN_SIS8300_EICSYS_IQFB_DMA_MAX_POINTS 131072

void *TVN_sis8300_eicsys_iqfb_func_getBoardHandle(const char *boardModuleName);
/* deviceName holds 128 characters; asks about device 1. */
void TVN_sis8300_eicsys_iqfb_func_getBoardInfo(void *boardHandle, char *deviceName,
                                               int *deviceOpened);

/* Not served by this firmware: no register access, destinations unchanged. */
void TVN_sis8300_eicsys_iqfb_func_setSPI(void *boardHandle, unsigned int clkDiv2);
void TVN_sis8300_eicsys_iqfb_func_setADCClockSource(void *boardHandle, unsigned int src);
void TVN_sis8300_eicsys_iqfb_func_getPlatformInfo(
    void *boardHandle, unsigned int *id, char *FPGAType, char *compileTime,
    double *clkMainFreq_MHz, double *clkExt0Freq_MHz, double *clkExt1Freq_MHz,
    double *clkDDR00Freq_MHz, double *clkDDR90Freq_MHz, double *clkDDRDvFreq_MHz,
    double *clkIDelayFreq_MHz, double *clkSPIFreq_MHz);

void TVN_sis8300_eicsys_iqfb_func_getAppFwInfo(void *boardHandle, unsigned int *firmwareName,
                                               unsigned int *majorVer, unsigned int *minorVer,
                                               unsigned int *buildNum);
void TVN_sis8300_eicsys_iqfb_func_setBits(void *boardHandle, unsigned int data);
void TVN_sis8300_eicsys_iqfb_func_getBits(void *boardHandle, unsigned int *data);
/* Table loads of pno entries (at most 65536) over the address/data pair. */
void TVN_sis8300_eicsys_iqfb_func_setIQSPTable(void *boardHandle, unsigned int pno,
                                               double *ISPTable, double *QSPTable);
void TVN_sis8300_eicsys_iqfb_func_setDrvRotationTable(void *boardHandle, unsigned int pno,
                                                      double *scaleTable,
                                                      double *rotAngleTable_deg);
void TVN_sis8300_eicsys_iqfb_func_getWatchDogCnt(void *boardHandle, unsigned int *cnt);
void TVN_sis8300_eicsys_iqfb_func_getFwStatus(void *boardHandle, unsigned int *platformStatus,
                                              unsigned int *RFCtrlStatus);
void TVN_sis8300_eicsys_iqfb_func_setUsageStatus(void *boardHandle, unsigned int useStatus);
void TVN_sis8300_eicsys_iqfb_func_getUsageStatus(void *boardHandle, unsigned int *useStatus);
void TVN_sis8300_eicsys_iqfb_func_getRaceConditionFlags(void *boardHandle,
                                                        unsigned int *accFlags,
                                                        unsigned int *stdbyFlags,
                                                        unsigned int *spareFlags);
void TVN_sis8300_eicsys_iqfb_func_selectTrigMode(void *boardHandle, unsigned int trigMode);
void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayAcc(void *boardHandle, double value_ns,
                                                     double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayStdby(void *boardHandle, double value_ns,
                                                       double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setExtTrigDelaySpare(void *boardHandle, double value_ns,
                                                       double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setTrigRateDiv(void *boardHandle, unsigned int trigRateDiv);
void TVN_sis8300_eicsys_iqfb_func_setIntTrigPeriod(void *boardHandle, double value_ms,
                                                   double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setRFPulseLength(void *boardHandle, double value_ns,
                                                   double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_getMeaTrigPeriod(void *boardHandle, double *value_ms,
                                                   double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_getPulseCounter(void *boardHandle, unsigned int *pulseCnt);
void TVN_sis8300_eicsys_iqfb_func_setDAQTrigDelay(void *boardHandle, double value_ns,
                                                  double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_getNonIQCoefCur(void *boardHandle, unsigned int *cur);
void TVN_sis8300_eicsys_iqfb_func_selectRefFbkChannel(void *boardHandle, unsigned int refCh,
                                                      unsigned int fbkCh);
void TVN_sis8300_eicsys_iqfb_func_setRefPhaSP(void *boardHandle, double phaSP_deg);
void TVN_sis8300_eicsys_iqfb_func_setFbkVectorRotation(void *boardHandle, double scale,
                                                       double rotAngle_deg);
void TVN_sis8300_eicsys_iqfb_func_setFeedforward_I(void *boardHandle, double value_MV,
                                                   double factor);
void TVN_sis8300_eicsys_iqfb_func_setFeedforward_Q(void *boardHandle, double value_MV,
                                                   double factor);
void TVN_sis8300_eicsys_iqfb_func_setGain_I(void *boardHandle, double value);
void TVN_sis8300_eicsys_iqfb_func_setGain_Q(void *boardHandle, double value);
void TVN_sis8300_eicsys_iqfb_func_setIntgStart(void *boardHandle, double value_ns,
                                               double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setIntgEnd(void *boardHandle, double value_ns,
                                             double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setApplStart(void *boardHandle, double value_ns,
                                               double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setApplEnd(void *boardHandle, double value_ns,
                                             double freq_MHz);
void TVN_sis8300_eicsys_iqfb_func_setActVectorRotation(void *boardHandle, double scale,
                                                       double rotAngle_deg);
void TVN_sis8300_eicsys_iqfb_func_setDACOffset_I(void *boardHandle, unsigned int offset);
void TVN_sis8300_eicsys_iqfb_func_setDACOffset_Q(void *boardHandle, unsigned int offset);
void TVN_sis8300_eicsys_iqfb_func_setAmpLimitHi(void *boardHandle, unsigned int limit);
void TVN_sis8300_eicsys_iqfb_func_setAmpLimitLo(void *boardHandle, unsigned int limit);
void TVN_sis8300_eicsys_iqfb_func_setNonIQCoefOffset(void *boardHandle, unsigned int offset);
void TVN_sis8300_eicsys_iqfb_func_setFeedbackCorrLimits(void *boardHandle, unsigned int limit_i,
                                                        unsigned int limit_q);
void TVN_sis8300_eicsys_iqfb_func_setImbalanceCorrMatrix(void *boardHandle, double a11,
                                                         double a12, double a21, double a22);

/* DAQ set-up: offset to 0x90, then the point count to 0x8C. */
void TVN_sis8300_eicsys_iqfb_func_setDAQ(void *boardHandle, unsigned int offset,
                                         unsigned int pno);

/* The DMA readout of one pulse: the frames of the transfer armed with
 * pno_old points (at most what the pool holds and at most 65536, the
 * arrays' length) go to the sixteen channel arrays; when pno differs from
 * pno_old the transfer is armed again for pno points (at most 131072). A
 * null handle or array reads and arms nothing. */
void TVN_sis8300_eicsys_iqfb_func_getAllDAQData(
    void *boardHandle, unsigned int pno, unsigned int pno_old, short *ADC0Data, short *ADC1Data,
    short *ADC2Data, short *ADC3Data, short *ADC4Data, short *ADC5Data, short *ADC6Data,
    short *ADC7Data, short *ADC8Data, short *ADC9Data, short *dataCh10, short *dataCh11,
    short *dataCh12, short *dataCh13, short *dataCh14, short *dataCh15);

#ifdef __cplusplus
}
#endif

#endif /* TORVANE_SIS8300_EICSYS_IQFB_BOARD_H */
