/* The Struck register layer against the simulated board's access log: the
 * word and the order of every write, the reads and their splitting, the
 * conversions at their edges, the SPI sequence and the raw readout. */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <epicsTime.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_registerWords.h"
#include "Torvane_sis8300_struck_iqfb_board.h"
#include "struckTestSupport.h"

// Pastes the name onto the common prefix: F(setGain_I) is TVN_sis8300_struck_iqfb_func_setGain_I.
// Without an argument list after it, it yields the function itself, as the table of single reads
// needs.
#define F(name) TVN_sis8300_struck_iqfb_func_##name

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

/* ---- the words of the conversions shared with the eicsys build ---- */

void testTruncation()
{
    // The fraction is dropped toward zero and the low word kept: -12.5 becomes -12, which is
    // 0xFFFFFFF4, and 4294967301, being 2^32 + 5, becomes 5.
    struct Case {
        double x;
        epicsUInt32 word;
    };
    // C++ leaves the cast of a NaN or an out-of-range double to an integer undefined, so those
    // inputs need a fixed word of their own, 0. The largest double below 2^63 is 2^63 - 1024,
    // whose low word is 0xFFFFFC00.
    const Case cases[] = {
        {12.5, 12},           {-12.5, 0xFFFFFFF4},  {-16384.0, 0xFFFFC000},
        {4294967301.0, 5},    {-4294967297.0, 0xFFFFFFFF},
        {9223372036854774784.0, 0xFFFFFC00}, /* largest double below 2^63 */
        {9223372036854775808.0, 0},          /* 2^63: out of range */
        {-9223372036854775808.0, 0},         /* -2^63: INT64_MIN itself */
        {1e300, 0},           {-1e300, 0},          {kInf, 0},
        {-kInf, 0},           {kNaN, 0},
    };
    testDiag("truncation to the low 32 bits of a 64-bit integer");
    for (const Case &c : cases)
        testOk(tvn_iqfb::truncWord(c.x) == c.word, "trunc(%g) = 0x%08x (expected 0x%08x)", c.x,
               tvn_iqfb::truncWord(c.x), c.word);
}

/* ---- writes: one call, the exact writes in order, nothing else ---- */

struct WriteCase {
    const char *what;
    // Gets the board handle and makes one register-layer call with its arguments already filled
    // in.
    std::function<void(void *)> call;
    // Register and word of each write, in the order the board must see them.
    std::vector<RegWrite> writes;
};

double ispTable[2] = {-1.7, 100.0}, qspTable[2] = {2.9, -3.0};
// Scale and angle are packed as in a single rotation: 1.0 at 0 degrees gives 0x40000000, 0.5 at 90
// degrees gives 0x2000.
double scaleTable[2] = {1.0, 0.5}, angleTable[2] = {0.0, 90.0};

