/* QuenvarPulse: health values and their nodes. */
#include <cmath>
#include <limits>

#include "Nodara.h"
#include "qnvPulseHealth.h"

namespace qnv_pulse {
namespace {

// Turns the outcome of each loop turn into health values and binds those values to data nodes.
// createHealthNodes points one node per table row into a HealthValues; boardTurn and idleTurn then
// update that struct, while PulseBook carries the counter, pulse time and measured period between
// turns. Nothing here locks, so the caller must hold the nodes' pulse lock.
constexpr double kMinPeriod_s = 0.001;
constexpr double kMaxPeriod_s = 10.0;
/* More than this many trigger periods without a pulse: "no pulses". */
constexpr double kSilentPeriods = 3.0;
/* A counter step beyond this is a reset of the firmware, not missed pulses. */
constexpr epicsUInt32 kMaxCounterStep = 0x7FFFFFFFu;

struct HealthNode {
    const char *name;
    std::size_t offset;
    NDR_enum_dataType type;
    NDR_enum_recordType kind;
};

// The type must match the field by hand, NDR_DOUBLE for double and NDR_LONG for epicsInt32:
// nothing checks it.
#define QNV_HEALTH_NODE(name, field, type, kind) \
    {name, offsetof(HealthValues, field), type, kind}

constexpr HealthNode healthNodes[] = {
    QNV_HEALTH_NODE("PULSES", pulses, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("TIMEOUTS", timeouts, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("MISSED", missed, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("LAT_CNT", latencyCnt, NDR_LONG, NDR_LI),
    QNV_HEALTH_NODE("LAT_MAX_CNT", latencyMaxCnt, NDR_LONG, NDR_LI),
    QNV_HEALTH_NODE("LAT_US", latency_us, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("LAT_MAX_US", latencyMax_us, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("RATE", rate_Hz, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("PERIOD", period_ms, NDR_DOUBLE, NDR_AI),
    QNV_HEALTH_NODE("STATE", state, NDR_LONG, NDR_MBBI),
};

double clampPeriod(double s)
{
    // The negated comparison sends NaN to the minimum too.
    if (!(s >= kMinPeriod_s))
        return kMinPeriod_s;
    return s > kMaxPeriod_s ? kMaxPeriod_s : s;
}

/* Latency in us, NaN (shown as invalid) while the clock is unknown. */
double toMicroseconds(double count, double clock_MHz)
{
    return clock_MHz > 0 ? count / clock_MHz : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

bool createHealthNodes(const char *healthModule, HealthValues &v)
{
    int status = 0;
    // The nodes keep pointing into v, so it must outlive them and not move.
    char *base = reinterpret_cast<char *>(&v);
    for (const HealthNode &n : healthNodes)
        status += NDR_API_createDataNode(healthModule, n.name, base + n.offset, &v, 1, nullptr,
                                         n.type, nullptr, nullptr, nullptr, nullptr, n.kind,
                                         NDR_IOINT);
    return status == 0;
}

double PulseBook::period_s(double fallback_s) const
{
    return clampPeriod(measured_s_ > 0 ? measured_s_ : fallback_s);
}

// The measured period survives, so period_s goes on using it rather than the fallback.
void PulseBook::restart(double now_s)
{
    counterKnown_ = false;
    pulseSeen_ = false;
    lastPulse_s_ = now_s;
}

void PulseBook::boardTurn(const Turn &t, double fallback_s, HealthValues &v)
{
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFFF to 1 the step is 2. A counter
    // set back from 100 to 5 gives a huge step, which the next line rejects.
    const epicsUInt32 step = t.pulseCounter - lastCounter_;
    const bool counted = counterKnown_ && step <= kMaxCounterStep;
    if (t.interrupt) {
        v.pulses += 1;
        if (counted && step > 1)
            v.missed += step - 1;
        /* The interval measures the period only between neighbours. */
        if (pulseSeen_ && counted && step == 1)
            measured_s_ = t.now_s - lastPulse_s_;
        pulseSeen_ = true;
        lastPulse_s_ = t.now_s;
        v.latencyCnt = t.latencyCnt;
        if (t.latencyCnt > v.latencyMaxCnt)
            v.latencyMaxCnt = t.latencyCnt;
        v.latency_us = toMicroseconds(t.latencyCnt, t.clock_MHz);
        // The maximum is kept in counts and converted anew each time, so it follows a changed
        // clock.
        v.latencyMax_us = toMicroseconds(v.latencyMaxCnt, t.clock_MHz);
    } else {
        v.timeouts += 1;
        if (counted)
            v.missed += step;   /* pulses whose interrupt never came */
    }
    // Updated after failed waits too, so pulses counted as missed there are not counted again at
    // the next pulse.
    counterKnown_ = true;
    lastCounter_ = t.pulseCounter;

    const double period = period_s(fallback_s);
    v.period_ms = period * 1e3;
    // With a period of 0.1 s, silence begins after 0.3 s; a failed wait before that still reads as
    // running.
    const bool silent = t.now_s - lastPulse_s_ > kSilentPeriods * period;
    v.state = silent ? QNV_PULSE_NO_PULSES : QNV_PULSE_RUNNING;
    v.rate_Hz = silent || !measured_s_ ? 0.0 : 1.0 / measured_s_;
}

void PulseBook::idleTurn(double now_s, QNV_enum_pulseState state, double fallback_s,
                         HealthValues &v)
{
    /* Another board may be bound next: its counter and silence start anew. */
    counterKnown_ = false;
    pulseSeen_ = false;
    lastPulse_s_ = now_s;
    v.state = state;
    v.rate_Hz = 0.0;
    v.period_ms = period_s(fallback_s) * 1e3;
}

} // namespace qnv_pulse
