/* Benchmark: the Struck readout of one 65536-sample pulse (getDAQData and
 * getIQData: the DAQ buffer and ten ADC memories read, the samples' sign
 * flipped, the DAQ buffer split into I and Q) against a memcpy of the bytes
 * it moves, all warm. The simulated board's part (its buffer reads, which
 * copy out of its memory, and its register accesses) is timed on its own by
 * making the same board-access calls, and taken off for the driver's row.
 * The record has its data nodes, as in the IOC. Then the part of a call
 * that does not grow with the samples: the readout of the fewest samples
 * a read takes (16), its board accesses alone, and the difference.
 * Usage: benchStruck [repetitions [path]] (default 51, the widest path the
 * host runs; path: portable, SSE2 or AVX2). */
#include <cstring>
#include <vector>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_struck_iqfb.h"
#include "Torvane_sis8300_struck_iqfb_signFlip.h"
#include "benchSupport.h"
#include "benchVectorPath.h"

namespace {

constexpr unsigned int kSamples = 65536;
constexpr unsigned int kChannels = 10;
constexpr unsigned int kDAQWords = 3072;
constexpr std::size_t kADCBytes = std::size_t(kChannels) * kSamples * sizeof(short);
constexpr std::size_t kMovedBytes = kADCBytes + kDAQWords * 4;

using Record = TVN_sis8300_struck_iqfb_struc_data;

short *adcArray(Record *r, unsigned int ch)
{
    short *const a[kChannels] = {r->board_ADC0_raw, r->board_ADC1_raw, r->board_ADC2_raw,
                                 r->board_ADC3_raw, r->board_ADC4_raw, r->board_ADC5_raw,
                                 r->board_ADC6_raw, r->board_ADC7_raw, r->board_ADC8_raw,
                                 r->board_ADC9_raw};
    return a[ch];
}

/* The board-access calls of one readout of samples per channel, as the
 * driver makes them: the DAQ buffer, the ten ADC memories, the acquisition
 * set-up for the next pulse and the coefficient index read. */
void boardAccessOfOnePulse(void *board, unsigned int samples, unsigned int *daq,
                           short *const *adc)
{
    SKL_func_readBuffer(board, 0x8000000, kDAQWords, daq, 0);
    for (unsigned int ch = 0; ch < kChannels; ch++)
        SKL_func_readBuffer(board, ch * 0x800000, samples / 2,
                            reinterpret_cast<unsigned int *>(adc[ch]), 0);
    const unsigned int setup[][2] = {{0x230, 0}, {0x12B, 0}, {0x12A, samples / 16},
                                     {0x11, 0x1000}, {0x10, 4}};
    for (const auto &w : setup)
        SKL_func_writeRegister(board, w[0], w[1], 0);
    for (unsigned int ch = 0; ch < kChannels; ch++)
        SKL_func_writeRegister(board, 0x120 + ch, ch * 0x100000, 0);
    SKL_func_writeRegister(board, 0x10, 2, 0);
    unsigned int cur = 0;
    SKL_func_readRegister(board, 0x442, &cur, 0);
}

/* The fixed part of a readout: 16 samples per channel, the fewest a read
 * takes, with the 512 DAQ points split as always. */
void fixedPart(void *board, Record *r, Record *scratch, short *const *scratchADC, int reps)
{
    constexpr unsigned int kFewest = 16;
    r->board_ADCSamplePno = kFewest;
    auto readout = [&] {
        TVN_sis8300_struck_iqfb_func_getDAQData(r);
        TVN_sis8300_struck_iqfb_func_getIQData(r);
    };
    readout(); /* arms 16 samples from now on */
    const double call = bench::perCall(reps, readout);
    const double access = bench::perCall(
        reps, [&] { boardAccessOfOnePulse(board, kFewest, scratch->board_bufDAQ, scratchADC); });
    bench::figure("struck readout of 16 samples, a call", call * 1e6, "us", "fixed part");
    bench::figure("  of it the simulated board's access", access * 1e6, "us", "simulated board");
    bench::figure("  the driver's part", (call - access) * 1e6, "us", "simulator excluded");
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 51);
    if (!bench::chooseNamedPath("benchStruck", argc, argv, 2))
        return 1;
    bench::pinToProcessor(0);
    if (SKL_API_createSimModule("benchStruck", "SIS8300:STRUCK:IQFB") != 0)
        return 1;
    void *board = SKL_API_getModule("benchStruck");
    SKL_sim_setSource(board, SKL_SIM_SOURCE_PATTERN); /* its samples are checked at the end */
    SKL_sim_setLogCapacity(board, 16);
    auto *r = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    auto *scratch = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    /* With its nodes, as in the IOC: a readout tells them its points and
     * value states. */
    if (!r || !scratch || TVN_sis8300_struck_iqfb_func_init(r) != 0 ||
        TVN_sis8300_struck_iqfb_func_getBoard(r, "benchStruck") != 0 ||
        TVN_sis8300_struck_iqfb_func_createEpicsData(r, "benchModule") != 0)
        return 1;
    r->board_ADCSamplePno = kSamples;
    SKL_sim_trigger(board); /* pulse 1: every ADC memory holds 65536 samples */

