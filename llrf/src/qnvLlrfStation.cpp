/* QuenvarLlrf: the work of one pulse, on the tools' own thread.
 *
 * A pulse: the aSub record of the tools' template, processed after the
 * module's waveforms of the pulse, copies the samples into the inbox and
 * wakes the thread. The thread reads the module's settings from its
 * records (pulse length, set-point table, time axes, loop state), takes a
 * copy of its own settings under its nodes' lock, and works without any
 * lock held: flat-top figures and jitter, forward and reflected waves, the
 * interlock's checks, the calibration's step. What it decides it puts on
 * the module's records as an operator's client would (qnvLlrfRecords.h):
 * RF off first, then the loop settings of calibration and learning, each
 * refusal on the state and reason of the tool that needed the put; then it
 * publishes its nodes as one pulse with the pulse's time, so that a
 * refused trip shows with the pulse. A pulse the tools cannot trust, or
 * none in time: qnvLlrfStationWatch.cpp. */
#include "qnvLlrfStation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <epicsGuard.h>
#include <errlog.h>

namespace qnv_llrf {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/* A field below this (counts) has no flat top to judge or decay to fit. */
constexpr double kMinField = 100;
/* The decay is fitted down to this fraction of the flat-top field. */
constexpr double kDecayFloor = 0.05;

} // namespace

Station::Station(const std::string &module, const std::string &prefix)
    : module_(module), prefix_(prefix), nodeModule_(module + ":LLRF"), records_(prefix),
      pulse_(NDR_API_getPulse(nodeModule_.c_str())), calibrator_(records_), daqAxis_(records_.pv("WF_DAQX")),
      adcAxis_(records_.pv("WF_ADCX"))
{
}

bool Station::publish()
{
    return pulse_ && createNodes(nodeModule_.c_str(), nodes_, this, onCommand);
}

bool Station::start()
{
    stopping_ = false;
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.priority = epicsThreadPriorityMedium;
    opts.stackSize = epicsThreadGetStackSize(epicsThreadStackBig);
    opts.joinable = 1;
    const std::string name = "llrf-" + module_;
    thread_ = epicsThreadCreateOpt(name.c_str(), run, this, &opts);
    return thread_ != nullptr;
}

void Station::stop()
{
    if (!thread_)
        return;
    stopping_ = true;
    wake_.signal();
    epicsThreadMustJoin(thread_);
    thread_ = nullptr;
}

void Station::handed()
{
    if (pending_)
        ++dropped_;
    pending_ = true;
    noteArrival();
    wake_.signal();
}

void Station::spoiled()
{
    if (pending_)
        ++dropped_;
    pending_ = false;
}

void Station::onCommand(void *self, unsigned command)
{
    Station *st = static_cast<Station *>(self);
    st->commands_.fetch_or(command);
    st->wake_.signal();
}

bool Station::waitIdle(double timeout)
{
    const double until = monotonic_s() + timeout;
    for (;;) {
        {
            epicsGuard<epicsMutex> g(inboxLock_);
            if (!pending_ && !busy_ && !commands_.load())
                return true;
        }
        const double left = until - monotonic_s();
        if (left <= 0)
            return false;
        idle_.wait(std::min(left, 0.01));
    }
}

void Station::run(void *self)
{
    Station *st = static_cast<Station *>(self);
    while (!st->stopping_) {
        st->wake_.wait(st->untilTimeout_s());
        st->work();
        st->watch();
    }
}

bool Station::linkChannel(const char *field, int channel)
{
    if (channel < 0 || channel > 9)
        return false;
    const std::string want = records_.pv("WF_ADC") + std::to_string(channel) + " NPP";
    const std::string link = std::string("LLRF_TAKE.") + field;
    std::string now;
    /* A DB link reads back with its maximize-severity flag: NPP NMS. */
    if (records_.getText(link.c_str(), now) && now.compare(0, want.size(), want) == 0)
        return true;
    records_.putOwnText(link.c_str(), want);
    return false;
}

