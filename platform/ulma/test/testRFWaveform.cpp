/* The RF waveform record: its layout as other IOC modules see it, and the
 * point count that init records or refuses. */
#include <cstddef>
#include <memory>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Ulma_signalProcess.h"

// Checks the record's field sizes and order, then runs ULMA_initRFWaveform with accepted and
// refused point counts on one shared record, and last with a null pointer. The plan of 0 leaves
// the number of tests open, so a case can be added without updating a count.
MAIN(testRFWaveform)
{
    testPlan(0);
    testOk(sizeof(ULMA_struc_RFWaveform::chId) == 4 && sizeof(ULMA_struc_RFWaveform::pointNum) == 4,
           "channel id and point count are 32-bit");
    testOk1(offsetof(ULMA_struc_RFWaveform, chId) < offsetof(ULMA_struc_RFWaveform, valid) &&
            offsetof(ULMA_struc_RFWaveform, valid) < offsetof(ULMA_struc_RFWaveform, pointNum) &&
            offsetof(ULMA_struc_RFWaveform, sampleDelay_ns) < offsetof(ULMA_struc_RFWaveform, wfRaw) &&
            offsetof(ULMA_struc_RFWaveform, wfI) < offsetof(ULMA_struc_RFWaveform, wfQ) &&
            offsetof(ULMA_struc_RFWaveform, wfPha_deg) < offsetof(ULMA_struc_RFWaveform, ampScale) &&
            offsetof(ULMA_struc_RFWaveform, avgDataAmp) < offsetof(ULMA_struc_RFWaveform, avgDataPha_deg));

    // On the heap because the arrays alone take 65536 * (3 * 2 + 2 * 8) bytes, about 1.4 MB.
    std::unique_ptr<ULMA_struc_RFWaveform> wf(new ULMA_struc_RFWaveform());
    struct Case {
        epicsInt32 points;
        int result;
        epicsInt32 recorded;
    } cases[] = {
        {512, 0, 512}, {65536, 0, 65536}, {0, 0, 0}, {65537, -1, 0}, {-1, -1, 0},
    };
    // Order matters: a refused count leaves the record unchanged, so 65537 and -1 expect the 0
    // recorded by the case before them.
    for (const Case &c : cases) {
        int status = ULMA_initRFWaveform(wf.get(), c.points);
        testOk(status == c.result && wf->pointNum == c.recorded,
               "init with %d points gives %d and records %d (got %d, %d)", c.points, c.result,
               c.recorded, status, wf->pointNum);
    }
    testOk1(ULMA_initRFWaveform(nullptr, 512) == -1);
    return testDone();
}
