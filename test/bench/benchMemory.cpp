/* Benchmark: the memory an IOC takes per module, against the bytes of the
 * arrays the module must hold. One IOC process per count (1 and 5 modules
 * of a build, each with its template and the pulse loop's, free-running at
 * 50 Hz with 65536 points, Channel Access on loopback at private ports):
 * the resident set after 3 s of pulses; per added module the difference
 * over the four added. The simulated boards keep 16 entries of their
 * access log (a test facility no real board has, which fills its 5 MiB
 * within minutes by default), as in the other benchmarks. Twice: as
 * iocInit leaves the process where it may run threads at real-time
 * priorities (it then locks all memory, so that every page mapped is
 * resident), and with the lock refused (the capability to lock dropped:
 * only the pages written are resident).
 * The arrays a module must hold: its driver record's channel arrays, the
 * I/Q arrays of its waveform records as far as the build fills them, the
 * time axes and tables (the data path's destinations and the
 * nodes' sources), one DMA transfer (eicsys) or the ten channels of board
 * memory (Struck) the simulated board holds, and each array record's
 * elements at its own type (NELM x FTVL; the aSub records' input fields
 * are working copies and not counted).
 * Usage: benchMemory [repetitions, not used]. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <epicsExit.h>
#include <epicsThread.h>
#include <iocsh.h>

#include "QuenvarPulse.h"
#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_struck_iqfb.h"
#include "benchIoc.h"
#include "benchSupport.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

namespace {

constexpr unsigned int kPoints = 65536;
constexpr int kMoreModules = 5;
constexpr std::size_t kLogEntries = 16;
/* The access log a simulated board keeps by default (Skellan_sim.h). */
constexpr std::size_t kDefaultLogEntries = std::size_t(1) << 18;

struct Build {
    const char *name, *type, *templ;
    /* Bytes of the driver record's arrays and of the board's transfer. */
    double driverBytes;
};

/* The I/Q arrays of the six waveform records as far as the build fills
 * them: its DAQ points (65536 eicsys, 512 Struck; the pages beyond, like
 * the raw, amplitude and phase arrays, are given back). */
template <class Record>
constexpr double waveformPairs(const Record &r, unsigned int daqPoints)
{
    return 6.0 * 2 * daqPoints * sizeof r.rfData_refCh.wfI[0];
}

const Build &eicsys()
{
    static const TVN_sis8300_eicsys_iqfb_struc_data *r = nullptr;
    static const Build b = {
        "eicsys", "SIS8300:EICSYS:IQFB", "Quenvar_sis8300_eicsys_iqfb.template",
        10.0 * sizeof r->board_ADC0_raw +
            waveformPairs(*r, TVN_SIS8300_EICSYS_IQFB_DAQ_POINTS) + sizeof r->DAQTimeAxis_ns +
            sizeof r->ADCTimeAxis_ns + sizeof r->board_setPointTable_I +
            sizeof r->board_setPointTable_Q + sizeof r->board_drvRotScaleTable +
            sizeof r->board_drvRotAngleTable + 32.0 * kPoints};
    return b;
}

const Build &struck()
{
    static const TVN_sis8300_struck_iqfb_struc_data *r = nullptr;
    static const Build b = {
        "Struck", "SIS8300:STRUCK:IQFB", "Quenvar_sis8300_struck_iqfb.template",
        10.0 * sizeof r->board_ADC0_raw + sizeof r->board_bufDAQ +
            waveformPairs(*r, TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS) +
            sizeof r->DAQTimeAxis_ns + sizeof r->ADCTimeAxis_ns +
            sizeof r->board_setPointTable_I + sizeof r->board_setPointTable_Q +
            sizeof r->board_drvRotScaleTable + sizeof r->board_drvRotAngleTable +
            10.0 * 2 * kPoints};
    return b;
}

const Build &buildNamed(const std::string &name)
{
    return name == "Struck" ? struck() : eicsys();
}

bool shell(const std::string &line)
{
    if (iocshCmd(line.c_str()) == 0)
        return true;
    std::fprintf(stderr, "benchMemory: failed: %s\n", line.c_str());
    return false;
}

std::string prefix(int k)
{
    return "MEM" + std::to_string(k) + ":";
}

/* NELM x element size of the waveform, aai and aao records of prefix. */
double recordArrayBytes(const std::string &p)
{
    double bytes = 0;
    DBENTRY e;
    dbInitEntry(pdbbase, &e);
    for (const char *type : {"waveform", "aai", "aao"}) {
        if (dbFindRecordType(&e, type) != 0)
            continue;
        for (long s = dbFirstRecord(&e); s == 0; s = dbNextRecord(&e)) {
            if (std::strncmp(dbGetRecordName(&e), p.c_str(), p.size()) != 0)
                continue;
            DBADDR addr;
            if (dbNameToAddr(dbGetRecordName(&e), &addr) == 0)
                bytes += double(addr.no_elements) * addr.field_size;
        }
    }
    dbFinishEntry(&e);
    return bytes;
}

/* A figure of /proc/self/status in KiB ("VmRSS", "VmLck"). */
long statusKiB(const char *name)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    const std::size_t n = std::strlen(name);
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, n) == 0 && line[n] == ':' &&
            std::sscanf(line + n + 1, "%ld", &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib;
}

/* Takes from this process the capability and the allowance to lock memory,
 * so that the IOC's lock at start-up fails. */
