/* The RF station's coupling and disturbances against closed forms, through
 * the records of both builds, without noise: beta fills the cavity towards
 * 2 beta/(1+beta) of the forward wave and the raw channels carry forward
 * and reflected (field - forward) waves at their calibrations; a beam
 * induces -(R/Q) Q_L I at its phase, which a P loop divides by 1 + L; the
 * Lorentz detuning follows the field squared as a first-order response;
 * AM/PM turns the field by amPm tanh^2; modulator droop and ripple shape
 * the forward wave; and the pulse-to-pulse disturbances (jitter,
 * microphonics, reference drift) have the statistics and steps they are set
 * to, the jitter divided by 1 + L in a closed loop. */
#include "stationFixture.h"

#include <epicsThread.h>

#include "Skellan_requiredInterface.h"

extern "C" int testStationDisturbance_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr double kCycle_ns = 8.0;

/* The RF pulse in cycles, as the register holds it. */
double pulseCycles(const Build &b)
{
    return std::floor(pulse_ns(b) / kCycle_ns);
}

/* The computed records of the units template follow their inputs over CP
 * links, asynchronously: true once check holds, within 5 s. */
template <typename Check> bool eventually(Check check)
{
    for (int i = 0; i < 500; ++i) {
        if (check())
            return true;
        epicsThreadSleep(0.01);
    }
    return check();
}

/* A record's values as they are, without processing it. */
std::vector<double> values(const Build &b, const char *name, unsigned n)
{
    DBADDR addr;
    std::vector<double> v(n, 0.0);
    long count = long(n);
    if (dbNameToAddr(pv(b, name).c_str(), &addr) != 0 ||
        dbGetField(&addr, DBR_DOUBLE, v.data(), nullptr, &count, nullptr) != 0)
        count = 0;
    v.resize(std::size_t(count));
    return v;
}

/* Open loop at feed-forward ff on I. */
void openLoop(const Build &b, double ff)
{
    linearPlant(b);
    put(b, "B_ENA_FB", 0);
    put(b, "B_FF_I", ff);
}

void testCoupling(const Build &b)
{
    testDiag("%s: coupling, forward and reflected waves", b.name);
    for (double beta : {3.0, 0.5}) {
        openLoop(b, 100);
        setPlant(b, "beta", beta);
        const Pulse p = pulse(b);
        const std::vector<double> fwd = wave(b, "WF_ADC2", rawPoints(b)), refl = wave(b, "WF_ADC3", rawPoints(b));
        const double u = kDrive * 100, k = 2 * beta / (1 + beta);
        const Complex top = flatTop(p, p.fbk, pulse_ns(b));
        testOk(std::abs(top - Complex(k * u, 0)) < 0.003 * k * u,
               "%s beta %g: the flat top %.1f is 2 beta/(1+beta) of the forward wave (%.1f)", b.name, beta,
               std::abs(top), k * u);

        /* forward: the klystron's output; reflected: the field minus it,
         * both at their calibrations (counts at 1 kW times sqrt(kW)) */
        const double scale = std::sqrt(kWPerCount2(b));
        const double fScale = plant(b, "forwardCal") * scale, rScale = plant(b, "reflectedCal") * scale;
        Signal forward, reflected;
        std::size_t n = 0;
        for (; n < p.fbk.size() && n + 2 < pulseCycles(b); ++n) {
            forward.push_back(fScale * u);
            reflected.push_back(rScale * (p.fbk[n] - u));
        }
        testOk(ifError(fwd, forward, n) <= 1.0 + 1e-3 * fScale * u && ifError(refl, reflected, n) <= 1.0 + 1e-3 * u,
               "%s beta %g: ADC2 carries the forward wave (within %.1f), ADC3 field - forward (within %.1f)",
               b.name, beta, ifError(fwd, forward, n), ifError(refl, reflected, n));
        /* after the pulse the cavity emits what it holds: from a sample
         * at the start of an IF period on, so that the IF phases stay */
        const std::size_t after = (std::size_t(pulseCycles(b)) + 2 + 3) / 4 * 4;
        Signal emitted;
        for (std::size_t i = after; i < p.fbk.size(); ++i)
            emitted.push_back(rScale * p.fbk[i]);
        const std::vector<double> reflAfter(refl.begin() + std::ptrdiff_t(after), refl.end());
        const double worst = ifError(reflAfter, emitted, emitted.size());
        const double ratio = (std::abs(top) - u) / u;
        testOk(worst <= 1.0 + 1e-3 * u && std::fabs(ratio - (beta - 1) / (beta + 1)) < 0.003,
               "%s beta %g: reflected (beta-1)/(beta+1) = %.4f of forward in the flat top (%.4f), the field "
               "after the pulse (within %.1f)",
               b.name, beta, (beta - 1) / (beta + 1), ratio, worst);

        /* in engineering units at the plant's calibrations */
        put(b, "CAL_FIELD", plant(b, "fieldCal"));
        put(b, "CAL_FWD", plant(b, "forwardCal"));
        put(b, "CAL_REFL", plant(b, "reflectedCal"));
        const std::size_t mid = std::size_t(0.7 * pulseCycles(b));
        const double mvExpected = k * u / plant(b, "fieldCal"), fExpected = kWPerCount2(b) * u * u;
        const double rExpected = kWPerCount2(b) * (k - 1) * (k - 1) * u * u;
        std::vector<double> mv, fkW, rkW;
        const bool settled = eventually([&] {
            mv = values(b, "WF_FBK_CH_AMP_MV", b.points);
            fkW = values(b, "WF_FWD_KW", rawPoints(b));
            rkW = values(b, "WF_REFL_KW", rawPoints(b));
            return mv.size() > mid && fkW.size() > mid && rkW.size() > mid &&
                   std::fabs(mv[mid] - mvExpected) < 0.003 * mvExpected &&
                   std::fabs(fkW[mid] - fExpected) < 0.003 * fExpected &&
                   std::fabs(rkW[mid] - rExpected) < 0.003 * fExpected;
        });
        testOk(settled,
               "%s beta %g: flat top %.4f MV (%.4f), forward %.2f kW (%.2f), reflected %.2f kW (%.2f)", b.name, beta,
               mv[mid], mvExpected, fkW[mid], fExpected, rkW[mid], rExpected);
    }
}