void Station::setReason(char *dst, const std::string &text)
{
    std::snprintf(dst, kReasonSize, "%s", text.c_str());
}

void Station::work()
{
    for (;;) {
        bool pulse;
        unsigned flags;
        {
            epicsGuard<epicsMutex> g(inboxLock_);
            flags = commands_.exchange(0);
            pulse = pending_;
            if (pulse)
                std::swap(incoming_, working_);
            pending_ = false;
            busy_ = pulse || flags;
            if (!busy_)
                break;
        }
        const double begin = monotonic_s();
        const Settings set = settings();
        /* Both links, always: a pulse taken over a link being changed
         * shows no forward and reflected figures. */
        const bool fwdLinked = linkChannel("INPF", set.fwdChannel);
        const bool rflLinked = linkChannel("INPG", set.rflChannel);
        if (!fwdLinked || !rflLinked) {
            working_.fwdRaw.clear();
            working_.rflRaw.clear();
        }
        if (flags)
            commands(flags, set, haveView_ ? &view_ : nullptr);
        std::string why = working_.invalid;
        const bool viewed = pulse && why.empty() && view(working_, view_, why);
        if (pulse && !why.empty()) {
            unsound(NDR_VALUE_INPUT_INVALID, why, working_.time, set);
        } else if (viewed) {
            haveView_ = true;
            if (startPending_) {
                startPending_ = false;
                commands(kCmdCalStart, set, &view_);
            }
            Outcome out;
            figures(view_, working_, set, out);
            calibrate(view_, out);
            learn(view_, set, out);
            publishPulse(working_, out);
            lastWork_s_ = monotonic_s() - begin;
        }
        {
            epicsGuard<epicsMutex> g(inboxLock_);
            busy_ = false;
        }
        idle_.signal();
    }
}

void Station::window(const Settings &set, const PulseView &v, double &start, double &end)
{
    start = set.ftStart_ns;
    end = set.ftEnd_ns;
    if (start == 0 && end == 0) {
        start = 0.5 * v.pulse_ns;
        end = 0.9 * v.pulse_ns;
    }
}

void Station::mapEntries(const PulseView &v, std::size_t entries)
{
    const std::size_t n = v.t_ns.size();
    if (mapped_ && mapAxis_ == daqAxis_.generation() && entryOf_.size() == n && mapPulse_ns_ == v.pulse_ns &&
        mapEntries_ == entries)
        return;
    /* The loaded entries spread evenly over the RF pulse. */
    entryOf_.assign(n, -1);
    if (entries && v.pulse_ns > 0)
        for (std::size_t k = 0; k < n; ++k) {
            const double at = v.t_ns[k] / v.pulse_ns * double(entries);
            if (at < double(entries))
                entryOf_[k] = at <= 0 ? 0 : long(at);
        }
    mapped_ = true;
    mapAxis_ = daqAxis_.generation();
    mapPulse_ns_ = v.pulse_ns;
    mapEntries_ = entries;
}

void Station::turn(const PulseView &v, const std::vector<Complex> &table)
{
    mapEntries(v, table.size());
    turned_.resize(table.size());
    for (std::size_t j = 0; j < table.size(); ++j)
        turned_[j] = table[j] * v.refTurn;
}

void Station::spreadOver(PulseView &v, const Span &span)
{
    /* Against the operator's table while a learnt correction is applied. */
    const std::vector<Complex> &target = learner_.target();
    turn(v, !target.empty() && target.size() == v.table.size() ? target : v.table);
    const std::size_t n = v.t_ns.size();
    v.setPoint.resize(n);
    for (std::size_t k = span.first; k < std::min(span.last, n); ++k)
        v.setPoint[k] = turnedAt(k);
}

