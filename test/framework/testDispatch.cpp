/* The module record's operations and the dispatch through the firmware
 * access table. */
#include <climits>
#include <cstring>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Quenvar_drivers.h"
#include "Quenvar_main.h"
#include "standInDriver.h"
#include "testSupport.h"

namespace {

/* The 32-bit long of the signatures as a caller writes it: long on a target
 * where long has 32 bits (32-bit Linux), epicsInt32 where it has 64. The
 * calls below compile for both. */
#if LONG_MAX == 2147483647L
typedef long CallerLong;
#else
// The output arguments are passed by pointer, and a pointer to a 64-bit long does not convert to
// one to a 32-bit integer, so the type has to match exactly.
typedef epicsInt32 CallerLong;
#endif

/* Every dispatch function on one module record, with the status it gave. */
struct DispatchResults {
    // The members stand in the order in which dispatchAll fills them by position; moving one would
    // mix up the results.
    int init, create, del, daq, adc, iq, pha, amp, wait, latency;
};

DispatchResults dispatchAll(QNV_struc_moduleData *m)
{
    short data[1024];
    double freq, delay;
    CallerLong pno, coef, lat, pul;
    // Initialisers in braces are evaluated from left to right, unlike function arguments. The call
    // text expected in testForwarding depends on that order.
    return {QNV_func_initModule(m),
            QNV_func_createEpicsData(m),
            QNV_func_deleteEpicsData(m),
            QNV_func_getDAQData(m),
            QNV_func_getADCData(m, 0, data, &freq, &delay, &pno, &coef),
            QNV_func_getIQData(m),
            QNV_func_setPha_deg(m, 1.0),
            QNV_func_setAmp(m, 1.0),
            QNV_func_waitIntr(m),
            QNV_func_meaIntrLatency(m, &lat, &pul)};
}

void testRecordOperations()
{
    testDiag("module record: naming, binding and release");
    QNV_struc_moduleData m;
    // Zeroing gives a record with empty names, no operations and no firmware record, the state the
    // checks below start from.
    std::memset(&m, 0, sizeof m);

    testOk1(QNV_func_createModule(nullptr, "m") == -1);
    testOk1(QNV_func_createModule(&m, nullptr) == -1);
    testOk1(QNV_func_createModule(&m, "") == -1);
    // The two sides of the limit: 127 characters and the terminator fill 128 bytes, and one more
    // character is refused.
    std::string longest(127, 'a'), tooLong(128, 'b');
    testOk1(QNV_func_createModule(&m, longest.c_str()) == 0 && longest == m.moduleName);
    testOk(QNV_func_createModule(&m, tooLong.c_str()) == -1 && longest == m.moduleName,
           "a 128-character module name is refused and the stored name kept");

    /* All-null table: binding fails and keeps the name the module had. */
    testOk(QNV_func_associateBoardModule(&m, "board1") == -1 && m.boardModuleName[0] == '\0',
           "a refused binding leaves the board name empty");
    // Written directly, because no binding can succeed on a record without operations. The
    // refusals below then have a name to preserve.
    std::strcpy(m.boardModuleName, "board1");
    testOk1(QNV_func_associateBoardModule(&m, "board2") == -1 &&
            std::strcmp(m.boardModuleName, "board1") == 0);
    testOk1(QNV_func_associateBoardModule(&m, "") == -1 &&
            std::strcmp(m.boardModuleName, "board1") == 0);
    testOk1(QNV_func_associateBoardModule(&m, nullptr) == -1 &&
            std::strcmp(m.boardModuleName, "board1") == 0);
    testOk(QNV_func_associateBoardModule(&m, tooLong.c_str()) == -1 &&
               std::strcmp(m.boardModuleName, "board1") == 0,
           "a 128-character board name is refused and the stored name kept");
    testOk1(QNV_func_associateBoardModule(nullptr, "board1") == -1);

    testOk1(QNV_func_destroyModule(nullptr) == -1);
    testOk(QNV_func_destroyModule(&m) == 0, "destroy with no firmware record");
}

void testNullTable()
{
    testDiag("every dispatch answers -1 for a null module and for an all-null table");
    QNV_struc_moduleData m;
    std::memset(&m, 0, sizeof m);
    // The cast gives both list elements the same type; a bare nullptr beside &m would not let the
    // list's type be deduced.
    for (QNV_struc_moduleData *module : {static_cast<QNV_struc_moduleData *>(nullptr), &m}) {
        DispatchResults r = dispatchAll(module);
        testOk(r.init == -1 && r.create == -1 && r.del == -1 && r.daq == -1 && r.adc == -1 &&
                   r.iq == -1 && r.pha == -1 && r.amp == -1 && r.wait == -1 && r.latency == -1,
               "%s: all ten dispatch functions give -1", module ? "null table" : "null module");
    }
}

void testForwarding()
{
    testDiag("dispatch forwards to the slots and passes results through unchanged");
    standIn.reset();
    testOk1(QNV_API_createModule("fw", STAND_IN_TYPE) == 0);
    QNV_struc_moduleData *m = QNV_API_getModule("fw");
    StandInRecord &record = *static_cast<StandInRecord *>(m->fwModule);
    // Drops whatever the creation recorded, so the call text below starts with dispatchAll's first
    // call.
    standIn.reset();

    DispatchResults r = dispatchAll(m);
    testEq(r.daq, 7);
    testEq(r.iq, -3);
    testEq(r.wait, 2);
    testOk1(r.init == 0 && r.adc == 0 && r.pha == 0 && r.amp == 0 && r.latency == 0);
    testOk(standIn.calls == "init(rec) create(rec) [fw] delete(rec) daq(rec) adc(rec) iq(rec) "
                            "pha(rec) amp(rec) wait(rec) latency(rec) ",
           "slots called in order with the firmware record and the module name: %s",
           standIn.calls.c_str());

    short data[1024];
    double freq, delay;
    CallerLong pno, coef;
    testEq(QNV_func_getADCData(m, 10, data, &freq, &delay, &pno, &coef), -1);
    CallerLong lat = 0, pul = 0;
    testOk1(QNV_func_meaIntrLatency(m, &lat, &pul) == 0 && lat == 11 && pul == 22);
    testOk1(QNV_func_meaIntrLatency(m, nullptr, &pul) == -1);
    QNV_func_setPha_deg(m, 12.5);
    testOk1(record.phase == 12.5);

    testOk1(QNV_func_associateBoardModule(m, "b1") == 0);
    standIn.boardResult = -1;
    // The driver has already stored b2 in its own record when it refuses, while the module record
    // must still say b1. The two names differ on purpose here.
    testOk(QNV_func_associateBoardModule(m, "b2") == -1 && std::strcmp(m->boardModuleName, "b1") == 0 &&
               std::strcmp(record.boardName, "b2") == 0,
           "a binding the driver refuses keeps the name of the board bound before");
    standIn.boardResult = 0;
    testOk1(QNV_func_associateBoardModule(m, "b3") == 0 && std::strcmp(m->boardModuleName, "b3") == 0);
    testOk1(QNV_API_deleteModule("fw") == 0);
}

/* Holds a data-path call inside the driver until the test releases it. */
struct HeldCall {
    epicsEvent entered, release;
    QNV_struc_moduleData *module = nullptr;
    int waitResult = 0;
    static void hold(void *self)
    {
        HeldCall *h = static_cast<HeldCall *>(self);
        h->entered.trigger();
        h->release.wait();
    }
    static void callWait(void *self)
    {
        HeldCall *h = static_cast<HeldCall *>(self);
        h->waitResult = QNV_func_waitIntr(h->module);
    }
};

// Runs a deletion on a thread of its own, since the call is expected to block. The result starts
// at 1, so the final check for 0 passes only if the deletion returned success.
struct Deletion {
    const char *name = nullptr;
    volatile bool done = false;
    int result = 1;
    static void run(void *self)
    {
        Deletion *d = static_cast<Deletion *>(self);
        d->result = QNV_API_deleteModule(d->name);
        d->done = true;
    }
};

epicsThreadId startJoinable(const char *name, EPICSTHREADFUNC func, void *arg)
{
    // EPICS threads are not joinable by default, and epicsThreadMustJoin needs one that is.
    // Joining also keeps the caller's local objects alive until the threads have finished with
    // them.
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.joinable = 1;
    return epicsThreadCreateOpt(name, func, arg, &opts);
}

void testDataPathGuard()
{
    testDiag("the data path runs only on registered modules, and deletion waits for it");
    const QNV_struc_driver *driver = QNV_findDriver(STAND_IN_TYPE);
    StandInRecord record = {};
    QNV_struc_moduleData loose;
    std::memset(&loose, 0, sizeof loose);
    QNV_func_createModule(&loose, "loose");
    // Wired up by hand, so the operations are present and would work, but the module was never
    // registered. A refusal below can then come only from the missing registration.
    loose.fwFunc = driver->operations;
    loose.fwModule = &record;
    standIn.reset();
    DispatchResults r = dispatchAll(&loose);
    testOk(r.daq == -1 && r.adc == -1 && r.iq == -1 && r.pha == -1 && r.amp == -1 &&
               r.wait == -1 && r.latency == -1 && r.init == 0,
           "an unregistered record: the seven data-path functions refuse, init still forwards");
    testOk(standIn.calls == "init(rec) create(rec) [loose] delete(rec) ",
           "no data-path slot was called (%s)", standIn.calls.c_str());

    QNV_API_createModule("held", STAND_IN_TYPE);
    HeldCall held;
    held.module = QNV_API_getModule("held");
    standIn.reset();
    standIn.duringWait = HeldCall::hold;
    standIn.duringWaitArg = &held;
    epicsThreadId waiter = startJoinable("heldWait", HeldCall::callWait, &held);
    // Deletion must not start before the call is inside the driver; otherwise it could finish
    // first and there would be nothing to wait for.
    held.entered.wait();

    Deletion deletion;
    deletion.name = "held";
    epicsThreadId deleter = startJoinable("deleter", Deletion::run, &deletion);
    // Gives the deleter time to start and reach its wait. The checks that follow need it to be
    // under way: the name must already be gone while the module still exists.
    epicsThreadSleep(0.3);
    testOk(!deletion.done && standIn.calls.find("delete") == std::string::npos,
           "deletion waits while a data-path call runs (%s)", standIn.calls.c_str());
    testOk1(QNV_API_getModule("held") == nullptr);
    testOk(QNV_func_getDAQData(held.module) == -1, "a module being deleted takes no new call");

    // Lets the held call return, which in turn lets the deletion go on. Without this step both
    // joins would wait forever.
    held.release.trigger();
    epicsThreadMustJoin(waiter);
    epicsThreadMustJoin(deleter);
    testOk(held.waitResult == 2 && deletion.done && deletion.result == 0,
           "the running call returned its result, then the deletion completed");
    testOk(QNV_func_waitIntr(held.module) == -1 && QNV_func_setAmp(held.module, 1.0) == -1,
           "a pointer kept past deletion is refused without being read");
    standIn.reset();
}

} // namespace

MAIN(testDispatch)
{
    testPlan(0);
    testRecordOperations();
    testNullTable();
    testForwarding();
    testDataPathGuard();
    return testDone();
}
