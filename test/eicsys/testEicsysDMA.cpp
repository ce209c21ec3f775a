/* The DMA readout against pools a test fills: where each frame word lands,
 * little-endian decoding, the copy bounded by the pool's byte count and by
 * the arrays' 65536 points, the re-arm only on a change of point count with
 * its 131072-point cap, and the refusals; the copy on every vector path
 * the host runs. */
#include <cstring>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_vectorPath.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "eicsysTestSupport.h"

namespace {

constexpr unsigned int kPoints = 65536;
constexpr unsigned int kGuard = 64;
constexpr short kUntouched = 0x5555;

/* The frame word of each channel array: ADC0 to ADC9, then DAQ channels 10
 * to 15. */
constexpr unsigned int wordOf[16] = {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7};

/* Sixteen channel arrays of 65536 points, each between guards, in rows a
 * whole number of 32-byte blocks long. Channel c starts c % 8 samples into
 * its row, so that every alignment of a destination occurs; or, while
 * alikeShift is not negative, every channel that many samples in, so that
 * all lie alike as in the record. */
constexpr unsigned int kLead = 16;
alignas(32) short store[16][kLead + kPoints + kGuard];
static_assert(sizeof store[0] % 32 == 0, "rows keep the alignment of the first");
int alikeShift = -1;

short *channel(unsigned int c)
{
    return store[c] + (alikeShift < 0 ? c % 8 : static_cast<unsigned int>(alikeShift));
}

void resetStore()
{
    for (auto &row : store)
        for (short &s : row)
            s = kUntouched;
}

/* Word w of frame i: the word number in the top nibble, so channels are
 * told apart, words 8 to 15 negative. */
short frameWord(unsigned int i, unsigned int w)
{
    return static_cast<short>(static_cast<unsigned short>(w << 12 | (i * 7u & 0xFFFu)));
}

/* A transfer of bytes bytes of such frames, bytes laid out little-endian. */
void fillPool(EicsysBoard &board, unsigned int bytes)
{
    static std::vector<unsigned char> pool;
    pool.assign(bytes, 0);
    for (unsigned int b = 0; b + 1 < bytes; b += 2) {
        const unsigned short v = static_cast<unsigned short>(frameWord(b / 32, (b % 32) / 2));
        pool[b] = static_cast<unsigned char>(v & 0xFF);
        pool[b + 1] = static_cast<unsigned char>(v >> 8);
    }
    if (SKL_sim_fillDMAPool(board.handle(), pool.data(), bytes) != 0)
        testAbort("cannot fill the DMA pool with %u bytes", bytes);
}

void readout(void *b, unsigned int pno, unsigned int pno_old, short *hole = nullptr,
             unsigned int holeAt = 16)
{
    short *a[16];
    for (unsigned int c = 0; c < 16; c++)
        a[c] = c == holeAt ? hole : channel(c);
    TVN_sis8300_eicsys_iqfb_func_getAllDAQData(b, pno, pno_old, a[0], a[1], a[2], a[3], a[4],
                                               a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                               a[12], a[13], a[14], a[15]);
}

/* True when points 0 to n-1 of every channel hold their frame words and
 * nothing before the array or from point n on was written. */
bool copied(unsigned int n)
{
    for (unsigned int c = 0; c < 16; c++) {
        const std::size_t start = channel(c) - store[c];
        for (std::size_t k = 0; k < sizeof store[c] / sizeof(short); k++) {
            const bool inside = k >= start && k - start < n;
            if (store[c][k] != (inside ? frameWord(unsigned(k - start), wordOf[c]) : kUntouched))
                return false;
        }
    }
    return true;
}

void testFrameLayout(EicsysBoard &board)
{
    testDiag("frame words to channel arrays");
    fillPool(board, 100 * 32);
    resetStore();
    readout(board.handle(), 100, 100);
    testOk(copied(100), "100 frames: word w of frame i in element i of its channel");
    testOk(channel(8)[0] == frameWord(0, 0) && channel(0)[0] == frameWord(0, 8),
           "the first word of frame 0 lands in ADC8[0] (%d), the ninth in ADC0[0] (%d)",
           channel(8)[0], channel(0)[0]);
    testOk(channel(15)[99] == frameWord(99, 7) && channel(7)[99] < 0,
           "the last DAQ channel takes word 7; negative words stay negative (%d)", channel(7)[99]);
}

void testCopyBounds(EicsysBoard &board)
{
    testDiag("points copied: the armed count, bounded by the pool and the arrays");
    struct Case {
        unsigned int poolBytes, pno_old, points;
    };
    const Case cases[] = {{1000, 100, 31},          /* 1000 / 32 frames */
                          {100 * 32, 10, 10},       /* the armed count */
                          {100 * 32 + 31, 200, 100}, /* a partial frame is not copied */
                          {31, 5, 0},
                          /* counts that end inside a block after whole blocks */
                          {1000 * 32, 1000, 1000},
                          {4101 * 32, 4101, 4101},
                          {65533 * 32, 65533, 65533},
                          {131072 * 32, 131072, kPoints}, /* the arrays hold 65536 */
                          {131072 * 32, 0xFFFFFFFF, kPoints}};
    for (const Case &c : cases) {
        fillPool(board, c.poolBytes);
        resetStore();
        board.clear();
        readout(board.handle(), c.pno_old, c.pno_old);
        testOk(copied(c.points) && board.count(SKL_LOG_SETUP_DMA) == 0,
               "pool of %u bytes, armed for %u points: %u points copied, not re-armed",
               c.poolBytes, c.pno_old, c.points);
    }
}

void testAlikeChannels(EicsysBoard &board)
{
    testDiag("channels alike in alignment: blocks up to an aligned point, then aligned blocks");
    struct Case {
        unsigned int shift, points;
    };
    /* and counts around one line of an array, where the blocks before the
     * first boundary and after the last one overlap the aligned ones */
    const Case cases[] = {{0, 1000},  {3, 1000},  {3, 5},    {13, 4101}, {15, 65533},
                          {4, kPoints}, {8, 32},  {8, 33},   {1, 31},    {15, 47},
                          {12, 64},    {8, 95},   {2, 1001}};
    for (const Case &c : cases) {
        alikeShift = static_cast<int>(c.shift);
        fillPool(board, c.points * 32);
        resetStore();
        readout(board.handle(), c.points, c.points);
        testOk(copied(c.points), "every channel %u samples into its row: %u points copied",
               c.shift, c.points);
    }
    alikeShift = -1;
}

void testRearm(EicsysBoard &board)
{
    testDiag("re-arm only when the point count changes");
    struct Case {
        unsigned int pno_old, pno;
        bool rearmed;
        unsigned int bytes;
    };
    const Case cases[] = {{100, 100, false, 0},         {0, 1000, true, 32000},
                          {20, 10, true, 320},          {1000, 200000, true, 4194304},
                          {1000, 131072, true, 4194304}, {5, 0, true, 0},
                          {0, 0, false, 0}};
    fillPool(board, 200 * 32);
    for (const Case &c : cases) {
        resetStore();
        board.clear();
        readout(board.handle(), c.pno, c.pno_old);
        std::vector<SKL_struc_logEntry> setups;
        for (const SKL_struc_logEntry &e : board.log())
            if (e.func == SKL_LOG_SETUP_DMA)
                setups.push_back(e);
        const bool armed = c.rearmed ? setups.size() == 1 && setups[0].address == 0 &&
                                           setups[0].value == c.bytes && setups[0].result == 0
                                     : setups.empty();
        testOk(armed && copied(c.pno_old < 200 ? c.pno_old : 200),
               "armed for %u, now %u: %s, %u points copied", c.pno_old, c.pno,
               c.rearmed ? "re-armed" : "not re-armed", c.pno_old < 200 ? c.pno_old : 200);
        if (c.rearmed)
            testEq(SKL_sim_armedDMABytes(board.handle()), c.bytes);
    }
}

void testNullPool()
{
    testDiag("no transfer yet: nothing copied, the new count still armed");
    EicsysBoard fresh("dmaFresh");
    resetStore();
    readout(fresh.handle(), 10, 20);
    const std::vector<SKL_struc_logEntry> log = fresh.log();
    testOk(log.size() == 2 && log[0].func == SKL_LOG_GET_DMA_POOL && log[0].result == -1 &&
               log[1].func == SKL_LOG_SETUP_DMA && log[1].value == 320,
           "pool asked for (none), then 320 bytes armed");
    testOk(copied(0), "no array touched");
}

void testRefusals(EicsysBoard &board)
{
    testDiag("a missing handle or array: no library call");
    fillPool(board, 100 * 32);
    for (unsigned int hole : {15u, 3u, 8u}) {
        resetStore();
        board.clear();
        readout(board.handle(), 50, 100, nullptr, hole);
        testOk(board.log().empty() && copied(0), "array %u null: no call, nothing copied", hole);
    }
    resetStore();
    readout(nullptr, 50, 100);
    testOk(copied(0), "null handle: nothing copied");
}

} // namespace

MAIN(testEicsysDMA)
{
    testPlan(0);
    EicsysBoard board("dmaBoard");
    /* Every vector path this host runs, the portable one first. */
    for (tvn_iqfb::VectorPath path : tvn_iqfb::kAllVectorPaths) {
        if (!tvn_iqfb::chooseVectorPath(path)) {
            testDiag("the %s path: not available here", tvn_iqfb::vectorPathName(path));
            continue;
        }
        testDiag("---- the %s path ----", tvn_iqfb::vectorPathName(path));
        testFrameLayout(board);
        testCopyBounds(board);
        testAlikeChannels(board);
        testRearm(board);
    }
    testNullPool();
    testRefusals(board);
    return testDone();
}
