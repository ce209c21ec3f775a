/* Benchmark: the operator tools' cost per pulse and where it falls, on the
 * station IOC of the tests with both modules stepped. Per build:
 *  - the readout's path (readout under the nodes' lock, then the records of
 *    the pulse until they are done) with the tools' handover on, against
 *    the same path with it disabled (LLRF_TAKE.DISA): what the tools add to
 *    the readout is the copy of the pulse in that aSub record;
 *  - the tools' own work per pulse on their thread (figures, interlock,
 *    learning), against the readout's path: it runs after the records are
 *    done and the next readout does not wait for it.
 * Usage: benchLlrf [repetitions] (default 51). */
#include "benchIoc.h"
#include "benchSupport.h"
#include "llrfFixture.h"

extern "C" int benchLlrf_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

void putQuiet(const std::string &pv, double value)
{
    DBADDR addr;
    if (dbNameToAddr(pv.c_str(), &addr) != 0 || dbPutField(&addr, DBR_DOUBLE, &value, 1) != 0)
        std::fprintf(stderr, "benchLlrf: cannot write %s\n", pv.c_str());
}

/* The readout's path of one pulse; then the tools' work, not timed. */
double timedReadout(const Build &b)
{
    SKL_sim_trigger(boardOf(b));
    const double s = bench::secondsOf([&] { readoutPath(b); });
    toolsDone(b);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 51);
    bench::loopbackOnly();
    bench::quietly([] {
        testPlan(0); /* the fixture's puts report as tests, here into nothing */
        startLlrfIoc("benchLlrf.dbd", benchLlrf_registerRecordDeviceDriver);
        for (const Build &b : kBuilds) {
            baseSettings(b);
            toolSettings(b);
            put(b, "ILK_BW", plant(b, "bandwidth"));
            put(b, "AFF_ENA", 1);
        }
    });
    for (const Build &b : kBuilds) {
        for (int k = 0; k < 5; ++k)
            timedReadout(b);
        bench::Pair path, work;
        const std::string take = pv(b, "LLRF_TAKE.DISA");
        for (int k = 0; k < reps; ++k) {
            putQuiet(take, 0);
            const double on = timedReadout(b);
            const double tools = QNV_API_llrfLastWork(b.module);
            putQuiet(take, 1);
            const double off = timedReadout(b);
            path.add(on, off);
            work.add(tools, on);
        }
        putQuiet(take, 0);
        char what[80];
        std::snprintf(what, sizeof what, "llrf %s: readout path, tools on", b.name);
        bench::row(what, path, "tools' handover disabled", "-");
        std::snprintf(what, sizeof what, "llrf %s: tools' work per pulse", b.name);
        bench::row(what, work, "readout path (not waited for)", "-");
    }
    bench::quietly([] {
        testIocShutdownOk();
        testdbCleanup();
        testDone();
    });
    return 0;
}