/* A calibration that cannot scale leaves its records INVALID. */
void testBadCalibration(const Build &b)
{
    testDiag("%s: calibration 0", b.name);
    put(b, "CAL_FIELD", 0);
    testOk(eventually([&] { return values(b, "WF_FBK_CH_AMP_MV.SEVR", 1).at(0) == 3; }),
           "%s: CAL_FIELD 0: the field in MV is INVALID", b.name);
    put(b, "CAL_FIELD", plant(b, "fieldCal"));
    testOk(eventually([&] { return values(b, "WF_FBK_CH_AMP_MV.SEVR", 1).at(0) == 0; }),
           "%s: a calibration again: no alarm", b.name);
}

/* Open loop: -Vb exp(j phase) (1 - exp(-(t - start)/tau)) while the beam
 * passes, then the decay. */
void testBeamLoading(const Build &b)
{
    testDiag("%s: beam loading", b.name);
    openLoop(b, 0);
    const double perMA = plant(b, "rOverQ") * loadedQ(b) * 1e-3 * plant(b, "fieldCal") / 1e6;
    const double current = 3000 / perMA, phase = 30;
    const double start = 8 * std::round(0.2 * pulse_ns(b) / 8), length = 8 * std::round(0.4 * pulse_ns(b) / 8);
    setPlant(b, "beamCurrent", current);
    setPlant(b, "beamStart", start);
    setPlant(b, "beamLength", length);
    setPlant(b, "beamPhase", phase);
    const Pulse p = pulse(b);
    const Complex induced = -3000.0 * std::polar(1.0, phase * kPi / 180);
    const double tau = 1e9 / (2 * kPi * plant(b, "bandwidth"));
    double worst = 0, worstAt = 0;
    for (std::size_t k = 0; k < p.fbk.size(); ++k) {
        const double t = p.t_ns[k];
        Complex expected = 0.0;
        if (t > start)
            expected = induced * (1 - std::exp(-(std::min(t, start + length) - start) / tau)) *
                       std::exp(-std::max(0.0, t - start - length) / tau);
        if (std::abs(p.fbk[k] - expected) > worst) {
            worst = std::abs(p.fbk[k] - expected);
            worstAt = t;
        }
    }
    testOk(worst <= 1.0 + 1e-3 * 3000, "%s: %.1f mA induce %.0f counts at %g deg (worst %.2f at %.0f ns)", b.name,
           current, std::abs(induced), phase, worst, worstAt);

    /* closed loop: V = (L sp - Vb)/(1 + L) while the beam passes */
    linearPlant(b);
    setPlant(b, "beamCurrent", current);
    setPlant(b, "beamStart", 8 * std::round(0.3 * pulse_ns(b) / 8));
    setPlant(b, "beamLength", pulse_ns(b));
    setPlant(b, "beamPhase", phase);
    const Pulse q = pulse(b);
    const double L = 0.5 * kDrive;
    const Complex expected = (L * kSetPoint + induced) / (1 + L), top = flatTop(q, q.fbk, pulse_ns(b));
    testOk(std::abs(top - expected) < 0.002 * kSetPoint,
           "%s: the P loop divides the beam's step by 1 + L: flat top %.1f at %.2f deg (closed form %.1f at %.2f)",
           b.name, std::abs(top), phase_deg(top), std::abs(expected), phase_deg(expected));
}

