/* The eicsys node callbacks, taken from the node table as the data-node
 * library receives them and run on a simulated board: the common guard,
 * the read-modify-write of the control word keeping bits 6 and 9, the
 * bit-9 toggle of the status read, the firmware information in its order,
 * the DAQ set-up, the 65536-point time axis, the groups at the eicsys
 * addresses, and that no update of the control word is lost when flag
 * writes, status reads and latency measurements run at once. */
#include <cstring>
#include <functional>
#include <set>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_registerWords.h"
#include "eicsysTestSupport.h"
#include "iqfbNodeChecks.h"

namespace {

// Shared by all tests below and set by the main routine before the first of them. Being at
// namespace scope, they can be used in the set-up lambdas of the write cases without a capture.
// Values a test leaves in the record or the registers carry over into the next one.
EicsysRecord *rec;
EicsysBoard *board;

/* The log as text: "R addr" / "W addr=value" / "S" (device status), with
 * the device index where it is not 1. */
std::vector<std::string> accesses()
{
    // One string for each log entry, in the order of the accesses, with nothing filtered out, so
    // that comparing two lists also finds an extra access or a changed order.
    std::vector<std::string> out;
    char s[48];
    for (const SKL_struc_logEntry &e : board->log()) {
        // A read is noted by its address only, a write with its value too: 0x41 written to 0x08
        // becomes "W 8=41".
        if (e.func == SKL_LOG_READ_REGISTER)
            std::snprintf(s, sizeof s, "R %x", e.address);
        else if (e.func == SKL_LOG_WRITE_REGISTER)
            std::snprintf(s, sizeof s, "W %x=%x", e.address, e.value);
        else if (e.func == SKL_LOG_GET_STATUS)
            std::snprintf(s, sizeof s, "S");
        else
            std::snprintf(s, sizeof s, "other %d", int(e.func));
        // Accesses on device 1 stay bare so that they match the strings of R() and W(). One on
        // another device gets a suffix, which no expected list contains, and so fails the
        // comparison.
        out.push_back(e.devIndex == 1 ? s : std::string(s) + " on device " + std::to_string(e.devIndex));
    }
    return out;
}

// Compares the whole log since the last clear(), so callers clear it right before they run the
// node. Both lists are printed only on a mismatch.
void testAccesses(const std::vector<std::string> &expected, const char *what)
{
    const std::vector<std::string> got = accesses();
    if (!testOk(got == expected, "%s", what)) {
        std::string g, e;
        for (const std::string &s : got)
            g += " [" + s + "]";
        for (const std::string &s : expected)
            e += " [" + s + "]";
        testDiag("got%s, expected%s", g.c_str(), e.c_str());
    }
}

// Must use the same format as accesses(), since the two are compared as text: hex without prefix
// or leading zeros, such as "W 8=703ff".
std::string W(unsigned int addr, unsigned int value)
{
    char s[32];
    std::snprintf(s, sizeof s, "W %x=%x", addr, value);
    return s;
}
std::string R(unsigned int addr)
{
    // Room for the longest result: "R ", eight hex digits and the terminator take 11 characters.
    char s[16];
    std::snprintf(s, sizeof s, "R %x", addr);
    return s;
}

/* ---- the common guard ---- */

void testGuard()
{
    testDiag("common guard: null node, null private data, null handle");
    // A set, so a callback shared by several nodes is counted and tested once; the 24 below is the
    // number of distinct callbacks, not of nodes.
    const std::set<NDR_CALLBACK> callbacks = capturedCallbacks();
    testEq(callbacks.size(), 24u);
    rec->board_setupSPI = 1;
    testCallbackGuard(callbacks, rec, *board);
    rec->board_setupSPI = 0;
}

/* ---- the control word ---- */

void testControlWord()
{
    testDiag("w_setBits: the eleven flags over bits 6 and 9 of the word read back");
    // flags is the value given to all eleven flags, readBack what the register holds before the
    // callback runs, and written the word it must write.
    struct Case {
        const char *what, *node;
        unsigned short flags;
        epicsUInt32 readBack, written;
    };
    // The eleven flag bits together are 0x701BF. Bits 6 and 9 (0x240) come from the word read
    // back, so all flags over all ones give 0x701BF | 0x240 = 0x703FF, and the other bits read are
    // dropped. In the second case bit 7 of 0x2C0 belongs to a flag that is 0, which leaves 0x240.
    // Each case runs a different node, as any flag node writes the whole word.
    const Case cases[] = {{"all flags 1 over all ones", "B_RESET", 1, 0xFFFFFFFF, 0x703FF},
                          {"all flags 0 over bits 6, 7, 9", "B_EGSEL_SPARE", 0, 0x2C0, 0x240},
                          {"all flags 1 over 0", "B_DAQ_SEL", 1, 0x0, 0x701BF},
                          {"all flags 0 over bit 6", "B_ENA_IRQ", 0, 0x40, 0x40},
                          {"all flags 0 over bit 9", "B_ENA_OUT", 0, 0x200, 0x200}};
    for (const Case &c : cases) {
        setAllFlags(rec, c.flags);
        rec->board_fbEnable = 1; /* not part of the word */
        board->preset(0x08, c.readBack);
        // Cleared after the set-up, so that the log holds the accesses of the callback alone.
        board->clear();
        runNode(c.node);
        testAccesses({R(0x08), W(0x08, c.written)}, c.what);
    }
    // The member pointer lets one loop set any of the flags; bit is the place of that flag in the
    // control word.
    struct Flag {
        const char *node;
        volatile unsigned short EicsysRecord::*field;
        epicsUInt32 bit;
    };
    const Flag flags[] = {{"B_RESET", &EicsysRecord::board_reset, 0x1},
                          {"B_TRG_SRC", &EicsysRecord::board_triggerSource, 0x2},
                          {"B_ENA_TRACK", &EicsysRecord::board_refTrackEnabled, 0x4},
                          {"B_ENA_OUT", &EicsysRecord::board_DACOutputEnabled, 0x8},
                          {"B_ENA_COUT", &EicsysRecord::board_DACConOutputEnabled, 0x10},
                          {"B_ENA_IRQ", &EicsysRecord::board_IRQEnabled, 0x20},
                          {"B_DAC_OUT_SEL", &EicsysRecord::board_DACOutSel, 0x80},
                          {"B_DAQ_SEL", &EicsysRecord::board_DAQShareSel, 0x100},
                          {"B_EGSEL_ACC", &EicsysRecord::board_edgeSelAcc, 0x10000},
                          {"B_EGSEL_STDBY", &EicsysRecord::board_edgeSelStdby, 0x20000},
                          {"B_EGSEL_SPARE", &EicsysRecord::board_edgeSelSpare, 0x40000}};
    // With a single flag at 1 and a register of 0, the word written is just that flag's bit. This
    // finds two flags with exchanged bits, which the cases above cannot, as they set all flags
    // alike.
    for (const Flag &f : flags) {
        setAllFlags(rec, 0);
        rec->*f.field = 1;
        board->preset(0x08, 0);
        board->clear();
        runNode(f.node);
        char what[48];
        std::snprintf(what, sizeof what, "%s alone sets bit 0x%x", f.node, f.bit);
        testAccesses({R(0x08), W(0x08, f.bit)}, what);
    }
    // The status test next relies on flags of 0 to tell the record's flags from the bits read
    // back.
    setAllFlags(rec, 0);
}

void testStatusToggle()
{
    testDiag("r_getFwStatus: the status group, then bit 9 inverted");
    // Six different values, so that a register stored in the wrong field is noticed.
    for (const auto &p : std::vector<std::pair<unsigned int, unsigned int>>{
             {0x6C, 42}, {0x14, 77}, {0x1C, 9}, {0x18, 1}, {0x134, 3}, {0x68, 1250000}})
        board->preset(p.first, p.second);
    // The period register counts sample clocks: 1250000 / 125 MHz = 10000 us, the 10 ms expected
    // below.
    rec->board_sampleFreq_MHz = 125;
    // Bits 9, 6 and 0. Bit 0 must survive although every flag in the record is 0: the status read
    // inverts bit 9 of the word it read and does not rebuild the word from the flags.
    board->preset(0x08, 0x241);
    board->clear();
    runNode("B_PUL_CNT", true);
    testAccesses({R(0x6C), R(0x14), R(0x1C), R(0x18), R(0x134), R(0x68), R(0x08), W(0x08, 0x41)},
                 "0x241: the six status reads, then 0x41 written back");
    testOk(rec->board_pulseCnt == 42 && rec->board_ADCClkWdCnt == 77 && rec->board_usageStatus == 9 &&
               rec->board_platformStatus == 1 && rec->board_RFCtrlStatus == 3 &&
               rec->board_meaTriggerPeriod_ms == 10.0,
           "status stored");
    // The register still holds the 0x41 of the first read, so a second one brings bit 9 back and
    // gives 0x241.
    board->clear();
    runNode("B_PUL_CNT", true);
    testEq(board->reg(0x08), 0x241u);
}

void testFwInfo()
{
    testDiag("r_getFwInfo: application firmware, device 1, then the platform (nothing here)");
    // The first word is stored whole; the second is split into major version (top byte, 0x01),
    // minor version (next byte, 0x02) and build number (low 16 bits, 0xABCD).
    board->preset(0x00, 0x45495146);
    board->preset(0x04, 0x0102ABCD);
    // Values put in beforehand show what the callback touches: the platform id must change from 77
    // to 0, while the type text and the SPI clock must stay.
    rec->board_platformFwId = 77;
    std::strcpy(rec->board_FPGAType, "kept");
    rec->board_clkSPIFreq_MHz = 5.0;
    // Emptied first, so that the "-1" looked for below can only come from this read.
    std::memset(rec->board_deviceName, 0, sizeof rec->board_deviceName);
    board->clear();
    runNode("B_DEV_OPENED", true);
    testAccesses({R(0x00), R(0x04), "S"}, "reads 0x00, 0x04, then the status of device 1");
    testOk(rec->board_firmwareName == 0x45495146 && rec->board_majorVer == 1 &&
               rec->board_minorVer == 2 && rec->board_buildNum == 0xABCD &&
               rec->board_deviceOpened == 1 && std::strstr(rec->board_deviceName, "-1"),
           "firmware information and device \"%s\" stored", rec->board_deviceName);
    testOk(rec->board_platformFwId == 0 && std::strcmp(rec->board_FPGAType, "kept") == 0 &&
               rec->board_clkSPIFreq_MHz == 5.0,
           "platform id 0; the platform description keeps its contents");
    // Equal callback pointers mean that reading either node refreshes the whole firmware group,
    // not just its own field.
    const CapturedNode *plfwid = ndrCapture::find("B_PLFWID");
    testOk(plfwid && !plfwid->readCallback &&
               ndrCapture::find("B_FMNAME")->readCallback == ndrCapture::find("B_DEV_OPENED")->readCallback,
           "B_PLFWID has no read callback; B_FMNAME and B_DEV_OPENED share r_getFwInfo");
}

/* ---- write groups at the eicsys addresses ---- */

const std::vector<WriteCase> &writeCases()
{
    // The set-ups run one after another on the same record, so order matters: "feedback on" uses
    // the gains 2.5 and 0.75 left by "feedback off", and expects them times 32768, 0x14000 and
    // 0x6000. Other scalings: 90 degrees times pi/180 times 8192 is 12867.96, cut to 12867; a
    // feed-forward of -1 times the factor 100 is -100, or 0xFFFFFF9C. Matrix and rotation words
    // hold two 16-bit halves in which 1.0 is 0x4000, so a rotation by 0 degrees gives 0x40000000
    // and one by 90 degrees 0x4000. An empty list means that no write may happen.
    static const std::vector<WriteCase> cases = {
        {"DAQ point count", "B_ADCS_PNO", [] { rec->board_ADCSamplePno = 4096; }, {{0x90, 0}, {0x8C, 4096}}},
        {"DAQ point count -1", "B_ADCS_PNO", [] { rec->board_ADCSamplePno = -1; }, {{0x90, 0}, {0x8C, 0xFFFFFFFF}}},
        {"feedback off", "B_ENA_FB", [] { rec->board_fbEnable = 0; rec->board_gainI = 2.5; rec->board_gainQ = 0.75; },
         {{0xD4, 0}, {0xD8, 0}}},
        {"feedback on", "B_GAIN_Q", [] { rec->board_fbEnable = 1; }, {{0xD4, 0x14000}, {0xD8, 0x6000}}},
        {"timing", "B_INTG_ST", [] { setTimingFields(rec); },
         {{0x50, 10}, {0x54, 20}, {0x58, 30}, {0x60, 1000000}, {0x64, 100}, {0x80, 5}, {0xDC, 6},
          {0xE0, 7}, {0xE4, 8}, {0xE8, 9}}},
        {"imbalance matrix", "B_IQCORR_A11", [] { rec->board_imbalanceMatrixA11 = 1; rec->board_imbalanceMatrixA22 = 1; },
         {{0x138, 0x40000000}, {0x13C, 0x4000}}},
        {"feed-forward", "B_FF_Q", [] { rec->board_feedforwardI_MV = 2; rec->board_feedforwardQ_MV = -1; rec->board_voltageFactor_perMV = 100; },
         {{0xCC, 200}, {0xD0, 0xFFFFFF9C}}},
        {"actuator rotation", "B_ACT_ROT_GAIN", [] { rec->board_actRotationGain = 1; rec->board_actRotationAngle_deg = 90; },
         {{0xEC, 0x4000}}},
        {"feedback rotation", "B_FBK_ROT_ANGLE", [] { rec->board_fbkRotationGain = 1; rec->board_fbkRotationAngle_deg = 0; },
         {{0xC8, 0x40000000}}},
        {"reference phase", "B_REF_PHA_SP", [] { rec->board_refPhaseSP_deg = 90; }, {{0xC4, 12867}}},
        {"correction limits", "B_CORR_LIMIT_I", [] { rec->board_corrLimitI = 100; rec->board_corrLimitQ = -2; },
         {{0x12C, 100}, {0x130, 0xFFFFFFFE}}},
        {"coefficient offset", "B_COEF_ID_OFFS", [] { rec->board_coefIdOffset = 3; }, {{0x128, 3}}},
        {"amplitude limits", "B_LIMIT_HI", [] { rec->board_ampLimitHi = 30000; rec->board_ampLimitLo = 10; },
         {{0xF8, 30000}, {0xFC, 10}}},
        {"DAC offsets", "B_OFFS_Q", [] { rec->board_DACOffsetI = -256; rec->board_DACOffsetQ = 17; },
         {{0xF0, 0xFFFFFF00}, {0xF4, 17}}},
        {"trigger rate divider", "B_TRIGRATE_DIV", [] { rec->board_extTriggerRateDivRatio = 4; }, {{0x5C, 4}}},
        {"usage status", "B_USE_STATUS_W", [] { rec->board_usageStatus = 0x55; }, {{0x1C, 0x55}}},
        {"trigger mode", "B_TRIGMODE_SEL", [] { rec->board_triggerModeSel = 2; }, {{0x4C, 2}}},
        {"reference and feedback channels", "B_REF_SEL", [] { rec->board_refChSel = 1; rec->board_fbkChSel = 2; },
         {{0xC0, 0x10002}}},
        {"set-point table", "TAB_SP_I", [] {}, {}}, /* checked below by its length */
        {"ADC clock source: not served", "B_ADC_CLK_SEL", [] { rec->board_ADCClockSel = 3; }, {}},
        {"SPI set-up: not served", "B_SET_SPI", [] { rec->board_setupSPI = 1; }, {}},
    };
    return cases;
}

void testWriteGroups()
{
    testDiag("write callbacks: the whole group at the eicsys addresses, on device 1");
    for (const WriteCase &c : writeCases()) {
        c.setup();
        board->clear();
        runNode(c.node);
        // Counters filled by writes(): accesses that are not register writes, and accesses on a
        // device other than 1. Both must stay 0.
        std::size_t others = 0, off = 0;
        const std::vector<RegWrite> w = board->writes(&others, &off);
        // Two writes for each of the 1024 entries and one closing write make 2049. The first pair
        // and the last write are checked for their registers. The case's own list is empty, so the
        // general comparison below has to be skipped.
        if (std::strcmp(c.node, "TAB_SP_I") == 0) {
            testOk(w.size() == 2049 && w[0].reg == 0x0C && w[1].reg == 0x10 && w.back().reg == 0x0C &&
                       off == 0,
                   "set-point table: 1024 entries over 0x0C/0x10, then deselect");
            continue;
        }
        testWrites(w, c.writes, c.what);
        if (others || off)
            testFail("%s: %zu other accesses, %zu off device 1", c.what, others, off);
    }
    // The last case leaves this at 1, and the record is used further.
    rec->board_setupSPI = 0;
}

void testTimeAxes()
{
    testDiag("w_setTiming fills both 65536-point axes");
    setTimingFields(rec);
    runNode("B_FREQ");
    // The results are gathered in two flags so that 65536 entries make one test. At 100 MHz a step
    // is 10 ns: entry 3 is 80 ns, the last one 655400 ns. All of these are whole numbers, so the
    // exact comparison holds.
    bool daq = true, adc = true;
    for (int i = 0; i < 65536; i++) {
        daq = daq && rec->DAQTimeAxis_ns[i] == 50 + 10.0 * i;
        adc = adc && rec->ADCTimeAxis_ns[i] == 50 + 10.0 * i;
    }
    testOk(daq && adc, "100 MHz from 50 ns: both axes 50 + 10 i ns for all 65536 entries");
    bool timing = true;
    // The same callback must also hand rate and delay on to the waveform records, which keep their
    // own copies.
    for (const ULMA_struc_RFWaveform *w : waveforms(rec))
        timing = timing && w->sampleFreq_MHz == 100 && w->sampleDelay_ns == 50;
    testOk(timing, "every waveform record: 100 MHz, 50 ns");
}

/* ---- three writers of the control word at once ---- */

/* The flags of round i, from the bits of a multiplicative hash. */
unsigned int flagPattern(unsigned int i)
{
    // The product wraps modulo 2^32, and of the shifted result applyFlags() uses the low 11 bits.
    // Round 0 gives no flag; round 1 gives 0x6EF, all but flags 4 and 8. The series is the same in
    // every run.
    return (i * 2654435761u) >> 11;
}

// Stores pattern p in the eleven record flags and returns the control word they stand for, without
// bits 6 and 9. For 0x6EF that is 0x601AF.
epicsUInt32 applyFlags(unsigned int p)
{
    volatile unsigned short *const fields[11] = {
        &rec->board_reset,        &rec->board_triggerSource,       &rec->board_refTrackEnabled,
        &rec->board_DACOutputEnabled, &rec->board_DACConOutputEnabled, &rec->board_IRQEnabled,
        &rec->board_DACOutSel,    &rec->board_DAQShareSel,         &rec->board_edgeSelAcc,
        &rec->board_edgeSelStdby, &rec->board_edgeSelSpare};
    // Runs parallel to fields: entry k of both belongs to the same flag, so the two lists must be
    // changed together.
    const epicsUInt32 bits[11] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x100, 0x10000, 0x20000, 0x40000};
    epicsUInt32 word = 0;
    for (int k = 0; k < 11; k++) {
        *fields[k] = (p >> k) & 1;
        word |= (p >> k) & 1 ? bits[k] : 0;
    }
    return word;
}

