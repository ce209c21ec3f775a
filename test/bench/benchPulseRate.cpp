/* Benchmark: the demo's two modules on free-running simulated boards with
 * the pulse loop, and Channel Access monitors (loopback, private ports, in
 * this process) of WF_ADC0, WF_FBK_CH_I and B_PUL_CNT of each. At each pulse
 * rate, in steps of 2 s, and point count it checks that every pulse reaches
 * the monitors: the pulse counter advances by exactly one between updates
 * and the three carry the same time stamps. Its rows: per point count, the
 * highest rate at which that held.
 * Usage: benchPulseRate [repetitions, not used] [-v: print every step]. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <cadef.h>
#include <epicsExit.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <iocsh.h>

#include "QuenvarPulse.h"
#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"
#include "benchIoc.h"
#include "benchSupport.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

namespace {

struct Module {
    const char *name, *board, *type, *prefix, *templ;
};
constexpr Module modules[] = {
    {"LLRF_STRUCK", "BOARD_STRUCK", "SIS8300:STRUCK:IQFB", "QNV:DEMO:STRUCK:",
     "Quenvar_sis8300_struck_iqfb.template"},
    {"LLRF_EICSYS", "BOARD_EICSYS", "SIS8300:EICSYS:IQFB", "QNV:DEMO:EICSYS:",
     "Quenvar_sis8300_eicsys_iqfb.template"},
};
constexpr const char *monitored[] = {"B_PUL_CNT", "WF_ADC0", "WF_FBK_CH_I"};

/* Over Channel Access, as an operator would. */
void put(const std::string &pv, double value)
{
    chid channel = nullptr;
    if (ca_create_channel(pv.c_str(), nullptr, nullptr, 0, &channel) != ECA_NORMAL ||
        ca_pend_io(5.0) != ECA_NORMAL || ca_put(DBR_DOUBLE, channel, &value) != ECA_NORMAL ||
        ca_pend_io(5.0) != ECA_NORMAL)
        std::fprintf(stderr, "benchPulseRate: cannot write %s\n", pv.c_str());
    if (channel)
        ca_clear_channel(channel);
}

/* An IOC shell line; false (with the line named) when it fails. */
bool shell(const std::string &line)
{
    if (iocshCmd(line.c_str()) == 0)
        return true;
    std::fprintf(stderr, "benchPulseRate: failed: %s\n", line.c_str());
    return false;
}

/* The updates one monitor received: time stamps, and the value of a scalar. */
struct Updates {
    std::mutex lock;
    bool recording = false;
    std::vector<epicsTimeStamp> times;
    std::vector<long> values;
};

void onUpdate(struct event_handler_args args)
{
    Updates *u = static_cast<Updates *>(args.usr);
    if (args.status != ECA_NORMAL || !args.dbr)
        return;
    std::lock_guard<std::mutex> g(u->lock);
    if (!u->recording)
        return;
    if (args.type == DBR_TIME_LONG) {
        const dbr_time_long *v = static_cast<const dbr_time_long *>(args.dbr);
        u->times.push_back(v->stamp);
        u->values.push_back(v->value);
    } else {
        u->times.push_back(static_cast<const dbr_time_short *>(args.dbr)->stamp);
    }
}

struct Monitor {
    chid channel = nullptr;
    evid event = nullptr;
    Updates updates;
};

/* Every pulse between the first and the last update that all three share:
 * counter steps of one, the same stamps on the three. */
bool everyPulse(Monitor (&m)[3], unsigned &pulses)
{
    std::vector<epicsTimeStamp> t[3];
    std::vector<long> counts;
    for (int i = 0; i < 3; i++) {
        std::lock_guard<std::mutex> g(m[i].updates.lock);
        t[i] = m[i].updates.times;
        if (i == 0)
            counts = m[i].updates.values;
    }
    auto index = [](const std::vector<epicsTimeStamp> &v, const epicsTimeStamp &s) {
        for (std::size_t k = 0; k < v.size(); k++)
            if (epicsTimeEqual(&v[k], &s))
                return long(k);
        return -1L;
    };
    /* Align on the first counter update that both waveforms also show. */
    long first[3] = {-1, -1, -1};
    for (std::size_t k = 0; k < t[0].size() && first[0] < 0; k++) {
        const long a = index(t[1], t[0][k]), b = index(t[2], t[0][k]);
        if (a >= 0 && b >= 0) {
            first[0] = long(k);
            first[1] = a;
            first[2] = b;
        }
    }
    pulses = 0;
    if (first[0] < 0)
        return false;
    std::size_t n = t[0].size() - first[0];
    for (int i = 1; i < 3; i++)
        if (t[i].size() - first[i] < n)
            n = t[i].size() - first[i];
    /* The last update may reach one monitor and not yet another. */
    if (n > 1)
        n -= 1;
    bool ok = true;
    for (std::size_t k = 0; k < n; k++) {
        const epicsTimeStamp &s = t[0][first[0] + k];
        ok = ok && epicsTimeEqual(&s, &t[1][first[1] + k]) && epicsTimeEqual(&s, &t[2][first[2] + k]);
        if (k > 0)
            ok = ok && counts[first[0] + k] - counts[first[0] + k - 1] == 1;
    }
    pulses = unsigned(n);
    return ok;
}