    short *scratchADC[kChannels];
    for (unsigned int ch = 0; ch < kChannels; ch++)
        scratchADC[ch] = adcArray(scratch, ch);
    std::vector<unsigned char> from(kMovedBytes, 1), to(kMovedBytes);

    auto readout = [&] {
        TVN_sis8300_struck_iqfb_func_getDAQData(r);
        TVN_sis8300_struck_iqfb_func_getIQData(r);
    };
    auto boardPart = [&] {
        boardAccessOfOnePulse(board, kSamples, scratch->board_bufDAQ, scratchADC);
    };
    auto flip = [&] {
        for (unsigned int ch = 0; ch < kChannels; ch++)
            tvn_struck::toSigned(adcArray(r, ch), kSamples);
    };
    auto copyMoved = [&] { std::memcpy(to.data(), from.data(), kMovedBytes); };
    auto copyADC = [&] { std::memcpy(to.data(), from.data(), kADCBytes); };

    bench::Pair total, board_, driver, flipped;
    readout();
    boardPart();
    for (int i = 0; i < reps; i++) {
        const double t = bench::secondsOf(readout);
        const double s = bench::secondsOf(boardPart);
        const double m = bench::secondsOf(copyMoved);
        const double f = bench::secondsOf(flip);
        const double c = bench::secondsOf(copyADC);
        total.add(t, m);
        board_.add(s, m);
        driver.add(t - s, m);
        flipped.add(f, c);
    }
    flip(); /* an even number of extra flips leaves the samples signed */
    flip();

    TVN_sis8300_struck_iqfb_func_getDAQData(r);
    bool right = true;
    for (unsigned int ch = 0; ch < kChannels; ch++)
        for (unsigned int k = 0; k < kSamples; k++)
            right = right && static_cast<unsigned short>(adcArray(r, ch)[k]) ==
                                 (SKL_sim_struckADCSample(1, ch, k) ^ 0x8000u);

    std::printf("# Struck readout, %s path\n", bench::pathInUse());
    bench::row("struck getDAQData+getIQData 65536 samples", total, "memcpy 1.26 MiB moved", "-");
    bench::row("  of it the simulated board's access", board_, "memcpy 1.26 MiB moved", "-");
    bench::row("  the driver's part, simulator excluded", driver, "memcpy 1.26 MiB moved", "1.3");
    bench::row("struck sign flip 10 x 65536 samples", flipped, "memcpy 1.25 MiB", "1.3");
    fixedPart(board, r, scratch, scratchADC, reps);
    if (!right)
        std::printf("benchStruck: WRONG DATA in the ADC arrays\n");
    TVN_sis8300_struck_iqfb_func_deleteEpicsData(r, nullptr);
    std::free(r);
    std::free(scratch);
    return right ? 0 : 1;
}
