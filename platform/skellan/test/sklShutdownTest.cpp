/* Skellan under concurrent use and at IOC exit: two threads write one
 * simulated board while it runs free and a third waits for its interrupts;
 * all end within a bound, every write is in the log in each writer's order,
 * and the exit handler releases every waiter, now and later. */
#include <atomic>
#include <vector>

#include <epicsEvent.h>
#include <epicsExit.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Skellan_requiredInterface.h"
#include "sklTestUtil.h"

namespace {

/* Each writer writes at least kMinWrites times and goes on until the
 * waiter has taken kInterrupts interrupts, so writes, pulses and waits
 * overlap; kMaxWrites keeps the log from dropping entries. */
constexpr unsigned int kMinWrites = 3000, kMaxWrites = 100000;
constexpr unsigned long kInterrupts = 20;
std::atomic<unsigned long> g_taken{0};

struct Writer {
    void *board;
    unsigned int reg;
    unsigned int tag;
    epicsEvent start;
    epicsEvent done;
    int failures = 0;
    unsigned int count = 0;
};

void writeAll(void *arg)
{
    Writer &w = *static_cast<Writer *>(arg);
    w.start.wait();
    for (; w.count < kMaxWrites && (w.count < kMinWrites || g_taken.load() < kInterrupts); ++w.count) {
        if (SKL_func_writeRegister(w.board, w.reg, w.tag << 24 | w.count, 0) != 0)
            ++w.failures;
        if (w.count % 100 == 99)
            epicsThreadSleep(0.0005); /* bursts, as record processing writes */
    }
    w.done.signal();
}

struct Waiter {
    void *board;
    int dev;
    unsigned long interrupts = 0;
    int last = -99;
    epicsEvent done;
};

void waitAll(void *arg)
{
    Waiter &w = *static_cast<Waiter *>(arg);
    while ((w.last = SKL_func_pullInterrupt(w.board, w.dev)) == 0) {
        ++w.interrupts;
        ++g_taken;
    }
    w.done.signal();
}

void spawn(const char *name, EPICSTHREADFUNC f, void *arg)
{
    epicsThreadCreate(name, epicsThreadPriorityMedium, epicsThreadGetStackSize(epicsThreadStackSmall), f, arg);
}

/* Every write of writer tag, in its own order, exactly once. */
bool writesInOrder(const std::vector<SKL_struc_logEntry> &log, unsigned int reg, unsigned int tag,
                   unsigned int writes)
{
    unsigned int next = 0;
    for (const SKL_struc_logEntry &e : log)
        if (e.func == SKL_LOG_WRITE_REGISTER && e.address == reg) {
            if (e.value != (tag << 24 | next) || e.result != 0) {
                testDiag("register 0x%x: entry 0x%x result %d, expected write %u", reg, e.value, e.result, next);
                return false;
            }
            ++next;
        }
    if (next != writes)
        testDiag("register 0x%x: %u of %u writes logged", reg, next, writes);
    return next == writes;
}

double elapsedSince(const epicsTimeStamp &t0)
{
    epicsTimeStamp t1;
    epicsTimeGetCurrent(&t1);
    return epicsTimeDiffInSeconds(&t1, &t0);
}

} // namespace

MAIN(sklShutdownTest)
{
    testPlan(0);
    void *b = newBoard("cc1", STRUCK);
    SKL_sim_setInterruptTimeout(b, 60); /* a waiter the shutdown missed would hang */
    SKL_sim_presetRegister(b, 0, 0x402, 0x20);
    SKL_sim_presetRegister(b, 0, 0x428, 125000); /* 1 ms */
    SKL_sim_presetRegister(b, 0, 0x12A, 64);     /* 1024 samples per channel */
    testOk(SKL_sim_setMode(b, SKL_SIM_FREE_RUNNING) == 0, "board free-running at 1 ms");

    /* on the heap and never freed: a thread that failed to end must not be
     * left with destroyed objects */
    Writer &w1 = *new Writer{b, 0x480, 1}, &w2 = *new Writer{b, 0x481, 2};
    Waiter &intr = *new Waiter{b, 0}, &idle = *new Waiter{b, 1};
    spawn("sklW1", writeAll, &w1);
    spawn("sklW2", writeAll, &w2);
    spawn("sklIntr", waitAll, &intr);
    spawn("sklIdle", waitAll, &idle);
    w1.start.signal();
    w2.start.signal();
    const bool written = w1.done.wait(60.0) && w2.done.wait(60.0);
    testOk(written && w1.failures == 0 && w2.failures == 0, "both writers finished (%u and %u writes) without failure",
           w1.count, w2.count);
    testOk(g_taken.load() >= kInterrupts, "the waiter took %lu interrupts meanwhile", g_taken.load());

    epicsTimeStamp t0;
    epicsTimeGetCurrent(&t0);
    epicsExitCallAtExits(); /* what the IOC's exit runs */
    const bool released = intr.done.wait(10.0) && idle.done.wait(10.0);
    testOk(released && intr.last == SKL_INTR_SHUTDOWN && idle.last == SKL_INTR_SHUTDOWN,
           "the exit released both waiters with SKL_INTR_SHUTDOWN (%d, %d) in %.3f s", intr.last, idle.last,
           elapsedSince(t0));

    const SKL_struc_simCounters c = countersOf(b);
    testOk(c.interruptsDelivered == intr.interrupts, "delivered %lu, taken %lu", c.interruptsDelivered,
           intr.interrupts);
    const auto log = logOf(b);
    testOk(SKL_sim_logTotal(b) == log.size(), "nothing dropped from the log (%u entries)", unsigned(log.size()));
    testOk(writesInOrder(log, 0x480, 1, w1.count) && writesInOrder(log, 0x481, 2, w2.count),
           "every write of both threads is in the log, in each thread's order");
    testOk(c.registerWrites == w1.count + w2.count, "%lu register writes counted", c.registerWrites);

    epicsTimeGetCurrent(&t0);
    const int late = SKL_func_pullInterrupt(b, 0);
    testOk(late == SKL_INTR_SHUTDOWN && elapsedSince(t0) < 5.0, "a wait after the exit returns %d at once", late);
    SKL_enum_simMode mode = SKL_SIM_FREE_RUNNING;
    testOk(SKL_sim_getMode(b, &mode) == 0 && mode == SKL_SIM_STEPPED &&
               SKL_sim_setMode(b, SKL_SIM_FREE_RUNNING) == -1,
           "the free-running thread stopped and cannot be restarted");
    const unsigned long t = countersOf(b).triggers;
    epicsThreadSleep(0.1);
    testOk(countersOf(b).triggers == t, "no trigger after the exit");
    SKL_sim_shutdown();
    testOk(SKL_func_pullInterrupt(b, 0) == SKL_INTR_SHUTDOWN, "a second shutdown is harmless");
    return testDone();
}