bool refuseMemoryLock()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    const unsigned int bit = 1u << (CAP_IPC_LOCK % 32);
    caps[CAP_IPC_LOCK / 32].effective &= ~bit;
    caps[CAP_IPC_LOCK / 32].permitted &= ~bit;
    const rlimit none = {0, 0};
    return syscall(SYS_capset, &header, caps) == 0 && setrlimit(RLIMIT_MEMLOCK, &none) == 0;
}

bool startQuietly(const Build &b, int modules)
{
    bool ok = shell("dbLoadDatabase ../O.Common/benchMemory.dbd") &&
              shell("benchMemory_registerRecordDeviceDriver pdbbase");
    for (int k = 1; k <= modules && ok; k++) {
        const std::string name = "MEM" + std::to_string(k), board = name + "_BOARD";
        const std::string pm = "\"P=" + prefix(k) + ",MODULE=" + name + "\"";
        /* the simulated board's access log, a test facility, kept short as
         * in the other benchmarks (its bound is a row of its own) */
        ok = SKL_API_createSimModule(board.c_str(), b.type) == 0 &&
             SKL_sim_setLogCapacity(SKL_API_getModule(board.c_str()), kLogEntries) == 0 &&
             QNV_API_createModule(name.c_str(), b.type) == 0 &&
             QNV_API_setupModule(name.c_str(), "SKL_NAME", board.c_str()) == 0 &&
             QNV_API_startPulseLoop(name.c_str()) == 0 &&
             shell(std::string("dbLoadRecords ") + QNV_TOP "/db/" + b.templ + " " + pm) &&
             shell("dbLoadRecords " QNV_TOP "/db/QuenvarPulse.template " + pm);
    }
    ok = ok && shell("iocInit");
    for (int k = 1; k <= modules && ok; k++) {
        ok = shell("dbpf " + prefix(k) + "B_ADCS_PNO " + std::to_string(kPoints)) &&
             shell("dbpf " + prefix(k) + "B_INT_TRIG_PERIOD 20");
        const std::string board = "MEM" + std::to_string(k) + "_BOARD";
        SKL_sim_setMode(SKL_API_getModule(board.c_str()), SKL_SIM_FREE_RUNNING);
    }
    return ok;
}

/* The IOC of one process: its resident set after the pulses, and the
 * record array bytes of its last module. */
int child(const Build &b, int modules, bool locked)
{
    if (!locked && !refuseMemoryLock())
        return 1;
    bench::loopbackOnly();
    bool started = false;
    bench::quietly([&] { started = startQuietly(b, modules); });
    if (!started)
        return 1;
    epicsThreadSleep(3.0);
    std::printf("%ld %ld %.0f\n", statusKiB("VmRSS"), statusKiB("VmLck"),
                recordArrayBytes(prefix(modules)));
    std::fflush(stdout);
    std::_Exit(0);
}

struct Measured {
    long residentKiB = 0, lockedKiB = 0;
    double recordBytes = 0;
};

/* A child IOC of count modules. */
bool run(const char *self, const Build &b, int count, bool locked, Measured &m)
{
    /* the IOC's messages (a pulse loop's missed pulses) kept off the table */
    const std::string cmd = std::string(self) + " --child " + b.name + " " +
                            std::to_string(count) + (locked ? " locked" : " unlocked") +
                            " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    const bool read = p && std::fscanf(p, "%ld %ld %lf", &m.residentKiB, &m.lockedKiB,
                                       &m.recordBytes) == 3;
    const bool exited = p && pclose(p) == 0;
    if (!read || !exited)
        std::fprintf(stderr, "benchMemory: the IOC of %d %s modules failed\n", count, b.name);
    return read && exited;
}

/* The rows of one build in one mode. */
bool measure(const char *self, const Build &b, bool locked)
{
    Measured one, more;
    if (!run(self, b, 1, locked, one) || !run(self, b, kMoreModules, locked, more))
        return false;
    if (locked && more.lockedKiB <= 0) {
        std::printf("#   %s, memory locked: not here (the IOC may not lock memory)\n", b.name);
        return true;
    }
    const double perModule = (more.residentKiB - one.residentKiB) * 1024.0 / (kMoreModules - 1);
    const double mustHold = b.driverBytes + more.recordBytes;
    char what[64], reference[64];
    std::snprintf(what, sizeof what, "%s, RSS per added module, %s", b.name,
                  locked ? "locked" : "unlocked");
    std::snprintf(reference, sizeof reference, "its arrays (records %.1f MiB)",
                  more.recordBytes / (1 << 20));
    std::printf("%-46s %9.1f MiB %-30s %9.1f MiB  %6.2f  %s\n", what, perModule / (1 << 20),
                reference, mustHold / (1 << 20), perModule / mustHold, "1.5");
    std::snprintf(what, sizeof what, "  %s IOC, 1 and %d modules", b.name, kMoreModules);
    std::printf("%-46s %9.1f MiB %-30s %9.1f MiB  %6s  %s\n", what, one.residentKiB / 1024.0,
                "RSS with 1, then with 5", more.residentKiB / 1024.0, "", "-");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return child(buildNamed(argv[2]), std::atoi(argv[3]),
                     std::strcmp(argv[4], "locked") == 0);
    std::printf("# memory per module, 65536 points\n");
    std::fflush(stdout);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    bool ok = true;
    for (const Build *b : {&eicsys(), &struck()})
        for (bool locked : {true, false})
            ok = measure(self, *b, locked) && ok;
    std::printf("%-46s %9.1f MiB %-30s %9s      %6s  %s\n", "  a simulated board's access log, full",
                kDefaultLogEntries * sizeof(SKL_struc_logEntry) / double(1 << 20),
                "not counted (16 entries here)", "", "", "-");
    return ok ? 0 : 1;
}