bool Station::view(const PulseSamples &s, PulseView &v, std::string &why)
{
    double pulse_ns = 0, clock = 0, refPha = 0, out = 0, fb = 0;
    if (!records_.get("B_PUL_LENGTH", pulse_ns) || !records_.get("B_FREQ", clock) ||
        !records_.get("B_REF_PHA_SP", refPha) || !records_.get("B_ENA_OUT", out) ||
        !records_.get("B_ENA_FB", fb) || !records_.get("B_FF_I", v.ffI) || !records_.get("B_FF_Q", v.ffQ) ||
        !records_.getArray("TAB_SP_I", spI_) || !records_.getArray("TAB_SP_Q", spQ_)) {
        why = records_.failure();
        return false;
    }
    for (Axis *axis : {&daqAxis_, &adcAxis_})
        if (!axis->update()) {
            why = axis->failure();
            return false;
        }
    v.counter = s.counter;
    /* The firmware drives whole cycles of the sample clock. */
    v.pulse_ns = clock > 0 ? std::floor(pulse_ns * clock * 1e-3 + 1e-6) * 1e3 / clock : pulse_ns;
    v.clock_MHz = clock;
    v.rfOn = out != 0;
    v.feedbackOn = fb != 0;
    const std::vector<double> &axis = daqAxis_.t_ns();
    const std::size_t n = std::min(axis.size(), std::min(s.fieldI.size(), s.fieldQ.size()));
    if (v.t_ns.size() != n || viewAxis_ != daqAxis_.generation()) {
        v.t_ns.assign(axis.begin(), axis.begin() + std::ptrdiff_t(n));
        viewAxis_ = daqAxis_.generation();
    }
    v.field.resize(n);
    /* A table whose record was never written holds zeros (NORD 0). */
    const std::size_t entries = std::max(spI_.size(), spQ_.size());
    v.refTurn = std::polar(1.0, refPha / kDegPerRad);
    v.table.resize(entries);
    for (std::size_t k = 0; k < entries; ++k)
        v.table[k] = Complex(k < spI_.size() ? spI_[k] : 0.0, k < spQ_.size() ? spQ_[k] : 0.0);
    /* The field of an error-only DAQ: the set point the firmware ran, less
     * the error. */
    const short *a = s.fieldI.data(), *b = s.fieldQ.data();
    if (s.errorOnly) {
        turn(v, v.table);
        for (std::size_t k = 0; k < n; ++k)
            v.field[k] = turnedAt(k) - Complex(a[k], b[k]);
    } else {
        for (std::size_t k = 0; k < n; ++k)
            v.field[k] = Complex(a[k], b[k]);
    }
    return n > 0;
}

