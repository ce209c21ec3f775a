/* The RF station's physics and firmware loop against closed forms, through
 * the records of both builds, without noise and with a linear klystron:
 * the cavity fills as 1 - exp(-t/tau) after the loop delay, detuning turns
 * the field by atan(detuning/bandwidth), a quench widens the cavity's pole
 * from its start on with the field continuous, a P loop of loop gain L leaves
 * 1/(1+L) of the set point as error, each loop register changes the flat
 * top as its role says, and the raw ADC channels carry reference and probe
 * as IF samples where the selections put them. */
#include "stationFixture.h"

extern "C" int testStationPhysics_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

void testFilling(const Build &b)
{
    testDiag("%s: filling of the cavity by feed-forward", b.name);
    baseSettings(b);
    setPlant(b, "noise", 0);
    setPlant(b, "saturation", 1e6);
    setPlant(b, "drive", kDrive);
    put(b, "B_ENA_FB", 0);
    put(b, "B_FF_I", 100);
    const Pulse p = pulse(b);
    const double full = kDrive * 100, tau_ns = 1e9 / (2 * kPi * plant(b, "bandwidth"));
    const double delay_ns = std::round(plant(b, "loopDelay") / 8.0) * 8.0;
    double worst = 0, worstAt = 0;
    for (std::size_t k = 0; k < p.fbk.size() && p.t_ns[k] < pulse_ns(b); ++k) {
        const double t = p.t_ns[k] - delay_ns;
        const double expected = t > 0 ? full * (1 - std::exp(-t / tau_ns)) : 0.0;
        const double d = std::abs(p.fbk[k] - Complex(expected, 0));
        if (d > worst) {
            worst = d;
            worstAt = p.t_ns[k];
        }
    }
    testOk(worst <= 1.0 + 1e-3 * full,
           "%s: probe against %.0f (1 - exp(-t/%.0f ns)) after %.0f ns: worst %.2f at %.0f ns", b.name, full,
           tau_ns, delay_ns, worst, worstAt);
}

void testDetuning(const Build &b)
{
    testDiag("%s: detuning", b.name);
    static const double kRatios[] = {1.0, -0.5, 2.0};
    for (double x : kRatios) {
        linearPlant(b);
        setPlant(b, "detuning", x * plant(b, "bandwidth"));
        put(b, "B_ENA_FB", 0);
        put(b, "B_FF_I", 100);
        const Pulse p = pulse(b);
        const Complex v = flatTop(p, p.fbk, pulse_ns(b));
        const double amp = kDrive * 100 / std::sqrt(1 + x * x), pha = std::atan(x) * 180 / kPi;
        testOk(std::fabs(std::abs(v) - amp) < 0.005 * amp && std::fabs(phase_deg(v) - pha) < 0.3,
               "%s: detuning %g x bandwidth: field %.1f at %.2f deg (closed form %.1f at %.2f deg)", b.name, x,
               std::abs(v), phase_deg(v), amp, pha);
    }
}

void testPLoop(const Build &b)
{
    testDiag("%s: P loop steady state", b.name);
    static const struct {
        double gain, drive;
    } kCases[] = {{0.5, 2}, {0.25, 12}, {0.5, 60}};
    for (const auto &c : kCases) {
        linearPlant(b);
        setPlant(b, "drive", c.drive);
        put(b, "B_GAIN_I", c.gain);
        put(b, "B_GAIN_Q", c.gain);
        const Pulse p = pulse(b);
        const double L = c.gain * c.drive;
        const Complex err = flatTop(p, p.err, pulse_ns(b)), fbk = flatTop(p, p.fbk, pulse_ns(b));
        testOk(std::abs(err - Complex(kSetPoint / (1 + L), 0)) < 0.002 * kSetPoint &&
                   std::abs(fbk - Complex(kSetPoint * L / (1 + L), 0)) < 0.002 * kSetPoint,
               "%s: loop gain %g: error %.1f (1/(1+L): %.1f), field %.1f", b.name, L, std::abs(err),
               kSetPoint / (1 + L), std::abs(fbk));
    }
}

/* Each loop register's role, as the flat top it gives: loop gain 30 and
 * a set point of 8000 hold 8000 * 30/31 unless a setting changes that. */
