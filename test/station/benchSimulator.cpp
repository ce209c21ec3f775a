/* Benchmark, run by hand (not a test): what the simulated boards cost.
 * For each build at 65536 points, the RF station's cost of one pulse
 * (stepped triggers, settings unchanged) against a memcpy of the bytes the
 * pulse writes, measured in this run; the share of one core that a board
 * free-running at 50 Hz and twelve boards at 100 Hz take, measured as the
 * process's CPU time over wall time while they run, against threads that
 * only memset the same bytes at the same rate; and, for reference, the
 * cost of a pulse right after a settings change (the loop run again);
 * and a register write's cost, as a driver's table load makes 2049 of them
 * (address and data word per entry of 1024, then the deselect), against as
 * many lock and unlock pairs of an epicsMutex (the board lock's own cost):
 * on a new board, whose access log is still growing, and on one whose log
 * is full (a board that has run a few minutes).
 * Prints its rows in the table format of tools/bench (benchSupport.h).
 * Usage: benchSimulator [repetitions] (default 41); each free-running case
 * runs for 3 s. */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <epicsMutex.h>
#include <epicsThread.h>

#include "Skellan_main.h"
#include "benchSupport.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kPoints = 65536;
constexpr double kClock_MHz = 125.0;
constexpr std::size_t kDefaultLogEntries = 262144;
constexpr unsigned kTableLoadEntries = 1024;
constexpr unsigned kTableLoadWrites = 2 * kTableLoadEntries + 1;

/* The registers a driver writes to set up a closed loop, per build. */
struct Layout {
    const char *type;
    int dev;
    unsigned control, tableAddress, tableData, period, pulseLength, applEnd, gainI, gainQ, limitHi, limitLo,
        corrI, corrQ, fbkRot, actRot, row1, row2, samples;
    bool dma;
};

const Layout kStruck = {"SIS8300:STRUCK:IQFB", 0, 0x402, 0x403, 0x404, 0x428, 0x429, 0x48A, 0x485,
                        0x486, 0x48E, 0x48F, 0x49B, 0x49C, 0x482, 0x48B, 0x49E, 0x49F, 0x12A, false};
const Layout kEicsys = {"SIS8300:EICSYS:IQFB", 1, 0x08, 0x0C, 0x10, 0x60, 0x64, 0xE8, 0xD4, 0xD8, 0xF8,
                        0xFC, 0x12C, 0x130, 0xC8, 0xEC, 0x138, 0x13C, 0, true};

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void *newBoard(const Layout &l, const std::string &name, double rate_Hz)
{
    if (SKL_API_createSimModule(name.c_str(), l.type) != 0) {
        std::fprintf(stderr, "benchSimulator: cannot create board %s\n", name.c_str());
        std::exit(1);
    }
    void *b = SKL_API_getModule(name.c_str());
    SKL_sim_setLogCapacity(b, 16);
    const unsigned pulse = unsigned(0.6 * kPoints);
    const struct {
        unsigned reg, value;
    } kSetup[] = {
        {l.control, 0x8},      {l.period, unsigned(kClock_MHz * 1e6 / rate_Hz)},
        {l.pulseLength, pulse}, {l.applEnd, pulse},
        {l.gainI, 0x4000},     {l.gainQ, 0x4000},
        {l.limitHi, 32767},    {l.limitLo, 32767},
        {l.corrI, 32767},      {l.corrQ, 32767},
        {l.fbkRot, 0x40000000}, {l.actRot, 0x40000000},
        {l.row1, 0x40000000},  {l.row2, 0x4000},
    };
    for (const auto &s : kSetup)
        SKL_func_writeRegister(b, s.reg, s.value, l.dev);
    for (unsigned i = 0; i < 1024; ++i) {
        SKL_func_writeRegister(b, l.tableAddress, 0x10000 + i, l.dev);
        SKL_func_writeRegister(b, l.tableData, 8000u << 16, l.dev);
    }
    if (l.dma)
        SKL_func_setupDMA(b, 0, kPoints * 32);
    else
        SKL_func_writeRegister(b, l.samples, kPoints / 16, l.dev);
    /* the loop run for these settings (a closed loop: once per noise
     * variant, four), both DMA buffers touched */
    for (int i = 0; i < 5; ++i)
        SKL_sim_trigger(b);
    return b;
}

