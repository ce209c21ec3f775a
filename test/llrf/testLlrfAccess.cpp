/* The operator tools' puts under access security and in the put log, with
 * the shipped db/Quenvar.acf mapped by its substitutions as a site maps
 * it (Struck; the path is the same on eicsys):
 *   - the tools' user in no group: calibration fails, learning freezes,
 *     the interlock shows "RF not off", each with the refused PV, and no
 *     setting changes; granted again, the trip switches the RF off;
 *   - an operator only: calibration runs, CAL_APPLY (station settings) is
 *     refused and changes nothing;
 *   - an expert: the put log holds each of the tools' puts, the values
 *     before and after, by their user and host; another identity set with
 *     QNV_API_setLlrfIdentity is refused until the file grants it. */
#include <mutex>

#include <alarm.h>
#include <asDbLib.h>

#include "QuenvarAccess.h"
#include "llrfFixture.h"

extern "C" int testLlrfAccess_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr int kIlkTripped = 1, kIlkNotOff = 3, kCalDone = 2, kCalFailed = 3, kAffLearning = 1, kAffFrozen = 2;
const Build &kStruck = kBuilds[0];

/* The put log's lines (and every other message of the IOC). */
struct Messages {
    std::mutex lock;
    std::vector<std::string> lines;
};

Messages &messages()
{
    static Messages m;
    return m;
}

void collect(void *, const char *message)
{
    std::string line(message);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::lock_guard<std::mutex> g(messages().lock);
    messages().lines.push_back(line);
}

std::vector<std::string> takeMessages()
{
    errlogFlush();
    std::lock_guard<std::mutex> g(messages().lock);
    std::vector<std::string> taken;
    taken.swap(messages().lines);
    return taken;
}

/* The put log's lines that begin with start (a PV, or the prefix of PVs)
 * and name who as the client. */
std::vector<std::string> putLines(const std::vector<std::string> &all, const std::string &start, const std::string &who)
{
    std::vector<std::string> found;
    for (const std::string &m : all)
        if (m.find(" put " + start) != std::string::npos && m.find(" by " + who) != std::string::npos)
            found.push_back(m.substr(m.find(" put ") + 5));
    return found;
}

void mapGroups(const char *operators, const char *experts, const char *expertHosts = "localhost")
{
    const std::string subs = std::string("OPERATORS=") + operators + ",OPER_HOSTS=localhost,EXPERTS=" + experts +
                             ",EXPERT_HOSTS=" + expertHosts;
    if (asSetSubstitutions(subs.c_str()) != 0 || asInit() != 0)
        testAbort("access security not mapped: %s", subs.c_str());
}

void accessSecurity()
{
    asSetFilename(QNV_TOP "/db/Quenvar.acf");
    asSetSubstitutions("OPERATORS=op1,OPER_HOSTS=localhost,EXPERTS=rf1,EXPERT_HOSTS=localhost");
    if (QNV_API_startPutLog(0) != 0)
        testAbort("put log not started");
    errlogAddListener(collect, nullptr);
}

std::vector<double> table(const Build &b, const char *name)
{
    return wave(b, name, 1024);
}

bool flat(const std::vector<double> &t, double v)
{
    for (double x : t)
        if (x != v)
            return false;
    return !t.empty();
}

std::string refusal(const Build &b, const char *name)
{
    return pv(b, name) + " refused by access security";
}

/* The tools' user and host in the put log, as the test runs them. */
const std::string kTools = "quenvar-llrf@localhost";

void ready(const Build &b)
{
    baseSettings(b);
    toolSettings(b);
    put(b, "B_FF_I", 3);
    step(b);
}

