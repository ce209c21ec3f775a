/* The RF station's loop as a control loop, through the records of both
 * builds: the latency from DAC output to probe is the loop delay plus one
 * sample; the default loops have at least 45 degrees of phase margin and a
 * gain margin of at least 2 by the closed forms of the discrete loop, and
 * the simulated loop is stable just inside those margins and oscillates
 * just outside; noise goes round the loop, so that error, actuator and DAC
 * output agree sample by sample and the probe's jitter follows the closed
 * loop's sensitivity; and the presets give stations that hold the set
 * point. */
#include <algorithm>

#include "stationFixture.h"

extern "C" int testStationLoop_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr double kSample_s = 8e-9;

/* The discrete loop from DAC output to probe: L(z) = K (1 - a) / (z^D (z - a)),
 * a = exp(-2 pi bandwidth T), K = P gain x drive x 2 beta/(1+beta), D the
 * loop delay in samples (latency D + 1). */
struct Loop {
    double a, K;
    int D;
};

Loop loopOf(const Build &b, double gain, double drive)
{
    Loop l;
    l.a = std::exp(-2 * kPi * plant(b, "bandwidth") * kSample_s);
    l.K = gain * drive * coupling(b);
    l.D = int(std::lround(plant(b, "loopDelay") * 1e-9 / kSample_s));
    return l;
}

/* Phase margin, degrees: at the gain crossover cos w = (1 + a^2 - K^2 (1-a)^2) / (2a),
 * PM = 180 - D w - arg(e^jw - a). */
double phaseMargin(const Loop &l)
{
    const double c = (1 + l.a * l.a - l.K * l.K * (1 - l.a) * (1 - l.a)) / (2 * l.a);
    if (c >= 1)
        return 180;
    const double w = std::acos(std::max(-1.0, c));
    return 180 - (l.D * w + std::arg(std::polar(1.0, w) - l.a)) * 180 / kPi;
}

/* Gain margin: at the phase crossover D w + arg(e^jw - a) = pi,
 * GM = |e^jw - a| / (K (1 - a)). */
double gainMargin(const Loop &l)
{
    double lo = 0, hi = kPi;
    for (int i = 0; i < 100; ++i) {
        const double w = (lo + hi) / 2;
        (l.D * w + std::arg(std::polar(1.0, w) - l.a) < kPi ? lo : hi) = w;
    }
    return std::abs(std::polar(1.0, lo) - l.a) / (l.K * (1 - l.a));
}

void testLatency(const Build &b)
{
    testDiag("%s: latency", b.name);
    for (double delay : {0.0, 8.0, 40.0}) {
        linearPlant(b);
        setPlant(b, "loopDelay", delay);
        put(b, "B_ENA_FB", 0);
        put(b, "B_FF_I", 100);
        const Pulse p = pulse(b);
        std::size_t first = 0;
        while (first < p.fbk.size() && std::abs(p.fbk[first]) == 0)
            ++first;
        testOk(first == std::size_t(delay / 8) + 1, "%s: loop delay %g ns: the first field at sample %zu (%g + 1)",
               b.name, delay, first, delay / 8);
    }
}

/* The largest deviation from its mean of the probe over the DAQ window,
 * relative to the set point. */
double wander(const Pulse &p, double from_ns, double to_ns)
{
    const Complex m = mean(p, p.fbk, 1.0, from_ns, to_ns);
    double worst = 0;
    for (std::size_t k = 0; k < p.fbk.size(); ++k)
        if (p.t_ns[k] >= from_ns && p.t_ns[k] <= to_ns)
            worst = std::max(worst, std::abs(p.fbk[k] - m));
    return worst / kSetPoint;
}