void Station::figures(PulseView &v, const PulseSamples &s, const Settings &set, Outcome &out)
{
    double start, end;
    window(set, v, start, end);
    const bool ascending = daqAxis_.ascending();
    const Span daqWindow = spanOf(v.t_ns, ascending, start, end);
    spreadOver(v, daqWindow);
    const FlatTop ft = flatTop(v.t_ns, v.field, v.setPoint, start, end, daqWindow);
    jitter_.resize(std::size_t(std::max(2, set.jitterPulses)));
    if (std::abs(ft.field) > kMinField)
        jitter_.add(ft.field);
    else
        jitter_.clear();

    /* Forward and reflected: demodulated raw channels on the ADC axis. */
    const std::vector<double> &adc = adcAxis_.t_ns();
    const long firstCycle = adc.empty() ? 0 : std::lround(adc[0] * v.clock_MHz * 1e-3);
    const unsigned period = unsigned(std::max(2, set.ifPeriod));
    const Span adcWindow = spanOf(adc, adcAxis_.ascending(), start, end);
    /* Straight into the tools' nodes, which no record reads until the
     * pulse is published. */
    NDR_API_lockPulse(pulse_, nullptr);
    Waves &w = nodes_.waves;
    const double fwdAmp = demodulate(s.fwdRaw.data(), s.fwdRaw.size(), period, firstCycle, w.forward, kRawPoints, adc,
                                     start, end, adcWindow);
    const double rflAmp = demodulate(s.rflRaw.data(), s.rflRaw.size(), period, firstCycle, w.reflected, kRawPoints,
                                     adc, start, end, adcWindow);
    const std::size_t raw = std::min<std::size_t>(kRawPoints, s.fwdRaw.size());
    std::fill(w.reflected + std::min(raw, s.rflRaw.size()), w.reflected + raw, 0.0f);
    NDR_API_setPulseCount(pulse_, "WF_FWD_AMP", unsigned(raw));
    NDR_API_setPulseCount(pulse_, "WF_RFL_AMP", unsigned(raw));
    NDR_API_unlockPulse(pulse_);

    const double amp = std::abs(ft.field);
    const double sample_ns = v.t_ns.size() > 1 ? v.t_ns[1] - v.t_ns[0] : 0;
    double decay = kNaN;
    if (amp > kMinField) {
        double delay = 0;
        NDR_API_lockNodes(pulse_);
        if (nodes_.calibration.state == kCalDone)
            delay = nodes_.calibration.delay_ns;
        NDR_API_unlockNodes(pulse_);
        const double from = v.pulse_ns + delay + 2 * sample_ns;
        decay = decayBandwidth_Hz(v.t_ns, v.field, from, std::max(kMinField, kDecayFloor * amp),
                                  spanOf(v.t_ns, ascending, from, from).first);
    }

    Figures &f = out.figures;
    f.ftStart_ns = start;
    f.ftEnd_ns = end;
    f.amp = amp;
    f.amp_MV = amp * set.mvPerCount;
    f.pha_deg = std::arg(ft.field) * kDegPerRad;
    f.ampErr_pct = ft.ampErr_pct;
    f.phaErr_deg = ft.phaErr_deg;
    f.ampRms_pct = ft.ampRms_pct;
    f.phaRms_deg = ft.phaRms_deg;
    f.ampJit_pct = jitter_.amp_pct();
    f.phaJit_deg = jitter_.pha_deg();
    f.fwdAmp = fwdAmp;
    f.rflAmp = rflAmp;
    f.fwd_kW = set.kwPerCount2 * fwdAmp * fwdAmp;
    f.rfl_kW = set.kwPerCount2 * rflAmp * rflAmp;
    f.decayBw_Hz = decay;

    /* Interlock on this pulse's figures, before they are published. */
    NDR_API_lockNodes(pulse_);
    Interlock &ilk = out.interlock;
    ilk = nodes_.interlock;
    const Calibration cal = nodes_.calibration;
    NDR_API_unlockNodes(pulse_);
    const std::string trip =
        !latched(ilk.state) && set.ilkEnable && v.rfOn ? check(v, set, ft, f, cal) : std::string();
    if (!trip.empty()) {
        ilk.state = kIlkTripped;
        ilk.trips += 1;
        tripCause_ = trip;
        errlogPrintf("QuenvarLlrf: %s%s tripped the RF off at pulse %d: %s\n", prefix_.c_str(), "ILK_STATE",
                     int(v.counter), trip.c_str());
    } else if (!latched(ilk.state)) {
        ilk.state = set.ilkEnable ? kIlkOk : kIlkOff;
        setReason(ilk.reason, "");
    }
    /* The figures that show why follow with the pulse. */
    if (latched(ilk.state))
        holdOff(ilk, v.rfOn);
}

void Station::holdOff(Interlock &ilk, bool rfOn)
{
    const bool off = !rfOn || records_.put("B_ENA_OUT", 0);
    ilk.state = off ? kIlkTripped : kIlkNotOff;
    setReason(ilk.reason, off ? tripCause_ : tripCause_ + "; RF not off: " + records_.failure());
}

Settings Station::settings()
{
    NDR_API_lockNodes(pulse_);
    const Settings set = nodes_.settings;
    NDR_API_unlockNodes(pulse_);
    return set;
}