// How the words come about: a rotation holds scale * cos * 16384 in the high half and scale * sin
// * 16384 in the low, each cut to 16 bits, so 45 degrees gives 11585, 0x2D41, twice, and 2.0 wraps
// to 0x8000. Matrix coefficients use the same factor, gains 32768, and the reference phase is
// radians times 8192, so 90 degrees gives 12867. Times in ns are multiplied by MHz / 1000: 100 ns
// at 125 MHz is 12.5, written as 12. The period is in ms, so 10 ms at 125 MHz is 1250000 cycles.
const std::vector<WriteCase> &writeCases()
{
    // A table load writes the select bit and entry index to 0x403, then the entry to 0x404, and
    // finally 0 to 0x403 to drop the selection; an empty table writes only that last 0. The select
    // bit is 0x10000 for set points and 0x20000 for drive rotation. Clock sources outside 1 to 5
    // write 0.
    static const std::vector<WriteCase> cases = {
        {"fbk rotation 1.0 at 0 deg", [](void *b) { F(setFbkVectorRotation)(b, 1.0, 0); }, {{0x482, 0x40000000}}},
        {"fbk rotation 1.0 at 90 deg", [](void *b) { F(setFbkVectorRotation)(b, 1.0, 90); }, {{0x482, 0x4000}}},
        {"fbk rotation 1.0 at 180 deg", [](void *b) { F(setFbkVectorRotation)(b, 1.0, 180); }, {{0x482, 0xC0000000}}},
        {"fbk rotation 1.0 at -90 deg", [](void *b) { F(setFbkVectorRotation)(b, 1.0, -90); }, {{0x482, 0xC000}}},
        {"fbk rotation 1.0 at 45 deg", [](void *b) { F(setFbkVectorRotation)(b, 1.0, 45); }, {{0x482, 0x2D412D41}}},
        {"fbk rotation 2.0 wraps", [](void *b) { F(setFbkVectorRotation)(b, 2.0, 0); }, {{0x482, 0x80000000}}},
        {"fbk rotation NaN scale", [](void *b) { F(setFbkVectorRotation)(b, kNaN, 30); }, {{0x482, 0}}},
        {"act rotation 0.5 at 90 deg", [](void *b) { F(setActVectorRotation)(b, 0.5, 90); }, {{0x48B, 0x2000}}},
        /* one count low where x87 extended precision computes the word */
        {"act rotation 0.5 at 210 deg", [](void *b) { F(setActVectorRotation)(b, 0.5, 210); }, {{0x48B, 0xE44AF000}}},
        {"gain I 1.0", [](void *b) { F(setGain_I)(b, 1.0); }, {{0x485, 0x8000}}},
        {"gain I -0.5", [](void *b) { F(setGain_I)(b, -0.5); }, {{0x485, 0xFFFFC000}}},
        {"gain I NaN", [](void *b) { F(setGain_I)(b, kNaN); }, {{0x485, 0}}},
        {"gain I huge", [](void *b) { F(setGain_I)(b, 1e300); }, {{0x485, 0}}},
        {"gain Q 0.5", [](void *b) { F(setGain_Q)(b, 0.5); }, {{0x486, 0x4000}}},
        {"ref phase 90 deg", [](void *b) { F(setRefPhaSP)(b, 90); }, {{0x481, 12867}}},
        {"ref phase -90 deg", [](void *b) { F(setRefPhaSP)(b, -90); }, {{0x481, 0xFFFFCDBD}}},
        {"ext delay acc 100 ns", [](void *b) { F(setExtTrigDelayAcc)(b, 100, 125); }, {{0x424, 12}}},
        {"ext delay stdby 200 ns", [](void *b) { F(setExtTrigDelayStdby)(b, 200, 125); }, {{0x425, 25}}},
        {"ext delay spare 1000 ns", [](void *b) { F(setExtTrigDelaySpare)(b, 1000, 100); }, {{0x426, 100}}},
        {"ext delay at 0 MHz", [](void *b) { F(setExtTrigDelayAcc)(b, 100, 0); }, {{0x424, 0}}},
        {"int trig period 10 ms", [](void *b) { F(setIntTrigPeriod)(b, 10, 125); }, {{0x428, 1250000}}},
        {"int trig period 0.3 ms (x87: 37499)", [](void *b) { F(setIntTrigPeriod)(b, 0.3, 125); }, {{0x428, 37500}}},
        {"int trig period inf", [](void *b) { F(setIntTrigPeriod)(b, kInf, 125); }, {{0x428, 0}}},
        {"pulse length 800 ns", [](void *b) { F(setRFPulseLength)(b, 800, 125); }, {{0x429, 100}}},
        {"DAQ delay -80 ns", [](void *b) { F(setDAQTrigDelay)(b, -80, 125); }, {{0x440, 0xFFFFFFF6}}},
        {"intg start", [](void *b) { F(setIntgStart)(b, 160, 125); }, {{0x487, 20}}},
        {"intg end", [](void *b) { F(setIntgEnd)(b, 240, 125); }, {{0x488, 30}}},
        {"appl start", [](void *b) { F(setApplStart)(b, 320, 125); }, {{0x489, 40}}},
        {"appl end", [](void *b) { F(setApplEnd)(b, 399.9, 125); }, {{0x48A, 49}}},
        {"feedforward I", [](void *b) { F(setFeedforward_I)(b, 2.5, 1000); }, {{0x483, 2500}}},
        {"feedforward Q", [](void *b) { F(setFeedforward_Q)(b, -1.5, 1000); }, {{0x484, 0xFFFFFA24}}},
        {"ref 1 fbk 2", [](void *b) { F(selectRefFbkChannel)(b, 1, 2); }, {{0x480, 0x10002}}},
        {"ref 0x12345 wraps", [](void *b) { F(selectRefFbkChannel)(b, 0x12345, 0x1FFFF); }, {{0x480, 0x2345FFFF}}},
        {"clock source 1", [](void *b) { F(setADCClockSource)(b, 1); }, {{0x40, 0xA}}},
        {"clock source 2", [](void *b) { F(setADCClockSource)(b, 2); }, {{0x40, 0x5}}},
        {"clock source 3", [](void *b) { F(setADCClockSource)(b, 3); }, {{0x40, 0xF00}}},
        {"clock source 4", [](void *b) { F(setADCClockSource)(b, 4); }, {{0x40, 0xA00}}},
        {"clock source 5", [](void *b) { F(setADCClockSource)(b, 5); }, {{0x40, 0xF}}},
        {"clock source 0", [](void *b) { F(setADCClockSource)(b, 0); }, {{0x40, 0}}},
        {"clock source 6", [](void *b) { F(setADCClockSource)(b, 6); }, {{0x40, 0}}},
        {"clock source huge", [](void *b) { F(setADCClockSource)(b, 0xFFFFFFFF); }, {{0x40, 0}}},
        {"AMC LVDS", [](void *b) { F(setAMCLVDS)(b, 0x31200); }, {{0x12, 0x31200}}},
        {"Harlink", [](void *b) { F(setHarlink)(b, 0x50300); }, {{0x13, 0x50300}}},
        {"control word", [](void *b) { F(setBits)(b, 0x700BF); }, {{0x402, 0x700BF}}},
        {"usage status", [](void *b) { F(setUsageStatus)(b, 7); }, {{0x407, 7}}},
        {"trigger mode", [](void *b) { F(selectTrigMode)(b, 2); }, {{0x423, 2}}},
        {"trigger rate divider", [](void *b) { F(setTrigRateDiv)(b, 5); }, {{0x427, 5}}},
        {"DAC offset I", [](void *b) { F(setDACOffset_I)(b, 0xFFFFFF00); }, {{0x48C, 0xFFFFFF00}}},
        {"DAC offset Q", [](void *b) { F(setDACOffset_Q)(b, 17); }, {{0x48D, 17}}},
        {"amp limit hi", [](void *b) { F(setAmpLimitHi)(b, 30000); }, {{0x48E, 30000}}},
        {"amp limit lo", [](void *b) { F(setAmpLimitLo)(b, 100); }, {{0x48F, 100}}},
        {"coefficient offset", [](void *b) { F(setNonIQCoefOffset)(b, 3); }, {{0x49A, 3}}},
        {"correction limits", [](void *b) { F(setFeedbackCorrLimits)(b, 100, 200); }, {{0x49B, 100}, {0x49C, 200}}},
        {"identity matrix", [](void *b) { F(setImbalanceCorrMatrix)(b, 1, 0, 0, 1); }, {{0x49E, 0x40000000}, {0x49F, 0x4000}}},
        {"matrix with negatives", [](void *b) { F(setImbalanceCorrMatrix)(b, 0.5, -0.25, 1.5, -2.0); },
         {{0x49E, 0x2000F000}, {0x49F, 0x60008000}}},
        {"set-point table of 0", [](void *b) { F(setIQSPTable)(b, 0, ispTable, qspTable); }, {{0x403, 0}}},
        {"set-point table of 2", [](void *b) { F(setIQSPTable)(b, 2, ispTable, qspTable); },
         {{0x403, 0x10000}, {0x404, 0xFFFF0002}, {0x403, 0x10001}, {0x404, 0x0064FFFD}, {0x403, 0}}},
        {"drive rotation table of 0", [](void *b) { F(setDrvRotationTable)(b, 0, scaleTable, angleTable); }, {{0x403, 0}}},
        {"drive rotation table of 2", [](void *b) { F(setDrvRotationTable)(b, 2, scaleTable, angleTable); },
         {{0x403, 0x20000}, {0x404, 0x40000000}, {0x403, 0x20001}, {0x404, 0x2000}, {0x403, 0}}},
    };
    return cases;
}

