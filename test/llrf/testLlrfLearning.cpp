/* Learning feed-forward of the operator tools on the simulated station,
 * both builds, at the demo's noise and klystron, with beam loading on:
 * with the P gain at the calibrated margin, the flat-top mean errors,
 * the loop's own and the beam's, fall below 0.01% and 0.01 degrees (or
 * the noise floor of the mean over the window, if larger) within 20
 * pulses and stay there over 1000 (their mean and their rms over the
 * pulses within the limits); a learning gain too high freezes on the best
 * correction instead of diverging; a pulse without RF is not learnt from;
 * AFF_RESET gives the operator's table back. */
#include "llrfFixture.h"

extern "C" int testLlrfLearning_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr int kOff = 0, kLearning = 1, kFrozen = 2;

/* The demo's loop, calibrated and applied. */
void calibratedLoop(const Build &b)
{
    baseSettings(b);
    toolSettings(b);
    put(b, "AFF_GAIN", 0.5);
    put(b, "B_ENA_FB", 0);
    step(b);
    calibrate(b);
    put(b, "B_ENA_FB", 1);
    command(b, "CAL_APPLY");
    steps(b, 2);
}

/* The beam: from the flat-top window's start to the end of the RF pulse,
 * off crest, its induced voltage V_b = (R/Q) Q_L I fieldCal / 1e6 counts
 * kBeamFraction of the set point: open loop it lowers the flat top by that
 * fraction at kBeamPhase_deg. It enters inside the span learnt from, so
 * the correction learnt has a step there. */
constexpr double kBeamFraction = 0.2, kBeamPhase_deg = 30;

void beamOn(const Build &b)
{
    const double countsPerMilliamp = plant(b, "rOverQ") * loadedQ(b) * 1e-3 * plant(b, "fieldCal") / 1e6;
    const double start = get(b, "FT_START_RB");
    setPlant(b, "beamCurrent", kBeamFraction * kSetPoint / countsPerMilliamp);
    setPlant(b, "beamStart", start);
    setPlant(b, "beamLength", get(b, "B_PUL_LENGTH") - start);
    setPlant(b, "beamPhase", kBeamPhase_deg);
}

/* The flat top of the closed form, as a fraction of the set point: a P
 * loop of loop gain L holds V = (L V_sp - V_b exp(j phase)) / (1 + L),
 * about -(1 + kBeamFraction cos(phase)) / (1 + L) in amplitude and
 * -kBeamFraction sin(phase) / L rad in phase. L is the loop gain at the
 * klystron's drive x = drive |P error| / saturation, K tanh(x)/x (K = P
 * drive 2 beta/(1+beta)): the beam asks for more drive and so lowers it. */
Complex closedForm(const Build &b, double beamFraction)
{
    const double gain = get(b, "B_GAIN_I"), drive = plant(b, "drive"), saturation = plant(b, "saturation");
    const double unsaturated = gain * drive * coupling(b);
    const Complex beam = beamFraction * std::polar(1.0, kBeamPhase_deg * kPi / 180);
    double loopGain = unsaturated;
    Complex v = 1.0;
    for (int k = 0; k < 20; ++k) {
        v = (loopGain - beam) / (1 + loopGain);
        const double x = drive * gain * std::abs(1.0 - v) * kSetPoint / saturation;
        loopGain = unsaturated * std::tanh(x) / x;
    }
    return v;
}

/* Three standard deviations of the mean of the window's samples. */
double floor_pct(const Build &b)
{
    const double points = (get(b, "FT_END_RB") - get(b, "FT_START_RB")) / 8.0;
    return 3 * 100 * plant(b, "noise") / std::sqrt(points) / kSetPoint;
}

