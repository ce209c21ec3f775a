/* Nodara: withdrawal against records in flight, withdrawal from a node's own
 * callback, and atomic array transfers between threads. */
#include <atomic>
#include <thread>
#include <vector>

#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsTypes.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"
#include "ndrTestSupport.h"

// Runs an IOC inside the test process and puts values into its records while their nodes are
// withdrawn or their memory is rewritten from another thread. Puts reach the nodes through the
// database, and the callbacks report back through the globals below, with two events stepping the
// slow callback and the main thread past each other. Definitions, registration, records and nodes
// have to be in place before iocInit, and the scenarios follow it. Threads started by a scenario
// are joined before it returns.
extern "C" int ndrTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr unsigned tableSize = 65536;
constexpr double bound = 10.0;   /* seconds: only so that a fault fails instead of hanging */

double slowValue, selfW, extra;
epicsInt32 selfR;
std::vector<double> table(tableSize);

// slowWrite signals entered and then blocks on release. A signal given before the other side waits
// is kept, so neither thread can miss its turn.
epicsEvent entered, release;
double seenInCallback;
bool releasedInTime;
// Starts at a value that is neither a node count nor the -1 of a refusal, so a callback that did
// not run cannot pass for one that withdrew its node.
int selfResult = -2;

// Reads the node's memory only after release, so the 1.5 it notes shows both that the store came
// before the callback and that the memory was still in use while the withdrawal waited.
void slowWrite(void *p)
{
    NDR_struc_node *n = static_cast<NDR_struc_node *>(p);
    entered.signal();
    releasedInTime = release.wait(bound);
    seenInCallback = *static_cast<double *>(n->dataPtr);
}

// Serves SELF_W as write callback and SELF_R as read callback. The byte count follows the node's
// type, 4 for NDR_LONG and 8 otherwise, so the range covers just the one field and the result
// should be 1.
void withdrawSelf(void *p)
{
    NDR_struc_node *n = static_cast<NDR_struc_node *>(p);
    if (n->dataType == NDR_LONG)
        *static_cast<epicsInt32 *>(n->dataPtr) = 77;
    selfResult = NDR_API_withdrawDataNodes(
        n->dataPtr, n->dataType == NDR_LONG ? sizeof(epicsInt32) : sizeof(double));
}

long putDouble(const char *pv, double v)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr))
        testAbort("no PV %s", pv);
    return dbPutField(&addr, DBR_DOUBLE, &v, 1);
}

int node(const char *name, void *data, unsigned count, NDR_enum_dataType type,
         NDR_CALLBACK read, NDR_CALLBACK write, NDR_enum_recordType kind)
{
    return NDR_API_createDataNode("cc", name, data, nullptr, count, nullptr, type, read, write,
                                  nullptr, nullptr, kind, NDR_PASSIVE);
}

void testWithdrawWaits()
{
    testDiag("withdrawal waits for a write callback in flight, which holds no library lock");
    long putStatus = -1;
    std::thread writer([&] { putStatus = putDouble("slow", 1.5); });
    testOk(entered.wait(bound), "the write callback is running");

    testOk(node("EXTRA", &extra, 1, NDR_DOUBLE, nullptr, nullptr, NDR_AO) == 0,
           "nodes can be created meanwhile");
    testOk(NDR_API_listNodes("cc") > 0, "and listed");

    // Atomic because it is polled while the withdrawer still runs; the plain variables written by
    // the threads are read only after the joins.
    std::atomic<bool> done{false};
    int withdrawn = -1;
    epicsEvent finished;
    std::thread withdrawer([&] {
        withdrawn = NDR_API_withdrawDataNodes(&slowValue, sizeof slowValue);
        done = true;
        finished.signal();
    });
    epicsThreadSleep(0.2);
    testOk(!done, "withdrawal has not returned while the callback runs");
    release.signal();
    testOk(finished.wait(bound), "withdrawal returns once the callback ended");
    withdrawer.join();
    writer.join();
    testOk(withdrawn == 1 && putStatus == 0 && releasedInTime && seenInCallback == 1.5,
           "one node withdrawn (%d); the write completed (%ld) with the stored value (%g)",
           withdrawn, putStatus, seenInCallback);

    slowValue = -1;
    testOk1(putDouble("slow", 2.5) != 0);
    testdbGetFieldEqual("slow.STAT", DBR_USHORT, COMM_ALARM);
    testOk(slowValue == -1, "the withdrawn memory is left alone");
}