void testWriteCases(SimBoard &board)
{
    testDiag("register writes: word and order");
    for (const WriteCase &c : writeCases()) {
        // The board is shared by all cases, so its log is emptied to leave only the writes of this
        // call.
        board.clear();
        c.call(board.handle());
        // writes() returns register writes only; a stray read or an access to another device would
        // show up in these two counts and nowhere else.
        std::size_t others = 0, offDevice0 = 0;
        const std::vector<RegWrite> w = board.writes(&others, &offDevice0);
        testWrites(w, c.writes, c.what);
        if (others || offDevice0)
            testFail("%s: %zu other accesses, %zu off device 0", c.what, others, offDevice0);
    }
}

/* A table load longer than the 16-bit index would run into the select
 * bits: it stops after 65536 entries. */
void testLongTableLoad(SimBoard &board)
{
    // Static, because the two arrays take 1120000 bytes, a lot for a stack. Their zeros do not
    // matter: only the index words are looked at.
    static double i[70000], q[70000];
    board.clear();
    F(setIQSPTable)(board.handle(), 70000, i, q);
    const std::vector<RegWrite> w = board.writes();
    // Two writes for each of the 65536 entries kept, and the closing 0: 131073 in all.
    testEq(w.size(), 2u * 65536 + 1);
    // Index writes sit at even places, so entry 65535 has its own at 2 * 65535: 0x10000 | 0xFFFF.
    // One entry more would carry into bit 17, the drive rotation select.
    testOk(w[2 * 65535].value == 0x1FFFF, "last entry 0xFFFF with the set-point select bit");
}

