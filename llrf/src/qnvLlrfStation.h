/* QuenvarLlrf: the tools of one module. The aSub record of the tools'
 * template hands each pulse over (inbox, handed) after the records of the
 * pulse were processed; the station's own thread then works on that copy,
 * off the readout's path: figures, interlock, calibration, learning;
 * publishes its nodes; and makes the changes it decides through the
 * module's records. */
#ifndef QNV_LLRF_STATION_H
#define QNV_LLRF_STATION_H

#include <atomic>
#include <string>

#include <epicsEvent.h>
#include <epicsMutex.h>
#include <epicsThread.h>

#include "Nodara.h"
#include "qnvLlrfCalibration.h"
#include "qnvLlrfFigures.h"
#include "qnvLlrfLearning.h"
#include "qnvLlrfNodes.h"
#include "qnvLlrfPulse.h"
#include "qnvLlrfRecords.h"

namespace qnv_llrf {

class Station {
public:
    /* Made once per module and never freed: its nodes point into it. */
    Station(const std::string &module, const std::string &prefix);
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    bool publish();
    bool start();
    void stop();

    const std::string &module() const { return module_; }
    const std::string &prefix() const { return prefix_; }

    /* The aSub record fills inbox() under inboxLock(), then calls handed()
     * still holding it, which wakes the thread. A pulse not yet taken by
     * the thread is replaced by the next (counted as dropped). */
    PulseSamples &inbox() { return incoming_; }
    epicsMutex &inboxLock() { return inboxLock_; }
    void handed();

    /* Waits until every pulse handed over and every command were worked
     * on: true, or false after timeout seconds. */
    bool waitIdle(double timeout);
    /* Time the last pulse's work took (s), for the benchmark. */
    double lastWork_s() const { return lastWork_s_.load(); }

private:
    static void run(void *self);
    static void onCommand(void *self, unsigned command);
    void work();
    bool view(const PulseSamples &s, PulseView &v);
    void figures(const PulseView &v, const PulseSamples &s, const Settings &set);
    void commands(unsigned flags, const Settings &set, const PulseView *v);
    /* The interlock's verdict on a pulse: the cause of a trip, or empty. */
    std::string check(const PulseView &v, const Settings &set, const FlatTop &ft, const Figures &f,
                      const Calibration &cal) const;
    void calibrate(const PulseView &v);
    void learn(const PulseView &v, const Settings &set);
    /* The set-point tables: whether access security takes a put of both;
     * written from the learner, or false with the learner told. */
    bool tablesWritable();
    bool writeTables();
    static void spread(PulseView &v, const std::vector<Complex> &table);
    /* The flat-top window: FT_START..FT_END, by default 50% to 90% of the pulse. */
    static void window(const Settings &set, const PulseView &v, double &start, double &end);
    void setReason(char *dst, const std::string &text);
    /* Points the aSub's raw-channel link at WF_ADC<channel>; true when it
     * did already (a changed link serves from the next pulse on). */
    bool linkChannel(const char *field, int channel);

    const std::string module_, prefix_, nodeModule_;
    Records records_;
    std::string tripCause_;   /* the latched trip's cause, for ILK_REASON */
    NDR_struc_pulse *pulse_;
    NodeValues nodes_;         /* guarded by the tools' node lock */
    Calibrator calibrator_;
    Jitter jitter_;
    Learner learner_;
    epicsInt32 lastCounter_ = 0;
    epicsUInt32 lastDropped_ = 0;
    bool haveCounter_ = false;

    epicsMutex inboxLock_;     /* guards incoming_ and pending_ */
    PulseSamples incoming_, working_;
    bool pending_ = false;
    std::atomic<unsigned> commands_{0};
    bool busy_ = false;        /* under inboxLock_: the thread works on a pulse or command */
    epicsUInt32 dropped_ = 0;  /* under inboxLock_ */
    std::atomic<double> lastWork_s_{0};

    PulseView view_;
    bool haveView_ = false;
    bool startPending_ = false;   /* CAL_START before any pulse */
    std::vector<double> spI_, spQ_, adcAxis_, amp_;

    epicsThreadId thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    epicsEvent wake_, idle_;
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_STATION_H */
