/* The eicsys module operations on a simulated board: init, binding, the
 * interrupt wait on device 2 that leaves the control word alone, the
 * latency measurement that changes only bit 6, the DMA data path with its
 * DAQ share selection and its two-pulse delay of a new point count, the raw
 * channel copy and the phase step. */
#include <cstring>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"

#include "Torvane_iqfb_registerWords.h"
#include "eicsysTestSupport.h"

// Runs the module operations one at a time and compares the return code, the record and the
// simulated board's log of library calls with what is expected. Most tests create their own
// record, bind it by name with getBoard and clear the log just before the call under test, so that
// only its accesses are judged. For sample data a readout first arms a transfer, a trigger then
// produces a pulse, and the next readout copies its frames, whose values depend on the pulse
// number. The tests in MAIN share one board, so its registers and armed transfer carry over from
// test to test, except in the point count test, which makes its own.
#define OP(name) TVN_sis8300_eicsys_iqfb_func_##name

namespace {

// Both bytes are 0x55, so a memset with 0x55 gives shorts of this value; testPointCountChange and
// testGetADCData depend on that when they refill their arrays.
constexpr short kUntouched = 0x5555;

void testInit()
{
    testDiag("init");
    testEq(OP(init)(nullptr), -1);
    EicsysRecord *r = newEicsysRecord();
    // Nonzero values are planted at scattered places, so that a clear which skips part of the
    // record leaves at least one of these behind if it covers them.
    r->board_gainI = 5;
    r->board_ADCSamplePno_old = 9;
    r->rfData_err.wfQ[7] = 3;
    /* inside a 4 KiB piece of the record, not at its start, and the last
     * array's last element */
    r->rfData_DACOut.wfAmp[4097] = 1e-300;
    r->ADCTimeAxis_ns[65535] = -1;
    /* As a module's second init finds them, its nodes published. */
    NDR_struc_pulse *const nodes = NDR_API_getPulse("init-test");
    r->moduleNodes = nodes;
    testEq(OP(init)(r), 0);
    testOk(r->board_gainI == 0 && r->board_ADCSamplePno_old == 0 && r->rfData_err.wfQ[7] == 0 &&
               r->rfData_DACOut.wfAmp[4097] == 0 && r->ADCTimeAxis_ns[65535] == 0 &&
               !r->board_handle,
           "init zeroes the record");
    testOk(nodes && r->moduleNodes == nodes, "the module's nodes (and so its lock) are kept across init");
    // Clearing the record also wipes its internal pointers, so init has to set them again
    // afterwards; the readouts below reach the raw arrays through them.
    testOk(adcDataAtRawArrays(r), "board_ADC_data[i] points at the raw array of channel i");
    bool points = true;
    for (ULMA_struc_RFWaveform *wf : waveforms(r))
        points = points && wf->pointNum == 65536 && wf->chId == 0;
    testOk(points, "six waveform records of 65536 points, channel ids unset");
    freeEicsysRecord(r);
}

// One record goes from unbound to bound, so the order matters: each check that needs a missing
// handle has to come before the getBoard call that succeeds.
void testUnbound(EicsysBoard &board)
{
    testDiag("without a board handle");
    EicsysRecord *r = newEicsysRecord();
    testEq(OP(getBoard)(nullptr, board.name()), -1);
    testEq(OP(getBoard)(r, "no such board"), -1);
    testOk(!r->board_handle, "unknown board: no handle");
    // 7 and 8 are markers: the call returns 0 without a board, so only the unchanged values show
    // that no measurement was delivered.
    QNV_long lat = 7, pul = 8;
    testEq(OP(waitIntr)(r), -1);
    testEq(OP(waitIntr)(nullptr), -1);
    testEq(OP(meaIntrLatency)(r, &lat, &pul), 0);
    testOk(lat == 7 && pul == 8, "latency outputs untouched");
    // A nonzero request against an old count of 0 would normally arm a transfer. Without a board
    // the old count must stay 0; were it 100 already, the first readout after binding would see no
    // change and arm nothing.
    r->board_ADCSamplePno = 100;
    testEq(OP(getDAQData)(r), 0);
    testEq(r->board_ADCSamplePno_old, 0);
    testEq(OP(getDAQData)(nullptr), -1);
    testEq(OP(getIQData)(r), 0);
    testEq(OP(getIQData)(nullptr), 0);
    testEq(OP(setAmp)(nullptr, 1.0), 0);
    r->board_fbkRotationGain = 0.5;
    // The angles accumulate in the record even with no board: feedback goes 0, -10, -20 while the
    // actuator goes 0, 10, 20.
    testEq(OP(setPha_deg)(r, 10), 0);
    testEq(OP(setPha_deg)(r, 10), 0);
    testOk(r->board_fbkRotationAngle_deg == -20 && r->board_actRotationAngle_deg == 20 &&
               r->board_fbkRotationGain == 0.5 && r->board_actRotationGain == 1.0,
           "two 10 degree steps: feedback -20 at gain 0.5, actuator +20 at gain 1.0");
    testEq(OP(setPha_deg)(nullptr, 1), -1);
    testEq(OP(getBoard)(r, board.name()), 0);
    testOk(r->board_handle == board.handle(), "bound to the board");
    testEq(OP(getBoard)(r, "no such board"), -1);
    testOk(r->board_handle == board.handle(), "a failed re-binding keeps the board bound");
    freeEicsysRecord(r);
}

void testWaitIntr(EicsysBoard &board)
{
    testDiag("waitIntr waits on device 2 and writes nothing");
    EicsysRecord *r = newEicsysRecord();
    OP(getBoard)(r, board.name());
    // A short timeout keeps the second wait, which is meant to expire, from holding up the test.
    SKL_sim_setInterruptTimeout(board.handle(), 0.05);
    // Raised before the wait, so the first waitIntr finds it pending. That wait consumes it, which
    // is why the second one returns the timeout code.
    SKL_sim_raiseInterrupt(board.handle(), 2);
    board.clear();
    testEq(OP(waitIntr)(r), 0);
    std::vector<SKL_struc_logEntry> log = board.log();
    testOk(log.size() == 1 && log[0].func == SKL_LOG_PULL_INTERRUPT && log[0].devIndex == 2,
           "one interrupt wait on device 2, nothing else");
    board.clear();
    testEq(OP(waitIntr)(r), SKL_INTR_TIMEOUT);
    testEq(board.writes().size(), 0u);
    freeEicsysRecord(r);
}

void testLatency(EicsysBoard &board)
{
    testDiag("meaIntrLatency: bit 6 low around the counter reads, all else as read");
    EicsysRecord *r = newEicsysRecord();
    OP(getBoard)(r, board.name());
    setAllFlags(r, 0); /* the record's flags do not enter the word */
    // The words cover bit 6 clear (0x0) and set (the other three). For 0x2C0 the writes are 0x280
    // and then 0x2C0; for 0x0 they are 0x0 and then 0x40, so the bit ends high whatever it was
    // before.
    for (unsigned int word : {0x0u, 0x2C0u, 0x703FFu, 0xFFFFFFFFu}) {
        board.preset(0x08, word);
        board.preset(0x84, 123);
        board.preset(0x6C, 456);
        board.clear();
        QNV_long lat = 0, pul = 0;
        testEq(OP(meaIntrLatency)(r, &lat, &pul), 0);
        std::vector<unsigned int> order;
        std::size_t off = 0;
        for (const SKL_struc_logEntry &e : board.log()) {
            // Counts the accesses that went to a device other than 1; the check below requires
            // none.
            off += e.devIndex != 1;
            // Folds the log into one sequence: a read is entered as its address, a write as its
            // value with bit 28 flipped to mark it. Flipping rather than setting the bit keeps
            // values distinct even when it is already set, as in 0xFFFFFFFF.
            order.push_back(e.func == SKL_LOG_READ_REGISTER ? e.address : 0x10000000u ^ e.value);
        }
        const std::vector<unsigned int> expected = {0x08, 0x10000000u ^ (word & ~0x40u), 0x84,
                                                    0x6C, 0x10000000u ^ (word | 0x40u)};
        testOk(order == expected && off == 0 && lat == 123 && pul == 456,
               "over 0x%x: read 0x08, write 0x%x, read 0x84 and 0x6C, write 0x%x", word,
               word & ~0x40u, word | 0x40u);
    }
    /* A control word that could not be read is not written back as zeros:
     * nothing is written, the counters are not read, the outputs stay. */
    board.preset(0x08, 0x703FF);
    board.clear();
    // The fault is good for one read only, so the measurement repeated further down succeeds
    // without any reset.
    SKL_sim_injectFault(board.handle(), SKL_FAULT_READ_REGISTER, 1);
    QNV_long lat = 7, pul = 8;
    testEq(OP(meaIntrLatency)(r, &lat, &pul), -1);
    const std::vector<SKL_struc_logEntry> log = board.log();
    testOk(log.size() == 1 && log[0].func == SKL_LOG_READ_REGISTER && log[0].address == 0x08 &&
               log[0].result != 0 && board.reg(0x08) == 0x703FF && lat == 7 && pul == 8,
           "a failed read of the control word: no access after it, 0x08 still 0x%x",
           board.reg(0x08));
    testEq(OP(meaIntrLatency)(r, &lat, &pul), 0);
    // The counters still hold 123 and 456 from the last round of the loop, and 0x703FF already has
    // bit 6 set, so the word ends as it began.
    testOk(board.reg(0x08) == (0x703FFu | 0x40u) && lat == 123 && pul == 456,
           "the next measurement goes through");
    testLatencyRefusesNulls(OP(meaIntrLatency), r, board);
    freeEicsysRecord(r);
}

void fillUntouched(EicsysRecord *r)
{
    for (ULMA_struc_RFWaveform *wf : waveforms(r))
        for (unsigned int i = 0; i < 65536; i++)
            wf->wfI[i] = wf->wfQ[i] = kUntouched;
}

/* Point i of channel c holds word w of frame i of pulse p, for n points. */
bool holds(const short *data, unsigned int pulse, unsigned int word, unsigned int n)
{
    // With n of 0 nothing is compared and the result is true, so callers that expect no points
    // must also check that the first element is untouched.
    for (unsigned int i = 0; i < n; i++)
        if (data[i] != SKL_sim_eicsysFrameWord(pulse, i, word))
            return false;
    return true;
}

bool untouched(const short *data)
{
    // Looks at the full array, not just the points of the transfer, so a single stray write
    // anywhere in it is noticed.
    for (unsigned int i = 0; i < 65536; i++)
        if (data[i] != kUntouched)
            return false;
    return true;
}

void testShareSelection(EicsysBoard &board)
{
    testDiag("getDAQData: raw arrays and three waveforms, chosen by the DAQ share selection");
    EicsysRecord *r = newEicsysRecord();
    OP(getBoard)(r, board.name());
    r->board_ADCSamplePno = 1000;
    // The old count is 0, so this call copies nothing and arms 1000 frames; without it the first
    // trigger in the loop would not deliver the points that are checked.
    testEq(OP(getDAQData)(r), 0); /* arms the first transfer */
    const std::vector<ULMA_struc_RFWaveform *> wf = waveforms(r);
    // Going back to 0 after 1 shows that the selection is followed in both directions and not just
    // on its first change.
    for (unsigned short sel : {0, 1, 0}) {
        r->board_DAQShareSel = sel;
        fillUntouched(r);
        SKL_sim_trigger(board.handle());
        // Taken after the trigger, because the expected words are computed from this number;
        // samples of the previous pulse would not pass as new ones.
        const unsigned int pulse = board.pulse();
        testEq(OP(getDAQData)(r), 0);
        bool raw = true;
        // Channel 3 is expected from word 11 and channel 9 from word 1: the first eight channels
        // sit in the upper half of the frame, the last two at its start.
        for (unsigned int ch = 0; ch < 10; ch++)
            raw = raw && holds(r->board_ADC_data[ch], pulse, ch < 8 ? ch + 8 : ch - 8, 1000);
        testOk(raw, "selection %u: ADC0..7 from words 8..15, ADC8, ADC9 from words 0, 1", sel);
        for (unsigned int k = 0; k < 3; k++) {
            // Waveforms 0 to 2 belong to selection 0 and 3 to 5 to selection 1. With selection 1
            // and k = 2, waveform 5 is filled from words 6 and 7 (DAQ channels 14 and 15) and
            // waveform 2 must stay as marked.
            const ULMA_struc_RFWaveform *filled = wf[sel ? k + 3 : k];
            const ULMA_struc_RFWaveform *left = wf[sel ? k : k + 3];
            testOk(holds(filled->wfI, pulse, 2 + 2 * k, 1000) &&
                       holds(filled->wfQ, pulse, 3 + 2 * k, 1000) &&
                       filled->wfI[1000] == kUntouched && untouched(left->wfI) &&
                       untouched(left->wfQ),
                   "selection %u: waveform %u gets DAQ channels %u and %u, waveform %u left alone",
                   sel, sel ? k + 3 : k, 10 + 2 * k, 11 + 2 * k, sel ? k : k + 3);
        }
    }
    // The last readout also stores register 0x88 in the record as a signed value, hence the cast
    // before comparing.
    testEq(r->board_coefIdCur, epicsInt32(board.reg(0x88)));
    freeEicsysRecord(r);
}

void testPointCountChange()
{
    testDiag("a new point count shows two pulses later");
    EicsysBoard board("pnoBoard"); /* nothing armed yet */
    EicsysRecord *r = newEicsysRecord();
    OP(getBoard)(r, board.name());
    struct Step {
        epicsInt32 pno;
        unsigned int copied; /* points of this pulse's transfer in the arrays */
        bool rearmed;
        unsigned int armedBytes;
    };
    // A frame is 32 bytes, so 1000 points arm 32000. In the fourth step the request is already
    // 2000, but the pulse was transferred under the old arming: 1000 points are copied and 64000
    // bytes armed, and the fifth step is the first to show 2000.
    const Step steps[] = {{0, 0, false, 0},        {1000, 0, true, 32000},
                          {1000, 1000, false, 32000}, {2000, 1000, true, 64000},
                          {2000, 2000, false, 64000}, {2000, 2000, false, 64000}};
    std::memset(r->board_ADC0_raw, 0, sizeof r->board_ADC0_raw);
    int n = 0;
    for (const Step &s : steps) {
        r->board_ADCSamplePno = s.pno;
        SKL_sim_trigger(board.handle());
        const unsigned int pulse = board.pulse();
        // Cleared after the trigger, so that the set-up count below covers this step's readout
        // alone.
        board.clear();
        // Refilled at every step; otherwise points left by a longer or earlier copy could hide
        // where this one ended.
        std::memset(r->board_ADC0_raw, 0x55, sizeof r->board_ADC0_raw);
        OP(getDAQData)(r);
        // The first condition proves that enough points arrived, the second that the copy stopped
        // there: element s.copied is the first one past the transfer.
        const bool data = holds(r->board_ADC0_raw, pulse, 8, s.copied) &&
                          r->board_ADC0_raw[s.copied] == kUntouched;
        testOk(data && (board.count(SKL_LOG_SETUP_DMA) == 1) == s.rearmed &&
                   SKL_sim_armedDMABytes(board.handle()) == s.armedBytes &&
                   r->board_ADCSamplePno_old == s.pno,
               "call %d, B_ADCS_PNO %d: %u points of pulse %u, %s, armed for %u bytes", ++n,
               s.pno, s.copied, pulse, s.rearmed ? "re-armed" : "not re-armed", s.armedBytes);
    }
    freeEicsysRecord(r);
}

void testGetADCData(EicsysBoard &board)
{
    testDiag("getADCData hands out 1024 samples of the last readout");
    EicsysRecord *r = newEicsysRecord();
    OP(getBoard)(r, board.name());
    r->board_sampleFreq_MHz = 125;
    r->board_DAQTriggerDelay_ns = 40;
    // More than the 1024 samples handed out, so the whole output buffer is backed by real data and
    // the returned count of 1024 differs from the record's 2048.
    r->board_ADCSamplePno = 2048;
    OP(getDAQData)(r);
    SKL_sim_trigger(board.handle());
    OP(getDAQData)(r);
    const unsigned int pulse = board.pulse();
    static short data[1024];
    double freq = 0, delay = 0;
    QNV_long pno = 0, cur = -1;
    // The lowest and highest valid channels, which also lie on either side of the split in the
    // word order: channel 0 comes from word 8, channel 9 from word 1.
    for (epicsUInt32 ch : {0u, 9u}) {
        testEq(OP(getADCData)(r, ch, data, &freq, &delay, &pno, &cur), 0);
        testOk(holds(data, pulse, ch < 8 ? ch + 8 : ch - 8, 1024) && freq == 125 && delay == 40 &&
                   pno == 1024 && cur == r->board_coefIdCur,
               "channel %u: 1024 samples of pulse %u, 125 MHz, 40 ns, index %d", ch, pulse, int(cur));
    }
    // The buffer still holds channel 9, so it is marked again to show that the refused channel 10,
    // the first out of range, writes nothing.
    std::memset(data, 0x55, sizeof data);
    testEq(OP(getADCData)(r, 10, data, &freq, &delay, &pno, &cur), -1);
    testEq(data[0], kUntouched);
    freeEicsysRecord(r);
}

void testPhaseStep(EicsysBoard &board)
{
    testDiag("setPha_deg keeps the feedback rotation gain");
    EicsysRecord *r = newEicsysRecord();
    OP(getBoard)(r, board.name());
    r->board_fbkRotationGain = 0.5;
    r->board_fbkRotationAngle_deg = 30;
    // Set to something other than 1.0 on purpose: the step keeps the feedback gain but forces the
    // actuator gain to 1.0, and only a different start makes that visible.
    r->board_actRotationGain = 0.25;
    r->board_actRotationAngle_deg = 30;
    board.clear();
    testEq(OP(setPha_deg)(r, 30), 0);
    // A step of 30 is subtracted from the feedback angle, 30 to 0, and added to the actuator
    // angle, 30 to 60; both words are expected in this order, with no other write.
    testWrites(board.writes(),
               {{0xC8, tvn_iqfb::rotationWord(0.5, 0)}, {0xEC, tvn_iqfb::rotationWord(1.0, 60)}},
               "feedback rotation 0.5 at 0 deg to 0xC8, actuator 1.0 at 60 deg to 0xEC");
    testOk(r->board_fbkRotationGain == 0.5 && r->board_actRotationGain == 1.0 &&
               r->board_fbkRotationAngle_deg == 0 && r->board_actRotationAngle_deg == 60,
           "the record holds the new rotation");
    freeEicsysRecord(r);
}

} // namespace

MAIN(testEicsysDataPath)
{
    // A plan of 0 leaves the number of checks open, as many run inside loops; testDone then closes
    // the count.
    testPlan(0);
    EicsysBoard board("pathBoard");
    testInit();
    testUnbound(board);
    testWaitIntr(board);
    testLatency(board);
    testShareSelection(board);
    testPointCountChange();
    testGetADCData(board);
    testPhaseStep(board);
    return testDone();
}