/* ---- reads: register order and what each destination gets ---- */

void testReads(SimBoard &board)
{
    testDiag("register reads");
    struct Preset {
        unsigned int reg, value;
    };
    // No two registers hold the same value, so a read from the wrong register or into the wrong
    // destination cannot pass by chance.
    const Preset presets[] = {{0x0, 0x83000107}, {0x1, 1234},     {0x400, 0x49514642},
                              {0x401, 0x0102ABCD}, {0x405, 77},     {0x406, 0x1},
                              {0x49D, 0x3},        {0x407, 9},      {0x420, 0x11},
                              {0x421, 0x22},       {0x422, 0x33},   {0x42A, 1250000},
                              {0x42B, 42},         {0x442, 5},      {0x12, 0xAB00},
                              {0x13, 0xCD00}};
    for (const Preset &p : presets)
        board.preset(p.reg, p.value);
    void *b = board.handle();

    // Checks the reads made since the log was last cleared, then clears it for the next check. A
    // call left without its readOrder or a clear would therefore be charged to the following one.
    auto readOrder = [&](const char *what, std::vector<unsigned int> regs) {
        std::vector<unsigned int> got;
        // Anything but a register read on device 0 is entered as 0xDEAD, which is in none of the
        // expected lists, so it fails the comparison.
        for (const SKL_struc_logEntry &e : board.log())
            got.push_back(e.func == SKL_LOG_READ_REGISTER && e.devIndex == 0 ? e.address : 0xDEAD);
        testOk(got == regs, "%s: reads %zu registers in order", what, regs.size());
        board.clear();
    };

    unsigned int a = 0, c = 0, d = 0, e = 0;
    board.clear();
    F(getPlatformInfo)(b, &a, &c);
    testOk(a == 0x83000107 && c == 1234, "platform id 0x%x, serial %u", a, c);
    readOrder("getPlatformInfo", {0x0, 0x1});

    F(getAppFwInfo)(b, &a, &c, &d, &e);
    // 0x0102ABCD splits into version 1 from the top byte, 2 from the next and build 0xABCD from
    // the low half.
    testOk(a == 0x49514642 && c == 1 && d == 2 && e == 0xABCD,
           "firmware 0x%x version %u.%u build 0x%x", a, c, d, e);
    readOrder("getAppFwInfo", {0x400, 0x401});

    F(getFwStatus)(b, &a, &c);
    testOk(a == 1 && c == 3, "platform status %u, RF control status %u", a, c);
    readOrder("getFwStatus", {0x406, 0x49D});

    F(getRaceConditionFlags)(b, &a, &c, &d);
    testOk(a == 0x11 && c == 0x22 && d == 0x33, "race flags 0x%x 0x%x 0x%x", a, c, d);
    readOrder("getRaceConditionFlags", {0x420, 0x421, 0x422});

    struct Single {
        const char *what;
        void (*read)(void *, unsigned int *);
        unsigned int reg, value;
    };
    // These six take the handle and one destination and hand over the register as it stands, so
    // one loop covers them.
    const Single singles[] = {{"watchdog", F(getWatchDogCnt), 0x405, 77},
                              {"usage status", F(getUsageStatus), 0x407, 9},
                              {"pulse counter", F(getPulseCounter), 0x42B, 42},
                              {"coefficient index", F(getNonIQCoefCur), 0x442, 5},
                              {"AMC LVDS", F(getAMCLVDS), 0x12, 0xAB00},
                              {"Harlink", F(getHarlink), 0x13, 0xCD00}};
    for (const Single &s : singles) {
        unsigned int v = 0;
        s.read(b, &v);
        testOk(v == s.value, "%s: 0x%x", s.what, v);
        readOrder(s.what, {s.reg});
    }

    double ms = 0;
    F(getMeaTrigPeriod)(b, &ms, 125);
    // 1250000 cycles / 125 MHz is 10000 us, or 10 ms.
    testOk(ms == 10.0, "measured period 1250000 cycles at 125 MHz: %g ms", ms);
    F(getMeaTrigPeriod)(b, &ms, 0);
    // A clock of 0 is not refused here: the division by zero yields infinity, which a caller has
    // to expect.
    testOk(std::isinf(ms), "at 0 MHz the IEEE result: %g", ms);
    // The register appears twice because both calls above are still in the log.
    readOrder("getMeaTrigPeriod", {0x42A, 0x42A});

    /* A failed read leaves a defined 0, not what the destination held. */
    SKL_sim_injectFault(b, SKL_FAULT_READ_REGISTER, 1);
    // Starts at 99 so that the 0 checked below can only have come from the call.
    unsigned int v = 99;
    F(getPulseCounter)(b, &v);
    testEq(v, 0u);
    // The failed read is not checked for its order; its log entry has to go before getBoardInfo,
    // which must leave exactly one.
    board.clear();

    char name[128] = "";
    int opened = -1;
    F(getBoardInfo)(b, name, &opened);
    const std::vector<SKL_struc_logEntry> log = board.log();
    testOk(log.size() == 1 && log[0].func == SKL_LOG_GET_STATUS && log[0].devIndex == 0,
           "getBoardInfo asks for device 0");
    testOk(opened == 1 && name[0] != '\0', "device \"%s\" open %d", name, opened);

    testOk(F(getBoardHandle)(board.name()) == b, "getBoardHandle finds the board");
    testOk(F(getBoardHandle)("no such board") == nullptr, "and null for an unknown name");
}

