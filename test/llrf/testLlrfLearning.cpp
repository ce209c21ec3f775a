/* Learning feed-forward of the operator tools on the simulated station,
 * both builds, at the demo's noise and klystron: with the P gain at the
 * calibrated margin, the flat-top mean errors fall below 0.01% and 0.01
 * degrees (or the noise floor of the mean over the window, if larger)
 * within 20 pulses and stay there over 1000 (no error left in their mean,
 * their rms at the noise of the mean); a learning gain too high
 * freezes on the best correction instead of diverging; a pulse without RF
 * is not learnt from; AFF_RESET gives the operator's table back. */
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

/* Three standard deviations of the mean of the window's samples. */
double floor_pct(const Build &b)
{
    const double points = (get(b, "FT_END_RB") - get(b, "FT_START_RB")) / 8.0;
    return 3 * 100 * plant(b, "noise") / std::sqrt(points) / kSetPoint;
}

void testConverges(const Build &b)
{
    testDiag("%s: learning at the calibrated gain", b.name);
    calibratedLoop(b);
    const double before = get(b, "FT_AMP_ERR_PCT"), beforePha = get(b, "FT_PHA_ERR");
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

    /* Staying there: no error left beyond the noise of the mean, whose
     * floor is noise / sqrt(points) per pulse (the correction learnt from
     * noisy pulses adds some: it is compared as the rms over the pulses). */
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
    testDiag("%s: learning gain too high", b.name);
    calibratedLoop(b);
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
