/* Fuzz target: the eicsys DMA readout through its public entry, on a
 * simulated board whose pool the input fills: any pool size (partial
 * frames, more frames than the arrays hold, up to the 4 MiB of a
 * transfer), any armed and new point counts, channel arrays at every 2-byte
 * alignment, and every vector path of the unpack the host can run. Every point copied must be its frame word, nothing
 * around the copied points may change, and the transfer is re-armed
 * exactly when the point count changed. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "Skellan_main.h"
#include "Skellan_sim.h"
#include "Torvane_iqfb_vectorPath.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "fuzzInput.h"

namespace {

constexpr unsigned kPoints = 65536;      /* what each channel array holds */
constexpr unsigned kFrameBytes = 32;
constexpr unsigned kMaxPoolBytes = 4u << 20;
constexpr unsigned kMaxPortablePoolBytes = 256u << 10;
constexpr unsigned kMaxArmedPoints = 131072;
constexpr unsigned kAlignments = 8;      /* 2-byte steps within 16 bytes */
constexpr short kUntouched = 0x5A5A;
constexpr unsigned kWatched = 16;        /* points watched after the copy */

/* The frame word each channel array takes: ADC0 to ADC9, then 10 to 15. */
constexpr unsigned wordOf[16] = {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7};

struct Fixture {
    void *board = nullptr;
    /* arrays[a][c]: a + kPoints shorts, so channel c at alignment a ends
     * exactly where its allocation does. */
    std::vector<short> arrays[kAlignments][16];
    std::vector<unsigned char> pool = std::vector<unsigned char>(kMaxPoolBytes);
};

Fixture &fixture()
{
    static Fixture *f = [] {
        Fixture *n = new Fixture;
        if (SKL_API_createSimModule("FUZZ_DMA", "SIS8300:EICSYS:IQFB") != 0 ||
            !(n->board = SKL_API_getModule("FUZZ_DMA")))
            fuzzFail("cannot create the simulated eicsys board");
        for (unsigned a = 0; a < kAlignments; ++a)
            for (auto &arr : n->arrays[a])
                arr.assign(a + kPoints, kUntouched);
        return n;
    }();
    return *f;
}

/* Points checked: every one of a readout of up to 4096 points, and of a
 * longer one the first and last 1024 and every 61st between them (a step
 * prime to the 8-point groups and 128-point tiles of the unpack). */
unsigned checkedStep(unsigned k, unsigned points)
{
    return points <= 4096 || k < 1024 || k + 1024 >= points ? 1 : 61;
}