void testRefused(const Build &b)
{
    testDiag("%s: the tools' user in no group", b.name);
    mapGroups("op1", "rf1");
    ready(b);
    takeMessages();

    command(b, "CAL_START");
    steps(b, 2);
    testOk(get(b, "CAL_STATE") == kCalFailed && text(b, "CAL_REASON") == refusal(b, "B_ENA_FB") &&
               get(b, "B_ENA_FB") == 1 && get(b, "B_FF_I") == 3 && get(b, "B_FF_Q") == 0,
           "%s: calibration failed: \"%s\"; B_ENA_FB %g, B_FF_I %g, B_FF_Q %g as they were", b.name,
           text(b, "CAL_REASON").c_str(), get(b, "B_ENA_FB"), get(b, "B_FF_I"), get(b, "B_FF_Q"));

    put(b, "AFF_ENA", 1);
    steps(b, 3);
    testOk(get(b, "AFF_STATE") == kAffFrozen && text(b, "AFF_REASON") == refusal(b, "TAB_SP_I") &&
               get(b, "AFF_ITER") == 0 && flat(table(b, "TAB_SP_I"), kSetPoint) && flat(table(b, "TAB_SP_Q"), 0),
           "%s: learning frozen: \"%s\", %g pulses learnt, tables as the operator wrote them", b.name,
           text(b, "AFF_REASON").c_str(), get(b, "AFF_ITER"));
    put(b, "AFF_ENA", 0);

    /* A runaway trips; the RF stays on, and the interlock says so. */
    setPlant(b, "loopPhase", 180);
    step(b);
    const std::string reason = text(b, "ILK_REASON");
    testOk(get(b, "ILK_STATE") == kIlkNotOff && get(b, "ILK_STATE.SEVR") == MAJOR_ALARM &&
               get(b, "B_ENA_OUT") == 1 && reason.find("field error") == 0 &&
               reason.find("RF not off: " + refusal(b, "B_ENA_OUT")) != std::string::npos,
           "%s: trip refused: ILK_STATE %g (severity %g), B_ENA_OUT %g, \"%s\"", b.name, get(b, "ILK_STATE"),
           get(b, "ILK_STATE.SEVR"), get(b, "B_ENA_OUT"), reason.c_str());
    testOk(putLines(takeMessages(), b.prefix, kTools).empty(), "%s: no refused put in the put log", b.name);

    /* Granted: the next pulse switches it off, the latch says Tripped. */
    mapGroups("op1", "quenvar-llrf");
    step(b);
    testOk(get(b, "ILK_STATE") == kIlkTripped && get(b, "B_ENA_OUT") == 0 &&
               text(b, "ILK_REASON").find("field error") == 0 &&
               text(b, "ILK_REASON").find("not off") == std::string::npos,
           "%s: granted: ILK_STATE %g, B_ENA_OUT %g, \"%s\"", b.name, get(b, "ILK_STATE"), get(b, "B_ENA_OUT"),
           text(b, "ILK_REASON").c_str());
    restorePlant(b);
}

void testOperatorOnly(const Build &b)
{
    testDiag("%s: the tools' user an operator only", b.name);
    mapGroups("quenvar-llrf", "rf1");
    ready(b);
    calibrate(b);
    const bool identified = get(b, "CAL_STATE") == kCalDone;
    const double angle = get(b, "B_ACT_ROT_ANGLE"), gain = get(b, "B_GAIN_I");
    command(b, "CAL_APPLY");
    testOk(identified && get(b, "CAL_STATE") == kCalFailed && text(b, "CAL_REASON") == refusal(b, "B_ACT_ROT_ANGLE") &&
               get(b, "B_ACT_ROT_ANGLE") == angle && get(b, "B_GAIN_I") == gain && get(b, "B_GAIN_Q") == gain,
           "%s: identified (operator settings), CAL_APPLY refused: \"%s\"; rotation %g, gains %g %g as they were",
           b.name, text(b, "CAL_REASON").c_str(), get(b, "B_ACT_ROT_ANGLE"), get(b, "B_GAIN_I"), get(b, "B_GAIN_Q"));
}