/* A trigger with the settings unchanged, alternating with a memcpy of the
 * bytes the pulse writes; with flipReg, each trigger follows a change of
 * that register, so the loop runs again. */
bench::Pair pulses(void *board, int reps, std::size_t bytes, unsigned flipReg = 0, int dev = 0)
{
    std::vector<char> a(bytes, 1), b(bytes, 0);
    bench::Pair p;
    for (int i = 0; i < reps; ++i) {
        if (flipReg)
            SKL_func_writeRegister(board, flipReg, 0x4000 + unsigned(i % 2), dev);
        const double pulse = bench::secondsOf([&] { SKL_sim_trigger(board); });
        a[std::size_t(i) % bytes] = char(i);
        p.add(pulse, bench::secondsOf([&] { std::memcpy(b.data(), a.data(), bytes); }));
    }
    volatile char sink = b[bytes / 2];
    (void)sink;
    return p;
}

/* One table load as a driver writes it: 2049 register writes. */
void tableLoad(void *board, const Layout &l, unsigned entryBase)
{
    for (unsigned i = 0; i < kTableLoadEntries; ++i) {
        SKL_func_writeRegister(board, l.tableAddress, 0x10000 + i, l.dev);
        SKL_func_writeRegister(board, l.tableData, entryBase + i, l.dev);
    }
    SKL_func_writeRegister(board, l.tableAddress, 0, l.dev);
}

/* Table loads on a board (seconds per register write), alternating with as
 * many lock and unlock pairs of a mutex. */
bench::Pair registerWrites(void *board, const Layout &l, int reps)
{
    epicsMutex lock;
    bench::Pair p;
    for (int i = 0; i < reps; ++i) {
        const double load = bench::secondsOf([&] { tableLoad(board, l, unsigned(i) << 16); });
        const double pairs = bench::secondsOf([&] {
            for (unsigned k = 0; k < kTableLoadWrites; ++k) {
                lock.lock();
                lock.unlock();
            }
        });
        p.add(load / kTableLoadWrites, pairs / kTableLoadWrites);
    }
    return p;
}

/* A row of nanoseconds against a reference, in the columns of bench::row. */
void nanosecondRow(const char *what, const bench::Pair &p, const char *reference)
{
    std::printf("%-46s %9.1f ns  %-30s %9.1f ns  %6.2f  %s\n", what, bench::median(p.value) * 1e9, reference,
                bench::median(p.reference) * 1e9, bench::median(p.ratio), "-");
}

/* Share of one core while `boards` free-run for `seconds`. */
double freeRunningShare(const std::vector<void *> &boards, double seconds, unsigned long *pulses)
{
    SKL_struc_simCounters c0, c1;
    unsigned long before = 0, after = 0;
    for (void *b : boards) {
        SKL_sim_getCounters(b, &c0);
        before += c0.triggers;
    }
    const double cpu0 = cpuSeconds();
    const Clock::time_point t0 = Clock::now();
    for (void *b : boards)
        SKL_sim_setMode(b, SKL_SIM_FREE_RUNNING);
    struct timespec nap = {time_t(seconds), long((seconds - time_t(seconds)) * 1e9)};
    nanosleep(&nap, nullptr);
    for (void *b : boards)
        SKL_sim_setMode(b, SKL_SIM_STEPPED);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    for (void *b : boards) {
        SKL_sim_getCounters(b, &c1);
        after += c1.triggers;
    }
    *pulses = after - before;
    return 100.0 * cpu / wall;
}

/* The reference for the free-running cases: threads that each write the
 * same bytes per pulse with memset, at the same rate, into two buffers of
 * their own (as a double-buffered DMA pool). */
struct Filler {
    std::vector<unsigned char> buffers[2];
    double period_s = 0.01;
    volatile bool stop = false;
    epicsThreadId thread = nullptr;
};