std::string Station::check(const PulseView &v, const Settings &set, const FlatTop &ft, const Figures &f,
                           const Calibration &cal) const
{
    char text[kReasonSize];
    const double expected = set.ilkBandwidth_Hz > 0 ? set.ilkBandwidth_Hz
                            : cal.state == kCalDone ? cal.bandwidth_Hz : 0;
    /* The most specific cause first: a quench or a detuned cavity also
     * leave a field error. */
    if (expected > 0 && f.decayBw_Hz > set.ilkQuenchRatio * expected) {
        std::snprintf(text, sizeof text, "quench: decay %.0f Hz > %.1f x %.0f", f.decayBw_Hz, set.ilkQuenchRatio,
                      expected);
        return text;
    }
    if (f.rfl_kW > set.ilkRflMax_kW) {
        std::snprintf(text, sizeof text, "reflected %.1f kW > %.1f kW", f.rfl_kW, set.ilkRflMax_kW);
        return text;
    }
    if (v.feedbackOn && !calibrator_.running() && f.amp > kMinField && ft.errMax_pct > set.ilkErrMax_pct) {
        std::snprintf(text, sizeof text, "field error %.1f%% > %.1f%%", ft.errMax_pct, set.ilkErrMax_pct);
        return text;
    }
    return std::string();
}

void Station::calibrate(const PulseView &v, Outcome &out)
{
    if (!calibrator_.running())
        return;
    std::string reason;
    const bool tripped = latched(out.interlock.state);
    const CalState state = tripped ? calibrator_.abort("interlock trip", reason) : calibrator_.onPulse(v, reason);
    NDR_API_lockNodes(pulse_);
    Calibration &c = out.calibration;
    c = nodes_.calibration;
    NDR_API_unlockNodes(pulse_);
    out.calibrated = true;
    c.state = state;
    setReason(c.reason, reason);
    if (state == kCalDone) {
        const Identified &id = calibrator_.result();
        c.bandwidth_Hz = id.bandwidth_Hz;
        c.detuning_Hz = id.detuning_Hz;
        c.loopPhase_deg = id.loopPhase_deg;
        c.delay_ns = id.delay_ns;
        c.gain = id.gain;
        c.gainLimit = calibrator_.gainLimit();
    }
}

void Station::learn(const PulseView &v, const Settings &set, Outcome &out)
{
    const bool tripped = latched(out.interlock.state);
    Calibration cal = out.calibration;
    if (!out.calibrated) {
        NDR_API_lockNodes(pulse_);
        cal = nodes_.calibration;
        NDR_API_unlockNodes(pulse_);
    }
    epicsUInt32 droppedNow;
    {
        epicsGuard<epicsMutex> g(inboxLock_);
        droppedNow = dropped_;
    }
    const bool missed = haveCounter_ && (v.counter - lastCounter_ != 1 || droppedNow != lastDropped_);
    lastCounter_ = v.counter;
    lastDropped_ = droppedNow;
    haveCounter_ = true;
    std::string blocked;
    if (!v.rfOn)
        blocked = "no RF";
    else if (tripped)
        blocked = "interlock tripped";
    else if (calibrator_.running())
        blocked = "calibration running";
    else if (missed)
        blocked = "missed pulses";
    else if (set.affEnable && !tablesWritable())
        blocked = records_.failure();
    double start, end;
    window(set, v, start, end);
    /* From a tenth of the pulse before the window: the correction's own
     * step settles before the window. */
    const double from = start - 0.1 * v.pulse_ns;
    const double delay = (cal.state == kCalDone ? cal.delay_ns : 0) + set.affShift_ns;
    out.learning = learner_.onPulse(v, v.table, set, blocked, from, delay);
    if (out.learning.write && !writeTables()) {
        out.learning.state = kAffFrozen;
        out.learning.reason = records_.failure();
    }
}