void testMargins(const Build &b)
{
    testDiag("%s: margins of the default loop", b.name);
    baseSettings(b);
    const double drive = plant(b, "drive");
    const Loop linear = loopOf(b, 0.5, drive);
    const double pm = phaseMargin(linear), gm = gainMargin(linear);
    testOk(pm >= 45 && gm >= 2, "%s: linear klystron, loop gain %g, delay %d: phase margin %.1f deg, gain margin %.2f",
           b.name, linear.K, linear.D, pm, gm);
    /* the saturating klystron at the flat top: tanh(x)/x across the
     * amplitude (the larger of it and the slope 1 - tanh^2 x along it) */
    const double u = kSetPoint * linear.K / (1 + linear.K) / coupling(b), x = std::atanh(u / plant(b, "saturation"));
    Loop saturating = linear;
    saturating.K *= std::tanh(x) / x;
    testOk(phaseMargin(saturating) >= 45 && gainMargin(saturating) >= 2,
           "%s: saturating klystron at the flat top, small-signal loop gain %.1f: %.1f deg, %.2f", b.name,
           saturating.K, phaseMargin(saturating), gainMargin(saturating));

    /* the fill with a linear klystron: the default loop does not ring */
    baseSettings(b);
    setPlant(b, "noise", 0);
    setPlant(b, "saturation", 1e6);
    const Pulse fill = pulse(b);
    double peak = 0;
    for (std::size_t k = 0; k < fill.fbk.size() && fill.t_ns[k] < pulse_ns(b); ++k)
        peak = std::max(peak, std::abs(fill.fbk[k]));
    const double overshoot = peak / std::abs(flatTop(fill, fill.fbk, pulse_ns(b))) - 1;
    testOk(overshoot < 0.15, "%s: linear klystron: the fill overshoots the flat top by %.1f%%", b.name,
           100 * overshoot);

    /* the simulated loop on both sides of each margin, late in a long
     * pulse: settled inside, oscillating outside */
    const double length = b.shared ? pulse_ns(b) : 40000.0;
    const double from = b.shared ? 0.8 * length : length - window_ns(b) + 8, to = b.shared ? 0.95 * length : length;
    const struct {
        double gainFactor, phase;
        bool stable;
    } kCases[] = {{0.9 * gm, 0, true}, {1.1 * gm, 0, false}, {1, 0.9 * pm, true}, {1, 1.1 * pm, false},
                  {1, -0.9 * pm, true}, {1, -1.1 * pm, false}};
    for (const auto &c : kCases) {
        baseSettings(b);
        setPlant(b, "noise", 0);
        setPlant(b, "saturation", 1e6);
        setPlant(b, "drive", drive * c.gainFactor);
        setPlant(b, "loopPhase", c.phase);
        put(b, "B_PUL_LENGTH", length);
        put(b, "B_APPL_ET", length);
        if (!b.shared)
            put(b, "B_DAQ_TRIG_DELAY", from - 8);
        const Pulse p = pulse(b);
        const double w = wander(p, from, to);
        testOk(c.stable ? w < 0.01 : w > 0.1,
               "%s: loop gain x %.2f, loop phase %.1f deg: %s (probe wanders %.3g of the set point)",
               b.name, c.gainFactor, c.phase, c.stable ? "settles" : "oscillates", w);
    }
}

/* The probe's rms about its mean from from_ns to to_ns, I and Q together,
 * per value, summed into sum2 and count. */
double probeRms(const Pulse &p, double from_ns, double to_ns, double *sum2, double *count)
{
    const Complex m = mean(p, p.fbk, 1.0, from_ns, to_ns);
    for (std::size_t k = 0; k < p.fbk.size(); ++k)
        if (p.t_ns[k] >= from_ns && p.t_ns[k] <= to_ns) {
            *sum2 += std::norm(p.fbk[k] - m);
            *count += 2;
        }
    return std::sqrt(*sum2 / *count);
}

/* The probe's jitter in the flat top: eicsys, that of one pulse; Struck,
 * that of eight DAQ windows along a 40 us pulse. */
double probeJitter(const Build &b)
{
    double sum2 = 0, count = 0, rms = 0;
    if (b.shared)
        return probeRms(pulse(b), 0.5 * pulse_ns(b), 0.9 * pulse_ns(b), &sum2, &count);
    put(b, "B_PUL_LENGTH", 40000);
    put(b, "B_APPL_ET", 40000);
    for (double delay = 4000; delay + window_ns(b) < 40000; delay += 4000) {
        put(b, "B_DAQ_TRIG_DELAY", delay);
        rms = probeRms(pulse(b), delay, delay + window_ns(b), &sum2, &count);
    }
    return rms;
}

/* The in-loop probe's noise over the noise per value: the norm of the
 * closed loop's sensitivity 1/(1 + L), from its impulse response. */
double sensitivityNorm(const Loop &l)
{
    std::vector<double> y;
    double v = 0, sum = 0;
    for (int n = 0; n < 100000; ++n) {
        y.push_back(v + (n == 0 ? 1.0 : 0.0));
        sum += y.back() * y.back();
        const double late = n >= l.D ? y[std::size_t(n - l.D)] : 0.0;
        v = l.a * v - (1 - l.a) * l.K * late;
    }
    return std::sqrt(sum);
}

