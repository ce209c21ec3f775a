/* Benchmark: the data path of twelve modules (six per firmware build, 65536
 * points each) at 100 pulses per second, and what the simulated boards cost
 * per pulse.
 *
 * Per round, each board is triggered by a thread on another core, as the
 * simulator's thread does in the IOC, and the module's data path then runs
 * here as the RF application runs it: getDAQData, getIQData,
 * meaIntrLatency (the interrupt wait is left out: it only waits). The data
 * path's share of one core is its time per round times 100 per second. The
 * simulator's pulse (one trigger) is set against a memcpy of the bytes it
 * writes, on the same core.
 * Usage: benchDataPath [repetitions [path]] (default 21). */
#include <cstring>
#include <string>
#include <vector>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_struck_iqfb.h"
#include "benchSupport.h"
#include "benchVectorPath.h"

namespace {

constexpr unsigned int kPoints = 65536;
constexpr unsigned int kModulesPerBuild = 6;
constexpr double kPulseRate_Hz = 100;
/* Bytes a trigger writes: ten ADC memories and the DAQ buffer; the frames. */
constexpr std::size_t kStruckPulseBytes = 10 * std::size_t(kPoints) * 2 + 3072 * 4;
constexpr std::size_t kEicsysPulseBytes = std::size_t(kPoints) * 32;

struct Module {
    QNV_struc_moduleData *module;
    void *board;
    bool eicsys;
};

bool createModule(const std::string &name, const char *type, bool eicsys, Module &m)
{
    const std::string boardName = name + "_BOARD";
    if (SKL_API_createSimModule(boardName.c_str(), type) != 0 ||
        QNV_API_createModule(name.c_str(), type) != 0 ||
        QNV_API_setupModule(name.c_str(), "SKL_NAME", boardName.c_str()) != 0)
        return false;
    m = {QNV_API_getModule(name.c_str()), SKL_API_getModule(boardName.c_str()), eicsys};
    if (!m.module || !m.board)
        return false;
    SKL_sim_setLogCapacity(m.board, 16);
    if (eicsys)
        static_cast<TVN_sis8300_eicsys_iqfb_struc_data *>(m.module->fwModule)
            ->board_ADCSamplePno = kPoints;
    else
        static_cast<TVN_sis8300_struck_iqfb_struc_data *>(m.module->fwModule)
            ->board_ADCSamplePno = kPoints;
    QNV_func_getDAQData(m.module); /* eicsys: arms the transfer of 65536 frames */
    return true;
}

void dataPath(const Module &m)
{
    QNV_func_getDAQData(m.module);
    QNV_func_getIQData(m.module);
    QNV_long latency = 0, pulses = 0;
    QNV_func_meaIntrLatency(m.module, &latency, &pulses);
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 21);
    if (!bench::chooseNamedPath("benchDataPath", argc, argv, 2))
        return 1;
    bench::pinToProcessor(0);
    std::vector<Module> modules(2 * kModulesPerBuild);
    for (unsigned int i = 0; i < modules.size(); i++) {
        const bool eicsys = i % 2 == 1;
        if (!createModule("BM" + std::to_string(i),
                          eicsys ? "SIS8300:EICSYS:IQFB" : "SIS8300:STRUCK:IQFB", eicsys,
                          modules[i])) {
            std::fprintf(stderr, "benchDataPath: cannot create module %u\n", i);
            return 1;
        }
    }
    bench::OtherCore simulator;
    std::vector<unsigned char> from(kEicsysPulseBytes, 3), to(kEicsysPulseBytes);

    std::vector<double> round, simRound, struckPath, eicsysPath;
    bench::Pair struckSim, eicsysSim;
    for (int r = 0; r < reps; r++) {
        double path = 0, sim = 0;
        for (const Module &m : modules) {
            double trigger = 0;
            simulator.run([&] { trigger = bench::secondsOf([&] { SKL_sim_trigger(m.board); }); });
            sim += trigger;
            const double t = bench::secondsOf([&] { dataPath(m); });
            (m.eicsys ? eicsysPath : struckPath).push_back(t);
            path += t;
        }
        round.push_back(path);
        simRound.push_back(sim);
        /* The simulator's pulse against the memcpy of its bytes, here. */
        const Module &s = modules[0], &e = modules[1];
        const double ts = bench::secondsOf([&] { SKL_sim_trigger(s.board); });
        const double cs = bench::secondsOf([&] { std::memcpy(to.data(), from.data(), kStruckPulseBytes); });
        const double te = bench::secondsOf([&] { SKL_sim_trigger(e.board); });
        const double ce = bench::secondsOf([&] { std::memcpy(to.data(), from.data(), kEicsysPulseBytes); });
        struckSim.add(ts, cs);
        eicsysSim.add(te, ce);
    }
    std::printf("# data path of %zu modules at %.0f Hz, %s path\n", modules.size(), kPulseRate_Hz,
                bench::pathInUse());
    bench::figure("data path, 12 modules at 100 Hz", bench::median(round) * kPulseRate_Hz * 100,
                  "%", "of one core");
    bench::figure("  a Struck module's pulse", bench::median(struckPath) * 1e6, "us", "");
    bench::figure("  an eicsys module's pulse", bench::median(eicsysPath) * 1e6, "us", "");
    bench::figure("simulated boards, 12 at 100 Hz", bench::median(simRound) * kPulseRate_Hz * 100,
                  "%", "of one core");
    bench::row("simulator pulse, Struck 65536 samples", struckSim, "memcpy 1.26 MiB", "-");
    bench::row("simulator pulse, eicsys 65536 points", eicsysSim, "memcpy 2 MiB", "-");
    return 0;
}
