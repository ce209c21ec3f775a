/* The Struck node callbacks, taken from the node table as the data-node
 * library receives them and run on a simulated board: the common guard,
 * the words and order of every group, the read-back groups, and that the
 * module lock keeps table loads whole. */
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_registerWords.h"
#include "iqfbNodeChecks.h"
#include "struckTestSupport.h"

namespace {

// Runs the driver's node callbacks by node name and compares what they do to a simulated board, or
// to the record, with expected values. MAIN makes one board and one record, creates the nodes and
// binds the board before the first test, since runNode and ndrCapture depend on that. The tests
// set fields in the shared record, empty the board's log, run a node and then examine the log, the
// board's table memory or the record. Field values stay from one test to the next, so each test
// sets what it depends on or builds on what was left.
StruckRecord *rec;
// Points at a local of MAIN, so it is valid just while MAIN runs; the record is freed before that
// board goes out of scope.
SimBoard *board;

/* ---- the common guard ---- */

void testGuard()
{
    testDiag("common guard: null node, null private data, null handle");
    rec->board_setupSPI = 1; /* so that w_setSPI would act */
    testCallbackGuard(capturedCallbacks(), rec, *board);
    rec->board_setupSPI = 0;
}

/* ---- write groups: fields in, words out ---- */

std::vector<RegWrite> timingWrites()
{
    // These are counts at the sample frequency set by setTimingFields, 100 MHz, where one count is
    // 10 ns: 1000000 counts are 10 ms. testTiming runs the same group at 0 MHz and expects ten
    // zeros, so each of these words scales with the frequency.
    return {{0x424, 10}, {0x425, 20}, {0x426, 30}, {0x428, 1000000}, {0x429, 100},
            {0x440, 5},  {0x487, 6},  {0x488, 7},  {0x489, 8},       {0x48A, 9}};
}

const std::vector<WriteCase> &writeCases()
{
    using tvn_iqfb::rotationWord;
    // The words show the scaling. Loop gains are multiplied by 32768: 2.5 gives 81920 = 0x14000.
    // Matrix elements and rotations use 16384 for 1.0, so 45 degrees gives 11585 = 0x2D41 in both
    // halves, cosine above sine. The reference phase is in radians times 8192, cut to an integer:
    // 90 degrees gives 12867.96, hence 12867. The trigger source is split: of 0x123 the low digit
    // 3 goes to bits 8-11 of 0x13 and 0x12 to bits 8-15 of 0x12, while the Harlink and LVDS
    // outputs start at bit 16.
    static const std::vector<WriteCase> cases = {
        {"all ten flags", "B_RESET", [] { setControlFlags(rec, 1); }, {{0x402, 0x700BF}}},
        {"no flag, feedback on", "B_EGSEL_SPARE", [] { setControlFlags(rec, 0); rec->board_fbEnable = 1; }, {{0x402, 0}}},
        {"interrupt enable alone", "B_ENA_IRQ", [] { setControlFlags(rec, 0); rec->board_IRQEnabled = 1; }, {{0x402, 0x20}}},
        {"feedback off", "B_ENA_FB", [] { rec->board_fbEnable = 0; rec->board_gainI = 2.5; rec->board_gainQ = 0.75; },
         {{0x485, 0}, {0x486, 0}}},
        {"feedback on", "B_ENA_FB", [] { rec->board_fbEnable = 1; }, {{0x485, 0x14000}, {0x486, 0x6000}}},
        {"gain I with feedback on", "B_GAIN_I", [] { rec->board_gainI = 0.5; }, {{0x485, 0x4000}, {0x486, 0x6000}}},
        {"digital outputs", "B_HLNKO", [] { rec->board_extTrigSrc = 0x123; rec->board_harlinkOut = 0x5; rec->board_amcLVDSOut = 0x3; },
         {{0x13, 0x50300}, {0x12, 0x31200}}},
        {"digital outputs, high bits dropped", "B_EXT_TRG_SRC",
         [] { rec->board_extTrigSrc = -1; rec->board_harlinkOut = -1; rec->board_amcLVDSOut = -1; },
         {{0x13, 0xF0F00}, {0x12, 0xFFFFFF00}}},
        {"timing", "B_INTG_ST", [] { setTimingFields(rec); }, timingWrites()},
        {"imbalance matrix", "B_IQCORR_A21", [] { rec->board_imbalanceMatrixA11 = 1; rec->board_imbalanceMatrixA22 = 1; },
         {{0x49E, 0x40000000}, {0x49F, 0x4000}}},
        {"feed-forward", "B_VOLT_COEF", [] { rec->board_feedforwardI_MV = 2; rec->board_feedforwardQ_MV = -1; rec->board_voltageFactor_perMV = 100; },
         {{0x483, 200}, {0x484, 0xFFFFFF9C}}},
        {"actuator rotation", "B_ACT_ROT_ANGLE", [] { rec->board_actRotationGain = 1; rec->board_actRotationAngle_deg = 90; },
         {{0x48B, 0x4000}}},
        {"feedback rotation", "B_FBK_ROT_GAIN", [] { rec->board_fbkRotationGain = 1; rec->board_fbkRotationAngle_deg = 45; },
         {{0x482, 0x2D412D41}}},
        {"reference phase", "B_REF_PHA_SP", [] { rec->board_refPhaseSP_deg = 90; }, {{0x481, 12867}}},
        {"correction limits", "B_CORR_LIMIT_Q", [] { rec->board_corrLimitI = 100; rec->board_corrLimitQ = -2; },
         {{0x49B, 100}, {0x49C, 0xFFFFFFFE}}},
        {"coefficient offset", "B_COEF_ID_OFFS", [] { rec->board_coefIdOffset = 3; }, {{0x49A, 3}}},
        {"amplitude limits", "B_LIMIT_LO", [] { rec->board_ampLimitHi = 30000; rec->board_ampLimitLo = 10; },
         {{0x48E, 30000}, {0x48F, 10}}},
        {"DAC offsets", "B_OFFS_I", [] { rec->board_DACOffsetI = -256; rec->board_DACOffsetQ = 17; },
         {{0x48C, 0xFFFFFF00}, {0x48D, 17}}},
        {"trigger rate divider", "B_TRIGRATE_DIV", [] { rec->board_extTriggerRateDivRatio = 4; }, {{0x427, 4}}},
        {"usage status", "B_USE_STATUS_W", [] { rec->board_usageStatus = 0x55; }, {{0x407, 0x55}}},
        {"trigger mode", "B_TRIGMODE_SEL", [] { rec->board_triggerModeSel = 2; }, {{0x423, 2}}},
        {"reference and feedback channels", "B_FBK_SEL", [] { rec->board_refChSel = 1; rec->board_fbkChSel = 2; },
         {{0x480, 0x10002}}},
        {"ADC clock source", "B_ADC_CLK_SEL", [] { rec->board_ADCClockSel = 3; }, {{0x40, 0xF00}}},
        {"SPI trigger 0", "B_SET_SPI", [] { rec->board_setupSPI = 0; }, {}},
        {"SPI trigger 2", "B_SET_SPI", [] { rec->board_setupSPI = 2; }, {}},
    };
    // The reference stays valid for the whole program because the vector is static.
    return cases;
}

// Runs each case through the node it names, then checks two fields that the callbacks must leave
// alone and the ten flag nodes one by one.
void testWriteGroups()
{
    testDiag("write callbacks: the whole group, in order");
    for (const WriteCase &c : writeCases()) {
        c.setup();
        // Cleared after the setup and before the callback, so the log holds the accesses of this
        // one callback.
        board->clear();
        runNode(c.node);
        // Receives the number of logged accesses that are not register writes; a write callback
        // that also read a register would fail here even with the right words.
        std::size_t others = 0;
        testWrites(board->writes(&others), c.writes, c.what);
        if (others)
            testFail("%s: %zu other accesses", c.what, others);
    }
    testOk(rec->board_gainI == 0.5 && rec->board_gainQ == 0.75,
           "the gain fields keep the operator's values");
    // The last case left 2 in the field. The values 0 and 2 write nothing; testSPI shows that 1
    // starts the sequence.
    testOk(rec->board_setupSPI == 2, "w_setSPI does not reset its trigger field");
    // The case table covers a few flag nodes; this loop proves that each of the ten writes the
    // common control word. board_fbEnable is still 1 here, and the expected 0 shows that it has no
    // bit in that word.
    for (const char *flag : {"B_RESET", "B_TRG_SRC", "B_ENA_TRACK", "B_ENA_OUT", "B_ENA_COUT", "B_ENA_IRQ",
                             "B_DAC_OUT_SEL", "B_EGSEL_ACC", "B_EGSEL_STDBY", "B_EGSEL_SPARE"}) {
        setControlFlags(rec, 0);
        board->clear();
        runNode(flag);
        const std::vector<RegWrite> w = board->writes();
        testOk(w.size() == 1 && w[0].reg == 0x402 && w[0].value == 0, "%s writes the control word", flag);
    }
}

// w_setTiming has results beyond its ten registers: it also fills both time axes and stamps the
// frequency and delay on the waveform records. The second half repeats it with a frequency of 0.
void testTiming()
{
    testDiag("w_setTiming: time axes and waveform timing");
    setTimingFields(rec);
    runNode("B_FREQ");
    bool daq = true, adcAxis = true;
    // The step is 1000 / 100 MHz = 10 ns, so the last DAQ point is 50 + 511 * 10 = 5160 ns. Exact
    // comparison works because these values are whole numbers that a double holds exactly.
    for (int i = 0; i < 512; i++)
        daq = daq && rec->DAQTimeAxis_ns[i] == 50 + 10.0 * i;
    for (int i = 0; i < 65536; i++)
        adcAxis = adcAxis && rec->ADCTimeAxis_ns[i] == 50 + 10.0 * i;
    testOk(daq && adcAxis, "100 MHz from 50 ns: both axes 50 + 10 i ns");
    const ULMA_struc_RFWaveform *wf[6] = {&rec->rfData_refCh, &rec->rfData_fbkCh, &rec->rfData_tracked,
                                          &rec->rfData_err,   &rec->rfData_act,   &rec->rfData_DACOut};
    bool timing = true;
    for (const ULMA_struc_RFWaveform *w : wf)
        timing = timing && w->sampleFreq_MHz == 100 && w->sampleDelay_ns == 50;
    testOk(timing, "every waveform record: 100 MHz, 50 ns");

    // A frequency of 0 is accepted, not refused: the registers get zeros and the division by zero
    // is left to IEEE arithmetic. The field stays 0 afterwards, so a later test that needs a
    // frequency must set it.
    rec->board_sampleFreq_MHz = 0;
    board->clear();
    runNode("B_APPL_ET");
    std::size_t n = 0;
    bool zeros = true;
    for (const RegWrite &w : board->writes()) {
        zeros = zeros && w.value == 0;
        n++;
    }
    testOk(n == 10 && zeros, "at 0 MHz ten writes of 0");
    // With an infinite step, index 0 gives a NaN, since zero times infinity and 0/0 are both
    // undefined, and the other indexes give infinity.
    testOk(std::isnan(rec->DAQTimeAxis_ns[0]) && std::isinf(rec->DAQTimeAxis_ns[1]) &&
               std::isinf(rec->ADCTimeAxis_ns[65535]),
           "and the IEEE results in the axes (%g, %g)", rec->DAQTimeAxis_ns[0], rec->DAQTimeAxis_ns[1]);
}

void testSPI()
{
    testDiag("w_setSPI with the current clock divider");
    // The divider setting changes one bit of one word in the sequence: bit 7 is clear for 1
    // (0x40005100) and set for 0 (0x40005180).
    for (unsigned short div : {1, 0}) {
        rec->board_setupSPI = 1;
        rec->board_clkDiv2 = div;
        board->clear();
        runNode("B_SET_SPI");
        const std::vector<RegWrite> w = board->writes();
        const unsigned int expected = div == 1 ? 0x40005100 : 0x40005180;
        // The size is tested first so that w[33] is not read from a shorter log. The message
        // argument needs its own size test because it is evaluated whatever the condition gives.
        testOk(w.size() == 68 && w[33].value == expected, "clkDiv2 %u: 68 words, divider word 0x%x",
               div, w.size() > 33 ? w[33].value : 0);
    }
    // Writing B_CLK_DIV2 just stores the field; the new divider reaches the board with the next
    // SPI trigger, as in the loop above.
    const CapturedNode *clk = ndrCapture::find("B_CLK_DIV2");
    testOk(clk && !clk->writeCallback && !clk->readCallback, "B_CLK_DIV2 has no callback");
    rec->board_setupSPI = 0;
}

// Loads both tables with patterns that tell the entries and the two halves of a word apart, then
// reads the first and last entry back from the simulated table memory.
void testTables()
{
    testDiag("table callbacks load the whole table");
    for (int i = 0; i < 1024; i++) {
        rec->board_setPointTable_I[i] = i;
        rec->board_setPointTable_Q[i] = -i;
    }
    // Even entries are 0 degrees and odd ones 90, so the 0x4000 for 1.0 moves between the cosine
    // half (0x40000000) and the sine half (0x00004000). Entry 2047 is odd.
    for (int i = 0; i < 2048; i++) {
        rec->board_drvRotScaleTable[i] = 1.0;
        rec->board_drvRotAngleTable[i] = i % 2 ? 90 : 0;
    }
    board->clear();
    runNode("TAB_SP_Q");
    std::vector<RegWrite> w = board->writes();
    unsigned int e0 = 0, e1023 = 0;
    // The second argument picks the table: 1 is the set-point table and 2 the drive rotation
    // table.
    SKL_sim_getTableEntry(board->handle(), 1, 0, &e0);
    SKL_sim_getTableEntry(board->handle(), 1, 1023, &e1023);
    testOk(w.size() == 2049 && w.back().reg == 0x403 && w.back().value == 0 && e0 == 0 &&
               e1023 == (1023u << 16 | (-1023 & 0xFFFF)),
           "set-point table: 1024 entries then deselect (entry 1023 0x%x)", e1023);
    board->clear();
    runNode("TAB_DRV_ROT_SCALE");
    w = board->writes();
    unsigned int d0 = 0, d2047 = 0;
    SKL_sim_getTableEntry(board->handle(), 2, 0, &d0);
    SKL_sim_getTableEntry(board->handle(), 2, 2047, &d2047);
    testOk(w.size() == 4097 && d0 == 0x40000000 && d2047 == 0x4000,
           "drive rotation table: 2048 entries (0x%x ... 0x%x)", d0, d2047);
    // One word combines a value from each of the two arrays, so writing either node must reload
    // the pair.
    testOk(ndrCapture::find("TAB_SP_I")->writeCallback == ndrCapture::find("TAB_SP_Q")->writeCallback &&
               ndrCapture::find("TAB_DRV_ROT_ANGLE")->writeCallback ==
                   ndrCapture::find("TAB_DRV_ROT_SCALE")->writeCallback,
           "both nodes of a table share its callback");
}

/* Entries beyond their words are limited, never wrapped; entries that fit
 * keep their words; the tables' nodes say whether anything was limited. */
void testTableLimits()
{
    testDiag("table entries limited to their words");
    // The limit applies to the finished cosine and sine words, not to the scale alone: 2.5 at 45
    // degrees gives 28963 in each half and passes, while 2.5 at 0 degrees would need 40960. An
    // entry that does not fit is recomputed with a scale of magnitude 32767 / 16384, and that
    // scale is stored back in the record as the value in use. An infinite angle gives word 0 and
    // scale 0.
    struct {
        double scale, angle;
        unsigned int word; /* cos:sin */
        double fitted;
    } rotations[] = {
        {1.0, 0, 0x40000000, 1.0},
        {2.0, 180, 0x80000000, 2.0},                  /* -32768 fits */
        {-2.0, 0, 0x80000000, -2.0},
        {2.5, 45, 0x71237123, 2.5},                   /* 28963 each: fits */
        {2.0, 0, 0x7FFF0000, 32767.0 / 16384},        /* not -2.0 */
        {2.5, 0, 0x7FFF0000, 32767.0 / 16384},        /* not 1.5 */
        {4.0, 90, 0x00007FFF, 32767.0 / 16384},
        {-std::numeric_limits<double>::infinity(), 0, 0x80010000, -32767.0 / 16384},
        {1.0, std::numeric_limits<double>::infinity(), 0, 0},   /* no rotation, not a hang */
    };
    constexpr int nRot = sizeof rotations / sizeof rotations[0];
    // The nine cases repeat through all 2048 entries, so the load has no leftover values in it;
    // the first nine entries are then checked.
    for (int i = 0; i < 2048; i++) {
        rec->board_drvRotScaleTable[i] = rotations[i % nRot].scale;
        rec->board_drvRotAngleTable[i] = rotations[i % nRot].angle;
    }
    runNode("TAB_DRV_ROT_ANGLE");
    for (int i = 0; i < nRot; i++) {
        unsigned int word = 0;
        SKL_sim_getTableEntry(board->handle(), 2, i, &word);
        // The record is compared as well as the word, because the operator must see the scale that
        // was really loaded.
        testOk(word == rotations[i].word && rec->board_drvRotScaleTable[i] == rotations[i].fitted,
               "scale %g at %g deg: word 0x%08x (want 0x%08x), scale %.6f", rotations[i].scale,
               rotations[i].angle, word, rotations[i].word, rec->board_drvRotScaleTable[i]);
    }
    // The states are keyed by the address of the record's array, which is how a node is told from
    // the others here.
    testOk(ndrCapture::valueStates[rec->board_drvRotScaleTable] == NDR_VALUE_LIMITED,
           "the drive scale table is marked limited");

    const double setPoints[][2] = {{40000, -40000}, {1e9, -1.7}, {32767.9, -32768.5}, {-1.7, 2.9}};
    const unsigned int spWords[] = {0x7FFF8000, 0x7FFFFFFF, 0x7FFF8000, 0xFFFF0002};
    for (int i = 0; i < 1024; i++) {
        rec->board_setPointTable_I[i] = setPoints[i % 4][0];
        rec->board_setPointTable_Q[i] = setPoints[i % 4][1];
    }
    runNode("TAB_SP_I");
    for (int i = 0; i < 4; i++) {
        unsigned int word = 0;
        SKL_sim_getTableEntry(board->handle(), 1, i, &word);
        testOk(word == spWords[i], "set point %g:%g: word 0x%08x (want 0x%08x)", setPoints[i][0],
               setPoints[i][1], word, spWords[i]);
    }
    testOk(ndrCapture::valueStates[rec->board_setPointTable_I] == NDR_VALUE_LIMITED &&
               ndrCapture::valueStates[rec->board_setPointTable_Q] == NDR_VALUE_LIMITED,
           "both set-point tables are marked limited");
    // The next load has nothing to limit and must replace the earlier mark; a mark that stayed
    // would report limiting that no longer takes place.
    for (int i = 0; i < 1024; i++)
        rec->board_setPointTable_I[i] = rec->board_setPointTable_Q[i] = 100;
    runNode("TAB_SP_Q");
    testOk(ndrCapture::valueStates[rec->board_setPointTable_I] == NDR_VALUE_OK,
           "a table within range is not marked");
}

/* Three threads released at once: two load different tables, one writes
 * the control word. Every load must stay whole. */
void testTableLock()
{
    testDiag("the module lock keeps table loads and control-word writes apart");
    // One thread's work: the node to run, which also names the thread, how often to run it, and
    // the two events that line it up with the test.
    struct Loader {
        const char *node;
        int times;
        epicsEventId start, done;
        static void body(void *arg)
        {
            Loader *l = static_cast<Loader *>(arg);
            // Waiting here keeps a thread that was created early from finishing its loads before
            // the others exist.
            epicsEventMustWait(l->start);
            for (int i = 0; i < l->times; i++)
                runNode(l->node);
            epicsEventMustTrigger(l->done);
        }
    };
    // Static because the threads work on these objects through pointers. Each table has a single
    // loading thread, which the check of the log below depends on: two interleaved loads of the
    // same table would carry the same select bits.
    static Loader loaders[3] = {{"TAB_SP_I", 20, nullptr, nullptr},
                                {"TAB_DRV_ROT_ANGLE", 10, nullptr, nullptr},
                                {"B_RESET", 5000, nullptr, nullptr}};
    // The log is cleared once and must then hold the whole run: 20 * 2049 + 10 * 4097 + 5000 =
    // 86950 writes.
    board->clear();
    for (Loader &l : loaders) {
        l.start = epicsEventMustCreate(epicsEventEmpty);
        l.done = epicsEventMustCreate(epicsEventEmpty);
        epicsThreadMustCreate(l.node, epicsThreadPriorityMedium,
                              epicsThreadGetStackSize(epicsThreadStackSmall), Loader::body, &l);
    }
    // A separate loop, so that the start events are triggered after all three threads have been
    // created and the loads overlap as much as possible.
    for (Loader &l : loaders)
        epicsEventMustTrigger(l.start);
    for (Loader &l : loaders) {
        // A thread that does not finish, as in a deadlock on the module lock, ends the program.
        // Going on would destroy events that the thread still uses.
        if (epicsEventWaitWithTimeout(l.done, 60) != epicsEventOK)
            testAbort("thread %s did not finish", l.node);
        epicsEventDestroy(l.start);
        epicsEventDestroy(l.done);
    }
    bool whole = true;
    unsigned int select = 0; /* table being loaded, 0 for none */
    std::size_t loads = 0, controls = 0, controlsInside = 0;
    // Replays the log in write order. Bits 16 and 17 of a 0x403 word name the table being loaded,
    // and a word of 0 closes the load. A different table before that 0 means that two loads were
    // mixed.
    for (const RegWrite &x : board->writes()) {
        if (x.reg == 0x403) {
            const unsigned int s = x.value & 0x30000;
            if (x.value == 0) {
                select = 0;
                loads++;
            } else if (select && s != select) {
                whole = false;
            } else {
                select = s;
            }
        } else if (x.reg == 0x402) {
            // Counts the control words and, separately, those written between the first select and
            // the closing 0 of a load.
            controls++;
            controlsInside += select != 0;
        }
    }
    // 20 set-point loads and 10 rotation loads make the 30. The count also catches a load that was
    // dropped or never closed, which the flag alone would miss.
    testOk(whole && loads == 30, "%zu table loads, each whole", loads);
    testOk(controls == 5000 && controlsInside == 0,
           "%zu control-word writes, %zu of them inside a table load", controls, controlsInside);
}

/* ---- read groups ---- */

void testReadGroups()
{
    testDiag("read callbacks");
    struct Preset {
        unsigned int reg, value;
    };
    // Each register gets its own value, so a field filled from the wrong register shows up. These
    // values stay on the board for all the read groups below.
    for (const Preset &p : std::vector<Preset>{{0x0, 0x83000107}, {0x1, 1234}, {0x400, 0x49514642},
                                               {0x401, 0x0102ABCD}, {0x42B, 42}, {0x405, 77},
                                               {0x407, 9}, {0x406, 1}, {0x49D, 3}, {0x42A, 1250000},
                                               {0x420, 0x11}, {0x421, 0x22}, {0x422, 0x33},
                                               {0x12, 0xAB00}, {0x13, 0xCD00}})
        board->preset(p.reg, p.value);

    // Reduces the log to one number per access: the address for a register read, 0xFFFF0000 for a
    // device status call and 0xDEAD for anything else. A read callback that wrote a register would
    // therefore break the comparison.
    auto reads = [] {
        std::vector<unsigned int> out;
        for (const SKL_struc_logEntry &e : board->log())
            out.push_back(e.func == SKL_LOG_READ_REGISTER ? e.address
                          : e.func == SKL_LOG_GET_STATUS   ? 0xFFFF0000u
                                                           : 0xDEADu);
        return out;
    };

    // Emptied first, so that a name found afterwards must come from the callback.
    std::memset(rec->board_deviceName, 0, sizeof rec->board_deviceName);
    board->clear();
    runNode("B_FMNAME", true);
    testOk(reads() == std::vector<unsigned int>{0x0, 0x1, 0x400, 0x401, 0xFFFF0000u},
           "r_getFwInfo reads 0x0, 0x1, 0x400, 0x401, then the device status");
    // Word 0x0102ABCD splits into major 1, minor 2 and build 0xABCD. The platform id has its top
    // bit set, so the expected value is converted to the signed type before the comparison.
    testOk(rec->board_platformFwId == epicsInt32(0x83000107) && rec->board_sno == 1234 &&
               rec->board_firmwareName == 0x49514642 && rec->board_majorVer == 1 &&
               rec->board_minorVer == 2 && rec->board_buildNum == 0xABCD &&
               rec->board_deviceOpened == 1 && rec->board_deviceName[0] != '\0',
           "firmware information stored (device \"%s\")", rec->board_deviceName);
    testOk(ndrCapture::find("B_DEV_OPENED")->readCallback == ndrCapture::find("B_PLFWID")->readCallback &&
               ndrCapture::find("B_PLFWID")->readCallback == ndrCapture::find("B_FMNAME")->readCallback,
           "B_DEV_OPENED, B_PLFWID and B_FMNAME share r_getFwInfo");

    // The trigger period is a count of sample clocks: 1250000 / 125 MHz = 10000 us = 10 ms.
    // testTiming left the frequency at 0, so it must be set here.
    rec->board_sampleFreq_MHz = 125;
    rec->board_usageStatus = 0x55; /* as written through B_USE_STATUS_W */
    board->clear();
    runNode("B_PUL_CNT", true);
    testOk(reads() == std::vector<unsigned int>{0x42B, 0x405, 0x407, 0x406, 0x49D, 0x42A},
           "r_getFwStatus reads 0x42B, 0x405, 0x407, 0x406, 0x49D, 0x42A");
    testOk(rec->board_pulseCnt == 42 && rec->board_ADCClkWdCnt == 77 && rec->board_usageStatus == 9 &&
               rec->board_platformStatus == 1 && rec->board_RFCtrlStatus == 3 &&
               rec->board_meaTriggerPeriod_ms == 10.0,
           "status stored; the usage status is the firmware's read-back");

    board->clear();
    runNode("B_RCFLAGS_ACC", true);
    testOk(reads() == std::vector<unsigned int>{0x420, 0x421, 0x422} &&
               rec->board_raceConditionFlags_acc == 0x11 &&
               rec->board_raceConditionFlags_stdby == 0x22 &&
               rec->board_raceConditionFlags_spare == 0x33,
           "r_getRCFlags: 0x420, 0x421, 0x422");

    board->clear();
    runNode("B_HLNKI", true);
    // The inputs are stored as read, with no shift or mask.
    testOk(reads() == std::vector<unsigned int>{0x13, 0x12} && rec->board_harlinkIn == 0xCD00 &&
               rec->board_amcLVDSIn == 0xAB00,
           "r_getDigitalIn: Harlink 0x13, then AMC LVDS 0x12");
}

} // namespace

MAIN(testStruckCallbacks)
{
    // A plan of 0 tells the EPICS test library that the number of tests is not fixed in advance.
    testPlan(0);
    SimBoard sim("cbBoard");
    board = &sim;
    rec = newRecord();
    // The later tests find their callbacks through the created nodes, so going on without them
    // would make no sense.
    if (TVN_sis8300_struck_iqfb_func_createEpicsData(rec, "m1") != 0)
        testAbort("node creation failed");
    // Binding sets the handle that the callbacks need; without one they do nothing, as testGuard
    // checks.
    TVN_sis8300_struck_iqfb_func_getBoard(rec, sim.name());
    testGuard();
    testWriteGroups();
    testTiming();
    testSPI();
    testTables();
    testTableLimits();
    testTableLock();
    testReadGroups();
    // Freed while sim still exists, because the record holds the handle of that board.
    freeRecord(rec);
    return testDone();
}
