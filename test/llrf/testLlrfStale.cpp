/* The operator tools over a failure, both builds: a dead board (every
 * access fails, so the module's records of the pulse go INVALID) and a
 * stopped pulse train (no pulse at all). Over either, the figures,
 * ILK_STATE and AFF_STATE go INVALID with their values left as they were,
 * learning freezes with the cause and writes no table, a running
 * calibration fails with it and puts the loop back, a latched trip stays
 * latched; once healthy pulses come again, the alarms clear and learning
 * goes on. */
#include <alarm.h>
#include <epicsThread.h>

#include "llrfFixture.h"

extern "C" int testLlrfStale_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr int kLearning = 1, kFrozen = 2, kCalRunning = 1, kCalFailed = 3, kIlkOk = 0, kIlkTripped = 1;

/* A representative set of what is published per pulse. */
const char *const kFigures[] = {"FT_AMP",     "FT_AMP_RMS_PCT", "FT_PHA_ERR", "FT_FWD_PWR",
                                "WF_FWD_AMP", "ILK_STATE",      "ILK_REASON", "AFF_STATE"};

struct Alarm {
    int sevr, stat;
};

Alarm alarmOf(const Build &b, const char *name)
{
    const std::string r(name);
    return {int(get(b, (r + ".SEVR").c_str())), int(get(b, (r + ".STAT").c_str()))};
}

/* Until FT_AMP_RMS_PCT is INVALID, at most 10 s, and the records of
 * the tools are done: the seconds waited. */
double waitInvalid(const Build &b)
{
    const epicsUInt64 begin = epicsMonotonicGet();
    for (int k = 0; k < 1000 && alarmOf(b, "FT_AMP_RMS_PCT").sevr != INVALID_ALARM; ++k)
        epicsThreadSleep(0.01);
    const double waited = double(epicsMonotonicGet() - begin) * 1e-9;
    if (toolsDone(b) != 0)
        testAbort("%s: the tools' records were not done in 10 s", b.name);
    return waited;
}

struct Cause {
    const char *what;
    bool dead;          /* the board dead; else the pulses stop */
    int stat;           /* STAT of the figures meanwhile */
    const char *reason; /* what AFF_REASON starts with */
};

const Cause kCauses[] = {
    {"dead board", true, LINK_ALARM, ""},   /* the reason starts with the PV's prefix */
    {"stopped pulse train", false, TIMEOUT_ALARM, "no pulse for"},
};

/* The fault of c begun: a pulse on the dead board, or none for as long as
 * the tools take to notice. */
void begin(const Build &b, const Cause &c)
{
    if (c.dead) {
        SKL_sim_injectFault(boardOf(b), SKL_FAULT_DEAD, ~0u);
        step(b);
    } else {
        testDiag("%s: in alarm %.2f s after the last pulse", b.name, waitInvalid(b));
    }
}

void end(const Build &b, const Cause &c)
{
    if (c.dead)
        SKL_sim_injectFault(boardOf(b), SKL_FAULT_DEAD, 0);
}

/* A table as its record holds it, without processing it (which would
 * write it to the board). */
std::vector<double> held(const Build &b, const char *name)
{
    const std::string p = pv(b, name);
    DBADDR addr;
    if (dbNameToAddr(p.c_str(), &addr) != 0)
        testAbort("no record %s", p.c_str());
    std::vector<double> v(std::size_t(addr.no_elements));
    long count = addr.no_elements;
    if (dbGetField(&addr, DBR_DOUBLE, v.data(), nullptr, &count, nullptr) != 0)
        testAbort("cannot read %s", p.c_str());
    v.resize(std::size_t(count));
    return v;
}

bool startsWith(const std::string &s, const std::string &head)
{
    return s.compare(0, head.size(), head) == 0;
}

std::string expectedReason(const Build &b, const Cause &c)
{
    return *c.reason ? c.reason : b.prefix;
}

