/* Nodara: the pulse of a module. Its I/O Intr records process once per
 * published pulse and no other module's; records with TSE -2 take the
 * pulse's time; the count set for a pulse limits NORD; while the pulse is
 * locked no record reads the module's nodes; a node's callback runs under
 * the module's node lock; a node is read as a double. */
#include <atomic>
#include <cstring>

#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"

// Locks, fills and publishes the pulse of module pm and watches what its records show, with a
// second module to prove that nothing spills over. Worker threads put to records while the main
// thread holds the pulse or the node lock, and atomic flags tell it how far they have come. The
// nodes are created before the records are loaded and the IOC starts. testPublish relies on
// running first, since it expects li_passive still to be 0.
extern "C" int ndrTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

struct Memory {
    epicsInt16 wf[8];
    epicsInt32 li;
    epicsInt32 otherLi;
    double d;
    double cb;
};
Memory mem;

int create(const char *module, const char *node, void *p, unsigned n, NDR_enum_dataType t,
           NDR_enum_recordType k)
{
    return NDR_API_createDataNode(module, node, p, nullptr, n, nullptr, t, nullptr, nullptr,
                                  nullptr, nullptr, k, NDR_IOINT);
}

// Reads the time under the record's lock, because seconds and nanoseconds are two fields that
// processing could change between the reads.
epicsTimeStamp timeOf(const char *pv)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr) != 0)
        testAbort("no record %s", pv);
    dbScanLock(addr.precord);
    const epicsTimeStamp t = addr.precord->time;
    dbScanUnlock(addr.precord);
    return t;
}

void testPublish(NDR_struc_pulse *pulse)
{
    testDiag("a published pulse processes the module's I/O Intr records with its time");
    epicsTimeStamp taken;
    taken.secPastEpoch = 123456;
    taken.nsec = 789;
    testOk1(NDR_API_lockPulse(pulse, &taken) == 0);
    // The pulse lock reports a second attempt by its holder instead of blocking; the node lock
    // used further down may be nested.
    testOk(NDR_API_lockPulse(pulse, &taken) == -1, "a second lock of the holder is refused");
    for (int i = 0; i < 8; i++)
        mem.wf[i] = epicsInt16(10 + i);
    mem.li = 42;
    mem.otherLi = 7;
    // A later count replaces this 5: the 6 set under the node lock is what NORD shows after
    // publishing.
    testOk(NDR_API_setPulseCount(pulse, "WF", 5) == 0, "the pulse delivered 5 points");
    testOk(NDR_API_setPulseCount(pulse, "NONE", 5) == -1, "no count for an unknown node");
    NDR_API_unlockPulse(pulse);
    testOk(NDR_API_setPulseCount(nullptr, "WF", 5) == -1, "no count without a pulse");
    /* A readout run outside a pulse loop holds only the nodes' lock. */
    NDR_API_lockNodes(pulse);
    testOk(NDR_API_setPulseCount(pulse, "WF", 6) == 0, "a count set under the nodes' lock alone");
    NDR_API_unlockNodes(pulse);
    testOk(NDR_API_publishPulse(pulse) >= 1, "the pulse queued its records");
    // Publishing only queues the records, so the fields may be compared only after this wait.
    testOk(NDR_API_waitPulseDone(pulse, 10.0) == 0, "and they finished");
    testdbGetFieldEqual("li_io", DBR_LONG, 42);
    testdbGetFieldEqual("wf_io.NORD", DBR_LONG, 6);
    testdbGetFieldEqual("other_io", DBR_LONG, 0);   /* another module's pulse */
    // li_passive stays 0 although mem.li is 42, as a pulse processes only records scanned by I/O
    // Intr.
    testdbGetFieldEqual("li_passive", DBR_LONG, 0);
    const epicsTimeStamp a = timeOf("wf_io"), b = timeOf("li_io");
    testOk(epicsTimeEqual(&a, &taken) && epicsTimeEqual(&b, &taken),
           "TSE -2 records show the pulse's time (%u.%09u, %u.%09u)", a.secPastEpoch, a.nsec,
           b.secPastEpoch, b.nsec);

    testOk1(NDR_API_lockPulse(pulse, nullptr) == 0);
    // Lifts the limit again: NORD goes from 6 back to the node's 8 elements.
    testOk1(NDR_API_setPulseCount(pulse, "WF", NDR_ALL_POINTS) == 0);
    NDR_API_unlockPulse(pulse);
    NDR_API_publishPulse(pulse);
    NDR_API_waitPulseDone(pulse, 10.0);
    const epicsTimeStamp c = timeOf("wf_io");
    testdbGetFieldEqual("wf_io.NORD", DBR_LONG, 8);
    testOk(epicsTimeEqual(&c, &taken), "a lock without a time keeps the pulse's time");
}

std::atomic<bool> readerDone{false};