/* Closed loop: the detuning the actuator compensates, from the cavity
 * equation dV/dt = -(w12 - j dw) V + w12 G act, as -bw tan(arg(act) -
 * arg(probe)) plus the probe's phase slope, against the first-order
 * response (time constant tau_m) of -lorentz E^2 to the field E the probe
 * shows. Klystron gain 30 at P gain 0.5: a loop gain of 15. */
void testLorentz(const Build &b)
{
    testDiag("%s: Lorentz detuning", b.name);
    linearPlant(b);
    const double drive = 30, L = 0.5 * drive;
    setPlant(b, "drive", drive);
    const double bw = plant(b, "bandwidth"), length = 0.1, cal = plant(b, "fieldCal");
    const double E0 = kSetPoint * L / (1 + L) / cal / length, steady = 0.3 * bw;
    const double lorentz = steady / (E0 * E0), tau_ns = 0.25 * pulse_ns(b);
    setPlant(b, "length", length);
    setPlant(b, "lorentz", lorentz);
    setPlant(b, "lorentzTau", tau_ns / 1000);
    const Pulse p = pulse(b);
    const double m = std::exp(-kCycle_ns / tau_ns);
    double detuning = 0, worst = 0, worstAt = 0, last = 0;
    /* the phase slope over +-span samples, beyond the probe's rounding */
    const std::size_t span = std::max<std::size_t>(1, std::size_t(0.01 * pulseCycles(b)));
    for (std::size_t k = 0; k + span < p.fbk.size() && p.t_ns[k + span] < 0.95 * pulse_ns(b); ++k) {
        const double E = std::abs(p.fbk[k]) / cal / length;
        detuning = m * detuning + (1 - m) * -lorentz * E * E; /* at sample k + 1 */
        if (p.t_ns[k] < 0.3 * pulse_ns(b))
            continue;
        const double slope_Hz =
            std::arg(p.fbk[k + span] / p.fbk[k + 1 - span]) / (2 * kPi * (2 * span - 1) * kCycle_ns * 1e-9);
        const double seen = -bw * std::tan(std::arg(p.act[k] / p.fbk[k + 1])) + slope_Hz;
        last = seen;
        if (std::fabs(seen - detuning) > worst) {
            worst = std::fabs(seen - detuning);
            worstAt = p.t_ns[k];
        }
    }
    testOk(worst < 0.02 * steady && std::fabs(last) > 0.5 * steady,
           "%s: %.3g Hz/(MV/m)^2 at %.1f MV/m, tau %.0f ns: detuning reaches %.0f Hz, within %.1f Hz (at %.0f ns) "
           "of the first-order response",
           b.name, lorentz, E0, tau_ns, last, worst, worstAt);
}

void testAmPm(const Build &b)
{
    testDiag("%s: klystron AM/PM", b.name);
    for (double x : {0.5, 3.0}) {
        const double saturation = 24000, amPm = 20;
        openLoop(b, x * saturation / kDrive);
        setPlant(b, "saturation", saturation);
        setPlant(b, "amPm", amPm);
        const Pulse p = pulse(b);
        const Complex top = flatTop(p, p.fbk, pulse_ns(b));
        const double t = std::tanh(x);
        testOk(std::fabs(phase_deg(top) - amPm * t * t) < 0.05 &&
                   std::fabs(std::abs(top) - saturation * t) < 0.003 * saturation,
               "%s: drive %g x saturation: field %.0f at %.3f deg (closed form %.0f at %.3f)", b.name, x,
               std::abs(top), phase_deg(top), saturation * t, amPm * t * t);
    }
}