void runFiller(void *arg)
{
    Filler &f = *static_cast<Filler *>(arg);
    const Clock::time_point start = Clock::now();
    for (unsigned long n = 0; !f.stop; ++n) {
        std::memset(f.buffers[n % 2].data(), int(n & 0xFF), f.buffers[n % 2].size());
        const double next = (n + 1) * f.period_s;
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (next > now)
            epicsThreadSleep(next - now);
    }
}

double fillerShare(int threads, double rate_Hz, std::size_t bytes, double seconds)
{
    std::vector<Filler> fillers{std::size_t(threads)};
    for (Filler &f : fillers) {
        f.period_s = 1.0 / rate_Hz;
        for (auto &b : f.buffers)
            b.assign(bytes, 0);
    }
    const double cpu0 = cpuSeconds();
    const Clock::time_point t0 = Clock::now();
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.joinable = 1;
    for (Filler &f : fillers)
        f.thread = epicsThreadCreateOpt("benchFill", runFiller, &f, &opts);
    epicsThreadSleep(seconds);
    for (Filler &f : fillers)
        f.stop = true;
    for (Filler &f : fillers)
        epicsThreadMustJoin(f.thread);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * (cpuSeconds() - cpu0) / wall;
}

/* A share of one core against the share of its reference, in the columns
 * of bench::row. */
void shareRow(const char *what, double share, const char *reference, double referenceShare, const char *target)
{
    std::printf("%-46s %9.1f %%   %-30s %9.1f %%   %6.2f  %s\n", what, share, reference, referenceShare,
                referenceShare > 0 ? share / referenceShare : 0.0, target);
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 41);
    constexpr double kSeconds = 3.0;

    for (const Layout *l : {&kStruck, &kEicsys}) {
        void *b = newBoard(*l, std::string("bench") + (l->dma ? "E" : "S"), 50);
        const std::size_t bytes = l->dma ? kPoints * 32u : kPoints * 20u + 3072 * 4;
        const std::string build = l->dma ? "eicsys" : "Struck";
        bench::row(("simulator: " + build + " pulse, 65536 points").c_str(), pulses(b, reps, bytes),
                   "memcpy of the pulse's bytes", "-");
        bench::row(("simulator: " + build + " pulse, settings changed").c_str(),
                   pulses(b, std::min(reps, 11), bytes, l->gainI, l->dev), "memcpy of the pulse's bytes", "-");
    }

    {
        /* A new board logs the loads' writes into a log that grows until
         * 128 loads have filled its 262144 entries. */
        if (SKL_API_createSimModule("benchWrites", kEicsys.type) != 0)
            return 1;
        void *b = SKL_API_getModule("benchWrites");
        nanosecondRow("simulator: register write, log growing",
                      registerWrites(b, kEicsys, int(kDefaultLogEntries / kTableLoadWrites) + 1),
                      "epicsMutex lock + unlock");
        nanosecondRow("simulator: register write, log full", registerWrites(b, kEicsys, reps),
                      "epicsMutex lock + unlock");
    }

    const struct {
        const char *name;
        int boards;
        double rate_Hz;
        const char *target;
    } kFree[] = {{"simulator: 1 eicsys board at 50 Hz", 1, 50, "< 20 % of a core"},
                 {"simulator: 12 eicsys boards at 100 Hz", 12, 100, "< 25 % of a core"}};
    for (const auto &c : kFree) {
        std::vector<void *> boards;
        for (int i = 0; i < c.boards; ++i)
            boards.push_back(
                newBoard(kEicsys, "benchFree" + std::to_string(c.boards) + "_" + std::to_string(i), c.rate_Hz));
        unsigned long pulseCount = 0;
        const double share = freeRunningShare(boards, kSeconds, &pulseCount);
        const double fill = fillerShare(c.boards, c.rate_Hz, kPoints * 32u, kSeconds);
        shareRow(c.name, share, "memset of the same bytes", fill, c.target);
    }
    SKL_sim_shutdown();
    return 0;
}
