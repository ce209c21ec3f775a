/* What an operator sees of the RF station through the records of both
 * builds, at the plant's defaults: the P loop holds the set point, no
 * feedback or no output leaves the cavity empty, the set point's phase is
 * the field's, the pulse length sets the part of the pulse with field and
 * the cavity decays after it, and a loop phase of 180 degrees pushes the
 * field away until the actuator rotation turns it back. */
#include "stationFixture.h"

extern "C" int testStationBehaviour_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

/* The closed loop at gain 0.5: flat top within 5% and 3 degrees of the set
 * point, error below 5% of it. */
void testHolds(const Build &b, Complex setPoint, const char *what)
{
    const Pulse p = pulse(b);
    const Complex fbk = flatTop(p, p.fbk, pulse_ns(b)), err = flatTop(p, p.err, pulse_ns(b));
    const double dAmp = std::abs(std::abs(fbk) - std::abs(setPoint)) / std::abs(setPoint);
    double dPha = phase_deg(fbk) - phase_deg(setPoint);
    dPha = std::fabs(std::remainder(dPha, 360.0));
    testOk(dAmp < 0.05 && dPha < 3.0, "%s %s: feedback flat top %.0f at %.2f deg (set point %.0f at %.1f deg)",
           b.name, what, std::abs(fbk), phase_deg(fbk), std::abs(setPoint), phase_deg(setPoint));
    testOk(std::abs(err) < 0.05 * std::abs(setPoint), "%s %s: error flat top %.0f, below 5%% of the set point",
           b.name, what, std::abs(err));
}

void testClosedLoop(const Build &b)
{
    testDiag("%s: closed loop", b.name);
    baseSettings(b);
    testHolds(b, Complex(kSetPoint, 0), "set point 8000 on I");

    putTable(b, "TAB_SP_I", 1024, 0.0);
    putTable(b, "TAB_SP_Q", 1024, kSetPoint);
    testHolds(b, Complex(0, kSetPoint), "set point 8000 on Q");
    const Pulse p = pulse(b);
    const double pha = phase_deg(flatTop(p, p.fbk, pulse_ns(b)));
    testOk(std::fabs(pha - 90.0) < 3.0, "%s: the field lies at %.2f degrees (90 expected)", b.name, pha);
}

void testNoDrive(const Build &b)
{
    testDiag("%s: feedback off, output off", b.name);
    baseSettings(b);
    put(b, "B_ENA_FB", 0);
    Pulse p = pulse(b);
    Complex fbk = flatTop(p, p.fbk, pulse_ns(b)), err = flatTop(p, p.err, pulse_ns(b));
    testOk(std::abs(fbk) < 0.01 * kSetPoint && std::abs(err - Complex(kSetPoint, 0)) < 0.01 * kSetPoint,
           "%s: without feedback and feed-forward the cavity stays empty (field %.1f, error %.0f)", b.name,
           std::abs(fbk), std::abs(err));

    baseSettings(b);
    put(b, "B_ENA_OUT", 0);
    put(b, "B_GAIN_I", 5);
    put(b, "B_GAIN_Q", 5);
    put(b, "B_FF_I", 1000);
    p = pulse(b);
    double dacMax = 0, fbkMax = 0;
    for (std::size_t k = 0; k < p.dac.size(); ++k) {
        dacMax = std::max(dacMax, std::abs(p.dac[k]));
        fbkMax = std::max(fbkMax, std::abs(p.fbk[k]));
    }
    testOk(dacMax == 0 && fbkMax < 0.01 * kSetPoint,
           "%s: output disabled: no DAC output (largest %.0f), no field (largest %.1f)", b.name, dacMax, fbkMax);
}

/* Samples whose field exceeds half the set point. */
std::size_t samplesWithField(const Pulse &p)
{
    std::size_t n = 0;
    for (const Complex &v : p.fbk)
        n += std::abs(v) > 0.5 * kSetPoint;
    return n;
}

void testPulseLength(const Build &b)
{
    testDiag("%s: pulse length and decay", b.name);
    baseSettings(b);
    const Pulse full = pulse(b);
    put(b, "B_PUL_LENGTH", pulse_ns(b) / 2);
    put(b, "B_APPL_ET", pulse_ns(b) / 2);
    const Pulse half = pulse(b);
    /* the fill and the decay after the pulse are the same in both */
    const double fewer = double(samplesWithField(full)) - double(samplesWithField(half));
    const double halfPulse = pulse_ns(b) / 2 / 8.0;
    testOk(std::fabs(fewer - halfPulse) <= 0.01 * halfPulse + 1,
           "%s: half the pulse length, %.0f samples fewer with field (half the pulse: %.0f)", b.name, fewer,
           halfPulse);

    /* After the pulse and the loop delay the drive is gone: the field
     * falls by exp(-dt/tau) between two samples dt apart. */
    const double tau_ns = 1e9 / (2 * kPi * plant(b, "bandwidth"));
    const double t0 = pulse_ns(b) + plant(b, "loopDelay") + 0.5 * tau_ns, t1 = t0 + tau_ns;
    const std::size_t k0 = std::size_t(t0 / 8.0), k1 = std::size_t(t1 / 8.0);
    const double measured = std::abs(full.fbk[k1]) / std::abs(full.fbk[k0]);
    const double expected = std::exp(-(full.t_ns[k1] - full.t_ns[k0]) / tau_ns);
    testOk(std::fabs(measured - expected) < 0.02, "%s: decay over one time constant %.3f (exp: %.3f)", b.name,
           measured, expected);
}

void testLoopPhase(const Build &b)
{
    testDiag("%s: loop phase 180 degrees", b.name);
    baseSettings(b);
    setPlant(b, "loopPhase", 180);
    const Pulse p = pulse(b);
    const Complex fbk = flatTop(p, p.fbk, pulse_ns(b)), err = flatTop(p, p.err, pulse_ns(b));
    const double saturation = plant(b, "saturation");
    testOk(std::abs(err) > 0.5 * kSetPoint, "%s: the feedback pushes the field away: error %.0f", b.name,
           std::abs(err));
    testOk(std::abs(fbk) > 0.9 * saturation,
           "%s: the klystron runs into saturation: field %.0f (saturation %.0f)", b.name, std::abs(fbk), saturation);
    put(b, "B_ACT_ROT_ANGLE", 180);
    testHolds(b, Complex(kSetPoint, 0), "actuator rotation 180");
}

} // namespace

MAIN(testStationBehaviour)
{
    testPlan(0);
    startStationIoc("testStationBehaviour.dbd", testStationBehaviour_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testClosedLoop(b);
        testNoDrive(b);
        testPulseLength(b);
        testLoopPhase(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
