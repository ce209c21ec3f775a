/* Flat-top figures of the operator tools against closed forms on the
 * simulated station, both builds: the rms within the pulse for the set
 * measurement noise, the jitter of pulse means for the station's own
 * pulse-to-pulse jitter in the open and the closed loop, the means against
 * the records' own waveforms, and forward and reflected amplitudes
 * demodulated from the raw channels against those channels' records. */
#include "llrfFixture.h"

extern "C" int testLlrfFigures_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

/* The demo's noise on a linear klystron, the tools' defaults. */
void noisyLinearPlant(const Build &b)
{
    baseSettings(b);
    toolSettings(b);
    setPlant(b, "saturation", 1e6);
}

/* The demo's noise on the tracked field: its rms in amplitude is the
 * noise times the gain the loop gives it, in phase the same over the
 * amplitude (radians). The eicsys cavity settles in the open loop, which
 * gives the noise no gain; the Struck cavity settles only in the closed
 * loop, whose noise is the noise times the norm of the sensitivity
 * 1/(1 + L(z)): 1.16 at its default loop gain of 30 (the simulated
 * station's page, checked by test/station). */
void testRms(const Build &b)
{
    testDiag("%s: rms within the flat top at the demo's noise", b.name);
    noisyLinearPlant(b);
    const double sensitivity = b.shared ? 1.0 : 1.16;
    if (b.shared) {
        put(b, "B_ENA_FB", 0);
        put(b, "B_FF_I", 100);
    }
    const double noise = plant(b, "noise");
    /* The rms of one pulse scatters by 1/sqrt(2 points) (6% on Struck's
     * 123): the mean of 20 pulses' figures is the figure to compare. */
    constexpr int kPulses = 20;
    steps(b, 2);
    double gotAmp = 0, gotPha = 0;
    for (int k = 0; k < kPulses; ++k) {
        step(b);
        gotAmp += get(b, "FT_AMP_RMS_PCT") / kPulses;
        gotPha += get(b, "FT_PHA_RMS") / kPulses;
    }
    const double amp = get(b, "FT_AMP");
    const double ampRms = 100 * noise * sensitivity / amp, phaRms = noise * sensitivity / amp * 180 / kPi;
    testOk(std::fabs(gotAmp / ampRms - 1) < 0.1, "%s: FT_AMP_RMS_PCT %.5f%% (closed form %.5f%%)", b.name, gotAmp,
           ampRms);
    testOk(std::fabs(gotPha / phaRms - 1) < 0.1, "%s: FT_PHA_RMS %.5f deg (closed form %.5f deg)", b.name, gotPha,
           phaRms);
    /* The RF pulse in whole cycles of the 125 MHz clock, as the firmware runs it. */
    const double rf_ns = std::floor(pulse_ns(b) / 8) * 8;
    testOk(std::fabs(get(b, "FT_START_RB") - 0.5 * rf_ns) < 1e-6 && std::fabs(get(b, "FT_END_RB") - 0.9 * rf_ns) < 1e-6,
           "%s: window by default %.1f..%.1f ns (50%%..90%% of %.0f ns)", b.name, get(b, "FT_START_RB"),
           get(b, "FT_END_RB"), rf_ns);

    /* The means against the records' own waveforms of the same pulse. */
    step(b);
    Pulse p;
    p.t_ns = wave(b, "WF_DAQX", b.points);
    p.tracked = signal(b, "WF_TRACKED", b.points);
    const Complex mean = flatTop(p, p.tracked, pulse_ns(b));
    const double err = 100 * (std::abs(mean) - kSetPoint) / kSetPoint;
    /* (the set point is the table's 8000; the open loop's field is below it) */
    testOk(std::fabs(get(b, "FT_AMP") - std::abs(mean)) < 0.5 && std::fabs(get(b, "FT_AMP_ERR_PCT") - err) < 0.01 &&
               std::fabs(get(b, "FT_PHA_ERR") - phase_deg(mean)) < 0.01,
           "%s: FT_AMP %.1f, error %.3f%% %.4f deg (records: %.1f, %.3f%% %.4f deg)", b.name, get(b, "FT_AMP"),
           get(b, "FT_AMP_ERR_PCT"), get(b, "FT_PHA_ERR"), std::abs(mean), err, phase_deg(mean));

    /* A window of its own: the rms over just its samples of the records. */
    const double from = 0.6 * pulse_ns(b), to = 0.7 * pulse_ns(b);
    put(b, "FT_START", from);
    put(b, "FT_END", to);
    step(b);
    const std::vector<double> t = wave(b, "WF_DAQX", b.points);
    const Signal s = signal(b, "WF_TRACKED", b.points);
    Pulse p2;
    p2.t_ns = t;
    const Complex m = ::mean(p2, s, 1.0, from, to);
    double sum2 = 0;
    int n = 0;
    for (std::size_t k = 0; k < s.size(); ++k)
        if (t[k] >= from && t[k] <= to) {
            sum2 += (std::abs(s[k]) - std::abs(m)) * (std::abs(s[k]) - std::abs(m));
            ++n;
        }
    const double rms = 100 * std::sqrt(sum2 / n) / std::abs(m);
    testOk(std::fabs(get(b, "FT_START_RB") - from) < 1e-6 && std::fabs(get(b, "FT_END_RB") - to) < 1e-6 &&
               std::fabs(get(b, "FT_AMP_RMS_PCT") - rms) < 1e-3 * rms,
           "%s: window %.0f..%.0f ns: rms %.5f%% (records over %d samples: %.5f%%)", b.name, get(b, "FT_START_RB"),
           get(b, "FT_END_RB"), get(b, "FT_AMP_RMS_PCT"), n, rms);
}