short frameWord(const std::vector<unsigned char> &pool, unsigned point, unsigned word)
{
    const std::size_t at = std::size_t(point) * kFrameBytes + 2 * word;
    return static_cast<short>(static_cast<std::uint16_t>(pool[at] | pool[at + 1] << 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Fixture &f = fixture();
    FuzzInput in(data, size);
    const unsigned pno = in.take<std::uint32_t>(), pnoOld = in.take<std::uint32_t>();
    const std::uint64_t alignment = in.take<std::uint64_t>();
    const std::uint8_t repeat = in.take<std::uint8_t>(), hole = in.take<std::uint8_t>();
    /* Each vector path this host has, in turn as the input says. */
    const tvn_iqfb::VectorPath path =
        tvn_iqfb::kAllVectorPaths[in.take<std::uint8_t>() % tvn_iqfb::kVectorPaths];
    if (!tvn_iqfb::chooseVectorPath(path))
        tvn_iqfb::chooseVectorPath(tvn_iqfb::VectorPath::portable);

    /* The pool: the rest of the input, repeated; mostly small, sometimes
     * large enough to pass the arrays' bound or the transfer's. */
    const std::uint64_t times =
        repeat < 0xF8 ? 1 + (repeat & 3) : 1ull << (4 + 2 * (repeat - 0xF8));
    /* The portable path, word by word and instrumented, takes the most time
     * by far on large pools: it gets pools of up to 256 KiB (8192 points,
     * many times its loop's unit); the bound at the arrays' 65536 points
     * comes before the path and is fuzzed through the others. */
    const bool portable = tvn_iqfb::vectorPath() == tvn_iqfb::VectorPath::portable;
    const std::uint64_t cap = portable ? kMaxPortablePoolBytes : kMaxPoolBytes;
    const std::uint64_t want = in.left() * times;
    const unsigned poolBytes = static_cast<unsigned>(want < cap ? want : cap);
    if (poolBytes) {
        const std::size_t first = in.left() < poolBytes ? in.left() : poolBytes;
        std::memcpy(f.pool.data(), in.rest(), first);
        for (std::size_t have = first; have < poolBytes; have *= 2)
            std::memcpy(f.pool.data() + have, f.pool.data(),
                        have < poolBytes - have ? have : poolBytes - have);
    }
    if (SKL_sim_fillDMAPool(f.board, f.pool.data(), poolBytes) != 0)
        fuzzFail("cannot fill the pool with %u bytes", poolBytes);

    unsigned points = poolBytes / kFrameBytes;
    if (pnoOld < points)
        points = pnoOld;
    if (points > kPoints)
        points = kPoints;

    short *ch[16];
    short *start[16];
    unsigned align[16];
    for (unsigned c = 0; c < 16; ++c) {
        align[c] = (alignment >> (4 * c)) & (kAlignments - 1);
        start[c] = f.arrays[align[c]][c].data();
        ch[c] = start[c] + align[c];
        for (unsigned k = 0; k < align[c]; ++k)
            start[c][k] = kUntouched;
        for (unsigned k = points; k < points + kWatched && k < kPoints; ++k)
            ch[c][k] = kUntouched;
    }
    /* One null array (hole < 16) refuses the whole readout. */
    const bool refused = hole < 16;
    if (refused)
        for (unsigned k = 0; k < points && k < kWatched; ++k)
            ch[(hole + 1) % 16][k] = kUntouched;
    short *arg[16];
    for (unsigned c = 0; c < 16; ++c)
        arg[c] = refused && c == hole ? nullptr : ch[c];

    const unsigned armedBefore = SKL_sim_armedDMABytes(f.board);
    TVN_sis8300_eicsys_iqfb_func_getAllDAQData(f.board, pno, pnoOld, arg[0], arg[1], arg[2],
                                               arg[3], arg[4], arg[5], arg[6], arg[7], arg[8],
                                               arg[9], arg[10], arg[11], arg[12], arg[13],
                                               arg[14], arg[15]);
    const unsigned armed = SKL_sim_armedDMABytes(f.board);

    if (refused) {
        for (unsigned k = 0; k < points && k < kWatched; ++k)
            if (ch[(hole + 1) % 16][k] != kUntouched)
                fuzzFail("a readout with channel %u null wrote point %u", hole, k);
        if (armed != armedBefore)
            fuzzFail("a refused readout re-armed the transfer");
        return 0;
    }
    for (unsigned c = 0; c < 16; ++c) {
        for (unsigned k = 0; k < align[c]; ++k)
            if (start[c][k] != kUntouched)
                fuzzFail("channel %u (alignment %u) written %u points before its start", c,
                         2 * align[c], align[c] - k);
        for (unsigned k = 0; k < points; k += checkedStep(k, points))
            if (ch[c][k] != frameWord(f.pool, k, wordOf[c]))
                fuzzFail("channel %u point %u of %u: 0x%04x, frame word 0x%04x (pool %u bytes, "
                         "alignment %u, %s path)", c, k, points, ch[c][k] & 0xFFFF,
                         frameWord(f.pool, k, wordOf[c]) & 0xFFFF, poolBytes, 2 * align[c],
                         tvn_iqfb::vectorPathName(tvn_iqfb::vectorPath()));
        for (unsigned k = points; k < points + kWatched && k < kPoints; ++k)
            if (ch[c][k] != kUntouched)
                fuzzFail("channel %u point %u written, only %u copied", c, k, points);
    }
    const unsigned expectArmed =
        pno != pnoOld ? (pno < kMaxArmedPoints ? pno : kMaxArmedPoints) * kFrameBytes : armedBefore;
    if (armed != expectArmed)
        fuzzFail("pno %u, pno_old %u: armed %u bytes, expected %u", pno, pnoOld, armed, expectArmed);
    return 0;
}