void testLoopRegisters(const Build &b)
{
    testDiag("%s: loop registers", b.name);
    const double held = kSetPoint * 30 / 31;
    struct Put {
        const char *name;
        double value;
    };
    static const struct {
        const char *what;
        Put puts[3];
        const char *table;
        double tableValue;
        Complex expected;
    } kCases[] = {
        {"as set", {}, nullptr, 0, std::polar(held, 0.0)},
        {"reference phase set point 90", {{"B_REF_PHA_SP", 90}}, nullptr, 0, std::polar(held, kPi / 2)},
        {"drive rotation scale 0.5", {}, "TAB_DRV_ROT_SCALE", 0.5, Complex(kSetPoint * 15 / 16, 0)},
        {"drive rotation 90, actuator rotation -90", {{"B_ACT_ROT_ANGLE", -90}}, "TAB_DRV_ROT_ANGLE", 90,
         std::polar(held, 0.0)},
        {"feedback rotation gain 0.5", {{"B_FBK_ROT_GAIN", 0.5}}, nullptr, 0, Complex(kSetPoint * 30 / 16, 0)},
        {"imbalance matrix 0.5 on the diagonal", {{"B_IQCORR_A11", 0.5}, {"B_IQCORR_A22", 0.5}}, nullptr, 0,
         Complex(kSetPoint * 15 / 16, 0)},
        {"output limit 100", {{"B_LIMIT_HI", 100}}, nullptr, 0, Complex(kDrive * 100, 0)},
        {"correction limit 100", {{"B_CORR_LIMIT_I", 100}}, nullptr, 0, Complex(kDrive * 100, 0)},
        {"feed-forward 100 without feedback", {{"B_ENA_FB", 0}, {"B_FF_I", 100}}, nullptr, 0,
         Complex(kDrive * 100, 0)},
        {"DAC offset 50 without feedback", {{"B_ENA_FB", 0}, {"B_OFFS_I", 50}}, nullptr, 0, Complex(kDrive * 50, 0)},
    };
    for (const auto &c : kCases) {
        linearPlant(b);
        for (const Put &s : c.puts)
            if (s.name)
                put(b, s.name, s.value);
        if (c.table)
            putTable(b, c.table, 2048, c.tableValue);
        const Pulse p = pulse(b);
        const Complex v = flatTop(p, p.fbk, pulse_ns(b));
        testOk(std::abs(v - c.expected) < 0.003 * kSetPoint, "%s %s: field %.1f at %.2f deg (expected %.1f at %.2f)",
               b.name, c.what, std::abs(v), phase_deg(v), std::abs(c.expected), phase_deg(c.expected));
    }

    testDiag("%s: set-point table and apply window over the pulse", b.name);
    linearPlant(b);
    std::vector<double> steps(1024, 4000.0);
    std::fill(steps.begin() + 512, steps.end(), kSetPoint);
    testdbPutArrFieldOk(pv(b, "TAB_SP_I").c_str(), DBF_DOUBLE, 1024, steps.data());
    Pulse p = pulse(b);
    Complex first = mean(p, p.fbk, pulse_ns(b), 0.2, 0.45), second = mean(p, p.fbk, pulse_ns(b), 0.7, 0.95);
    testOk(std::abs(first - Complex(4000 * 30.0 / 31, 0)) < 0.003 * kSetPoint &&
               std::abs(second - Complex(held, 0)) < 0.003 * kSetPoint,
           "%s: a two-step table spreads over the pulse: %.1f, then %.1f", b.name, std::abs(first), std::abs(second));

    linearPlant(b);
    put(b, "B_APPL_ST", 0.5 * pulse_ns(b));
    p = pulse(b);
    first = mean(p, p.fbk, pulse_ns(b), 0.1, 0.45);
    second = mean(p, p.fbk, pulse_ns(b), 0.7, 0.95);
    testOk(std::abs(first) < 1.0 && std::abs(second - Complex(held, 0)) < 0.003 * kSetPoint,
           "%s: correction only inside the apply window: %.1f before it, %.1f in it", b.name, std::abs(first),
           std::abs(second));
}

void testRawChannels(const Build &b)
{
    testDiag("%s: raw ADC channels", b.name);
    baseSettings(b);
    setPlant(b, "noise", 0);
    put(b, "B_FF_Q", 50); /* a field with I and Q */
    const unsigned n = rawPoints(b);
    Pulse p = pulse(b);
    const std::vector<double> ref = wave(b, "WF_ADC0", n), probe = wave(b, "WF_ADC1", n);
    testOk(ifError(ref, p.ref, b.points) <= 1.0, "%s: ADC0 carries the reference (within %.1f)", b.name,
           ifError(ref, p.ref, b.points));
    testOk(ifError(probe, p.fbk, b.points) <= 1.0, "%s: ADC1 carries the probe (within %.1f)", b.name,
           ifError(probe, p.fbk, b.points));

    put(b, "B_FBK_SEL", 3);
    put(b, "B_REF_SEL", 5);
    p = pulse(b);
    const std::vector<double> moved = wave(b, "WF_ADC3", n), movedRef = wave(b, "WF_ADC5", n);
    testOk(ifError(moved, p.fbk, b.points) <= 1.0 && ifError(movedRef, p.ref, b.points) <= 1.0,
           "%s: selections 5 and 3 put reference and probe on ADC5 and ADC3 (within %.1f, %.1f)", b.name,
           ifError(movedRef, p.ref, b.points), ifError(moved, p.fbk, b.points));
}

/* The decay rate, 1/s, between DAQ samples k1 and k2 of a field that
 * only decays there. */
double decayRate(const Signal &s, std::size_t k1, std::size_t k2)
{
    return std::log(std::abs(s[k1]) / std::abs(s[k2])) / ((k2 - k1) * 8e-9);
}

std::size_t sampleAt(double t_ns)
{
    return std::size_t(std::lround(t_ns / 8.0));
}

