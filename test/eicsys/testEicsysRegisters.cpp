/* The eicsys register layer against the simulated board's access log: the
 * byte address and device index of every access, in order, with the words
 * written and the values delivered; the operations this firmware does not
 * serve make no access at all. The word computations themselves are the
 * shared ones the Struck tests cover. */
#include <cstring>
#include <functional>
#include <map>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "eicsysTestSupport.h"

// Runs the board functions against a simulated board and compares the accesses each one makes with
// a list written out by hand. Each row of cases() pairs a call with its expected accesses;
// testAccessTable restores the preset registers, empties the log, makes the call and compares the
// log entry by entry. Read rows also check the delivered values, which land in variables shared by
// the whole table. Two further tests cover a query that must change nothing and the lookup of a
// board by name. All three use the one board built in the main function.
#define F(name) TVN_sis8300_eicsys_iqfb_func_##name

namespace {

// One log entry cut down to the four fields the test compares. A row's expected list and the
// converted log are both vectors of this type.
struct Access {
    SKL_enum_logFunc func;
    int device;
    unsigned int address;
    unsigned int value;
    // std::vector's own comparison uses this after checking the sizes, so a missing, extra or
    // swapped access fails the row, not just a wrong word.
    bool operator==(const Access &o) const
    {
        return func == o.func && device == o.device && address == o.address && value == o.value;
    }
};

/* Values preset in the readable registers, so that every read shows where
 * it went and what it delivered. */
const std::map<unsigned int, unsigned int> presets = {
    {0x00, 0x45495146}, {0x04, 0x0102ABCD}, {0x08, 0x000702C5}, {0x14, 77},
    {0x18, 0x1},        {0x134, 0x3},       {0x1C, 9},          {0x40, 0x11},
    {0x44, 0x22},       {0x48, 0x33},       {0x68, 1250000},    {0x6C, 42},
    {0x88, 5}};

// Builds an expected write. The device index is fixed at 1 here and in R, so an access sent to any
// other device fails its row.
Access W(unsigned int address, unsigned int value)
{
    return {SKL_LOG_WRITE_REGISTER, 1, address, value};
}
Access R(unsigned int address)
{
    // The expected value is the preset itself, so the two cannot drift apart. at() throws for an
    // address without a preset, so a new read row needs its register added to the presets first.
    return {SKL_LOG_READ_REGISTER, 1, address, presets.at(address)};
}

// Destinations for the read rows. They have namespace scope because the lambdas in the table
// capture nothing.
unsigned int u1, u2, u3, u4;
double ms;
char text[128];
int opened;
double ispTable[2] = {-1.7, 100.0}, qspTable[2] = {2.9, -3.0};
// Each entry becomes scale*cos(angle) in the upper half and scale*sin(angle) in the lower, with
// 1.0 as 0x4000. Scale 1.0 at 0 degrees gives 0x40000000; scale 0.5 at 90 degrees gives 0x2000.
double scaleTable[2] = {1.0, 0.5}, angleTable[2] = {0.0, 90.0};

// One row of the table. An empty access list is a real expectation: the call must leave the log
// empty.
struct Case {
    const char *what;
    std::function<bool(void *)> call; /* false when a delivered value is wrong */
    std::vector<Access> accesses;
};

const std::vector<Case> &cases()
{
    // Built once, on the first call. In the table uploads each entry takes two writes, its
    // position to 0x0C and then its data to 0x10, and a last 0 to 0x0C ends the upload; a count of
    // 0 leaves just that last write. Position words carry 0x10000 for the setpoints and 0x20000
    // for the rotations, plus the entry's index.
    static const std::vector<Case> table = {
        {"getAppFwInfo", [](void *b) { F(getAppFwInfo)(b, &u1, &u2, &u3, &u4);
             // The preset 0x0102ABCD splits into its top byte 1, the next byte 2 and the lower
             // half 0xABCD. The parts differ, so a swapped destination shows.
             return u1 == 0x45495146 && u2 == 1 && u3 == 2 && u4 == 0xABCD; }, {R(0x00), R(0x04)}},
        {"setBits", [](void *b) { F(setBits)(b, 0x703FF); return true; }, {W(0x08, 0x703FF)}},
        {"getBits", [](void *b) { F(getBits)(b, &u1); return u1 == 0x000702C5; }, {R(0x08)}},
        {"setIQSPTable of 0", [](void *b) { F(setIQSPTable)(b, 0, ispTable, qspTable); return true; }, {W(0x0C, 0)}},
        {"setIQSPTable of 2", [](void *b) { F(setIQSPTable)(b, 2, ispTable, qspTable); return true; },
         {W(0x0C, 0x10000), W(0x10, 0xFFFF0002), W(0x0C, 0x10001), W(0x10, 0x0064FFFD), W(0x0C, 0)}},
        {"setDrvRotationTable of 2", [](void *b) { F(setDrvRotationTable)(b, 2, scaleTable, angleTable); return true; },
         {W(0x0C, 0x20000), W(0x10, 0x40000000), W(0x0C, 0x20001), W(0x10, 0x2000), W(0x0C, 0)}},
        {"getWatchDogCnt", [](void *b) { F(getWatchDogCnt)(b, &u1); return u1 == 77; }, {R(0x14)}},
        {"getFwStatus", [](void *b) { F(getFwStatus)(b, &u1, &u2); return u1 == 1 && u2 == 3; }, {R(0x18), R(0x134)}},
        {"setUsageStatus", [](void *b) { F(setUsageStatus)(b, 7); return true; }, {W(0x1C, 7)}},
        {"getUsageStatus", [](void *b) { F(getUsageStatus)(b, &u1); return u1 == 9; }, {R(0x1C)}},
        {"getRaceConditionFlags", [](void *b) { F(getRaceConditionFlags)(b, &u1, &u2, &u3);
             return u1 == 0x11 && u2 == 0x22 && u3 == 0x33; }, {R(0x40), R(0x44), R(0x48)}},
        {"selectTrigMode", [](void *b) { F(selectTrigMode)(b, 2); return true; }, {W(0x4C, 2)}},
        {"setExtTrigDelayAcc", [](void *b) { F(setExtTrigDelayAcc)(b, 100, 125); return true; }, {W(0x50, 12)}},
        {"setExtTrigDelayStdby", [](void *b) { F(setExtTrigDelayStdby)(b, 200, 125); return true; }, {W(0x54, 25)}},
        {"setExtTrigDelaySpare", [](void *b) { F(setExtTrigDelaySpare)(b, 1000, 100); return true; }, {W(0x58, 100)}},
        {"setTrigRateDiv", [](void *b) { F(setTrigRateDiv)(b, 5); return true; }, {W(0x5C, 5)}},
        {"setIntTrigPeriod", [](void *b) { F(setIntTrigPeriod)(b, 10, 125); return true; }, {W(0x60, 1250000)}},
        {"setRFPulseLength", [](void *b) { F(setRFPulseLength)(b, 800, 125); return true; }, {W(0x64, 100)}},
        {"getMeaTrigPeriod", [](void *b) { F(getMeaTrigPeriod)(b, &ms, 125); return ms == 10.0; }, {R(0x68)}},
        {"getPulseCounter", [](void *b) { F(getPulseCounter)(b, &u1); return u1 == 42; }, {R(0x6C)}},
        {"setDAQTrigDelay", [](void *b) { F(setDAQTrigDelay)(b, -80, 125); return true; }, {W(0x80, 0xFFFFFFF6)}},
        {"getNonIQCoefCur", [](void *b) { F(getNonIQCoefCur)(b, &u1); return u1 == 5; }, {R(0x88)}},
        {"setDAQ", [](void *b) { F(setDAQ)(b, 0, 4096); return true; }, {W(0x90, 0), W(0x8C, 4096)}},
        {"setDAQ with an offset", [](void *b) { F(setDAQ)(b, 16, 0xFFFFFFFF); return true; },
         {W(0x90, 16), W(0x8C, 0xFFFFFFFF)}},
        {"selectRefFbkChannel", [](void *b) { F(selectRefFbkChannel)(b, 1, 2); return true; }, {W(0xC0, 0x10002)}},
        {"setRefPhaSP", [](void *b) { F(setRefPhaSP)(b, 90); return true; }, {W(0xC4, 12867)}},
        {"setFbkVectorRotation", [](void *b) { F(setFbkVectorRotation)(b, 1.0, 0); return true; }, {W(0xC8, 0x40000000)}},
        {"setFeedforward_I", [](void *b) { F(setFeedforward_I)(b, 2.5, 1000); return true; }, {W(0xCC, 2500)}},
        {"setFeedforward_Q", [](void *b) { F(setFeedforward_Q)(b, -1.5, 1000); return true; }, {W(0xD0, 0xFFFFFA24)}},
        {"setGain_I", [](void *b) { F(setGain_I)(b, 0.5); return true; }, {W(0xD4, 0x4000)}},
        {"setGain_Q", [](void *b) { F(setGain_Q)(b, 1.0); return true; }, {W(0xD8, 0x8000)}},
        {"setIntgStart", [](void *b) { F(setIntgStart)(b, 160, 125); return true; }, {W(0xDC, 20)}},
        {"setIntgEnd", [](void *b) { F(setIntgEnd)(b, 240, 125); return true; }, {W(0xE0, 30)}},
        {"setApplStart", [](void *b) { F(setApplStart)(b, 320, 125); return true; }, {W(0xE4, 40)}},
        {"setApplEnd", [](void *b) { F(setApplEnd)(b, 399.9, 125); return true; }, {W(0xE8, 49)}},
        {"setActVectorRotation", [](void *b) { F(setActVectorRotation)(b, 0.5, 90); return true; }, {W(0xEC, 0x2000)}},
        {"setDACOffset_I", [](void *b) { F(setDACOffset_I)(b, 0xFFFFFF00); return true; }, {W(0xF0, 0xFFFFFF00)}},
        {"setDACOffset_Q", [](void *b) { F(setDACOffset_Q)(b, 17); return true; }, {W(0xF4, 17)}},
        {"setAmpLimitHi", [](void *b) { F(setAmpLimitHi)(b, 30000); return true; }, {W(0xF8, 30000)}},
        {"setAmpLimitLo", [](void *b) { F(setAmpLimitLo)(b, 100); return true; }, {W(0xFC, 100)}},
        {"setNonIQCoefOffset", [](void *b) { F(setNonIQCoefOffset)(b, 3); return true; }, {W(0x128, 3)}},
        {"setFeedbackCorrLimits", [](void *b) { F(setFeedbackCorrLimits)(b, 100, 200); return true; },
         {W(0x12C, 100), W(0x130, 200)}},
        {"setImbalanceCorrMatrix", [](void *b) { F(setImbalanceCorrMatrix)(b, 1, 0, 0, 1); return true; },
         {W(0x138, 0x40000000), W(0x13C, 0x4000)}},
        {"getBoardInfo", [](void *b) { text[0] = 0; opened = 0; F(getBoardInfo)(b, text, &opened);
             // Both destinations are cleared first, so the check sees what this call delivered.
             // The expected address is 0 because testAccessTable puts 0 in place of the address of
             // a status entry.
             return opened == 1 && std::strstr(text, "-1") != nullptr; }, {{SKL_LOG_GET_STATUS, 1, 0, 1}}},
        /* Not served by this firmware. */
        {"setSPI", [](void *b) { F(setSPI)(b, 1); return true; }, {}},
        {"setADCClockSource", [](void *b) { F(setADCClockSource)(b, 3); return true; }, {}},
    };
    return table;
}

// Formats a list for the failure message. The longest entry takes 44 characters and the
// terminator, so it fits the 48-byte buffer.
std::string describe(const std::vector<Access> &log)
{
    std::string s;
    char one[48];
    for (const Access &a : log) {
        std::snprintf(one, sizeof one, " %s dev %d 0x%x=0x%x",
                      a.func == SKL_LOG_WRITE_REGISTER ? "W" : a.func == SKL_LOG_READ_REGISTER ? "R" : "other",
                      a.device, a.address, a.value);
        s += one;
    }
    // Entries start with a space, and so does the word for an empty list, because the caller's
    // format has none before the list.
    return s.empty() ? " none" : s;
}

void testAccessTable(EicsysBoard &board)
{
    testDiag("every register function: address, device, word, in order");
    for (const Case &c : cases()) {
        // Restored before every row, since earlier rows write registers that later ones read:
        // setBits leaves 0x703FF at 0x08, where getBits expects 0x000702C5.
        for (const auto &p : presets)
            board.preset(p.first, p.second);
        // Drops the previous row's entries, so the log read below belongs to this call alone.
        board.clear();
        const bool delivered = c.call(board.handle());
        std::vector<Access> got;
        for (const SKL_struc_logEntry &e : board.log())
            got.push_back({e.func, e.devIndex, e.func == SKL_LOG_GET_STATUS ? 0 : e.address, e.value});
        // testOk returns its condition, so the two lists are printed just for a failing row.
        if (!testOk(got == c.accesses && delivered, "%s%s", c.what, delivered ? "" : ": wrong value delivered"))
            testDiag("got%s, expected%s", describe(got).c_str(), describe(c.accesses).c_str());
    }
}

void testPlatformInfo(EicsysBoard &board)
{
    testDiag("getPlatformInfo leaves every destination as it was");
    // Every destination starts with a recognisable value, the clocks with 1 to 8, so that a write
    // to any of them shows below.
    unsigned int id = 7;
    char fpga[128] = "fpga", compiled[128] = "when";
    double clk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    board.clear();
    F(getPlatformInfo)(board.handle(), &id, fpga, compiled, &clk[0], &clk[1], &clk[2], &clk[3],
                       &clk[4], &clk[5], &clk[6], &clk[7]);
    bool same = id == 7 && std::strcmp(fpga, "fpga") == 0 && std::strcmp(compiled, "when") == 0;
    // Exact comparison of doubles is right here: small whole numbers are represented exactly and
    // must come back untouched.
    for (int i = 0; i < 8; i++)
        same = same && clk[i] == i + 1;
    testOk(same && board.log().empty(), "no access, destinations unchanged");
}

void testBoardHandle(EicsysBoard &board)
{
    testOk(F(getBoardHandle)(board.name()) == board.handle(), "getBoardHandle finds the board");
    testOk(F(getBoardHandle)("no such board") == nullptr, "and null for an unknown name");
}

} // namespace

MAIN(testEicsysRegisters)
{
    // A plan of 0 leaves the number of tests open, so rows can be added without keeping a count.
    testPlan(0);
    EicsysBoard board("regBoard");
    testAccessTable(board);
    testPlatformInfo(board);
    testBoardHandle(board);
    return testDone();
}
