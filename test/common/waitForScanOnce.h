/* Waits until the scan-once queue of a test IOC has processed the requests
 * it holds now (one thread serves it in order): for tests of records that a
 * library processes through scanOnce. Any record of the IOC serves as the
 * marker; it is processed once more. */
#ifndef WAIT_FOR_SCAN_ONCE_H
#define WAIT_FOR_SCAN_ONCE_H

#include <dbScan.h>
#include <dbUnitTest.h>
#include <epicsEvent.h>
#include <epicsUnitTest.h>

inline void waitForScanOnce(const char *markerRecord)
{
    epicsEvent done;
    scanOnceCallback(testdbRecordPtr(markerRecord),
                     [](void *event, dbCommon *) { static_cast<epicsEvent *>(event)->trigger(); }, &done);
    if (!done.wait(10.0))
        testAbort("the scan-once queue does not move");
}

#endif /* WAIT_FOR_SCAN_ONCE_H */