void testConverges(const Build &b)
{
    testDiag("%s: learning at the calibrated gain, with the beam", b.name);
    calibratedLoop(b);
    const double withoutBeam = get(b, "FT_AMP_ERR_PCT");
    beamOn(b);
    steps(b, 2);
    const double before = get(b, "FT_AMP_ERR_PCT"), beforePha = get(b, "FT_PHA_ERR");
    /* The beam's part of the error against the closed form's; without
     * the beam the phase error is nil. */
    const Complex withBeam = closedForm(b, kBeamFraction), noBeam = closedForm(b, 0);
    const double beamAmp = 100 * (std::abs(withBeam) - std::abs(noBeam));
    const double beamPha = std::arg(withBeam) * 180 / kPi;
    testOk(std::fabs(before - withoutBeam - beamAmp) < 0.05 * std::fabs(beamAmp) &&
               std::fabs(beforePha - beamPha) < 0.05 * std::fabs(beamPha),
           "%s: beam of %.1f mA at %g deg: flat-top error %.3f%% %.4f deg, without it %.3f%%; the beam's part "
           "%.3f%% %.4f deg (closed form %.3f%% %.4f deg)",
           b.name, plant(b, "beamCurrent"), kBeamPhase_deg, before, beforePha, withoutBeam, before - withoutBeam,
           beforePha, beamAmp, beamPha);
    const double ampLimit = std::max(0.01, floor_pct(b)), phaLimit = std::max(0.01, floor_pct(b) / 100 * 180 / kPi);
    put(b, "AFF_ENA", 1);
    int reached = -1;
    for (int k = 1; k <= 20 && reached < 0; ++k) {
        step(b);
        if (std::fabs(get(b, "FT_AMP_ERR_PCT")) < ampLimit && std::fabs(get(b, "FT_PHA_ERR")) < phaLimit)
            reached = k;
    }
    testOk(reached > 0 && get(b, "AFF_STATE") == kLearning,
           "%s: gain %.3f: flat-top error %.3f%% %.3f deg -> %.4f%% %.4f deg after %d pulses (limits %.4f%%, "
           "%.4f deg)",
           b.name, get(b, "B_GAIN_I"), before, beforePha, get(b, "FT_AMP_ERR_PCT"), get(b, "FT_PHA_ERR"), reached,
           ampLimit, phaLimit);

    /* Staying there: the mean and the rms over the pulses within the
     * limits, the rms against the noise of the mean, noise / sqrt(points)
     * per pulse (the correction learnt from noisy pulses adds some). The
     * correction's low-pass smooths the step the beam asks for, and half
     * of that lies inside a window the beam enters at its start: a small
     * mean is left there, a fraction of the limit. */
    const double sigma = floor_pct(b) / 3, sigmaPha = sigma / 100 * 180 / kPi;
    double sumA = 0, sumP = 0, sumA2 = 0, sumP2 = 0, worstAmp = 0, worstPha = 0;
    constexpr int kPulses = 1000;
    for (int k = 0; k < kPulses; ++k) {
        step(b);
        const double a = get(b, "FT_AMP_ERR_PCT"), p = get(b, "FT_PHA_ERR");
        sumA += a;
        sumP += p;
        sumA2 += a * a;
        sumP2 += p * p;
        worstAmp = std::max(worstAmp, std::fabs(a));
        worstPha = std::max(worstPha, std::fabs(p));
    }
    const double meanA = sumA / kPulses, meanP = sumP / kPulses;
    const double rmsA = std::sqrt(sumA2 / kPulses), rmsP = std::sqrt(sumP2 / kPulses);
    testOk(std::fabs(meanA) < 0.01 && std::fabs(meanP) < 0.01 && rmsA < std::max(0.01, 1.5 * sigma) &&
               rmsP < std::max(0.01, 1.5 * sigmaPha) && get(b, "AFF_STATE") == kLearning,
           "%s: over %d more pulses: mean %.5f%% %.5f deg, rms %.5f%% %.5f deg (noise of the mean %.5f%% "
           "%.5f deg), worst %.4f%% %.4f deg, %g pulses learnt",
           b.name, kPulses, meanA, meanP, rmsA, rmsP, sigma, sigmaPha, worstAmp, worstPha, get(b, "AFF_ITER"));

    /* No RF: not learnt from, then on again. */
    const double iter = get(b, "AFF_ITER");
    put(b, "B_ENA_OUT", 0);
    step(b);
    testOk(get(b, "AFF_STATE") == kFrozen && text(b, "AFF_REASON") == "no RF" && get(b, "AFF_ITER") == iter,
           "%s: RF off: state %g \"%s\", %g pulses learnt", b.name, get(b, "AFF_STATE"),
           text(b, "AFF_REASON").c_str(), get(b, "AFF_ITER"));
    put(b, "B_ENA_OUT", 1);
    steps(b, 3);
    testOk(get(b, "AFF_STATE") == kLearning && std::fabs(get(b, "FT_AMP_ERR_PCT")) < 4 * ampLimit,
           "%s: RF on again: learning, error %.4f%%", b.name, get(b, "FT_AMP_ERR_PCT"));

    /* Reset: the operator's table back, the P loop's error back. */
    put(b, "AFF_ENA", 0);
    command(b, "AFF_RESET");
    step(b);
    const std::vector<double> table = wave(b, "TAB_SP_I", 1024);
    bool same = table.size() == 1024;
    for (double v : table)
        same = same && v == kSetPoint;
    testOk(same && get(b, "AFF_STATE") == kOff && get(b, "AFF_ITER") == 0 &&
               std::fabs(get(b, "FT_AMP_ERR_PCT") - before) < 0.05,
           "%s: AFF_RESET: table back, error %.3f%% (before learning %.3f%%)", b.name, get(b, "FT_AMP_ERR_PCT"),
           before);
}

void testTooHighGain(const Build &b)
{
    testDiag("%s: learning gain too high, with the beam", b.name);
    calibratedLoop(b);
    beamOn(b);
    steps(b, 2);
    const double before = std::fabs(get(b, "FT_AMP_ERR_PCT"));
    put(b, "AFF_GAIN", 3.5);
    put(b, "AFF_ENA", 1);
    double worst = 0;
    for (int k = 0; k < 40; ++k) {
        step(b);
        worst = std::max(worst, std::fabs(get(b, "FT_AMP_ERR_PCT")));
    }
    const std::string reason = text(b, "AFF_REASON");
    testOk(get(b, "AFF_STATE") == kFrozen && reason.find("diverging") == 0 &&
               std::fabs(get(b, "FT_AMP_ERR_PCT")) < before + 0.01 && get(b, "ILK_STATE") == 0,
           "%s: gain 3.5: frozen \"%s\" after %g pulses, error %.3f%% (worst %.3f%%, before %.3f%%)", b.name,
           reason.c_str(), get(b, "AFF_ITER"), get(b, "FT_AMP_ERR_PCT"), worst, before);
    put(b, "AFF_ENA", 0);
    command(b, "AFF_RESET");
}

} // namespace

MAIN(testLlrfLearning)
{
    testPlan(0);
    startLlrfIoc("testLlrfLearning.dbd", testLlrfLearning_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testConverges(b);
        testTooHighGain(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