void checkInvalid(const Build &b, const Cause &c, const std::vector<double> &before)
{
    for (std::size_t k = 0; k < sizeof kFigures / sizeof kFigures[0]; ++k) {
        const Alarm a = alarmOf(b, kFigures[k]);
        const bool text = !std::strcmp(kFigures[k], "ILK_REASON");
        const bool kept = text || !std::strcmp(kFigures[k], "AFF_STATE") || get(b, kFigures[k]) == before[k];
        testOk(a.sevr == INVALID_ALARM && a.stat == c.stat && kept, "%s, %s: %s SEVR %d STAT %d (want 3, %d)%s",
               b.name, c.what, kFigures[k], a.sevr, a.stat, c.stat, kept ? "" : ", value changed");
    }
}

std::vector<double> values(const Build &b)
{
    std::vector<double> v;
    for (const char *name : kFigures)
        v.push_back(std::strcmp(name, "ILK_REASON") ? get(b, name) : 0);
    return v;
}

void testLearning(const Build &b, const Cause &c)
{
    testDiag("%s: %s while learning", b.name, c.what);
    baseSettings(b);
    toolSettings(b);
    put(b, "AFF_ENA", 1);
    steps(b, 4);
    const double iterations = get(b, "AFF_ITER");
    const std::vector<double> before = values(b);
    const std::vector<double> tableI = held(b, "TAB_SP_I"), tableQ = held(b, "TAB_SP_Q");
    testOk(get(b, "AFF_STATE") == kLearning && iterations > 0 && alarmOf(b, "FT_AMP").sevr == NO_ALARM,
           "%s: learning before the fault: AFF_STATE %g, AFF_ITER %g", b.name, get(b, "AFF_STATE"), iterations);

    begin(b, c);
    checkInvalid(b, c, before);
    if (c.dead)
        step(b);   /* a second pulse of the dead board learns nothing either */
    const std::string reason = text(b, "AFF_REASON"), ilkReason = text(b, "ILK_REASON");
    testOk(get(b, "AFF_STATE") == kFrozen && startsWith(reason, expectedReason(b, c)) &&
               reason.find(c.dead ? " INVALID" : " s") != std::string::npos && get(b, "AFF_ITER") == iterations,
           "%s, %s: learning frozen: AFF_STATE %g \"%s\", AFF_ITER %g", b.name, c.what, get(b, "AFF_STATE"),
           reason.c_str(), get(b, "AFF_ITER"));
    testOk(get(b, "ILK_STATE") == kIlkOk && startsWith(ilkReason, "not checked: " + expectedReason(b, c)),
           "%s, %s: ILK_STATE %g \"%s\"", b.name, c.what, get(b, "ILK_STATE"), ilkReason.c_str());
    testOk(held(b, "TAB_SP_I") == tableI && held(b, "TAB_SP_Q") == tableQ,
           "%s, %s: the set-point tables unchanged", b.name, c.what);

    end(b, c);
    steps(b, 3);
    bool clear = true;
    for (const char *name : kFigures) {
        const Alarm a = alarmOf(b, name);
        clear = clear && a.sevr == NO_ALARM;
        if (a.sevr != NO_ALARM)
            testDiag("%s still in alarm: SEVR %d, STAT %d", name, a.sevr, a.stat);
    }
    testOk(clear && get(b, "AFF_STATE") == kLearning && get(b, "AFF_ITER") > iterations &&
               text(b, "ILK_REASON").empty(),
           "%s, %s: after it, alarms clear and learning goes on: AFF_STATE %g \"%s\", AFF_ITER %g", b.name, c.what,
           get(b, "AFF_STATE"), text(b, "AFF_REASON").c_str(), get(b, "AFF_ITER"));
}

