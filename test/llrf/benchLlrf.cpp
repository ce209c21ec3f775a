/* Benchmark: the operator tools' cost per pulse and where it falls, on the
 * station IOC of the tests with both modules stepped and 65536 raw samples
 * per channel on both builds (eicsys also 65536 DAQ points; Struck's DAQ
 * has its 512), with learning off and on (a pulse learnt writes the
 * set-point tables: two puts, each of which loads the whole table into the
 * firmware). Per build:
 *  - the readout's path (readout under the nodes' lock, then the records of
 *    the pulse until they are done) with the tools' handover on, against
 *    the same path with it disabled (LLRF_TAKE.DISA): what the tools add to
 *    the readout is the copy of the pulse in that aSub record;
 *  - the tools' own work per pulse on their thread (figures, interlock,
 *    learning), against the readout's path: it runs after the records are
 *    done and the next readout does not wait for it;
 *  - the tools' share of one core at 100 Hz: the CPU time of their thread
 *    for a pulse, plus what the pulse costs the record threads (cb*) more
 *    with the handover on (the aSub's copy and the tools' own records),
 *    times 100 per second. The simulated boards' threads and the stepping
 *    thread are left out: a table the tools learnt makes the simulated
 *    station compute a pulse anew, which a real board does not;
 *  - of that, the simulated board's part: the register writes of the
 *    table loads that the tools' puts make, taken from the board's access
 *    log and made again on their own (the same values in the same order,
 *    which leave the tables as they were), timed; and the share without
 *    it, as on a real board, whose accesses go over the bus and are not
 *    measured here.
 * A pulse with the handover disabled is one the tools miss, so each
 * measured pulse follows one that was handed over: learning goes on.
 * Usage: benchLlrf [repetitions] (default 51). */
#include <dirent.h>

#include <fstream>

#include "benchIoc.h"
#include "benchSupport.h"
#include "llrfFixture.h"

extern "C" int benchLlrf_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr double kRate_Hz = 100;

void putQuiet(const std::string &pv, double value)
{
    DBADDR addr;
    if (dbNameToAddr(pv.c_str(), &addr) != 0 || dbPutField(&addr, DBR_DOUBLE, &value, 1) != 0)
        std::fprintf(stderr, "benchLlrf: cannot write %s\n", pv.c_str());
}

/* CPU time (s) of this process's threads whose names start with one of
 * prefixes, from the scheduler's account of each (Linux: /proc); NaN
 * where the kernel keeps none. */
double threadsCpu(const std::vector<std::string> &prefixes)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return NAN;
    double ns = 0;
    bool any = false;
    while (const dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        bool wanted = false;
        for (const std::string &p : prefixes)
            wanted = wanted || name.compare(0, p.size(), p) == 0;
        std::ifstream stat(task + "/schedstat");
        double onCpu = 0;
        if (wanted && (stat >> onCpu)) {
            ns += onCpu;
            any = true;
        }
    }
    closedir(tasks);
    return any ? ns * 1e-9 : NAN;
}

/* The registers a table load writes: the address word and the data word
 * of the firmware's table-load pair, on its register device. */
struct TableRegisters {
    int device;
    unsigned int address, data;
};

TableRegisters tableRegisters(const Build &b)
{
    return std::strcmp(b.type, "SIS8300:EICSYS:IQFB") == 0 ? TableRegisters{1, 0x0C, 0x10}
                                                            : TableRegisters{0, 0x403, 0x404};
}

/* The table loads' register writes that the board logged from its entry
 * number `from` on (as SKL_sim_logTotal counts them). */
std::vector<SKL_struc_logEntry> tableWritesSince(const Build &b, unsigned long long from)
{
    void *board = boardOf(b);
    const TableRegisters t = tableRegisters(b);
    const unsigned long long added = SKL_sim_logTotal(board) - from;
    const std::size_t kept = SKL_sim_logSize(board);
    if (added > kept)
        std::fprintf(stderr, "benchLlrf: %s: the board's log dropped %llu entries of a pulse\n", b.name,
                     added - kept);
    std::vector<SKL_struc_logEntry> writes;
    for (std::size_t i = added > kept ? 0 : kept - std::size_t(added); i < kept; ++i) {
        SKL_struc_logEntry e;
        if (SKL_sim_logEntry(board, i, &e) == 0 && e.func == SKL_LOG_WRITE_REGISTER && e.devIndex == t.device &&
            (e.address == t.address || e.address == t.data))
            writes.push_back(e);
    }
    return writes;
}

/* One pulse: the readout's path, then the tools' work and records; wall
 * time of the path, CPU time of the record threads and of the tools'
 * thread from the trigger until all is done (between two pulses every
 * thread is idle, so the scheduler's account of each is up to date). */
