/* The interlock of the operator tools on the simulated station, both
 * builds: a quench (the cavity's bandwidth ten times larger from half the
 * pulse on), a reflected-power excess (a detuned cavity) and a field
 * runaway (the loop phase turned by 180 degrees) each switch B_ENA_OUT off
 * on the pulse that shows them and latch ILK_STATE until ILK_RESET;
 * ILK_ENA off checks nothing; 10^4 pulses of the demo's loop and noise
 * trip nothing. */
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "llrfFixture.h"

extern "C" int testLlrfInterlock_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr int kTripped = 1, kOk = 0, kOff = 2;

/* The demo's loop, the tools' defaults, the expected bandwidth told. */
void normal(const Build &b)
{
    baseSettings(b);
    toolSettings(b);
    put(b, "ILK_BW", plant(b, "bandwidth"));
}

struct Fault {
    const char *what;
    const char *parameter;
    double value;     /* times the bandwidth for the detuning */
    const char *reason;
};

/* The quench also leaves the loop a tenth of its gain from half the pulse
 * on, and so a flat-top error above ILK_ERR_MAX: the most specific cause
 * is named. */
const Fault kFaults[] = {
    {"quench: bandwidth x10 from half the pulse", "quench", 10, "quench"},
    {"detuned by 3 bandwidths", "detuning", 3, "reflected"},
    {"loop phase 180 degrees", "loopPhase", 180, "field error"},
};

void setFault(const Build &b, const Fault &f)
{
    if (!std::strcmp(f.parameter, "quench")) {
        setPlant(b, "quenchStart", 0.5 * pulse_ns(b));
        setPlant(b, "quench", f.value);
    } else if (!std::strcmp(f.parameter, "detuning")) {
        setPlant(b, "detuning", f.value * plantDefaults(b)[0]);
    } else {
        setPlant(b, f.parameter, f.value);
    }
}

void testTrips(const Build &b)
{
    for (const Fault &f : kFaults) {
        testDiag("%s: %s", b.name, f.what);
        normal(b);
        steps(b, 3);
        const double trips = get(b, "ILK_TRIPS");
        testOk(get(b, "ILK_STATE") == kOk && get(b, "B_ENA_OUT") == 1,
               "%s: before the fault: ILK_STATE %g, decay %.0f Hz (plant %.0f Hz), reflected %.3f kW", b.name,
               get(b, "ILK_STATE"), get(b, "DECAY_BW"), plant(b, "bandwidth"), get(b, "FT_RFL_PWR"));
        setFault(b, f);
        const double pulses = get(b, "FT_PULSES");
        step(b);
        const std::string reason = text(b, "ILK_REASON");
        testOk(get(b, "ILK_STATE") == kTripped && get(b, "B_ENA_OUT") == 0 && get(b, "ILK_TRIPS") == trips + 1 &&
                   get(b, "FT_PULSES") == pulses + 1 && reason.find(f.reason) == 0,
               "%s: tripped on the pulse of the fault: ILK_STATE %g, B_ENA_OUT %g, \"%s\" (decay %.0f Hz)", b.name,
               get(b, "ILK_STATE"), get(b, "B_ENA_OUT"), reason.c_str(), get(b, "DECAY_BW"));

        /* Latched: the RF switched on again goes off again, until a reset. */
        restorePlant(b);
        put(b, "B_ENA_OUT", 1);
        step(b);
        testOk(get(b, "ILK_STATE") == kTripped && get(b, "B_ENA_OUT") == 0,
               "%s: RF on while latched: B_ENA_OUT %g again", b.name, get(b, "B_ENA_OUT"));
        command(b, "ILK_RESET");
        put(b, "B_ENA_OUT", 1);
        steps(b, 2);
        testOk(get(b, "ILK_STATE") == kOk && get(b, "B_ENA_OUT") == 1 && text(b, "ILK_REASON").empty(),
               "%s: after ILK_RESET: ILK_STATE %g, B_ENA_OUT %g", b.name, get(b, "ILK_STATE"), get(b, "B_ENA_OUT"));

        /* Checks off: the same fault trips nothing. */
        put(b, "ILK_ENA", 0);
        setFault(b, f);
        steps(b, 2);
        testOk(get(b, "ILK_STATE") == kOff && get(b, "B_ENA_OUT") == 1,
               "%s: ILK_ENA off: ILK_STATE %g, B_ENA_OUT %g", b.name, get(b, "ILK_STATE"), get(b, "B_ENA_OUT"));
        restorePlant(b);
    }
}

void testNoTrip(const Build &b, int pulses)
{
    testDiag("%s: %d pulses of the demo's loop at its noise", b.name, pulses);
    normal(b);
    const double trips = get(b, "ILK_TRIPS");
    double worstErr = 0, worstRfl = 0, worstDecay = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < pulses; ++k) {
        step(b);
        worstRfl = std::max(worstRfl, get(b, "FT_RFL_PWR"));
        worstDecay = std::max(worstDecay, get(b, "DECAY_BW"));
        worstErr = std::max(worstErr, std::fabs(get(b, "FT_AMP_ERR_PCT")));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    testOk(get(b, "ILK_TRIPS") == trips && get(b, "ILK_STATE") == kOk && get(b, "B_ENA_OUT") == 1,
           "%s: no trip in %d pulses (%.1f s): worst |error| %.3f%%, reflected %.4f kW, decay %.0f Hz "
           "(limits %g%%, %g kW, %g x %.0f Hz)",
           b.name, pulses, s, worstErr, worstRfl, worstDecay, get(b, "ILK_ERR_MAX"), get(b, "ILK_RFL_MAX"),
           get(b, "ILK_QUENCH_RATIO"), get(b, "ILK_BW"));
}

} // namespace

MAIN(testLlrfInterlock)
{
    testPlan(0);
    startLlrfIoc("testLlrfInterlock.dbd", testLlrfInterlock_registerRecordDeviceDriver);
    /* The thread sanitizer runs each pulse ten times slower: there the
     * long run is shortened to stay within a test program's time. */
    const char *flags = getenv("QUENVAR_SANITIZE_FLAGS");
    const int normalPulses = flags && std::strstr(flags, "-fsanitize=thread") ? 2000 : 10000;
    for (const Build &b : kBuilds) {
        testTrips(b);
        testNoTrip(b, normalPulses);
    }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