// One thread of the concurrency test: it waits for start, calls body with 0 to rounds - 1, then
// triggers done. The events are created and destroyed by the test, not by the worker.
struct Worker {
    const char *name;
    unsigned int rounds;
    std::function<void(unsigned int)> body;
    epicsEventId start, done;
    // Static because the thread library takes a plain function and one pointer, which carries the
    // worker.
    static void main(void *arg)
    {
        Worker *w = static_cast<Worker *>(arg);
        epicsEventMustWait(w->start);
        for (unsigned int i = 0; i < w->rounds; i++)
            w->body(i);
        // The last use of the worker; after it the test may destroy the events.
        epicsEventMustTrigger(w->done);
    }
};

void testConcurrentWriters()
{
    testDiag("flag writes, status reads and latency measurements at once lose no update");
    // The number of status reads is odd on purpose: from 0, 3001 inversions leave bit 9 set,
    // whereas an even number would end where it began. One lost inversion therefore changes the
    // result.
    constexpr unsigned int kFlagWrites = 3000, kStatusReads = 3001, kLatencyRuns = 3000;
    const char *const flagNodes[] = {"B_RESET", "B_ENA_IRQ", "B_DAQ_SEL", "B_EGSEL_SPARE"};
    epicsUInt32 lastFlags = 0;
    std::size_t latencyFailures = 0;
    // The bodies hold references to locals of this function, so it must not return before all
    // three threads are done. Each counter has a single writing thread and is read here only after
    // that thread's done event.
    Worker workers[3] = {
        {"flags", kFlagWrites, [&](unsigned int i) {
             lastFlags = applyFlags(flagPattern(i));
             runNode(flagNodes[i % 4]);
         }, nullptr, nullptr},
        {"status", kStatusReads, [](unsigned int) { runNode("B_PUL_CNT", true); }, nullptr, nullptr},
        {"latency", kLatencyRuns, [&](unsigned int) {
             QNV_long lat = 0, pul = 0;
             latencyFailures += TVN_sis8300_eicsys_iqfb_func_meaIntrLatency(rec, &lat, &pul) != 0;
         }, nullptr, nullptr}};
    // From 0, bit 6 can only be set at the end through the latency measurements, as the flag
    // writes and status reads just preserve it.
    board->preset(0x08, 0);
    SKL_sim_setLogCapacity(board->handle(), 1024); /* the log is not needed here */
    for (Worker &w : workers) {
        // Both events must exist before the thread does, since it waits on start at once.
        w.start = epicsEventMustCreate(epicsEventEmpty);
        w.done = epicsEventMustCreate(epicsEventEmpty);
        epicsThreadMustCreate(w.name, epicsThreadPriorityMedium,
                              epicsThreadGetStackSize(epicsThreadStackSmall), Worker::main, &w);
    }
    // Released only when all three threads exist, so that their rounds overlap.
    for (Worker &w : workers)
        epicsEventMustTrigger(w.start);
    for (Worker &w : workers) {
        // On a timeout the program is aborted rather than left, because a thread still running
        // would go on using this stack frame.
        if (epicsEventWaitWithTimeout(w.done, 120) != epicsEventOK)
            testAbort("thread %s did not finish", w.name);
        epicsEventDestroy(w.start);
        epicsEventDestroy(w.done);
    }
    SKL_sim_setLogCapacity(board->handle(), 1u << 22);
    // The flags of the last round, bit 6 from the latency measurements and bit 9 by the parity of
    // the status reads. A writer that stored a word read before another's update would undo that
    // update; the final word shows this if it hits the last flags or an inversion of bit 9.
    const epicsUInt32 expected = lastFlags | 0x40 | (kStatusReads % 2 ? 0x200 : 0);
    testOk(latencyFailures == 0, "%u latency measurements succeeded", kLatencyRuns);
    testOk(board->reg(0x08) == expected,
           "control word 0x%x: the last flags 0x%x, bit 6 set, bit 9 after %u status reads "
           "(expected 0x%x)",
           board->reg(0x08), lastFlags, kStatusReads, expected);
}

} // namespace

MAIN(testEicsysCallbacks)
{
    // No fixed number of tests: testWriteGroups() adds a failure only when it finds stray
    // accesses.
    testPlan(0);
    // Lives until the end of the main routine, so the board outlasts the record that is bound to
    // it.
    EicsysBoard sim("cbBoard");
    board = &sim;
    rec = newEicsysRecord();
    // The nodes have to exist before any test, as runNode() picks the callbacks by node name.
    if (TVN_sis8300_eicsys_iqfb_func_createEpicsData(rec, "m1") != 0)
        testAbort("node creation failed");
    // Binds the record to the simulated board, without which the callbacks would have no handle to
    // reach the registers.
    TVN_sis8300_eicsys_iqfb_func_getBoard(rec, sim.name());
    testGuard();
    testControlWord();
    testStatusToggle();
    testFwInfo();
    testWriteGroups();
    testTimeAxes();
    testConcurrentWriters();
    freeEicsysRecord(rec);
    return testDone();
}
