/* Ulma: the RF waveform record shared by the RF signal processing of an IOC. */
#ifndef ULMA_SIGNAL_PROCESS_H
#define ULMA_SIGNAL_PROCESS_H

#include <epicsTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULMA_WF_MAX_POINTS 65536

/* Doubles at their natural 8-byte alignment on every target (the 32-bit x86
 * ABI aligns them to 4 bytes only, where a shared one can be read torn). */
#if defined(__GNUC__)
#define ULMA_NATURAL_ALIGN __attribute__((aligned(8)))
#else
#define ULMA_NATURAL_ALIGN
#endif

typedef struct {
    volatile epicsUInt32 chId;
    volatile unsigned short valid;
    epicsInt32 pointNum;
    epicsInt32 demodCoefIdCur;
    double sampleFreq_MHz ULMA_NATURAL_ALIGN;
    double sampleDelay_ns ULMA_NATURAL_ALIGN;
    volatile double avgStartTime_ns ULMA_NATURAL_ALIGN;
    volatile double avgTime_ns ULMA_NATURAL_ALIGN;
    short wfRaw[ULMA_WF_MAX_POINTS];
    short wfI[ULMA_WF_MAX_POINTS];
    short wfQ[ULMA_WF_MAX_POINTS];
    double wfAmp[ULMA_WF_MAX_POINTS] ULMA_NATURAL_ALIGN;
    double wfPha_deg[ULMA_WF_MAX_POINTS] ULMA_NATURAL_ALIGN;
    volatile double ampScale ULMA_NATURAL_ALIGN;
    volatile double phaOffset_deg ULMA_NATURAL_ALIGN;
    volatile double avgDataI ULMA_NATURAL_ALIGN;
    volatile double avgDataQ ULMA_NATURAL_ALIGN;
    volatile double avgDataAmp ULMA_NATURAL_ALIGN;
    volatile double avgDataPha_deg ULMA_NATURAL_ALIGN;
} ULMA_struc_RFWaveform;

/* Prepares wf for pointNum points (0 to ULMA_WF_MAX_POINTS). 0, or -1 for a
 * null record or a point count out of range (the record is then unchanged). */
int ULMA_initRFWaveform(ULMA_struc_RFWaveform *wf, epicsInt32 pointNum);

#ifdef __cplusplus
}
#endif

#endif /* ULMA_SIGNAL_PROCESS_H */