/* The envelope of a raw channel at a quarter of the sample clock. */
double envelope(const std::vector<double> &adc, std::size_t k)
{
    return std::hypot(adc[k], adc[k + 1]);
}

void testModulator(const Build &b)
{
    testDiag("%s: modulator droop and ripple", b.name);
    const double droop = b.shared ? 0.01 : 1.0; /* % per us: 2 to 3% over the pulse */
    openLoop(b, 100);
    setPlant(b, "droop", droop);
    pulse(b);
    const std::vector<double> fwd = wave(b, "WF_ADC2", rawPoints(b));
    const double top = plant(b, "forwardCal") * std::sqrt(kWPerCount2(b)) * kDrive * 100;
    Signal expected;
    for (std::size_t n = 0; n + 2 < pulseCycles(b); ++n)
        expected.push_back(top * (1 - droop / 100 * n * kCycle_ns / 1000));
    testOk(ifError(fwd, expected, expected.size()) <= 1.0 + 1e-3 * top,
           "%s: droop %g %%/us: forward falls to %.1f at the end of the pulse (within %.1f)", b.name, droop,
           std::abs(expected.back()), ifError(fwd, expected, expected.size()));

    const double ripple = 2, frequency = b.shared ? 10e3 : 1e6;
    openLoop(b, 100);
    setPlant(b, "ripple", ripple);
    setPlant(b, "rippleFrequency", frequency);
    std::vector<double> first;
    for (int k = 0; k < 2; ++k) {
        pulse(b);
        const std::vector<double> f = wave(b, "WF_ADC2", rawPoints(b));
        double lo = 1e9, hi = 0;
        for (std::size_t n = 0; n + 3 < pulseCycles(b); ++n) {
            lo = std::min(lo, envelope(f, n));
            hi = std::max(hi, envelope(f, n));
        }
        testOk(std::fabs((hi - lo) / 2 - ripple / 100 * top) < 0.05 * ripple / 100 * top,
               "%s: ripple %g%% at %g Hz: forward between %.1f and %.1f (%.1f +- %.1f)", b.name, ripple, frequency,
               lo, hi, top, ripple / 100 * top);
        if (k == 0)
            first = f;
        else
            testOk(std::fabs(envelope(f, 8) - envelope(first, 8)) > 0.01 * ripple / 100 * top,
                   "%s: the ripple's phase changes from pulse to pulse (%.1f, then %.1f)", b.name,
                   envelope(first, 8), envelope(f, 8));
    }
}

struct Stats {
    double mean = 0, rms = 0;
};

Stats stats(const std::vector<double> &v)
{
    Stats s;
    for (double x : v)
        s.mean += x / v.size();
    for (double x : v)
        s.rms += (x - s.mean) * (x - s.mean) / v.size();
    s.rms = std::sqrt(s.rms);
    return s;
}

/* The flat top of the probe over n pulses. */
std::vector<Complex> flatTops(const Build &b, int n)
{
    std::vector<Complex> tops;
    for (int k = 0; k < n; ++k) {
        acquire(b);
        Pulse p;
        p.t_ns = wave(b, "WF_DAQX", b.points);
        p.fbk = signal(b, "WF_FBK_CH", b.points);
        tops.push_back(flatTop(p, p.fbk, pulse_ns(b)));
    }
    return tops;
}

void amplitudeAndPhase(const std::vector<Complex> &tops, Stats *amp, Stats *pha)
{
    std::vector<double> a, f;
    for (const Complex &t : tops) {
        a.push_back(std::abs(t));
        f.push_back(phase_deg(t));
    }
    *amp = stats(a);
    *pha = stats(f);
}