void testCalibration(const Build &b, const Cause &c)
{
    testDiag("%s: %s while calibrating", b.name, c.what);
    baseSettings(b);
    toolSettings(b);
    steps(b, 2);
    command(b, "CAL_START");
    step(b);
    testOk(get(b, "CAL_STATE") == kCalRunning && get(b, "B_ENA_FB") == 0,
           "%s: calibration running: CAL_STATE %g, B_ENA_FB %g", b.name, get(b, "CAL_STATE"), get(b, "B_ENA_FB"));
    begin(b, c);
    end(b, c);
    const std::string reason = text(b, "CAL_REASON");
    testOk(get(b, "CAL_STATE") == kCalFailed && startsWith(reason, expectedReason(b, c)) &&
               get(b, "B_ENA_FB") == 1 && get(b, "B_FF_I") == 0 && get(b, "B_FF_Q") == 0,
           "%s, %s: calibration failed \"%s\", loop put back: B_ENA_FB %g, B_FF_I %g", b.name, c.what,
           reason.c_str(), get(b, "B_ENA_FB"), get(b, "B_FF_I"));
    /* A put the dead board refused is made again once it answers; the
     * first pulse after it may still have run with the loop open, and a
     * trip on it is the interlock's to make. */
    steps(b, 2);
    testOk(alarmOf(b, "B_ENA_FB").sevr == NO_ALARM && alarmOf(b, "B_FF_I").sevr == NO_ALARM &&
               alarmOf(b, "FT_AMP").sevr == NO_ALARM,
           "%s, %s: the loop's settings reached the board: B_ENA_FB SEVR %d, FT_AMP SEVR %d", b.name, c.what,
           alarmOf(b, "B_ENA_FB").sevr, alarmOf(b, "FT_AMP").sevr);
    command(b, "ILK_RESET");
    put(b, "B_ENA_OUT", 1);
    epicsThreadSleep(0.2);   /* CAL_START back to Idle */
    steps(b, 2);
    const int pulses = calibrate(b);
    testOk(pulses > 0 && get(b, "CAL_STATE") == 2, "%s, %s: a calibration after it: CAL_STATE %g \"%s\"", b.name,
           c.what, get(b, "CAL_STATE"), text(b, "CAL_REASON").c_str());
}

/* A latched trip stays latched, with its cause, over the failure, and
 * still needs ILK_RESET after it. */
void testLatched(const Build &b, const Cause &c)
{
    testDiag("%s: %s with a trip latched", b.name, c.what);
    baseSettings(b);
    toolSettings(b);
    put(b, "ILK_BW", plant(b, "bandwidth"));
    steps(b, 2);
    setPlant(b, "detuning", 3 * plant(b, "bandwidth"));
    step(b);
    restorePlant(b);
    const std::string cause = text(b, "ILK_REASON");
    testOk(get(b, "ILK_STATE") == kIlkTripped && get(b, "B_ENA_OUT") == 0,
           "%s: tripped before the fault: ILK_STATE %g \"%s\"", b.name, get(b, "ILK_STATE"), cause.c_str());
    begin(b, c);
    const Alarm a = alarmOf(b, "ILK_STATE");
    testOk(get(b, "ILK_STATE") == kIlkTripped && a.sevr == INVALID_ALARM && a.stat == c.stat &&
               text(b, "ILK_REASON") == cause && get(b, "B_ENA_OUT") == 0,
           "%s, %s: still latched: ILK_STATE %g SEVR %d \"%s\", B_ENA_OUT %g", b.name, c.what, get(b, "ILK_STATE"),
           a.sevr, text(b, "ILK_REASON").c_str(), get(b, "B_ENA_OUT"));
    end(b, c);
    steps(b, 2);
    testOk(get(b, "ILK_STATE") == kIlkTripped && alarmOf(b, "ILK_STATE").sevr == MAJOR_ALARM &&
               get(b, "B_ENA_OUT") == 0,
           "%s, %s: after it, latched until ILK_RESET: ILK_STATE %g SEVR %d", b.name, c.what, get(b, "ILK_STATE"),
           alarmOf(b, "ILK_STATE").sevr);
    command(b, "ILK_RESET");
}

} // namespace

MAIN(testLlrfStale)
{
    testPlan(0);
    startLlrfIoc("testLlrfStale.dbd", testLlrfStale_registerRecordDeviceDriver);
    for (const Cause &c : kCauses)
        for (const Build &b : kBuilds) {
            testLearning(b, c);
            testCalibration(b, c);
            testLatched(b, c);
        }
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
