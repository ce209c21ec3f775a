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
#include <epicsTime.h>

#include "Nodara.h"
#include "qnvLlrfAxis.h"
#include "qnvLlrfCalibration.h"
#include "qnvLlrfFigures.h"
#include "qnvLlrfLearning.h"
#include "qnvLlrfNodes.h"
#include "qnvLlrfPulse.h"
#include "qnvLlrfRecords.h"

namespace qnv_llrf {

/* Seconds of the monotonic clock. */
inline double monotonic_s()
{
    return static_cast<double>(epicsMonotonicGet()) * 1e-9;
}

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
    /* Under inboxLock(): the inbox was partly overwritten by a pulse that
     * could not be read whole; a pulse pending there is gone as well. */
    void spoiled();

    /* Waits until every pulse handed over and every command were worked
     * on: true, or false after timeout seconds. */
    bool waitIdle(double timeout);
    /* Time the last pulse's work took (s), for the benchmark. */
    double lastWork_s() const { return lastWork_s_.load(); }

private:
    /* What the work on one pulse publishes, as one pulse of the nodes. */
    struct Outcome {
        Figures figures;
        Interlock interlock;
        bool calibrated = false;      /* calibration holds a step of a running one */
        Calibration calibration;
        Learner::Outcome learning;
    };

    static void run(void *self);
    static void onCommand(void *self, unsigned command);
    void work();
    /* The pulse with the module's settings: false, with why, when a record
     * it needs cannot be read or is in INVALID alarm; false with why empty
     * when the pulse carried no samples of the field. */
    bool view(const PulseSamples &s, PulseView &v, std::string &why);
    /* No sound pulse to work on: every node published per pulse goes into
     * alarm (state), the figures left as they were; learning frozen and a
     * running calibration failed with cause, the interlock's state and
     * reason in alarm (a latched trip held, its RF kept off); published
     * with time. */
    void unsound(NDR_enum_valueState state, const std::string &cause, const epicsTimeStamp &time,
                 const Settings &set);
    /* Under inboxLock_: a pulse handed over now, for the time-out. */
    void noteArrival();
    /* The pulse train's time-out (s): kTimeoutPeriods of the shortest
     * recent interval between pulses, at least kTimeoutFloor_s. Under
     * inboxLock_. */
    double timeout_s() const;
    /* Seconds to wait for a pulse before watch() has to look. */
    double untilTimeout_s();
    /* After each wait of the thread: no pulse within the time-out. */
    void watch();
    /* Latched: the RF goes off and stays off while latched. */
    void holdOff(Interlock &ilk, bool rfOn);
    Settings settings();
    void figures(PulseView &v, const PulseSamples &s, const Settings &set, Outcome &out);
    void commands(unsigned flags, const Settings &set, const PulseView *v);
    /* The interlock's verdict on a pulse: the cause of a trip, or empty. */
    std::string check(const PulseView &v, const Settings &set, const FlatTop &ft, const Figures &f,
                      const Calibration &cal) const;
    void calibrate(const PulseView &v, Outcome &out);
    void learn(const PulseView &v, const Settings &set, Outcome &out);
    void publishPulse(const PulseSamples &s, const Outcome &out);
    /* The table entry of each DAQ point (-1: none), derived again when the
     * axis, the point count, the pulse length or the table length changed. */
    void mapEntries(const PulseView &v, std::size_t entries);
    /* table turned by v.refTurn into turned_, and the entry of each point. */
    void turn(const PulseView &v, const std::vector<Complex> &table);
    /* The turned entry at point k, 0 where the table does not reach. */
    Complex turnedAt(std::size_t k) const
    {
        return entryOf_[k] < 0 ? Complex(0.0, 0.0) : turned_[std::size_t(entryOf_[k])];
    }
    /* v.setPoint over the points of span. */
    void spreadOver(PulseView &v, const Span &span);
    /* The set-point tables: whether access security takes a put of both;
     * written from the learner, or false with the learner told. */
    bool tablesWritable();
    bool writeTables();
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
    /* When pulses were handed over (monotonic s), under inboxLock_: the
     * last, and the recent intervals between them. */
    static constexpr int kIntervals = 8;
    double lastArrival_s_ = -1;
    double intervals_s_[kIntervals] = {};
    int intervalsKept_ = 0, nextInterval_ = 0;
    /* What the per-pulse nodes show: NDR_VALUE_OK after a pulse worked
     * on, else the state unsound() gave them. */
    NDR_enum_valueState shown_ = NDR_VALUE_OK;
    std::string shownCause_;   /* why, while not NDR_VALUE_OK */
    std::atomic<double> lastWork_s_{0};

    PulseView view_;
    bool haveView_ = false;
    bool startPending_ = false;   /* CAL_START before any pulse */
    /* Kept from pulse to pulse: no buffer of a pulse's points is allocated anew. */
    std::vector<double> spI_, spQ_;
    Axis daqAxis_, adcAxis_;
    unsigned viewAxis_ = 0;       /* generation of daqAxis_ in view_.t_ns */
    std::vector<long> entryOf_;
    bool mapped_ = false;
    unsigned mapAxis_ = 0;
    double mapPulse_ns_ = 0;
    std::size_t mapEntries_ = 0;
    std::vector<Complex> turned_;

    epicsThreadId thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    epicsEvent wake_, idle_;
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_STATION_H */