void testJitter(const Build &b)
{
    testDiag("%s: pulse-to-pulse jitter", b.name);
    const int n = b.shared ? 16 : 40;
    const double amp = 1, pha = 1; /* % and degrees rms */
    openLoop(b, kSetPoint / kDrive);
    setPlant(b, "jitterAmp", amp);
    setPlant(b, "jitterPhase", pha);
    Stats openA, openP, closedA, closedP;
    amplitudeAndPhase(flatTops(b, n), &openA, &openP);
    testOk(std::fabs(openA.rms / openA.mean * 100 - amp) < 0.35 * amp && std::fabs(openP.rms - pha) < 0.35 * pha,
           "%s: open loop over %d pulses: amplitude %.3f%% rms, phase %.3f deg rms (%g, %g set)", b.name, n,
           openA.rms / openA.mean * 100, openP.rms, amp, pha);

    linearPlant(b);
    setPlant(b, "jitterAmp", amp);
    setPlant(b, "jitterPhase", pha);
    amplitudeAndPhase(flatTops(b, n), &closedA, &closedP);
    const double L = 0.5 * kDrive, a = closedA.rms / closedA.mean * 100 * (1 + L), p = closedP.rms * (1 + L);
    testOk(a > 0.5 * amp && a < 2 * amp && p > 0.5 * pha && p < 2 * pha,
           "%s: the P loop divides the jitter by 1 + L = %g: %.4f%% and %.4f deg rms", b.name, 1 + L,
           closedA.rms / closedA.mean * 100, closedP.rms);
}

/* Three sinusoids of the pulse number, a third of the variance each: the
 * detuning's steps over d pulses have the rms sqrt(sum (2 sin(pi f d))^2 / 3)
 * times the set rms. */
void testMicrophonics(const Build &b)
{
    testDiag("%s: microphonics", b.name);
    const int n = 150;
    const unsigned counter = b.shared ? 0x6C : 0x42B;
    const int dev = b.shared ? 1 : 0;
    const double bw = plant(b, "bandwidth");
    openLoop(b, 100);
    const double rms = 0.2 * plant(b, "bandwidth");
    setPlant(b, "microphonics", rms);
    unsigned from = 0, to = 0;
    SKL_sim_getRegister(boardOf(b), dev, counter, &from);
    const std::vector<Complex> tops = flatTops(b, n);
    SKL_sim_getRegister(boardOf(b), dev, counter, &to);
    std::vector<double> detuning, steps;
    for (const Complex &t : tops) {
        detuning.push_back(bw * std::tan(std::arg(t)));
        if (detuning.size() > 1)
            steps.push_back(detuning.back() - detuning[detuning.size() - 2]);
    }
    const double d = double(to - from) / n;
    double sum = 0;
    for (double f : {0.0113, 0.0291, 0.0537})
        sum += std::pow(2 * std::sin(kPi * f * d), 2) / 3;
    const Stats all = stats(detuning), step = stats(steps);
    testOk(std::fabs(all.rms - rms) < 0.15 * rms && std::fabs(all.mean) < 0.3 * rms &&
               std::fabs(step.rms - rms * std::sqrt(sum)) < 0.15 * rms * std::sqrt(sum),
           "%s: over %d pulses the detuning is %.0f Hz rms about %.0f (%.0f set); slow: %.0f Hz rms over %g "
           "pulses (%.0f expected)",
           b.name, n, all.rms, all.mean, rms, step.rms, d, rms * std::sqrt(sum));
}

void testReferenceDrift(const Build &b)
{
    testDiag("%s: reference drift", b.name);
    const unsigned counter = b.shared ? 0x6C : 0x42B;
    const int dev = b.shared ? 1 : 0;
    baseSettings(b);
    setPlant(b, "noise", 0);
    const double drift = 0.7;
    setPlant(b, "refDrift", drift);
    double phase[2];
    unsigned pulses[2];
    for (int k = 0; k < 2; ++k) {
        const Pulse p = pulse(b);
        SKL_sim_getRegister(boardOf(b), dev, counter, &pulses[k]);
        phase[k] = phase_deg(flatTop(p, p.ref, pulse_ns(b)));
    }
    const double expected = std::remainder(drift * (double(pulses[1]) - pulses[0]), 360.0);
    testOk(std::fabs(std::remainder(phase[1] - phase[0], 360.0) - expected) < 0.01,
           "%s: the reference turns by %.2f deg over %u pulses (%.2f expected)", b.name,
           std::remainder(phase[1] - phase[0], 360.0), pulses[1] - pulses[0], expected);
}

} // namespace

MAIN(testStationDisturbance)
{
    testPlan(0);
    startStationIoc("testStationDisturbance.dbd", testStationDisturbance_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testCoupling(b);
        testBadCalibration(b);
        testBeamLoading(b);
        testLorentz(b);
        testAmPm(b);
        testModulator(b);
        testJitter(b);
        testMicrophonics(b);
        testReferenceDrift(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