/* ---- SPI: the whole 68-word sequence ---- */

const std::vector<RegWrite> &spiWithDiv2()
{
    // Twenty words go to 0x48 in five groups of four that differ in the top byte. Then 0x41 gets
    // two runs of 21 words, one with top byte 0x40 and one with 0x41, and six closing words: 20 +
    // 42 + 6 = 68. Besides the top byte the runs differ in one place, 0x40005100 against
    // 0x410051C0.
    static const std::vector<RegWrite> seq = {
        {0x48, 0x00001440}, {0x48, 0x00001600}, {0x48, 0x00001700}, {0x48, 0x0000FF01},
        {0x48, 0x01001440}, {0x48, 0x01001600}, {0x48, 0x01001700}, {0x48, 0x0100FF01},
        {0x48, 0x02001440}, {0x48, 0x02001600}, {0x48, 0x02001700}, {0x48, 0x0200FF01},
        {0x48, 0x03001440}, {0x48, 0x03001600}, {0x48, 0x03001700}, {0x48, 0x0300FF01},
        {0x48, 0x04001440}, {0x48, 0x04001600}, {0x48, 0x04001700}, {0x48, 0x0400FF01},
        {0x41, 0x400000B0}, {0x41, 0x40000090}, {0x41, 0x40000A01}, {0x41, 0x40003C0B},
        {0x41, 0x40003D0B}, {0x41, 0x40003E0B}, {0x41, 0x40003F0B}, {0x41, 0x40004002},
        {0x41, 0x40004102}, {0x41, 0x40004202}, {0x41, 0x40004302}, {0x41, 0x4000451D},
        {0x41, 0x40005000}, {0x41, 0x40005100}, {0x41, 0x40005200}, {0x41, 0x40005300},
        {0x41, 0x40005400}, {0x41, 0x40005500}, {0x41, 0x40005600}, {0x41, 0x40005700},
        {0x41, 0x40005A01},
        {0x41, 0x410000B0}, {0x41, 0x41000090}, {0x41, 0x41000A01}, {0x41, 0x41003C0B},
        {0x41, 0x41003D0B}, {0x41, 0x41003E0B}, {0x41, 0x41003F0B}, {0x41, 0x41004002},
        {0x41, 0x41004102}, {0x41, 0x41004202}, {0x41, 0x41004302}, {0x41, 0x4100451D},
        {0x41, 0x41005000}, {0x41, 0x410051C0}, {0x41, 0x41005200}, {0x41, 0x41005300},
        {0x41, 0x41005400}, {0x41, 0x41005500}, {0x41, 0x41005600}, {0x41, 0x41005700},
        {0x41, 0x41005A01},
        {0x41, 0x40005822}, {0x41, 0x40005A01}, {0x41, 0x41005822}, {0x41, 0x41005A01},
        {0x41, 0x10000000}, {0x41, 0x90000000},
    };
    return seq;
}

