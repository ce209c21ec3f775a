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

    const std::string module_;
    const std::string healthModule_;
    HealthValues health_;
    PulseBook book_;
    NDR_struc_pulse *records_;   /* of the module's nodes */
    NDR_struc_pulse *healthPulse_;
    epicsThreadId thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    epicsEvent wake_;
};

} // namespace qnv_pulse

#endif /* QNV_PULSE_LOOP_H */
