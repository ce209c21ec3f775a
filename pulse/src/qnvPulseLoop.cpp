/* QuenvarPulse: one turn of the loop per interrupt wait.
 *
 * A turn: wait for the interrupt; after a pulse, wait until the records of
 * the previous pulse are done, then with every node of the module locked
 * read the pulse out (getDAQData, getIQData: the readout also states the
 * points each waveform node got) and measure the latency
 * (meaIntrLatency, also after a failed wait: it re-enables the Struck
 * interrupt and reads the pulse counter); then process the records of the
 * pulse and the health records (the records also after a turn that the
 * board failed, so that they show it). A turn that took no pulse never ends
 * sooner than a trigger period after it began, so a module that returns
 * from the wait at once (no board) is not spun on. */
#include <cstdint>

#include <epicsTime.h>
#include <errlog.h>

#include "Quenvar_main.h"
#include "qnvPulseLoop.h"

namespace qnv_pulse {
namespace {

/* meaIntrLatency leaves its outputs alone when the module has no board. */
constexpr epicsInt32 kUntouched = INT32_MIN;
constexpr double kDefaultPeriod_s = 0.1;
/* How long to wait for slow records in one go before checking for a stop. */
constexpr double kRecordWaitSlice_s = 0.1;
/* The missed count stays in alarm this long after it last grew, so that an
 * operator sees a burst; a log line on it comes at most this often. */
constexpr double kMissedAlarmHold_s = 10.0;
constexpr double kLogInterval_s = 10.0;

/* The loop's thread runs the module's data path and queues the records
 * (their processing runs on the IOC's own threads): it used 12 KiB of stack
 * at most in the benchmarks and tests. Where the IOC locks its memory a
 * stack is resident whole, so it is sized to that with a wide margin
 * rather than the megabyte of a medium EPICS stack. */
constexpr unsigned int kStackBytes = 128 * 1024;

double monotonic_s()
{
    return static_cast<double>(epicsMonotonicGet()) * 1e-9;
}

} // namespace

Loop::Loop(const std::string &module)
    : module_(module), healthModule_(module + ":PULSE"),
      records_(NDR_API_getPulse(module.c_str())),
      healthPulse_(NDR_API_getPulse(healthModule_.c_str()))
{
}

bool Loop::publish()
{
    return records_ && healthPulse_ && createHealthNodes(healthModule_.c_str(), health_);
}

bool Loop::start()
{
    stopping_ = false;
    book_.restart(monotonic_s());
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.priority = epicsThreadPriorityHigh;
    opts.stackSize = kStackBytes;
    opts.joinable = 1;
    const std::string name = "pulse-" + module_;
    thread_ = epicsThreadCreateOpt(name.c_str(), run, this, &opts);
    return thread_ != nullptr;
}

void Loop::stop()
{
    if (!thread_)
        return;
    stopping_ = true;
    wake_.signal();
    epicsThreadMustJoin(thread_);
    thread_ = nullptr;
    NDR_API_lockPulse(healthPulse_, nullptr);
    health_.state = QNV_PULSE_STOPPED;
    health_.rate_Hz = 0.0;
    NDR_API_unlockPulse(healthPulse_);
    NDR_API_publishPulse(healthPulse_);
}

void Loop::run(void *self)
{
    Loop *loop = static_cast<Loop *>(self);
    while (!loop->stopping_)
        loop->turn();
}

double Loop::fallbackPeriod_s() const
{
    double period_ms = 0;
    if (NDR_API_readNodeDouble(module_.c_str(), "B_INT_TRIG_PERIOD", &period_ms) == 0 &&
        period_ms > 0)
        return period_ms * 1e-3;
    return kDefaultPeriod_s;
}

void Loop::idleUntil(double since_s, double seconds)
{
    const double left = since_s + seconds - monotonic_s();
    if (left > 0 && !stopping_)
        wake_.wait(left);
}

void Loop::publishHealth()
{
    NDR_API_unlockPulse(healthPulse_);
    NDR_API_publishPulse(healthPulse_);
}

void Loop::watchMissed(double now_s, double grew)
{
    if (grew > 0) {
        if (missedSince_s_ < 0)
            NDR_API_setValueState(&health_.missed, NDR_VALUE_GROWING);
        missedSince_s_ = now_s;
        missedUnlogged_ += grew;
    } else if (missedSince_s_ >= 0 && now_s - missedSince_s_ > kMissedAlarmHold_s) {
        NDR_API_setValueState(&health_.missed, NDR_VALUE_OK);
        missedSince_s_ = -1;
    }
    const bool quiet = missedSince_s_ < 0;
    if (missedUnlogged_ > 0 && (quiet || now_s - missedLogged_s_ >= kLogInterval_s)) {
        errlogPrintf("QNV pulse loop %s: %.0f pulses missed since the last report (%.0f in all)\n",
                     module_.c_str(), missedUnlogged_, health_.missed);
        missedUnlogged_ = 0;
        missedLogged_s_ = now_s;
    }
}

void Loop::noteBoardFailure(double now_s)
{
    if (now_s - failureLogged_s_ < kLogInterval_s)
        return;
    errlogPrintf("QNV pulse loop %s: the board failed the data path (register reads or writes "
                 "of the latency measurement); PL_STATE shows it until it answers again\n",
                 module_.c_str());
    failureLogged_s_ = now_s;
}

void Loop::turn()
{
    const double begin_s = monotonic_s();
    const double fallback_s = fallbackPeriod_s();
    QNV_struc_moduleData *module = QNV_API_getModule(module_.c_str());
    if (!module) {
        NDR_API_lockPulse(healthPulse_, nullptr);
        book_.idleTurn(begin_s, QNV_PULSE_NO_MODULE, fallback_s, health_);
        publishHealth();
        idleUntil(begin_s, book_.period_s(fallback_s));
        return;
    }

    const bool interrupt = QNV_func_waitIntr(module) == 0;
    epicsTimeStamp taken;
    epicsTimeGetCurrent(&taken);
    /* Even when stopping, the turn ends with meaIntrLatency: the Struck
     * wait left the interrupt disabled. */
    if (interrupt)
        while (NDR_API_waitPulseDone(records_, kRecordWaitSlice_s) && !stopping_) {
        }
    double clock_MHz = 0;
    if (NDR_API_readNodeDouble(module_.c_str(), "B_FREQ", &clock_MHz) != 0)
        clock_MHz = 0;

    QNV_long latency = kUntouched, counter = kUntouched;
    NDR_API_lockPulse(records_, interrupt ? &taken : nullptr);
    if (interrupt) {
        QNV_func_getDAQData(module);
        QNV_func_getIQData(module);
    }
    const int measured = QNV_func_meaIntrLatency(module, &latency, &counter);
    const bool board = measured == 0 && !(latency == kUntouched && counter == kUntouched);
    NDR_API_unlockPulse(records_);

    const double now_s = monotonic_s();
    /* Refused: the module is being deleted; or its board failed it. */
    const bool failed = measured != 0 && QNV_API_getModule(module_.c_str()) == module;
    NDR_API_lockPulse(healthPulse_, nullptr);
    const double missedBefore = health_.missed;
    if (failed) {
        book_.idleTurn(now_s, QNV_PULSE_BOARD_FAILS, fallback_s, health_);
    } else if (measured != 0) {
        book_.idleTurn(now_s, QNV_PULSE_NO_MODULE, fallback_s, health_);
    } else if (!board) {
        book_.idleTurn(now_s, QNV_PULSE_NO_BOARD, fallback_s, health_);
    } else {
        const Turn t{now_s, interrupt, static_cast<epicsUInt32>(counter), latency, clock_MHz};
        book_.boardTurn(t, fallback_s, health_);
    }
    watchMissed(now_s, health_.missed - missedBefore);
    if (failed != latencyFailed_) {
        /* The last latency is not measured while the board fails. */
        const NDR_enum_valueState state = failed ? NDR_VALUE_READ_FAILED : NDR_VALUE_OK;
        NDR_API_setValueState(&health_.latencyCnt, state);
        NDR_API_setValueState(&health_.latency_us, state);
        latencyFailed_ = failed;
    }
    publishHealth();
    if (failed) {
        /* The module's per-pulse records run their read callbacks all the
         * same, so that each shows the failing board instead of its last
         * value as if nothing happened; the data keep their pulse's time. */
        NDR_API_publishPulse(records_);
        noteBoardFailure(now_s);
    }
    if (interrupt && board) {
        NDR_API_publishPulse(records_);
        return;
    }
    idleUntil(begin_s, book_.period_s(fallback_s));
}

} // namespace qnv_pulse