/* Without the divide-by-two, the seven divider bypass words set 0x80. */
std::vector<RegWrite> spiBypassed()
{
    // A copy, so the shared static sequence keeps its own words.
    std::vector<RegWrite> seq = spiWithDiv2();
    // Words are found by value, and each of the seven occurs once: 0x40005100 turns into
    // 0x40005180. The second run has no 0x41005100 to change, since its word there, 0x410051C0,
    // has 0x80 set already.
    for (unsigned int word : {0x40005100u, 0x40005300u, 0x40005500u, 0x40005700u, 0x41005300u,
                              0x41005500u, 0x41005700u})
        for (RegWrite &w : seq)
            if (w.value == word)
                w.value |= 0x80;
    return seq;
}

void testSPI(SimBoard &board)
{
    testDiag("clock and ADC set-up over SPI");
    // Checks the expected table itself, so a line lost from it is not mistaken for a fault of
    // setSPI.
    testEq(spiWithDiv2().size(), 68u);
    struct Case {
        unsigned int clkDiv2;
        std::vector<RegWrite> expected;
    };
    // Only 1 gives the divide-by-two sequence; 2 is here to show that the argument is not taken as
    // a plain non-zero flag.
    const Case cases[] = {{1, spiWithDiv2()}, {0, spiBypassed()}, {2, spiBypassed()}};
    for (const Case &c : cases) {
        board.clear();
        epicsTimeStamp t0, t1;
        epicsTimeGetCurrent(&t0);
        F(setSPI)(board.handle(), c.clkDiv2);
        epicsTimeGetCurrent(&t1);
        char what[40];
        std::snprintf(what, sizeof what, "SPI with clkDiv2 %u", c.clkDiv2);
        // Reading anything back during the sequence would count here.
        std::size_t others = 0;
        testWrites(board.writes(&others), c.expected, what);
        testEq(others, 0u);
        /* 10 us after every word: never shorter than 68 pauses. */
        const double elapsed = epicsTimeDiffInSeconds(&t1, &t0);
        // 68 pauses of 10 us are 0.68 ms. There is only a lower bound, because a busy machine may
        // stretch the sequence by any amount.
        testOk(elapsed >= 68 * 10e-6, "%s took %.3f ms, at least 0.68 ms", what, elapsed * 1e3);
    }
}