void testNoiseInLoop(const Build &b)
{
    testDiag("%s: noise round the loop", b.name);
    baseSettings(b); /* the defaults: noise 4, saturating klystron */
    const double gain = 0.5, sigma = plant(b, "noise");
    const Pulse p = pulse(b);
    const std::size_t rf = std::size_t(pulse_ns(b) / 8) - 1;
    const Complex errTop = flatTop(p, p.err, pulse_ns(b));
    double errAct = 0, actDac = 0, spErr = 0, errRms = 0, n = 0;
    for (std::size_t k = 0; k < rf && k < p.err.size(); ++k) {
        const Complex d = p.act[k] - gain * p.err[k];
        errAct = std::max({errAct, std::fabs(d.real()), std::fabs(d.imag())});
        actDac = std::max(actDac, std::abs(p.dac[k] - p.act[k]));
        if (!b.shared)
            spErr = std::max(spErr, std::abs(Complex(kSetPoint, 0) - p.tracked[k] - p.err[k]));
        if (p.t_ns[k] >= 0.5 * pulse_ns(b) && p.t_ns[k] <= 0.9 * pulse_ns(b)) {
            errRms += std::norm(p.err[k] - errTop);
            n += 2;
        }
    }
    errRms = std::sqrt(errRms / n);
    testOk(errAct <= 0.5 && actDac == 0 && spErr == 0 && errRms > 0.5 * sigma,
           "%s: error (%.2f rms about its flat top) = set point - tracked (within %g), actuator = %g x error (within "
           "%.2f), DAC output = actuator (within %g), sample by sample",
           b.name, errRms, spErr, gain, errAct, actDac);
    acquire(b);
    const Signal probe = signal(b, "WF_FBK_CH", b.points);
    const std::vector<double> raw = wave(b, "WF_ADC1", rawPoints(b));
    testOk(ifError(raw, probe, probe.size()) == 0,
           "%s: the raw probe channel carries the probe the loop used (within %g)",
           b.name, ifError(raw, probe, probe.size()));
    /* reference, probe, forward and reflected wave on ADC0 to ADC3; the
     * others carry no signal, only their noise (sigma rms) */
    double silent = 0;
    for (int ch = 4; ch < 10; ++ch)
        for (double v : wave(b, ("WF_ADC" + std::to_string(ch)).c_str(), rawPoints(b)))
            silent = std::max(silent, std::fabs(v));
    testOk(silent > 0 && silent <= 8 * sigma, "%s: ADC4 to ADC9 show noise alone (at most %g)", b.name, silent);

    /* a loop with a wide bandwidth on both builds, so that its closed-loop
     * sensitivity shapes the noise well inside the Nyquist band */
    double open = 0;
    for (double drive : {0.0, 60.0, 120.0}) {
        baseSettings(b);
        setPlant(b, "bandwidth", 250e3);
        setPlant(b, "loopDelay", 8);
        setPlant(b, "saturation", 1e6);
        setPlant(b, "drive", drive);
        if (drive == 0)
            put(b, "B_ENA_FB", 0);
        const double rms = probeJitter(b);
        if (drive == 0) {
            open = rms;
            testOk(std::fabs(open - sigma) < 0.05 * sigma, "%s: empty cavity: the probe shows %.2f rms (%g set)",
                   b.name, open, sigma);
            continue;
        }
        const double expected = sensitivityNorm(loopOf(b, gain, drive));
        testOk(std::fabs(rms / open - expected) < 0.03 * expected,
               "%s: loop gain %g: the probe's jitter is %.3f of the noise (closed loop 1/(1+L): %.3f)", b.name,
               gain * drive, rms / open, expected);
    }
}

void testPresets(const Build &b)
{
    testDiag("%s: presets", b.name);
    baseSettings(b);
    testOk(SKL_sim_setPreset(boardOf(b), "sc") == 0, "%s: preset sc", b.name);
    const Loop l = loopOf(b, 0.5, plant(b, "drive"));
    const double tau = 1e9 / (2 * kPi * plant(b, "bandwidth"));
    testOk(phaseMargin(l) >= 45 && gainMargin(l) >= 2 && plant(b, "beta") > 100 && 3 * tau < window_ns(b),
           "%s: superconducting, Q_L %.0f, beta %g (tau %.0f ns in a %.0f ns window): loop gain %.1f, margins "
           "%.1f deg, %.2f",
           b.name, loadedQ(b), plant(b, "beta"), tau, window_ns(b), l.K, phaseMargin(l), gainMargin(l));
    const Pulse p = pulse(b);
    const Complex top = flatTop(p, p.fbk, pulse_ns(b)), err = flatTop(p, p.err, pulse_ns(b));
    testOk(std::fabs(std::abs(top) / kSetPoint - l.K / (1 + l.K)) < 0.01 && std::abs(err) < 0.05 * kSetPoint,
           "%s: the superconducting station holds the set point: flat top %.0f (L/(1+L): %.0f), error %.0f",
           b.name, std::abs(top), kSetPoint * l.K / (1 + l.K), std::abs(err));

    testOk(SKL_sim_setPreset(boardOf(b), "nc") == 0, "%s: preset nc", b.name);
    bool defaults = true;
    for (std::size_t k = 0; k < plantDefaults(b).size(); ++k)
        defaults = defaults && plant(b, kPlantNames[k]) == plantDefaults(b)[k];
    testOk(defaults, "%s: nc is the build's defaults", b.name);
    testOk(SKL_sim_setPreset(boardOf(b), "warm") == -1 && SKL_sim_setPreset(boardOf(b), nullptr) == -1,
           "%s: an unknown preset is refused", b.name);
}

} // namespace

MAIN(testStationLoop)
{
    testPlan(0);
    startStationIoc("testStationLoop.dbd", testStationLoop_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testLatency(b);
        testMargins(b);
        testNoiseInLoop(b);
        testPresets(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