void testWithdrawFromOwnCallback()
{
    testDiag("a callback may withdraw its own node without waiting for itself");
    testOk1(putDouble("selfw", 4.0) == 0);
    testOk(selfResult == 1 && selfW == 4.0, "the write callback withdrew its node (%d)", selfResult);
    testOk1(putDouble("selfw", 5.0) != 0);
    testdbGetFieldEqual("selfw.STAT", DBR_USHORT, COMM_ALARM);
    testOk(selfW == 4.0, "nothing stored after the withdrawal");

    selfResult = -2;
    testdbPutFieldFail(-1, "selfr.PROC", DBR_LONG, 1);
    testOk(selfResult == 1, "the read callback withdrew its node (%d)", selfResult);
    // The callback put 77 into selfR before withdrawing, yet the record keeps 0: a value whose
    // node went away during the read is not taken.
    testdbGetFieldEqual("selfr", DBR_LONG, 0);
    testdbGetFieldEqual("selfr.STAT", DBR_USHORT, COMM_ALARM);
    testdbGetFieldEqual("selfr.AMSG", DBR_STRING, "node SELF_R withdrawn");
    testOk(node("SELF_R", &selfR, 1, NDR_LONG, nullptr, nullptr, NDR_LI) == 0,
           "the name is free again");
    // The new node has no callback, so the 77 comes from the first callback's store, still in
    // selfR.
    testdbPutFieldOk("selfr.PROC", DBR_LONG, 1);
    testdbGetFieldEqual("selfr", DBR_LONG, 77);
}

void testAtomicTransfer()
{
    testDiag("an array read never sees half of a concurrent write of the same field");
    constexpr int rounds = 200;
    std::atomic<int> writeFailures{0};
    std::thread writer([&] {
        std::vector<double> buf(tableSize);
        DBADDR addr;
        if (dbNameToAddr("tab_w", &addr)) {
            writeFailures = rounds;
            return;
        }
        for (int k = 0; k < rounds; ++k) {
            // One value fills the whole buffer per round, so two different elements in a read can
            // only mean a mixture of two table states.
            for (double &d : buf)
                d = k;
            if (dbPutField(&addr, DBR_DOUBLE, buf.data(), tableSize))
                ++writeFailures;
        }
    });
    int torn = 0, readFailures = 0;
    std::vector<double> got(tableSize);
    DBADDR proc, val;
    if (dbNameToAddr("tab_r.PROC", &proc) || dbNameToAddr("tab_r", &val))
        testAbort("no tab_r");
    for (int k = 0; k < rounds; ++k) {
        epicsInt32 one = 1;
        long n = tableSize;
        if (dbPutField(&proc, DBR_LONG, &one, 1) ||
            dbGetField(&val, DBR_DOUBLE, got.data(), nullptr, &n, nullptr) || n != tableSize) {
            ++readFailures;
            continue;
        }
        for (double d : got)
            if (d != got[0]) {
                ++torn;
                break;
            }
    }
    writer.join();
    testOk(torn == 0 && readFailures == 0 && writeFailures == 0,
           "%d reads: %d torn, %d failed; %d writes failed", rounds, torn, readFailures,
           static_cast<int>(writeFailures));
}

} // namespace

MAIN(ndrConcurrencyTest)
{
    testPlan(0);
    testdbPrepare();
    testdbReadDatabase("ndrTest.dbd", nullptr, nullptr);
    ndrTest_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("ndrConcurrencyTest.db", nullptr, nullptr);
    // Success is 0 and a refusal -1, so the sum is 0 only if no node was refused. TAB_W and TAB_R
    // share one table, which is what lets the last scenario collide.
    int failed = node("SLOW", &slowValue, 1, NDR_DOUBLE, nullptr, slowWrite, NDR_AO) +
                 node("SELF_W", &selfW, 1, NDR_DOUBLE, nullptr, withdrawSelf, NDR_AO) +
                 node("SELF_R", &selfR, 1, NDR_LONG, withdrawSelf, nullptr, NDR_LI) +
                 node("TAB_W", table.data(), tableSize, NDR_DOUBLE, nullptr, nullptr, NDR_WFO) +
                 node("TAB_R", table.data(), tableSize, NDR_DOUBLE, nullptr, nullptr, NDR_WFI);
    testOk(failed == 0, "nodes created");
    testIocInitOk();

    testWithdrawWaits();
    testWithdrawFromOwnCallback();
    testAtomicTransfer();

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
