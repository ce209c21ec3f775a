/* Ulma: the RF waveform record shared by the RF signal processing of an IOC. */
#ifndef ULMA_SIGNAL_PROCESS_H
#define ULMA_SIGNAL_PROCESS_H

#include <epicsTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULMA_WF_MAX_POINTS 65536

typedef struct {
    volatile epicsUInt32 chId;
    volatile unsigned short valid;
    epicsInt32 pointNum;
    epicsInt32 demodCoefIdCur;
    double sampleFreq_MHz;
    double sampleDelay_ns;
    volatile double avgStartTime_ns;
    volatile double avgTime_ns;
    short wfRaw[ULMA_WF_MAX_POINTS];
    short wfI[ULMA_WF_MAX_POINTS];
    short wfQ[ULMA_WF_MAX_POINTS];
    double wfAmp[ULMA_WF_MAX_POINTS];
    double wfPha_deg[ULMA_WF_MAX_POINTS];
    volatile double ampScale;
    volatile double phaOffset_deg;
    volatile double avgDataI;
    volatile double avgDataQ;
    volatile double avgDataAmp;
    volatile double avgDataPha_deg;
} ULMA_struc_RFWaveform;

/* Prepares wf for pointNum points (0 to ULMA_WF_MAX_POINTS). 0, or -1 for a
 * null record or a point count out of range (the record is then unchanged). */
int ULMA_initRFWaveform(ULMA_struc_RFWaveform *wf, epicsInt32 pointNum);

#ifdef __cplusplus
}
#endif

#endif /* ULMA_SIGNAL_PROCESS_H */
