/* Loop calibration of the operator tools on the simulated station, both
 * builds, at the demo's noise with a linear klystron: for loop phases
 * round the circle and detuning within the half-bandwidth, the identified
 * loop phase, bandwidth, detuning, delay and plant gain against the
 * plant's, in at most 10 pulses, every setting it touched restored; then
 * CAL_APPLY closes a stable loop whose flat-top error is 1/(1+L). Abort
 * and failure restore too. */
#include "llrfFixture.h"

extern "C" int testLlrfCalibration_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr int kRunning = 1, kDone = 2, kFailed = 3;
constexpr double kDrive = 60;

void openLoop(const Build &b)
{
    baseSettings(b);
    toolSettings(b);
    setPlant(b, "saturation", 1e6);
    setPlant(b, "drive", kDrive);
    put(b, "B_ENA_FB", 0);
    steps(b, 1);
}

void testIdentify(const Build &b)
{
    testDiag("%s: identification round the circle", b.name);
    static const double kDetuning[] = {-0.5, 0.0, 0.5};
    const double bw = plantDefaults(b)[0], sample_ns = 8;
    for (double x : kDetuning)
        for (int phase = -170; phase <= 180; phase += 30) {
            openLoop(b);
            setPlant(b, "loopPhase", phase);
            setPlant(b, "detuning", x * bw);
            put(b, "B_FF_I", 3);
            put(b, "B_FF_Q", -2);
            const int pulses = calibrate(b);
            const double gotPha = get(b, "CAL_LOOP_PHA"), gotBw = get(b, "CAL_BW"), gotDt = get(b, "CAL_DETUNE");
            const double gotDelay = get(b, "CAL_DELAY"), gotGain = get(b, "CAL_GAIN");
            const double phaErr = std::fabs(std::remainder(gotPha - phase, 360.0));
            const bool ok = get(b, "CAL_STATE") == kDone && pulses > 0 && pulses <= 10 && phaErr < 2 &&
                            std::fabs(gotBw / bw - 1) < 0.02 && std::fabs(gotDt - x * bw) < 0.02 * bw &&
                            std::fabs(gotDelay - plant(b, "loopDelay")) <= sample_ns &&
                            std::fabs(gotGain / kDrive - 1) < 0.02;
            const bool restored = get(b, "B_ENA_FB") == 0 && get(b, "B_FF_I") == 3 && get(b, "B_FF_Q") == -2;
            testOk(ok && restored,
                   "%s: loop phase %4d, detuning %+.1f bw: %d pulses: %.2f deg, %.0f Hz, %+.0f Hz, %.0f ns, gain %.2f "
                   "(plant %.0f Hz, %+.0f Hz, %.0f ns, %.0f) \"%s\"%s",
                   b.name, phase, x, pulses, gotPha, gotBw, gotDt, gotDelay, gotGain, bw, x * bw,
                   plant(b, "loopDelay"), kDrive, text(b, "CAL_REASON").c_str(),
                   restored ? "" : "; settings not restored");
        }
}

/* After the identification, CAL_APPLY: loop phase 0 by the actuator
 * rotation, gains at the margin of the stable limit; the P loop then
 * leaves field / set point = L / (1 + L), L = g |K| w12 / (w12 - j dw). */
void testApply(const Build &b)
{
    testDiag("%s: CAL_APPLY", b.name);
    static const struct {
        int phase;
        double detuning; /* bandwidths */
    } kCases[] = {{-170, 0}, {-90, 0.5}, {0, 0}, {30, -0.5}, {120, 0}, {180, 0.3}};
    const double bw = plantDefaults(b)[0];
    for (const auto &c : kCases) {
        openLoop(b);
        setPlant(b, "loopPhase", c.phase);
        setPlant(b, "detuning", c.detuning * bw);
        calibrate(b);
        put(b, "B_ENA_FB", 1);
        command(b, "CAL_APPLY");
        steps(b, 3);
        const double g = get(b, "B_GAIN_I"), limit = get(b, "CAL_GAIN_LIMIT");
        const Complex L = g * kDrive / Complex(1.0, -c.detuning);
        const double expected = std::abs(1.0 / (1.0 + L));
        const Complex ratio = std::polar(1 + get(b, "FT_AMP_ERR_PCT") / 100, get(b, "FT_PHA_ERR") * kPi / 180);
        const double error = std::abs(1.0 - ratio);
        const bool stable = get(b, "ILK_STATE") == 0 && get(b, "FT_AMP_RMS_PCT") < 0.2;
        testOk(stable && std::fabs(error / expected - 1) < 0.05 &&
                   std::fabs(g - std::min(0.5 * limit, 1.0)) < 1e-3 && get(b, "B_GAIN_Q") == g,
               "%s: loop phase %d, detuning %+.1f bw: rotation %.2f deg, gain %.3f (limit %.3f): error %.4f "
               "(1/(1+L) %.4f), rms %.4f%%%s",
               b.name, c.phase, c.detuning, get(b, "B_ACT_ROT_ANGLE"), g, limit, error, expected,
               get(b, "FT_AMP_RMS_PCT"), stable ? "" : ", unstable");
    }
}

void testAbortAndFailure(const Build &b)
{
    testDiag("%s: abort and failure", b.name);
    openLoop(b);
    put(b, "B_ENA_FB", 1);
    put(b, "B_FF_I", 7);
    command(b, "CAL_START");
    step(b);
    const bool opened = get(b, "CAL_STATE") == kRunning && get(b, "B_ENA_FB") == 0 && get(b, "B_FF_I") == 50;
    command(b, "CAL_ABORT");
    testOk(opened && get(b, "CAL_STATE") == kFailed && text(b, "CAL_REASON") == "aborted" &&
               get(b, "B_ENA_FB") == 1 && get(b, "B_FF_I") == 7 && get(b, "B_FF_Q") == 0,
           "%s: aborted: state %g \"%s\", B_ENA_FB %g, B_FF_I %g restored", b.name, get(b, "CAL_STATE"),
           text(b, "CAL_REASON").c_str(), get(b, "B_ENA_FB"), get(b, "B_FF_I"));

    /* The RF switched off while it runs: failed, settings back. */
    command(b, "CAL_START");
    step(b);
    put(b, "B_ENA_OUT", 0);
    step(b);
    testOk(get(b, "CAL_STATE") == kFailed && text(b, "CAL_REASON") == "RF output off" && get(b, "B_ENA_FB") == 1 &&
               get(b, "B_FF_I") == 7,
           "%s: RF off meanwhile: state %g \"%s\", B_ENA_FB %g, B_FF_I %g", b.name, get(b, "CAL_STATE"),
           text(b, "CAL_REASON").c_str(), get(b, "B_ENA_FB"), get(b, "B_FF_I"));
    command(b, "CAL_START");
    testOk(get(b, "CAL_STATE") == kFailed && get(b, "B_FF_I") == 7, "%s: start with the RF off: \"%s\"", b.name,
           text(b, "CAL_REASON").c_str());
}

} // namespace

MAIN(testLlrfCalibration)
{
    testPlan(0);
    startLlrfIoc("testLlrfCalibration.dbd", testLlrfCalibration_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testIdentify(b);
        testApply(b);
        testAbortAndFailure(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
