/* Benchmark: what the PV Access group PULSE costs per pulse (QSRV posting
 * $(P)PULSE to one monitor, and that monitor taking every update) against
 * Channel Access monitors of the same fourteen members (B_PUL_CNT, the
 * twelve DAQ waveforms, WF_DAQX), with one eicsys module free-running at
 * 50 Hz with 65536 points in this process. The monitors are a client
 * process of their own (a client in the IOC's process would reach the
 * records without the network), on loopback at private ports. Windows of
 * 4 s, in turns: no client, the group's monitor, the members' CA monitors;
 * a monitor's cost per pulse is the IOC's CPU time per pulse less that of
 * the window without, and the same with the client process's time.
 * Usage: benchPvaGroup [repetitions] (default 5). */
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cadef.h>
#include <epicsExit.h>
#include <epicsThread.h>
#include <iocsh.h>
#include <pv/configuration.h>
#include <pva/client.h>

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

constexpr const char *kPrefix = "PVA:";
constexpr double kWindow_s = 4.0;
constexpr const char *members[] = {
    "B_PUL_CNT",    "WF_REF_CH_I",  "WF_REF_CH_Q", "WF_FBK_CH_I", "WF_FBK_CH_Q",
    "WF_TRACKED_I", "WF_TRACKED_Q", "WF_ERR_I",    "WF_ERR_Q",    "WF_ACT_I",
    "WF_ACT_Q",     "WF_DAC_OUT_I", "WF_DAC_OUT_Q", "WF_DAQX"};