/* ---- raw readout ---- */

short adc[10][65536];

void testDAQRead(SimBoard &board)
{
    testDiag("DAQ buffer read");
    static unsigned int words[3072], buf[3072];
    // The high half is the word's index and the low half a scrambled form of it, so word 1 is
    // 0x00015A5B. Every word is different, and a shifted, repeated or half-swapped read fails the
    // comparison.
    for (unsigned int w = 0; w < 3072; w++)
        words[w] = 0x10000u * w + (w ^ 0x5A5Au);
    SKL_sim_fillMemory(board.handle(), 0x8000000, words, 3072);
    board.clear();
    F(getAllDAQData)(board.handle(), buf);
    const std::vector<SKL_struc_logEntry> log = board.log();
    // The log entry's value is the number of words read: the whole buffer comes in one transfer,
    // not word by word.
    testOk(log.size() == 1 && log[0].func == SKL_LOG_READ_BUFFER && log[0].address == 0x8000000 &&
               log[0].value == 3072 && log[0].devIndex == 0,
           "one read of 3072 words at 0x8000000 on device 0");
    testOk(std::memcmp(buf, words, sizeof buf) == 0, "the buffer holds the board memory");
}

void testADCReadCounts(SimBoard &board)
{
    testDiag("ADC readout: 10 buffer reads, then 16 set-up writes");
    struct Case {
        unsigned int pno, words, blocks;
    };
    // The sample count is cut down to whole blocks of 16, at least one and at most 4096. Two
    // samples share a word, so 1000 gives 62 blocks, 992 samples and 496 words, while 0 still
    // reads 8 words. The upper limit of 65536 samples is the length of each array in adc, which a
    // larger count would overrun.
    const Case cases[] = {{0, 8, 1},         {1, 8, 1},          {15, 8, 1},
                          {16, 8, 1},        {31, 8, 1},         {1000, 496, 62},
                          {65536, 32768, 4096}, {70000, 32768, 4096}, {0xFFFFFFFF, 32768, 4096}};
    for (const Case &c : cases) {
        board.clear();
        F(getAllADCData)(board.handle(), c.pno, adc[0], adc[1], adc[2], adc[3], adc[4], adc[5],
                         adc[6], adc[7], adc[8], adc[9]);
        const std::vector<SKL_struc_logEntry> log = board.log();
        // 26 is ten buffer reads and sixteen writes. The loop below runs only if the size is
        // right, so it never indexes past the log.
        bool reads = log.size() == 26;
        for (unsigned int ch = 0; reads && ch < 10; ch++)
            reads = log[ch].func == SKL_LOG_READ_BUFFER && log[ch].address == ch * 0x800000 &&
                    log[ch].value == c.words && log[ch].devIndex == 0;
        testOk(reads, "pno %u: ten reads of %u words at ch * 0x800000", c.pno, c.words);
        // The set-up comes after the reads, so the data fetched belong to the acquisition set up
        // before, and this pno takes effect with the next one. Register 0x12A gets the number of
        // blocks, not of samples.
        std::vector<RegWrite> expected = {{0x230, 0}, {0x12B, 0}, {0x12A, c.blocks}, {0x11, 0x1000},
                                          {0x10, 4}};
        // A channel's start is given in blocks of eight words: 0x100000 * 8 is 0x800000, the
        // spacing of the read addresses above.
        for (unsigned int ch = 0; ch < 10; ch++)
            expected.push_back({0x120 + ch, ch * 0x100000});
        // The second write to 0x10 has to be the last of all, after the count and the ten start
        // addresses.
        expected.push_back({0x10, 2});
        char what[40];
        std::snprintf(what, sizeof what, "pno %u set-up", c.pno);
        testWrites(board.writes(), expected, what);
    }
}