struct PulseCost {
    double path = 0, recordsCpu = 0, toolsCpu = 0;
    std::vector<SKL_struc_logEntry> tableWrites; /* the table loads the pulse made */
};

PulseCost timedPulse(const Build &b)
{
    const std::vector<std::string> records = {"cb"};
    const std::vector<std::string> tools = {std::string("llrf-") + b.module};
    PulseCost c;
    const double records0 = threadsCpu(records), tools0 = threadsCpu(tools);
    const unsigned long long logged0 = SKL_sim_logTotal(boardOf(b));
    SKL_sim_trigger(boardOf(b));
    c.path = bench::secondsOf([&] { readoutPath(b); });
    toolsDone(b);
    c.recordsCpu = threadsCpu(records) - records0;
    c.toolsCpu = threadsCpu(tools) - tools0;
    c.tableWrites = tableWritesSince(b, logged0);
    return c;
}

/* Seconds the same register writes take again, on their own. */
double boardSeconds(const Build &b, const std::vector<SKL_struc_logEntry> &writes)
{
    void *board = boardOf(b);
    return bench::secondsOf([&] {
        for (const SKL_struc_logEntry &e : writes)
            SKL_func_writeRegister(board, e.address, e.value, e.devIndex);
    });
}

/* The rows of one build in one configuration. */
void measure(const Build &b, int reps, const char *config)
{
    const std::string take = pv(b, "LLRF_TAKE.DISA");
    for (int k = 0; k < 5; ++k)
        timedPulse(b);
    bench::Pair path, work;
    std::vector<double> onRecords, offRecords, toolsCpu, boardPart, toolsCpuOwn, writes;
    for (int k = 0; k < reps; ++k) {
        putQuiet(take, 1);
        const PulseCost off = timedPulse(b);
        putQuiet(take, 0);
        timedPulse(b); /* the tools missed a pulse: they learn again from the next */
        const PulseCost on = timedPulse(b);
        path.add(on.path, off.path);
        work.add(QNV_API_llrfLastWork(b.module), on.path);
        onRecords.push_back(on.recordsCpu);
        offRecords.push_back(off.recordsCpu);
        toolsCpu.push_back(on.toolsCpu);
        const double board = boardSeconds(b, on.tableWrites);
        boardPart.push_back(board);
        toolsCpuOwn.push_back(on.toolsCpu - board);
        writes.push_back(double(on.tableWrites.size()));
    }
    /* the record threads' part: the handover and the tools' own records */
    const double records = std::max(0.0, bench::median(onRecords) - bench::median(offRecords));
    const double perPulse = bench::median(toolsCpu) + records;
    char what[96], note[80];
    std::snprintf(what, sizeof what, "llrf %s, %s: readout path, tools on", b.name, config);
    bench::row(what, path, "tools' handover disabled", "-");
    std::snprintf(what, sizeof what, "llrf %s, %s: tools' work per pulse", b.name, config);
    bench::row(what, work, "readout path (not waited for)", "-");
    std::snprintf(what, sizeof what, "llrf %s, %s: tools' CPU per pulse", b.name, config);
    std::snprintf(note, sizeof note, "thread %.0f, records+handover %.0f", bench::median(toolsCpu) * 1e6,
                  records * 1e6);
    bench::figure(what, perPulse * 1e6, "us", note);
    std::snprintf(what, sizeof what, "llrf %s, %s: share of a core, 100 Hz", b.name, config);
    bench::share(what, 100 * perPulse * kRate_Hz, "65536 raw samples per channel", "10 %");
    std::snprintf(what, sizeof what, "llrf %s, %s:   of it the simulated board", b.name, config);
    std::snprintf(note, sizeof note, "%.0f register writes of table loads", bench::median(writes));
    bench::figure(what, bench::median(boardPart) * 1e6, "us", note);
    std::snprintf(what, sizeof what, "llrf %s, %s: share without the board", b.name, config);
    bench::share(what, 100 * (bench::median(toolsCpuOwn) + records) * kRate_Hz, "simulated board's part taken off",
                 "10 %");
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
            put(b, "B_ADCS_PNO", 65536);
            toolSettings(b);
            put(b, "ILK_BW", plant(b, "bandwidth"));
        }
    });
    for (int learning = 0; learning < 2; ++learning)
        for (const Build &b : kBuilds) {
            putQuiet(pv(b, "AFF_ENA"), learning);
            measure(b, reps, learning ? "AFF on" : "AFF off");
        }
    bench::quietly([] {
        testIocShutdownOk();
        testdbCleanup();
        testDone();
    });
    return 0;
}