constexpr double kStep_s = 2.0;
bool verbose = false;

/* One step: both modules at rate_Hz with points per pulse; true when every
 * pulse of both reached the monitors. */
bool step(double rate_Hz, unsigned points, double seconds)
{
    for (const Module &mod : modules) {
        put(std::string(mod.prefix) + "B_ADCS_PNO", points);
        put(std::string(mod.prefix) + "B_INT_TRIG_PERIOD", 1000.0 / rate_Hz);
    }
    epicsThreadSleep(0.5);
    Monitor m[2][3];
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++) {
            const std::string pv = std::string(modules[i].prefix) + monitored[j];
            ca_create_channel(pv.c_str(), nullptr, nullptr, 0, &m[i][j].channel);
        }
    ca_pend_io(5.0);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++)
            ca_create_subscription(j == 0 ? DBR_TIME_LONG : DBR_TIME_SHORT, j == 0 ? 1 : 0,
                                   m[i][j].channel, DBE_VALUE, onUpdate, &m[i][j].updates,
                                   &m[i][j].event);
    ca_flush_io();
    epicsThreadSleep(0.5);
    for (auto &mod : m)
        for (Monitor &x : mod) {
            std::lock_guard<std::mutex> g(x.updates.lock);
            x.updates.recording = true;
        }
    epicsThreadSleep(seconds);
    for (auto &mod : m)
        for (Monitor &x : mod) {
            std::lock_guard<std::mutex> g(x.updates.lock);
            x.updates.recording = false;
        }
    bool all = true;
    char line[200];
    int used = std::snprintf(line, sizeof line, "#  %6.0f Hz %6u points:", rate_Hz, points);
    for (int i = 0; i < 2; i++) {
        unsigned pulses = 0;
        const bool ok = everyPulse(m[i], pulses);
        /* At least 80% of the pulses the rate gives, or the boards lagged. */
        const bool enough = pulses >= 0.8 * rate_Hz * seconds;
        all = all && ok && enough;
        used += std::snprintf(line + used, sizeof line - used, "  %s %u pulses %s",
                              modules[i].name, pulses, ok && enough ? "every one" : "LOST");
    }
    for (auto &mod : m)
        for (Monitor &x : mod)
            ca_clear_channel(x.channel);
    ca_flush_io();
    if (verbose) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    }
    return all;
}

bool startQuietly();

void startIoc()
{
    for (const Module &mod : modules)
        if (SKL_API_createSimModule(mod.board, mod.type) != 0 ||
            QNV_API_createModule(mod.name, mod.type) != 0 ||
            QNV_API_setupModule(mod.name, "SKL_NAME", mod.board) != 0 ||
            QNV_API_startPulseLoop(mod.name) != 0) {
            std::fprintf(stderr, "benchPulseRate: cannot set up %s\n", mod.name);
            std::exit(1);
        }
    bool started = false;
    bench::quietly([&] { started = startQuietly(); });
    if (!started) {
        std::fprintf(stderr, "benchPulseRate: the IOC did not start\n");
        std::exit(1);
    }
    for (const Module &mod : modules)
        SKL_sim_setMode(SKL_API_getModule(mod.board), SKL_SIM_FREE_RUNNING);
}

bool startQuietly()
{
    bool ok = shell("dbLoadDatabase ../O.Common/benchPulseRate.dbd") &&
              shell("benchPulseRate_registerRecordDeviceDriver pdbbase");
    for (const Module &mod : modules) {
        const std::string pm = std::string("\"P=") + mod.prefix + ",MODULE=" + mod.name + "\"";
        const std::string p = std::string("\"P=") + mod.prefix + "\"";
        ok = ok && shell(std::string("dbLoadRecords ") + QNV_TOP "/db/" + mod.templ + " " + pm) &&
             shell("dbLoadRecords " QNV_TOP "/db/QuenvarPulse.template " + pm) &&
             shell("dbLoadRecords " QNV_TOP "/db/QuenvarStartup.db " + p);
    }
    return ok && shell("iocInit");
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; i++)
        verbose = verbose || std::strcmp(argv[i], "-v") == 0;
    bench::loopbackOnly();
    setenv("EPICS_CA_MAX_ARRAY_BYTES", "4000000", 1);   /* 65536-point waveforms */
    startIoc();
    ca_context_create(ca_enable_preemptive_callback);
    std::printf("# pulse loop: every pulse of two demo modules to CA monitors\n");
    const double rates[] = {50, 100, 200, 300, 500, 700, 1000};
    for (unsigned points : {4096u, 65536u}) {
        double best = 0;
        for (double rate : rates) {
            if (!step(rate, points, kStep_s))
                break;
            best = rate;
        }
        char what[64];
        std::snprintf(what, sizeof what, "pulse loop, every pulse at %u points", points);
        bench::figure(what, best, "Hz", best == 0 ? "not even at 50 Hz" : "highest rate held");
    }
    std::fflush(stdout);
    ca_context_destroy();
    epicsExit(0);
    return 0;
}