void testADCSamples(SimBoard &board)
{
    testDiag("ADC samples: memory order, channel order, offset binary to signed");
    /* Channel ch, sample i: raw ch * 0x1000 + i, except the edge values in
     * channel 3. */
    static unsigned int mem[8];
    for (unsigned int ch = 0; ch < 10; ch++) {
        // The earlier sample of a word is in its low half: word w carries sample 2 * w there and 2
        // * w + 1 in the high half, so eight words make up the 16 samples.
        for (unsigned int w = 0; w < 8; w++)
            mem[w] = (ch * 0x1000 + 2 * w) | (ch * 0x1000 + 2 * w + 1) << 16;
        // Read low half first, these words give 0x0000, 0x8000, 0xFFFF, 0x0001, 0x7FFF and 0x8001:
        // both ends of the range and the steps around the middle.
        if (ch == 3) {
            mem[0] = 0x8000u << 16 | 0x0000u;
            mem[1] = 0x0001u << 16 | 0xFFFFu;
            mem[2] = 0x8001u << 16 | 0x7FFFu;
        }
        SKL_sim_fillMemory(board.handle(), ch * 0x800000, mem, 8);
    }
    // Every sample becomes 0x5555, a value the board memory filled above cannot yield, so an
    // element still holding it was not written.
    std::memset(adc, 0x55, sizeof adc);
    F(getAllADCData)(board.handle(), 16, adc[0], adc[1], adc[2], adc[3], adc[4], adc[5], adc[6],
                     adc[7], adc[8], adc[9]);
    bool ok = true;
    // Sample 5 of channel 2 is raw 0x2005, so 8197 - 32768 = -24571 is expected. The first six
    // samples of channel 3 are left to the edge check that follows.
    for (unsigned int ch = 0; ch < 10; ch++)
        for (unsigned int i = 0; i < 16; i++)
            if (ch != 3 || i >= 6)
                ok = ok && adc[ch][i] == short(int(ch * 0x1000 + i) - 0x8000);
    testOk(ok, "every channel in its array, samples in memory order, 0x8000 subtracted");
    const short edges[6] = {-32768, 0, 32767, -32767, -1, 1};
    testOk(std::memcmp(adc[3], edges, sizeof edges) == 0,
           "0x0000 -32768, 0x8000 0, 0xFFFF 32767, 0x0001 -32767, 0x7FFF -1 (got %d %d %d %d %d %d)",
           adc[3][0], adc[3][1], adc[3][2], adc[3][3], adc[3][4], adc[3][5]);
    // Index 16 is the first element after the single block read.
    testOk(adc[0][16] == 0x5555, "nothing past the 16 samples read is touched");
}

void testADCRefusals(SimBoard &board)
{
    testDiag("ADC readout refuses a missing handle or array");
    std::memset(adc, 0x55, sizeof adc);
    board.clear();
    // One missing array, here that of channel 7, refuses the whole readout: the empty log shows
    // that neither the other nine channels were read nor the set-up written.
    F(getAllADCData)(board.handle(), 1000, adc[0], adc[1], adc[2], adc[3], adc[4], adc[5],
                     adc[6], nullptr, adc[8], adc[9]);
    testEq(board.log().size(), 0u);
    F(getAllADCData)(nullptr, 1000, adc[0], adc[1], adc[2], adc[3], adc[4], adc[5], adc[6],
                     adc[7], adc[8], adc[9]);
    bool untouched = true;
    // A count of 1000 would fill elements 0 to 991, so the first and last of these are looked at,
    // after both refused calls.
    for (unsigned int ch = 0; ch < 10; ch++)
        untouched = untouched && adc[ch][0] == 0x5555 && adc[ch][991] == 0x5555;
    testOk(untouched, "all ten arrays untouched");
}

} // namespace

MAIN(testStruckRegisters)
{
    testPlan(0);
    // One board serves all the tests, and its registers and memory carry over from one to the
    // next; a test that looks at the log has to clear it first.
    SimBoard board("regBoard");
    testTruncation();
    testWriteCases(board);
    testLongTableLoad(board);
    testReads(board);
    testSPI(board);
    testDAQRead(board);
    testADCReadCounts(board);
    testADCSamples(board);
    testADCRefusals(board);
    return testDone();
}