// The put to PROC processes the record in this thread, so it returns only when the record has read
// its node. A failed lookup also sets the flag, and the value check then finds 0 instead of 2.
void readLi(void *)
{
    DBADDR addr;
    if (dbNameToAddr("li_passive.PROC", &addr) == 0) {
        epicsInt32 one = 1;
        dbPutField(&addr, DBR_LONG, &one, 1);
    }
    readerDone = true;
}

void testExclusion(NDR_struc_pulse *pulse)
{
    testDiag("while the pulse is locked, a record of the module waits for its data");
    testOk1(NDR_API_lockPulse(pulse, nullptr) == 0);
    // A half-finished pulse: a record that ignored the lock would show this 1 rather than the
    // final 2.
    mem.li = 1;
    epicsThreadMustCreate("reader", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackSmall), readLi, nullptr);
    epicsThreadSleep(0.2);
    testOk(!readerDone, "the record has not read the half-written pulse");
    mem.li = 2;
    NDR_API_unlockPulse(pulse);
    // At most 1000 steps of 0.01 s, about 10 seconds, so a stuck reader fails the check instead of
    // hanging the program.
    for (int i = 0; i < 1000 && !readerDone; i++)
        epicsThreadSleep(0.01);
    testOk(readerDone, "it reads once the pulse is unlocked");
    testdbGetFieldEqual("li_passive", DBR_LONG, 2);
}

std::atomic<bool> inCallback{false}, putDone{false};

/* A write callback that takes its time, as a table load does. */
void slowCallback(void *)
{
    // Set only for the 0.3 s of the callback, so a lock gained during it would find the flag still
    // true.
    inCallback = true;
    epicsThreadSleep(0.3);
    inCallback = false;
}

void putCb(void *)
{
    DBADDR addr;
    double v = 1.5;
    if (dbNameToAddr("cb_out", &addr) == 0)
        dbPutField(&addr, DBR_DOUBLE, &v, 1);
    putDone = true;
}

/* Callbacks read and write other nodes of their module: a data path that
 * holds the nodes must not run beside one. */
void testCallbackUnderLock(NDR_struc_pulse *pulse)
{
    testDiag("a node's callback runs while its record holds the module's node lock");
    epicsThreadMustCreate("writer", epicsThreadPriorityMedium,
                          epicsThreadGetStackSize(epicsThreadStackSmall), putCb, nullptr);
    for (int i = 0; i < 1000 && !inCallback; i++)
        epicsThreadSleep(0.001);
    testOk(inCallback, "the write callback runs");
    // Blocks until the record has left the callback and released the node lock, so the flag must
    // be false once it returns.
    NDR_API_lockNodes(pulse);
    testOk(!inCallback, "the nodes were locked only after the callback had ended");
    NDR_API_lockNodes(pulse);   /* recursive: the holder may lock again */
    NDR_API_unlockNodes(pulse);
    // Nested locks count, so the second unlock is what frees the nodes.
    NDR_API_unlockNodes(pulse);
    for (int i = 0; i < 1000 && !putDone; i++)
        epicsThreadSleep(0.01);
    testOk(putDone && mem.cb == 1.5, "the put completed (%g)", mem.cb);
}

void testReadNode()
{
    testDiag("a node read as a double");
    mem.d = 2.5;
    double v = 0;
    testOk(NDR_API_readNodeDouble("pm", "D", &v) == 0 && v == 2.5, "pm D reads %g", v);
    testOk(NDR_API_readNodeDouble("pm", "NONE", &v) == -1, "no such node: -1");
    testOk(NDR_API_getPulse("") == nullptr && NDR_API_getPulse(nullptr) == nullptr,
           "no pulse for an empty or missing name");
}

} // namespace

MAIN(ndrPulseTest)
{
    testPlan(0);
    testdbPrepare();
    testdbReadDatabase("ndrTest.dbd", nullptr, nullptr);
    ndrTest_registerRecordDeviceDriver(pdbbase);
    // Any refusal makes the sum non-zero. CB is created directly because it needs a write callback
    // and passive scanning, which create does not offer.
    int status = create("pm", "WF", mem.wf, 8, NDR_SHORT, NDR_WFI) +
                 create("pm", "LI", &mem.li, 1, NDR_LONG, NDR_LI) +
                 create("other", "LI", &mem.otherLi, 1, NDR_LONG, NDR_LI) +
                 create("pm", "D", &mem.d, 1, NDR_DOUBLE, NDR_AO) +
                 NDR_API_createDataNode("pm", "CB", &mem.cb, nullptr, 1, nullptr, NDR_DOUBLE,
                                        nullptr, slowCallback, nullptr, nullptr, NDR_AO,
                                        NDR_PASSIVE);
    if (status)
        testAbort("nodes refused");
    testdbReadDatabase("ndrPulseTest.db", nullptr, nullptr);
    testIocInitOk();
    NDR_struc_pulse *pulse = NDR_API_getPulse("pm");
    testOk(pulse && pulse == NDR_API_getPulse("pm"), "one lasting pulse per module name");
    testPublish(pulse);
    testExclusion(pulse);
    testCallbackUnderLock(pulse);
    testReadNode();
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