/* A quench multiplies the half-bandwidth from its start on: within the
 * pulse the field moves from where it was towards 1/quench of the open-
 * loop level (the drive's coupling stays), and it decays at 2 pi bandwidth
 * quench after the pulse; in the decay, the rate steps there, also where
 * the loop skips the samples before a late DAQ window. */
void testQuench(const Build &b)
{
    testDiag("%s: quench", b.name);
    const double full = kDrive * 100, bandwidth = plant(b, "bandwidth"), tau_ns = 1e9 / (2 * kPi * bandwidth);
    auto open = [&](double quench, double start_ns) {
        baseSettings(b);
        setPlant(b, "noise", 0);
        setPlant(b, "saturation", 1e6);
        setPlant(b, "drive", kDrive);
        setPlant(b, "loopDelay", 0);
        setPlant(b, "quench", quench);
        setPlant(b, "quenchStart", start_ns);
        put(b, "B_ENA_FB", 0);
        put(b, "B_FF_I", 100);
    };

    /* within the pulse: ten times the bandwidth from half the pulse on */
    const double q = 10, within_ns = 8.0 * std::round(pulse_ns(b) / 16.0);
    open(q, within_ns);
    Pulse p = pulse(b);
    const std::size_t ks = sampleAt(within_ns);
    const Complex atStart = p.fbk[ks];
    const double filled = full * (1 - std::exp(-within_ns / tau_ns));
    double worst = 0;
    for (std::size_t k = ks; k < ks + 200 && p.t_ns[k] < pulse_ns(b); ++k) {
        const double expected =
            full / q + (atStart.real() - full / q) * std::exp(-2 * kPi * bandwidth * q * (k - ks) * 8e-9);
        worst = std::max(worst, std::abs(p.fbk[k] - Complex(expected, 0)));
    }
    testOk(std::fabs(atStart.real() - filled) <= 1.0 + 1e-3 * full && worst <= 1.0,
           "%s: quench x%g at %.0f ns: field %.1f there (filling %.1f), then towards %.0f within %.2f", b.name, q,
           within_ns, atStart.real(), filled, full / q, worst);
    const Complex top = mean(p, p.fbk, pulse_ns(b), 0.8, 0.95);
    const std::size_t ke = sampleAt(pulse_ns(b)) + 3, ke2 = ke + std::size_t(std::ceil(tau_ns / q / 8.0));
    const double rate = decayRate(p.fbk, ke, ke2), expectedRate = 2 * kPi * bandwidth * q;
    testOk(std::abs(top - Complex(full / q, 0)) < 0.005 * full / q && std::fabs(rate / expectedRate - 1) < 0.01,
           "%s: quenched flat top %.1f (%.1f), decay after the pulse %.4g/s (2 pi bandwidth quench %.4g/s)", b.name,
           std::abs(top), full / q, rate, expectedRate);

    /* in the decay: the old rate up to the quench, the new one after it */
    const double q2 = 4, decay_ns = 8.0 * std::round((pulse_ns(b) + tau_ns / 2) / 8.0);
    const double late_ns = 8.0 * std::round((decay_ns + tau_ns / q2) / 8.0);
    open(q2, decay_ns);
    const Pulse d = pulse(b);
    const std::size_t kq = sampleAt(decay_ns), span = std::size_t(std::ceil(tau_ns / q2 / 8.0));
    const double before = decayRate(d.fbk, kq - span, kq), after = decayRate(d.fbk, kq, kq + span);
    testOk(std::fabs(before / (2 * kPi * bandwidth) - 1) < 0.01 && std::fabs(after / (2 * kPi * bandwidth * q2) - 1) < 0.01,
           "%s: quench x%g at %.0f ns in the decay: rate %.4g/s before (%.4g), %.4g/s after (%.4g)", b.name, q2,
           decay_ns, before, 2 * kPi * bandwidth, after, 2 * kPi * bandwidth * q2);

    /* the same pulse seen from a DAQ window that starts after the quench */
    put(b, "B_DAQ_TRIG_DELAY", late_ns);
    const Pulse late = pulse(b);
    const std::size_t shift = sampleAt(late_ns);
    double apart = 0;
    for (std::size_t k = 0; k + shift < d.fbk.size() && k < late.fbk.size(); ++k)
        apart = std::max(apart, std::abs(late.fbk[k] - d.fbk[k + shift]));
    testOk(std::abs(late.fbk[0]) > 0.1 * full && apart <= 1.0,
           "%s: a DAQ window from %.0f ns shows the same decay (first %.1f, within %.1f)", b.name, late_ns,
           std::abs(late.fbk[0]), apart);
}

} // namespace

MAIN(testStationPhysics)
{
    testPlan(0);
    startStationIoc("testStationPhysics.dbd", testStationPhysics_registerRecordDeviceDriver);
    for (const Build &b : kBuilds) {
        testFilling(b);
        testDetuning(b);
        testPLoop(b);
        testLoopRegisters(b);
        testRawChannels(b);
        testQuench(b);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
