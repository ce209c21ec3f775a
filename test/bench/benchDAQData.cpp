/* Benchmark: the eicsys DMA readout of one 65536-point pulse (getDAQData:
 * 2 MiB of frames unpacked into sixteen channel arrays) against a memcpy of
 * the same 2 MiB out of the same pool into a buffer of its own, each pair in
 * the same cache state:
 *   hot      pool and destinations in the cache (the readout repeated);
 *   live     the pool just written by a thread on another core, as the
 *            simulator's thread leaves it in the IOC;
 *   flushed  the pool evicted from every cache level, destinations warm;
 *   cold     pool and destinations evicted.
 * Usage: benchDAQData [repetitions [path]] (default 101, the widest path the
 * host runs; path: portable, SSE2 or AVX2). */
#include <cstring>
#include <string>
#include <vector>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "benchSupport.h"
#include "benchVectorPath.h"

namespace {

constexpr unsigned int kPoints = 65536;
constexpr unsigned int kBytes = kPoints * 32;

using Record = TVN_sis8300_eicsys_iqfb_struc_data;

const unsigned char *currentPool(void *board)
{
    unsigned int bytes = 0;
    return static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(board, &bytes));
}

/* Every sample of the sixteen arrays against the pool. */
bool readoutMatches(Record *r, const unsigned char *pool)
{
    const short *byWord[16] = {r->board_ADC8_raw, r->board_ADC9_raw, r->rfData_refCh.wfI,
                               r->rfData_refCh.wfQ, r->rfData_fbkCh.wfI, r->rfData_fbkCh.wfQ,
                               r->rfData_tracked.wfI, r->rfData_tracked.wfQ, r->board_ADC0_raw,
                               r->board_ADC1_raw, r->board_ADC2_raw, r->board_ADC3_raw,
                               r->board_ADC4_raw, r->board_ADC5_raw, r->board_ADC6_raw,
                               r->board_ADC7_raw};
    for (unsigned int i = 0; i < kPoints; i++)
        for (unsigned int w = 0; w < 16; w++) {
            const unsigned char *p = pool + 32 * i + 2 * w;
            if (byWord[w][i] != static_cast<short>(p[0] | p[1] << 8))
                return false;
        }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 101);
    if (!bench::chooseNamedPath("benchDAQData", argc, argv, 2))
        return 1;
    bench::pinToProcessor(0);
    if (SKL_API_createSimModule("benchBoard", "SIS8300:EICSYS:IQFB") != 0)
        return 1;
    void *board = SKL_API_getModule("benchBoard");
    SKL_sim_setLogCapacity(board, 16);

    auto *r = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    if (!r || TVN_sis8300_eicsys_iqfb_func_init(r) != 0 ||
        TVN_sis8300_eicsys_iqfb_func_getBoard(r, "benchBoard") != 0)
        return 1;
    r->board_ADCSamplePno = kPoints;
    TVN_sis8300_eicsys_iqfb_func_getDAQData(r); /* arms 2 MiB */
    SKL_sim_trigger(board);                     /* one transfer of 65536 frames */

    unsigned int poolBytes = 0;
    const void *first = SKL_func_getDMADataPoolPtr(board, &poolBytes);
    if (!first || poolBytes != kBytes) {
        std::fprintf(stderr, "benchDAQData: the pool holds %u bytes, not %u\n", poolBytes, kBytes);
        return 1;
    }
    const std::vector<unsigned char> frames(static_cast<const unsigned char *>(first),
                                            static_cast<const unsigned char *>(first) + kBytes);
    std::vector<unsigned char> copy(kBytes);
    bench::OtherCore writer;
    auto newTransfer = [&] { SKL_sim_fillDMAPool(board, frames.data(), kBytes); };

    auto readout = [&] { TVN_sis8300_eicsys_iqfb_func_getDAQData(r); };
    auto plainCopy = [&] { std::memcpy(copy.data(), currentPool(board), kBytes); };

    enum State { hot, live, flushed, cold };
    struct Case {
        State state;
        const char *name;
    };
    const Case cases[] = {{hot, "hot"}, {live, "live"}, {flushed, "flushed"}, {cold, "cold"}};
    /* Brings the pool and the destinations into the state before each call. */
    auto prepare = [&](State s, bool isReadout) {
        if (s == live)
            writer.run(newTransfer);
        if (s == flushed || s == cold)
            bench::flush(currentPool(board), kBytes);
        if (s == cold) {
            if (isReadout)
                bench::flush(r, sizeof *r);
            else
                bench::flush(copy.data(), kBytes);
        }
    };

    bool right = true;
    std::printf("# eicsys readout, %s path\n", bench::pathInUse());
    for (const Case &c : cases) {
        if (!QNV_BENCH_CAN_FLUSH && (c.state == flushed || c.state == cold))
            continue;
        bench::Pair p;
        readout();
        plainCopy();
        /* The two take turns at going first, so that neither always
         * follows the other's traffic. */
        for (int i = 0; i < reps; i++) {
            auto measure = [&](bool isReadout) {
                prepare(c.state, isReadout);
                return bench::secondsOf([&] { isReadout ? readout() : plainCopy(); });
            };
            const bool readoutFirst = i % 2 == 0;
            const double first = measure(readoutFirst);
            const double second = measure(!readoutFirst);
            p.add(readoutFirst ? first : second, readoutFirst ? second : first);
        }
        right = right && readoutMatches(r, currentPool(board));
        const std::string what = std::string("eicsys getDAQData 65536 points, ") + c.name;
        bench::row(what.c_str(), p, "memcpy 2 MiB, same state", c.state == hot ? "1.5" : "1.3");
    }
    if (!right)
        std::printf("benchDAQData: WRONG DATA in the channel arrays\n");
    TVN_sis8300_eicsys_iqfb_func_deleteEpicsData(r, nullptr);
    std::free(r);
    return right ? 0 : 1;
}