void testPutLog(const Build &b)
{
    testDiag("%s: the tools' user an expert: their puts in the put log", b.name);
    mapGroups("op1", "quenvar-llrf");
    ready(b);
    takeMessages();
    calibrate(b);
    command(b, "CAL_APPLY");
    const double gain = get(b, "B_GAIN_I");
    put(b, "AFF_ENA", 1);
    steps(b, 2);
    put(b, "AFF_ENA", 0);
    setPlant(b, "loopPhase", 180);
    step(b);
    restorePlant(b);
    const std::vector<std::string> log = takeMessages();

    char gainTo[64];
    std::snprintf(gainTo, sizeof gainTo, "0.5 -> %.15g", gain);
    /* PV, what the line shows of the values, which of its lines. */
    static const struct {
        const char *name;
        std::string values;
        std::size_t line;
    } kLines[] = {
        {"B_ENA_FB", "\"On\" -> \"Off\"", 0},    /* the start opens the loop */
        {"B_FF_I", "3 -> 50", 0},                /* and steps the drive */
        {"B_ENA_FB", "\"Off\" -> \"On\"", 1},    /* both restored */
        {"B_FF_I", "50 -> 3", 1},
        {"B_GAIN_I", gainTo, 0},                 /* CAL_APPLY */
        {"TAB_SP_I", "1024 values: 8000 8000 8000 8000 ... -> 1024 values:", 0},
        {"B_ENA_OUT", "\"On\" -> \"Off\"", 0},   /* the trip */
    };
    for (const auto &l : kLines) {
        const std::vector<std::string> lines = putLines(log, pv(b, l.name) + ": ", kTools);
        const std::string want = pv(b, l.name) + ": " + l.values;
        const bool found = l.line < lines.size() && lines[l.line].compare(0, want.size(), want) == 0;
        testOk(found, "%s: put log line %zu of %s: %s (want \"%s ... by %s\")", b.name, l.line, l.name,
               l.line < lines.size() ? lines[l.line].c_str() : "none", want.c_str(), kTools.c_str());
    }
}

void testIdentity(const Build &b)
{
    testDiag("%s: an identity of the site's", b.name);
    testOk(QNV_API_setLlrfIdentity("", "localhost") == -1 && QNV_API_setLlrfIdentity("rf bot", "localhost") == -1 &&
               QNV_API_setLlrfIdentity("rf-bot", nullptr) == -1,
           "empty, blank or missing names refused");
    testOk1(QNV_API_setLlrfIdentity("rf-bot", "RF-Host") == 0);
    mapGroups("op1", "quenvar-llrf");
    ready(b);
    command(b, "CAL_START");
    testOk(get(b, "CAL_STATE") == kCalFailed && text(b, "CAL_REASON") == refusal(b, "B_ENA_FB"),
           "%s: rf-bot, not in the groups: \"%s\"", b.name, text(b, "CAL_REASON").c_str());
    mapGroups("op1", "rf-bot", "rf-host");
    takeMessages();
    calibrate(b);
    const std::vector<std::string> lines = putLines(takeMessages(), pv(b, "B_FF_I") + ": ", "rf-bot@rf-host");
    testOk(get(b, "CAL_STATE") == kCalDone && lines.size() == 2, "%s: rf-bot on rf-host granted: %zu lines of B_FF_I%s%s",
           b.name, lines.size(), lines.empty() ? "" : ", ", lines.empty() ? "" : lines[0].c_str());
    QNV_API_setLlrfIdentity("quenvar-llrf", "localhost");
}

} // namespace

MAIN(testLlrfAccess)
{
    testPlan(0);
    startLlrfIoc("testLlrfAccess.dbd", testLlrfAccess_registerRecordDeviceDriver, accessSecurity);
    testRefused(kStruck);
    testOperatorOnly(kStruck);
    testPutLog(kStruck);
    testIdentity(kStruck);
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