/* The station's own pulse-to-pulse jitter of the klystron output
 * (jitterAmp, jitterPhase): in the open loop the flat top follows the
 * klystron, so its jitter is the plant's; a P loop of loop gain
 * L = gain x drive x 2 beta/(1 + beta) divides it by 1 + L, the flat top
 * being its steady state. The noise of the window's mean adds in
 * quadrature; it is shown beside (at most 0.01 of the closed loop's figure
 * here). The pulse means scatter by 1/sqrt(2 N): 5% over 200 pulses. */
void testJitter(const Build &b)
{
    testDiag("%s: jitter of the pulse means against the plant's", b.name);
    constexpr int kPulses = 200;
    static const struct {
        const char *loop;
        bool closed;
        double amp_pct, pha_deg;   /* set in the plant */
    } kCases[] = {
        {"open loop", false, 0.5, 0.3},
        {"closed loop", true, 2.0, 2.0},
    };
    for (const auto &c : kCases) {
        noisyLinearPlant(b);
        if (!c.closed) {
            put(b, "B_ENA_FB", 0);
            put(b, "B_FF_I", 100);
        }
        put(b, "FT_JIT_N", kPulses);
        setPlant(b, "jitterAmp", c.amp_pct);
        setPlant(b, "jitterPhase", c.pha_deg);
        steps(b, kPulses + 2);
        const double loopGain = c.closed ? get(b, "B_GAIN_I") * plant(b, "drive") * coupling(b) : 0;
        const double ampJit = c.amp_pct / (1 + loopGain), phaJit = c.pha_deg / (1 + loopGain);
        const double points = (get(b, "FT_END_RB") - get(b, "FT_START_RB")) / 8.0;
        const double floor = 100 * plant(b, "noise") / std::sqrt(points) / get(b, "FT_AMP");
        const double gotAmp = get(b, "FT_AMP_JIT_PCT"), gotPha = get(b, "FT_PHA_JIT");
        testOk(std::fabs(gotAmp / ampJit - 1) < 0.2 && std::fabs(gotPha / phaJit - 1) < 0.2,
               "%s, %s (L %.0f): FT_AMP_JIT_PCT %.4f%% (plant %.2f%% / (1+L) = %.4f%%), FT_PHA_JIT %.4f deg "
               "(plant %.2f deg / (1+L) = %.4f deg); noise of the mean %.4f%%",
               b.name, c.loop, loopGain, gotAmp, c.amp_pct, ampJit, gotPha, c.pha_deg, phaJit, floor);
    }
    restorePlant(b);
}

