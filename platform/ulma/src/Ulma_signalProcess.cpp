/* Ulma: preparation of RF waveform records. */
#include "Ulma_signalProcess.h"

extern "C" int ULMA_initRFWaveform(ULMA_struc_RFWaveform *wf, epicsInt32 pointNum)
{
    if (!wf || pointNum < 0 || pointNum > ULMA_WF_MAX_POINTS)
        return -1;
    wf->pointNum = pointNum;
    return 0;
}