void Station::publishPulse(const PulseSamples &s, const Outcome &out)
{
    NDR_API_lockPulse(pulse_, &s.time);
    if (shown_ != NDR_VALUE_OK) {
        markPerPulse(nodes_, NDR_VALUE_OK);
        shown_ = NDR_VALUE_OK;
    }
    Figures f = out.figures;
    f.pulses = nodes_.figures.pulses + 1;
    nodes_.figures = f;
    nodes_.interlock = out.interlock;
    if (out.calibrated)
        nodes_.calibration = out.calibration;
    Learning &l = nodes_.learning;
    l.state = out.learning.state;
    l.iterations = learner_.iterations();
    setReason(l.reason, out.learning.reason);
    if (out.learning.errRms_pct > 0)
        l.errRms_pct = out.learning.errRms_pct;
    NDR_API_unlockPulse(pulse_);
    NDR_API_publishPulse(pulse_);
}

bool Station::tablesWritable()
{
    return records_.writable("TAB_SP_I") && records_.writable("TAB_SP_Q");
}

bool Station::writeTables()
{
    if (records_.putArray("TAB_SP_I", learner_.tableI()) && records_.putArray("TAB_SP_Q", learner_.tableQ()))
        return true;
    /* What the records hold now, a half-written pair included. */
    const std::string why = records_.failure();
    std::vector<Complex> held;
    if (records_.getArrayHeld("TAB_SP_I", spI_) && records_.getArrayHeld("TAB_SP_Q", spQ_)) {
        held.resize(std::max(spI_.size(), spQ_.size()));
        for (std::size_t k = 0; k < held.size(); ++k)
            held[k] = Complex(k < spI_.size() ? spI_[k] : 0.0, k < spQ_.size() ? spQ_[k] : 0.0);
    }
    learner_.unwritten(held, why);
    return false;
}

void Station::commands(unsigned flags, const Settings &set, const PulseView *v)
{
    std::string calReason;
    bool calChanged = false;
    CalState calState = kCalIdle;
    if (flags & kCmdCalAbort) {
        if (calibrator_.running() || startPending_) {
            startPending_ = false;
            calState = calibrator_.abort("aborted", calReason);
            calChanged = true;
        }
    } else if (flags & kCmdCalStart) {
        if (!v) {
            /* Started on the first pulse that comes. */
            startPending_ = true;
            calState = kCalRunning;
            calReason = "waiting for a pulse";
        } else if (shown_ != NDR_VALUE_OK) {
            /* Its pulses would not come, or not be sound. */
            calState = kCalFailed;
            calReason = shownCause_;
        } else {
            calState = calibrator_.start(set, *v, calReason);
        }
        calChanged = true;
    }
    if (flags & kCmdCalApply) {
        calState = calibrator_.apply(set, calReason);
        calChanged = true;
    }
    /* A reset writes the operator's table back: refused, the correction
     * stays, and so does what the learning knows of it. */
    const bool affReset = flags & kCmdAffReset;
    std::string resetRefused;
    if (affReset && learner_.applied() && !tablesWritable())
        resetRefused = "reset: " + records_.failure();
    else if (affReset && learner_.reset() && !writeTables())
        resetRefused = "reset: " + records_.failure();
    NDR_API_lockPulse(pulse_, nullptr);
    if (affReset) {
        nodes_.learning.state = resetRefused.empty() ? kAffOff : kAffFrozen;
        if (resetRefused.empty()) {
            nodes_.learning.iterations = 0;
            nodes_.learning.errRms_pct = 0;
        }
        setReason(nodes_.learning.reason, resetRefused.empty() ? "reset" : resetRefused);
    }
    if (flags & kCmdIlkReset) {
        nodes_.interlock.state = set.ilkEnable ? kIlkOk : kIlkOff;
        setReason(nodes_.interlock.reason, "");
        tripCause_.clear();
    }
    if (calChanged) {
        nodes_.calibration.state = calState;
        setReason(nodes_.calibration.reason, calReason);
        if (calibrator_.result().ok)
            nodes_.calibration.loopPhase_deg = calibrator_.result().loopPhase_deg;
    }
    NDR_API_unlockPulse(pulse_);
    NDR_API_publishPulse(pulse_);
}

} // namespace qnv_llrf
