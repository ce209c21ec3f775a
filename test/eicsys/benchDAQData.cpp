/* Benchmark, run by hand: the eicsys DMA readout of one 65536-point pulse
 * (getDAQData: 2 MiB of frames unpacked into sixteen channel arrays)
 * against a plain memcpy of the same 2 MiB out of the same pool, both in
 * this run, several repetitions; prints the median times and the median
 * ratio. Usage: benchDAQData [repetitions] (default 21). */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_eicsys_iqfb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kPoints = 65536;
constexpr unsigned int kBytes = kPoints * 32;
constexpr int kCallsPerSample = 8;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* Seconds per call of f, averaged over kCallsPerSample calls. */
template <class F>
double timeOf(F f)
{
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCallsPerSample; i++)
        f();
    return std::chrono::duration<double>(Clock::now() - t0).count() / kCallsPerSample;
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    if (SKL_API_createSimModule("benchBoard", "SIS8300:EICSYS:IQFB") != 0)
        return 1;
    void *board = SKL_API_getModule("benchBoard");
    SKL_sim_setSource(board, SKL_SIM_SOURCE_PATTERN); /* its last-sample check */
    SKL_sim_setLogCapacity(board, 16);

    auto *r = static_cast<TVN_sis8300_eicsys_iqfb_struc_data *>(
        std::calloc(1, sizeof(TVN_sis8300_eicsys_iqfb_struc_data)));
    if (!r || TVN_sis8300_eicsys_iqfb_func_init(r) != 0 ||
        TVN_sis8300_eicsys_iqfb_func_getBoard(r, "benchBoard") != 0)
        return 1;
    r->board_ADCSamplePno = kPoints;
    TVN_sis8300_eicsys_iqfb_func_getDAQData(r); /* arms 2 MiB */
    SKL_sim_trigger(board);                     /* one transfer of 65536 frames */

    unsigned int poolBytes = 0;
    const void *pool = SKL_func_getDMADataPoolPtr(board, &poolBytes);
    if (!pool || poolBytes != kBytes) {
        std::fprintf(stderr, "benchDAQData: the pool holds %u bytes, not %u\n", poolBytes, kBytes);
        return 1;
    }
    std::vector<unsigned char> copy(kBytes);

    auto readout = [&] { TVN_sis8300_eicsys_iqfb_func_getDAQData(r); };
    auto plainCopy = [&] { std::memcpy(copy.data(), pool, kBytes); };
    readout();
    plainCopy(); /* both warm */

    std::vector<double> tRead, tCopy, ratio;
    for (int i = 0; i < reps; i++) {
        const double a = timeOf(readout);
        const double b = timeOf(plainCopy);
        tRead.push_back(a);
        tCopy.push_back(b);
        ratio.push_back(a / b);
    }
    const bool same = r->board_ADC0_raw[kPoints - 1] == SKL_sim_eicsysFrameWord(1, kPoints - 1, 8);
    std::printf("getDAQData of %u points: median %.1f us\n", kPoints, median(tRead) * 1e6);
    std::printf("memcpy of %u bytes:     median %.1f us\n", kBytes, median(tCopy) * 1e6);
    std::printf("median ratio over %d repetitions: %.2f (target at most 1.5)%s\n", reps,
                median(ratio), same ? "" : "; WRONG DATA");
    TVN_sis8300_eicsys_iqfb_func_deleteEpicsData(r, nullptr);
    std::free(r);
    return same ? 0 : 1;
}
