/* Skellan: pulses of a simulated board, triggered by tests (stepped mode)
 * or by one thread per board (free-running mode). */
#include <epicsGuard.h>
#include <epicsTime.h>
#include <errlog.h>

#include "Skellan_board.h"

namespace {

using skellan::Board;
using Guard = epicsGuard<epicsMutex>;

constexpr double kMinPeriod_s = 0.001; /* keeps a tiny period from spinning */
/* A free-running board's thread makes the pulses (the station's rebuild
 * included): 16 KiB of stack at most in the benchmarks and tests. Where
 * the IOC locks its memory a stack is resident whole, so it is sized to
 * that with a wide margin rather than the megabyte of a medium EPICS stack. */
constexpr unsigned int kStackBytes = 128 * 1024;

double now_s()
{
    return epicsMonotonicGet() * 1e-9;
}

/* Triggers whenever the current period has passed since the last pulse.
 * Waits in short slices and re-reads the period, so a new period takes
 * effect at once rather than after the old one ran out. */
void runFree(void *arg)
{
    constexpr double kSlice_s = 0.05;
    Board &b = *static_cast<Board *>(arg);
    double last = now_s();
    while (!b.stopping.load()) {
        double period;
        {
            Guard g(b.lock);
            period = b.model->period(b.regs, b.timing);
        }
        if (!(period >= kMinPeriod_s))
            period = kMinPeriod_s;
        const double now = now_s(), due = last + period;
        if (now < due) {
            b.wake.wait(due - now < kSlice_s ? due - now : kSlice_s);
            continue;
        }
        /* keep the pace, but do not rush to catch up after a stall */
        last = now - due < period ? due : now;
        skellan::noThrow(0, [&] {
            skellan::triggerPulse(b);
            return 0;
        });
    }
}

} // namespace

namespace skellan {

void raiseInterrupt(Board &b, int devIndex)
{
    bool dropped;
    {
        Guard g(b.lock);
        dropped = takeFault(b, SKL_FAULT_DROP_INTERRUPT);
    }
    if (dropped)
        b.interrupts[devIndex].countLost();
    else
        b.interrupts[devIndex].raise();
}

void triggerPulse(Board &b)
{
    Guard t(b.triggerLock);
    PulseJob job;
    {
        Guard g(b.lock);
        b.model->beginPulse(b.regs, b.timing, b.dma, job);
        ++b.triggers;
    }
    b.model->acquire(job);
    {
        Guard g(b.lock);
        b.model->commit(job, b.memory, b.dma);
    }
    /* Data first, then the interrupt, as the firmware does. */
    if (job.interrupt)
        raiseInterrupt(b, b.model->interruptDevice());
}

int setAcquisitionSource(void *board, std::unique_ptr<AcquisitionSource> source)
{
    Board *b = findBoard(board);
    if (!b || !source)
        return -1;
    Guard t(b->triggerLock);
    b->model->setSource(std::move(source));
    return 0;
}

int setMode(Board &b, SKL_enum_simMode mode)
{
    Guard m(b.modeLock);
    if (mode == SKL_SIM_STEPPED) {
        if (b.thread) {
            b.stopping.store(true);
            b.wake.signal();
            epicsThreadMustJoin(b.thread);
            b.thread = nullptr;
        }
        b.mode.store(SKL_SIM_STEPPED);
        return 0;
    }
    if (mode != SKL_SIM_FREE_RUNNING || shutDown())
        return -1;
    if (!b.thread) {
        b.stopping.store(false);
        b.wake.tryWait(); /* a stop signal left from an earlier run */
        epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
        opts.joinable = 1;
        opts.stackSize = kStackBytes;
        const std::string name = "skl-" + b.name.substr(0, 12);
        b.thread = epicsThreadCreateOpt(name.c_str(), runFree, &b, &opts);
        if (!b.thread)
            return -1;
    }
    b.mode.store(SKL_SIM_FREE_RUNNING);
    return 0;
}

void stopFreeRunning(Board &b)
{
    setMode(b, SKL_SIM_STEPPED);
}

} // namespace skellan
