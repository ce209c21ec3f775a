/* QuenvarPulse: the health values of one loop and how each outcome of an
 * interrupt wait changes them. Plain code, no IOC; the loop publishes the
 * values as data nodes. */
#ifndef QNV_PULSE_HEALTH_H
#define QNV_PULSE_HEALTH_H

#include <epicsTypes.h>

#include "QuenvarPulse.h"

namespace qnv_pulse {

/* Bound to the loop's data nodes; written only under their pulse lock. */
struct HealthValues {
    double pulses = 0;          /* "PULSES": pulses taken */
    double timeouts = 0;        /* "TIMEOUTS": interrupt waits that failed */
    double missed = 0;          /* "MISSED": firmware pulses never taken */
    epicsInt32 latencyCnt = 0;  /* "LAT_CNT", "LAT_MAX_CNT": firmware units */
    epicsInt32 latencyMaxCnt = 0;
    double latency_us = 0;      /* "LAT_US", "LAT_MAX_US" */
    double latencyMax_us = 0;
    double rate_Hz = 0;         /* "RATE" */
    double period_ms = 0;       /* "PERIOD": trigger period the loop uses */
    epicsInt32 state = QNV_PULSE_STOPPED;   /* "STATE" */
};

/* Creates the data nodes of v under module name healthModule; false (with
 * the library's messages) if one was refused. */
bool createHealthNodes(const char *healthModule, HealthValues &v);

/* What the loop saw in one turn, at time now_s (monotonic seconds). */
struct Turn {
    double now_s;
    bool interrupt;            /* the wait returned 0 */
    epicsUInt32 pulseCounter;  /* firmware pulse counter after the turn */
    epicsInt32 latencyCnt;
    double clock_MHz;          /* sample clock: firmware units per us */
};

class PulseBook {
public:
    /* The trigger period to wait and judge by: measured from the pulses,
     * else the given fallback; within 1 ms and 10 s. */
    double period_s(double fallback_s) const;

    /* A turn with a board: a pulse (interrupt) or a failed wait. */
    void boardTurn(const Turn &t, double fallback_s, HealthValues &v);
    /* A turn that found no board or no module: state given, counters kept. */
    void idleTurn(double now_s, QNV_enum_pulseState state, double fallback_s, HealthValues &v);
    /* The loop starts (again): the firmware counter is unknown, the time
     * since the last pulse counts from now. */
    void restart(double now_s);

private:
    bool counterKnown_ = false;
    epicsUInt32 lastCounter_ = 0;
    bool pulseSeen_ = false;
    double lastPulse_s_ = 0;     /* or the start */
    double measured_s_ = 0;      /* 0: not measured yet */
};

} // namespace qnv_pulse

#endif /* QNV_PULSE_HEALTH_H */
