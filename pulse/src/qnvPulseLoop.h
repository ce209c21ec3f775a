/* QuenvarPulse: the loop of one module: its thread, its health values and
 * the pulse of its records. */
#ifndef QNV_PULSE_LOOP_H
#define QNV_PULSE_LOOP_H

#include <atomic>
#include <string>

#include <epicsEvent.h>
#include <epicsThread.h>

#include "Nodara.h"
#include "qnvPulseHealth.h"

namespace qnv_pulse {

class Loop {
public:
    /* Made once per module name and never freed: its health nodes point
     * into it for the life of the process. */
    explicit Loop(const std::string &module);
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    /* Creates the health nodes; false if one was refused. */
    bool publish();
    /* false when no thread could be made. */
    bool start();
    /* Asks the thread to end and waits for it; then the state is "stopped". */
    void stop();
    bool running() const { return thread_ != nullptr; }

    const std::string &module() const { return module_; }

private:
    static void run(void *self);
    void turn();
    /* Sleeps until seconds after since (monotonic seconds) or the stop. */
    void idleUntil(double since_s, double seconds);
    double fallbackPeriod_s() const;
    void publishHealth();
    /* After a turn at now_s in which grew pulses were missed: the alarm of
     * the missed count and its log line. */
    void watchMissed(double now_s, double grew);
    /* A turn whose data path failed on the board: its log line. */
    void noteBoardFailure(double now_s);

    const std::string module_;
    const std::string healthModule_;
    HealthValues health_;
    PulseBook book_;
    NDR_struc_pulse *records_;   /* of the module's nodes */
    NDR_struc_pulse *healthPulse_;
    double missedSince_s_ = -1;      /* last growth of the missed count, -1: none lately */
    double missedUnlogged_ = 0;      /* missed since the last log line */
    double missedLogged_s_ = -1e9;   /* time of that line */
    double failureLogged_s_ = -1e9;  /* of the last line on a failing board */
    bool latencyFailed_ = false;     /* LAT_CNT and LAT_US in READ alarm */
    epicsThreadId thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    epicsEvent wake_;
};

} // namespace qnv_pulse

#endif /* QNV_PULSE_LOOP_H */