double cpuSeconds(int who)
{
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/* The module's pulse counter, over Channel Access. */
long pulseCount()
{
    static chid counter = nullptr;
    if (!counter) {
        ca_create_channel((std::string(kPrefix) + "B_PUL_CNT").c_str(), nullptr, nullptr, 0,
                          &counter);
        ca_pend_io(5.0);
    }
    dbr_long_t value = 0;
    if (ca_get(DBR_LONG, counter, &value) != ECA_NORMAL || ca_pend_io(5.0) != ECA_NORMAL)
        std::fprintf(stderr, "benchPvaGroup: cannot read %sB_PUL_CNT\n", kPrefix);
    return value;
}

/* CPU seconds per pulse over one window (of both processes and of the
 * IOC's alone), and the updates the client saw. */
struct Window {
    double perPulse_s = 0, iocPerPulse_s = 0;
    unsigned long updates = 0;
};

/* The client process for kind ("pva", "ca"), or none for an empty kind. */
Window window(const char *self, const std::string &kind)
{
    const long firstPulse = pulseCount();
    const double firstIoc = cpuSeconds(RUSAGE_SELF), firstClient = cpuSeconds(RUSAGE_CHILDREN);
    Window w;
    if (kind.empty()) {
        epicsThreadSleep(kWindow_s);
    } else {
        /* its warnings of the address list (the inherited loopback entry
         * twice) kept off the table */
        FILE *p = popen((std::string(self) + " --client " + kind + " 2>/dev/null").c_str(), "r");
        if (!p || std::fscanf(p, "%lu", &w.updates) != 1 || pclose(p) != 0)
            std::fprintf(stderr, "benchPvaGroup: the %s client failed\n", kind.c_str());
    }
    const long pulses = pulseCount() - firstPulse;
    const double ioc = cpuSeconds(RUSAGE_SELF) - firstIoc;
    const double client = cpuSeconds(RUSAGE_CHILDREN) - firstClient;
    if (pulses > 0) {
        w.perPulse_s = (ioc + client) / pulses;
        w.iocPerPulse_s = ioc / pulses;
    }
    return w;
}

void onUpdate(struct event_handler_args args)
{
    if (args.status == ECA_NORMAL && args.dbr)
        ++*static_cast<std::atomic<unsigned long> *>(args.usr);
}

unsigned long caMonitors()
{
    ca_context_create(ca_enable_preemptive_callback);
    std::atomic<unsigned long> updates{0};
    std::vector<chid> channels(std::size(members));
    for (std::size_t k = 0; k < channels.size(); k++)
        ca_create_channel((std::string(kPrefix) + members[k]).c_str(), nullptr, nullptr, 0,
                          &channels[k]);
    ca_pend_io(5.0);
    for (chid c : channels)
        ca_create_subscription(dbf_type_to_DBR_TIME(ca_field_type(c)), 0, c, DBE_VALUE,
                               onUpdate, &updates, nullptr);
    ca_flush_io();
    epicsThreadSleep(kWindow_s);
    const unsigned long seen = updates;
    ca_context_destroy();
    return seen;
}

unsigned long pvaMonitor()
{
    pvac::ClientProvider provider("pva",
                                  epics::pvAccess::ConfigurationBuilder().push_env().build());
    pvac::ClientChannel channel = provider.connect(std::string(kPrefix) + "PULSE");
    pvac::MonitorSync monitor = channel.monitor();
    unsigned long updates = 0;
    const bench::Clock::time_point end =
        bench::Clock::now() + std::chrono::duration_cast<bench::Clock::duration>(
                                  std::chrono::duration<double>(kWindow_s));
    while (bench::Clock::now() < end)
        if (monitor.wait(0.1))
            while (monitor.poll())
                updates++;
    monitor.cancel();
    return updates;
}

/* The client process: its updates on standard output. */
int client(const std::string &kind)
{
    std::printf("%lu\n", kind == "pva" ? pvaMonitor() : caMonitors());
    std::fflush(stdout);
    std::_Exit(0);
}

bool shell(const std::string &line)
{
    if (iocshCmd(line.c_str()) == 0)
        return true;
    std::fprintf(stderr, "benchPvaGroup: failed: %s\n", line.c_str());
    return false;
}

bool startQuietly()
{
    const std::string pm = std::string("\"P=") + kPrefix + ",MODULE=PVA\"";
    return SKL_API_createSimModule("PVA_BOARD", "SIS8300:EICSYS:IQFB") == 0 &&
           QNV_API_createModule("PVA", "SIS8300:EICSYS:IQFB") == 0 &&
           QNV_API_setupModule("PVA", "SKL_NAME", "PVA_BOARD") == 0 &&
           QNV_API_startPulseLoop("PVA") == 0 &&
           shell("dbLoadDatabase ../O.Common/benchPvaGroup.dbd") &&
           shell("benchPvaGroup_registerRecordDeviceDriver pdbbase") &&
           shell("dbLoadRecords " QNV_TOP "/db/Quenvar_sis8300_eicsys_iqfb.template " + pm) &&
           shell("dbLoadRecords " QNV_TOP "/db/QuenvarPulse.template " + pm) && shell("iocInit") &&
           shell(std::string("dbpf ") + kPrefix + "B_ADCS_PNO 65536") &&
           shell(std::string("dbpf ") + kPrefix + "B_INT_TRIG_PERIOD 20");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--client")
        return client(argv[2]);
    const int reps = bench::repetitions(argc, argv, 5);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    bench::loopbackOnly();
    const std::string pvaPort = std::to_string(bench::freePort());
    const std::string pvaSearch = std::to_string(bench::freePort());
    for (const char *name : {"EPICS_PVA_SERVER_PORT", "EPICS_PVAS_SERVER_PORT"})
        setenv(name, pvaPort.c_str(), 1);
    for (const char *name : {"EPICS_PVA_BROADCAST_PORT", "EPICS_PVAS_BROADCAST_PORT"})
        setenv(name, pvaSearch.c_str(), 1);
    setenv("EPICS_CA_MAX_ARRAY_BYTES", "4000000", 1); /* 65536-point waveforms */
    bool started = false;
    bench::quietly([&] { started = startQuietly(); });
    if (!started) {
        std::fprintf(stderr, "benchPvaGroup: the IOC did not start\n");
        return 1;
    }
    SKL_sim_setMode(SKL_API_getModule("PVA_BOARD"), SKL_SIM_FREE_RUNNING);
    ca_context_create(ca_enable_preemptive_callback);
    epicsThreadSleep(1.0);

    std::printf("# PV Access group PULSE against CA monitors of its members, "
                "50 Hz, 65536 points\n");
    std::fflush(stdout);
    bench::Pair both, ioc;
    unsigned long groupUpdates = 0, memberUpdates = 0, pulses = 0;
    for (int k = 0; k < reps; k++) {
        const Window none = window(self, "");
        const Window group = window(self, "pva");
        const Window ca = window(self, "ca");
        groupUpdates += group.updates;
        memberUpdates += ca.updates;
        pulses += static_cast<unsigned long>(kWindow_s * 50);
        both.add(group.perPulse_s - none.perPulse_s, ca.perPulse_s - none.perPulse_s);
        ioc.add(group.iocPerPulse_s - none.iocPerPulse_s, ca.iocPerPulse_s - none.iocPerPulse_s);
    }
    /* The target holds for the IOC's part: QSRV posting the group, against
     * the CA server posting the members; the clients are EPICS's own. */
    bench::row("PVA group PULSE to one monitor, IOC per pulse", ioc,
               "CA monitors of its 14 members", "1.2");
    bench::row("  with the client process", both, "with the client process", "-");
    char note[80];
    std::snprintf(note, sizeof note, "group %lu, members %lu (of %lu x 14)", groupUpdates,
                  memberUpdates, pulses);
    bench::figure("  updates received", double(groupUpdates + memberUpdates), "", note);
    std::fflush(stdout);
    ca_context_destroy();
    epicsExit(0);
    return 0;
}