/* The amplitude of a raw IF channel over [from, to] ns, as the records
 * show it: IQ sampling, I = s[4m], Q = -s[4m+1] from the trigger. */
double rawAmplitude(const Build &b, int channel, double from, double to)
{
    const std::vector<double> t = wave(b, "WF_ADCX", 65536);
    const std::string name = "WF_ADC" + std::to_string(channel);
    const std::vector<double> s = wave(b, name.c_str(), 65536);
    double sum = 0;
    int n = 0;
    for (std::size_t k = 0; k + 3 < s.size() && k + 3 < t.size(); ++k) {
        const long cycle = std::lround(t[k] / 8.0);
        if (cycle % 4 != 0 || t[k] < from || t[k + 3] > to)
            continue;
        sum += std::hypot((s[k] - s[k + 2]) / 2, (s[k + 3] - s[k + 1]) / 2);
        ++n;
    }
    return n ? sum / n : NAN;
}

/* Open loop, detuned by x bandwidths: forward and reflected as the tools
 * demodulate them against the raw channels' records over the window. */
void testForwardReflected(const Build &b)
{
    testDiag("%s: forward and reflected from the raw channels", b.name);
    static const double kRatios[] = {0.0, 1.0, 2.0};
    for (double x : kRatios) {
        noisyLinearPlant(b);
        put(b, "B_ENA_FB", 0);
        put(b, "B_FF_I", 100);
        put(b, "ILK_ENA", 0);
        setPlant(b, "detuning", x * plant(b, "bandwidth"));
        steps(b, 2);
        const double from = get(b, "FT_START_RB"), to = get(b, "FT_END_RB");
        const double fwd = rawAmplitude(b, 2, from, to), rfl = rawAmplitude(b, 3, from, to);
        const double gotFwd = get(b, "FT_FWD_AMP"), gotRfl = get(b, "FT_RFL_AMP");
        testOk(std::fabs(gotFwd - fwd) < 0.005 * fwd + 5 && std::fabs(gotRfl - rfl) < 0.005 * fwd + 5,
               "%s: detuning %g bandwidths: forward %.1f, reflected %.1f (raw records %.1f, %.1f)", b.name, x, gotFwd,
               gotRfl, fwd, rfl);
        testOk(std::fabs(get(b, "FT_RFL_PWR") - 1e-6 * gotRfl * gotRfl) < 1e-9 * (1 + gotRfl * gotRfl),
               "%s: reflected power %.3f kW at 1e-6 kW per count squared", b.name, get(b, "FT_RFL_PWR"));
    }
    /* The channels are settings: swapped, the figures swap. */
    const double fwd = get(b, "FT_FWD_AMP"), rfl = get(b, "FT_RFL_AMP");
    put(b, "FWD_SEL", 3);
    put(b, "RFL_SEL", 2);
    steps(b, 2);
    testOk(std::fabs(get(b, "FT_FWD_AMP") - rfl) < 0.01 * fwd + 10 && std::fabs(get(b, "FT_RFL_AMP") - fwd) < 0.01 * fwd + 10,
           "%s: channels swapped: forward %.1f, reflected %.1f (were %.1f, %.1f)", b.name, get(b, "FT_FWD_AMP"),
           get(b, "FT_RFL_AMP"), fwd, rfl);
}

} // namespace

MAIN(testLlrfFigures)
{
    testPlan(0);
    startLlrfIoc("testLlrfFigures.dbd", testLlrfFigures_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testRms(b);
        testJitter(b);
        testForwardReflected(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
