/* The Struck module operations on a simulated board: init, binding, the
 * control word of the interrupt wait and the latency measurement, the DAQ
 * and ADC readout, the I/Q lane mapping, the raw channel copy and the phase
 * step. */
#include <cmath>
#include <cstring>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"

#include "Torvane_iqfb_registerWords.h"
#include "struckTestSupport.h"

// Calls the driver's operations directly, without nodes, and checks return values, record contents
// and the order of the logged accesses. MAIN shares one simulated board between the tests, while
// each test makes and frees its own record and binds it where hardware is needed. The data follows
// the path of a pulse: waitIntr, then getDAQData to fill the record's buffers, then getIQData and
// getADCData, which serve from those buffers. OP shortens the operation names.
#define OP(name) TVN_sis8300_struck_iqfb_func_##name

namespace {

// init must work on a used record as well as on a fresh one: it clears values and the handle,
// keeps moduleNodes, and sets up again the pointers and waveform headers that the clearing wiped
// out.
void testInit()
{
    testDiag("init");
    testEq(OP(init)(nullptr), -1);
    StruckRecord *r = newRecord();
    // Two values far apart in the record, one in a plain field and one inside the DAQ buffer, to
    // show that the clearing reaches both.
    r->board_gainI = 5;
    r->board_bufDAQ[7] = 1;
    /* As a module's second init finds them, its nodes published. */
    NDR_struc_pulse *const nodes = NDR_API_getPulse("init-test");
    r->moduleNodes = nodes;
    testEq(OP(init)(r), 0);
    testOk(r->board_gainI == 0 && r->board_bufDAQ[7] == 0 && !r->board_handle,
           "init zeroes the record");
    testOk(nodes && r->moduleNodes == nodes, "the module's nodes (and so its lock) are kept across init");
    // These pointers lead into the record itself, so they must be set again after the zeroing.
    testOk(adcDataAtRawArrays(r), "board_ADC_data[i] points at the raw array of channel i");
    const std::vector<ULMA_struc_RFWaveform *> wf = waveforms(r);
    // The ids run 0, 2, 4, 6, 8, 10 in the order of waveforms(). getIQData derives the place of
    // each waveform in the DAQ buffer from its id.
    for (int i = 0; i < 6; i++)
        testOk(wf[i]->chId == epicsUInt32(2 * i) && wf[i]->pointNum == 512,
               "waveform %d: channel id %u, %d points", i, wf[i]->chId, wf[i]->pointNum);
    freeRecord(r);
}

// The lookup goes by name, and the handle in the record changes on success alone.
void testGetBoard(SimBoard &board)
{
    testDiag("getBoard");
    StruckRecord *r = newRecord();
    testEq(OP(getBoard)(nullptr, board.name()), -1);
    testEq(OP(getBoard)(r, "no such board"), -1);
    testOk(!r->board_handle, "unknown board: no handle");
    testEq(OP(getBoard)(r, board.name()), 0);
    testOk(r->board_handle == board.handle(), "bound to the board");
    // A failure must not leave a working module without its board, so the old handle stays.
    testEq(OP(getBoard)(r, "no such board"), -1);
    testOk(r->board_handle == board.handle(), "a failed re-binding keeps the board bound");
    freeRecord(r);
}

// A record without a board is a legal state: the operations return 0 and do no readout. A null
// record is an error and returns -1, except in setAmp, which returns 0 for that too.
void testUnbound()
{
    testDiag("without a board handle nothing touches hardware");
    StruckRecord *r = newRecord();
    // Marker values, so that an output overwritten with 0 would be noticed.
    QNV_long lat = 7, pul = 8;
    testEq(OP(waitIntr)(r), 0);
    testEq(OP(meaIntrLatency)(r, &lat, &pul), 0);
    testOk(lat == 7 && pul == 8, "latency outputs untouched");
    testEq(OP(getDAQData)(r), 0);
    // The DAQ buffer is still all zeros, so a conversion would turn this 11 into 0. Its survival
    // shows that getIQData stops early without a handle.
    r->rfData_refCh.wfI[0] = 11;
    testEq(OP(getIQData)(r), 0);
    testEq(r->rfData_refCh.wfI[0], 11);
    testEq(OP(setPha_deg)(r, 10), 0);
    testEq(OP(setPha_deg)(r, 10), 0);
    // The step still works on the record. It is taken from the feedback angle and added to the
    // actuator angle, so two steps add up, and the gains go from the 0 of init to 1.0.
    testOk(r->board_fbkRotationAngle_deg == -20 && r->board_actRotationAngle_deg == 20 &&
               r->board_fbkRotationGain == 1.0 && r->board_actRotationGain == 1.0,
           "two 10 degree steps: feedback -20, actuator +20, both gains 1.0");
    testEq(OP(setAmp)(r, 1.0), 0);
    testEq(OP(setAmp)(nullptr, 1.0), 0);
    testEq(OP(waitIntr)(nullptr), -1);
    testEq(OP(getDAQData)(nullptr), -1);
    testEq(OP(getIQData)(nullptr), -1);
    testEq(OP(setPha_deg)(nullptr, 1), -1);
    freeRecord(r);
}

void testControlWord(SimBoard &board)
{
    testDiag("control word of waitIntr and meaIntrLatency");
    StruckRecord *r = newRecord();
    OP(getBoard)(r, board.name());
    // Kept short because the last part of the test waits for an interrupt that does not come.
    SKL_sim_setInterruptTimeout(board.handle(), 0.05);
    // The two settings, then the word written by waitIntr and the two written by meaIntrLatency.
    struct Case {
        unsigned short flags, irq;
        epicsUInt32 wait, first, second;
    };
    /* All ten flags, then all but the interrupt enable, then none. */
    const Case cases[] = {{1, 1, 0x700DF, 0x700BF, 0x700FF},
                          {1, 0, 0x700DF, 0x7009F, 0x700DF},
                          {0, 0, 0x40, 0x0, 0x40}};
    for (const Case &c : cases) {
        setControlFlags(r, c.flags);
        // Set after setControlFlags, which would otherwise overwrite it with the common flag
        // value.
        r->board_IRQEnabled = c.irq;
        r->board_fbEnable = 1; /* not part of the word */

        // Raised before the wait, so that waitIntr finds it pending and returns without a second
        // thread.
        SKL_sim_raiseInterrupt(board.handle(), 0);
        board.clear();
        const int status = OP(waitIntr)(r);
        const std::vector<SKL_struc_logEntry> log = board.log();
        testOk(status == 0 && log.size() == 2 && log[0].func == SKL_LOG_PULL_INTERRUPT &&
                   log[0].devIndex == 0,
               "flags %u irq %u: waitIntr waits on device 0 and returns 0 (%d)", c.flags, c.irq,
               status);
        testWrites(board.writes(), {{0x402, c.wait}}, "then writes bit 5 clear, bit 6 set");

        board.preset(0x441, 123);
        board.preset(0x42B, 456);
        board.clear();
        QNV_long lat = 0, pul = 0;
        testEq(OP(meaIntrLatency)(r, &lat, &pul), 0);
        testOk(lat == 123 && pul == 456, "latency %d, pulse count %d", int(lat), int(pul));
        // Puts reads and writes in one list so that their order can be compared. Writes are marked
        // with bit 28, which neither the register addresses nor the control words here reach.
        std::vector<unsigned int> order;
        for (const SKL_struc_logEntry &e : board.log())
            order.push_back(e.func == SKL_LOG_READ_REGISTER ? e.address : 0x10000000 | e.value);
        const std::vector<unsigned int> expected = {0x10000000 | c.first, 0x441, 0x42B,
                                                    0x10000000 | c.second};
        testOk(order == expected, "write 0x%x, read 0x441, read 0x42B, write 0x%x", c.first,
               c.second);
    }

    /* No interrupt: the wait's status comes back, the word is still written. */
    board.clear();
    const int status = OP(waitIntr)(r);
    // waitIntr hands the status of the wait on unchanged, so a caller can tell a timeout from a
    // pulse.
    testEq(status, SKL_INTR_TIMEOUT);
    testWrites(board.writes(), {{0x402, 0x40}}, "control word after a timed-out wait");

    testLatencyRefusesNulls(OP(meaIntrLatency), r, board);
    freeRecord(r);
}

/* DAQ word w: I = w, Q = 0x4000 + w, so every lane is told apart. */
epicsUInt32 daqWord(unsigned int w)
{
    // Word 3 is 0x00034003. The largest index, 3071, gives 0x4BFF in the lower half, so both
    // halves stay positive as 16-bit values.
    return w << 16 | (0x4000u + w);
}

void testDAQAndIQ(SimBoard &board)
{
    testDiag("getDAQData and the I/Q lane mapping of getIQData");
    StruckRecord *r = newRecord();
    OP(getBoard)(r, board.name());
    // Three blocks of 1024 words, the whole DAQ buffer; static to keep 12 kB off the stack.
    static unsigned int words[3072];
    for (unsigned int w = 0; w < 3072; w++)
        words[w] = daqWord(w);
    SKL_sim_fillMemory(board.handle(), 0x8000000, words, 3072);
    board.preset(0x442, 6);
    // Not a multiple of 16 on purpose: 1000 samples are cut to 62 * 16 = 992, which at two samples
    // per word are the 496 words expected below.
    r->board_ADCSamplePno = 1000;

    board.clear();
    testEq(OP(getDAQData)(r), 0);
    const std::vector<SKL_struc_logEntry> log = board.log();
    std::size_t buffers = 0, writes = 0, reads = 0;
    // The conditional picks one of the three counters and the increment applies to it; whatever is
    // neither a buffer read nor a register write counts as a read.
    for (const SKL_struc_logEntry &e : log)
        (e.func == SKL_LOG_READ_BUFFER ? buffers : e.func == SKL_LOG_WRITE_REGISTER ? writes : reads)++;
    // The 11 buffer reads are one for the DAQ data and one for each of the ten ADC channels. The
    // coefficient index must be the last access.
    testOk(buffers == 11 && writes == 16 && reads == 1 && log.back().address == 0x442,
           "11 buffer reads, 16 set-up writes, then the coefficient index");
    testOk(log[0].address == 0x8000000 && log[1].value == 496, "DAQ first, then 496 words per channel");
    testEq(r->board_coefIdCur, 6);
    testOk(std::memcmp(r->board_bufDAQ, words, sizeof words) == 0, "DAQ buffer read");

    testEq(OP(getIQData)(r), 0);
    const std::vector<ULMA_struc_RFWaveform *> wf = waveforms(r);
    for (int n = 0; n < 6; n++) {
        const unsigned int id = wf[n]->chId;
        bool ok = true;
        for (unsigned int k = 0; k < 512; k++) {
            const unsigned int w = (id / 4) * 1024 + 2 * k + (id % 4 == 0 ? 1 : 0);
            ok = ok && wf[n]->wfI[k] == short(daqWord(w) >> 16) &&
                 wf[n]->wfQ[k] == short(daqWord(w) & 0xFFFF);
        }
        testOk(ok, "channel id %u: I upper and Q lower halves of block %u, %s words", id, id / 4,
               id % 4 == 0 ? "odd" : "even");
    }
    testOk(r->rfData_fbkCh.wfI[0] == 0 && r->rfData_fbkCh.wfQ[0] == 0x4000 &&
               r->rfData_refCh.wfI[0] == 1 && r->rfData_refCh.wfQ[0] == 0x4001,
           "word 0 goes to the feedback channel, word 1 to the reference channel");

    /* Signed halves stay signed. */
    r->board_bufDAQ[1] = 0xFFFE8001;
    // getIQData converts what is in the record's buffer, so the changed word takes effect without
    // a new readout.
    OP(getIQData)(r);
    testOk(r->rfData_refCh.wfI[0] == -2 && r->rfData_refCh.wfQ[0] == -32767,
           "halves 0xFFFE and 0x8001 give %d and %d", r->rfData_refCh.wfI[0],
           r->rfData_refCh.wfQ[0]);

    /* Ids outside the lane table: that waveform -1 and untouched. */
    r->rfData_act.chId = 12;   /* block 3 */
    r->rfData_err.chId = 7;    /* lane 3 has no Q start */
    r->rfData_act.wfI[0] = 77;
    r->rfData_err.wfI[0] = 78;
    // Each waveform refused adds -1 to the result, so two bad ids give -2, and the others are
    // still converted.
    testEq(OP(getIQData)(r), -2);
    testOk(r->rfData_act.wfI[0] == 77 && r->rfData_err.wfI[0] == 78, "both left untouched");
    // Sample 1 of the reference channel is word 2 * 1 + 1 = 3.
    testEq(r->rfData_refCh.wfI[1], short(daqWord(3) >> 16));
    freeRecord(r);
}

void testGetADCData(SimBoard &board)
{
    testDiag("getADCData");
    StruckRecord *r = newRecord();
    static short data[1024];
    double freq = -1, delay = -1;
    QNV_long pno = -1, cur = -1;
    r->board_sampleFreq_MHz = 125;
    r->board_DAQTriggerDelay_ns = 40;
    // Filled with a pattern, so that the zeros checked below must have been written by the call.
    std::memset(data, 0x55, sizeof data);
    testEq(OP(getADCData)(r, 0, data, &freq, &delay, &pno, &cur), 0);
    bool zeros = true;
    for (short s : data)
        zeros = zeros && s == 0;
    testOk(zeros && freq == 125 && delay == 40 && pno == 1024 && cur == 0,
           "before any readout: 1024 zeros, 125 MHz, 40 ns, 1024 points, index 0");

    // One set of arguments per row; each row differs from a valid call in a single argument.
    struct Refusal {
        const char *what;
        epicsUInt32 ch;
        short *d;
        double *f, *dl;
        QNV_long *p, *c;
    };
    // Channel 10 is the first one out of range; channel 9 is read successfully further down.
    const Refusal refusals[] = {{"channel 10", 10, data, &freq, &delay, &pno, &cur},
                                {"null data", 0, nullptr, &freq, &delay, &pno, &cur},
                                {"null frequency", 0, data, nullptr, &delay, &pno, &cur},
                                {"null delay", 0, data, &freq, nullptr, &pno, &cur},
                                {"null point count", 0, data, &freq, &delay, nullptr, &cur},
                                {"null index", 0, data, &freq, &delay, &pno, nullptr}};
    for (const Refusal &x : refusals) {
        // The outputs are marked again for each row, because a refused call must leave even the
        // valid ones untouched.
        std::memset(data, 0x55, sizeof data);
        freq = delay = -1;
        pno = cur = -1;
        const int status = OP(getADCData)(r, x.ch, x.d, x.f, x.dl, x.p, x.c);
        testOk(status == -1 && data[0] == 0x5555 && freq == -1 && delay == -1 && pno == -1 &&
                   cur == -1,
               "%s: -1 and no output written", x.what);
    }
    testEq(OP(getADCData)(nullptr, 0, data, &freq, &delay, &pno, &cur), -1);

    /* After a pulse: the first 1024 samples of the channel. */
    OP(getBoard)(r, board.name());
    r->board_ADCSamplePno = 2048;
    board.preset(0x12A, 2048 / 16); /* what the model fills per trigger */
    // The trigger must come before the readout, and the pulse number is taken from 0x42B
    // afterwards, since the expected samples depend on it.
    SKL_sim_trigger(board.handle());
    OP(getDAQData)(r);
    unsigned int pulse = board.reg(0x42B);
    for (epicsUInt32 ch : {0u, 9u}) {
        OP(getADCData)(r, ch, data, &freq, &delay, &pno, &cur);
        bool same = true;
        // The xor with 0x8000 turns an offset-binary sample into a signed one: 0x8000 becomes 0
        // and 0x0000 becomes -32768.
        for (unsigned int i = 0; i < 1024; i++)
            same = same && data[i] == short(SKL_sim_struckADCSample(pulse, ch, i) ^ 0x8000);
        testOk(same && cur == r->board_coefIdCur, "channel %u: samples of pulse %u", ch, pulse);
    }
    freeRecord(r);
}

void testPhaseStep(SimBoard &board)
{
    testDiag("setPha_deg on a bound module");
    StruckRecord *r = newRecord();
    OP(getBoard)(r, board.name());
    // Starts away from 1.0, so that the step can be seen to reset the gain.
    r->board_fbkRotationGain = 0.5;
    r->board_fbkRotationAngle_deg = 30;
    r->board_actRotationAngle_deg = 30;
    board.clear();
    testEq(OP(setPha_deg)(r, 30), 0);
    // A step of 30 gives 30 - 30 = 0 for the feedback and 30 + 30 = 60 for the actuator. The
    // feedback word must be written first.
    testWrites(board.writes(),
               {{0x482, tvn_iqfb::rotationWord(1.0, 0)}, {0x48B, tvn_iqfb::rotationWord(1.0, 60)}},
               "feedback rotation to 0 deg, actuator to 60 deg, both at gain 1.0");
    testOk(r->board_fbkRotationGain == 1.0 && r->board_fbkRotationAngle_deg == 0 &&
               r->board_actRotationAngle_deg == 60,
           "the record holds the new rotation");
    freeRecord(r);
}

} // namespace

MAIN(testStruckDataPath)
{
    testPlan(0);
    // Lives through all the tests, so register values preset by one test are still there in the
    // next; a test that depends on a register presets it itself.
    SimBoard board("pathBoard");
    testInit();
    testGetBoard(board);
    testUnbound();
    testControlWord(board);
    testDAQAndIQ(board);
    testGetADCData(board);
    testPhaseStep(board);
    return testDone();
}
