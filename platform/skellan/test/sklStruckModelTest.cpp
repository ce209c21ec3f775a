/* Skellan Struck firmware model: readbacks and read-only registers, the
 * table-load protocol of 0x403/0x404, the per-trigger counters, the
 * interrupt enable, the ADC memories and DAQ buffer against the pattern,
 * a replaced acquisition source, and the free-running period. */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <epicsThread.h>
#include <epicsUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include "Skellan_board.h"
#include "Skellan_requiredInterface.h"
#include "sklTestUtil.h"

namespace {

// Addresses are in bytes and lengths in 32-bit words. ADC memory ch starts at ch * kADCStride, and
// the DAQ buffer at 16 strides, above the ten ADC memories.
constexpr unsigned int kADCStride = 0x800000, kDAQ = 0x8000000, kDAQWords = 3072;

// Compares what the driver reads with what reg() gives for the same register, then checks that
// driver writes leave the read-only ones alone while a preset still reaches them.
void testReadbacks()
{
    void *b = newBoard("st1", STRUCK);
    static const unsigned int readbacks[] = {0x0, 0x1, 0x400, 0x401, 0x406, 0x49D, 0x420, 0x421, 0x422};
    for (unsigned int r : readbacks) {
        unsigned int v = 0;
        testOk(SKL_func_readRegister(b, r, &v, 0) == 0 && v != 0 && v == reg(b, 0, r),
               "readback 0x%x has a non-zero default (0x%x)", r, v);
    }
    static const unsigned int readOnly[] = {0x0,   0x1,   0x400, 0x401, 0x405, 0x406, 0x420,
                                            0x421, 0x422, 0x42A, 0x42B, 0x441, 0x442, 0x49D};
    bool kept = true;
    for (unsigned int r : readOnly) {
        const unsigned int before = reg(b, 0, r);
        // before + 0x1001 always differs from before, so a write that got through would show. The
        // write must still return 0: it is ignored, not refused.
        kept = kept && SKL_func_writeRegister(b, r, before + 0x1001, 0) == 0 && reg(b, 0, r) == before;
    }
    testOk(kept, "driver writes to readbacks and counters succeed but change nothing");
    SKL_sim_presetRegister(b, 0, 0x401, 0x0102ABCD);
    unsigned int v = 0;
    testOk(SKL_func_readRegister(b, 0x401, &v, 0) == 0 && v == 0x0102ABCD, "a preset readback is read back");
    testOk(SKL_func_writeRegister(b, 0x402, 0x700BF, 0) == 0 && reg(b, 0, 0x402) == 0x700BF &&
               SKL_func_writeRegister(b, 0x407, 5, 0) == 0 && SKL_func_readRegister(b, 0x407, &v, 0) == 0 && v == 5,
           "control word and usage status hold what was written");
}

/* One table entry the way the driver loads it: address word, data word. */
void load(void *b, unsigned int address, unsigned int data)
{
    // The address word goes first, because 0x404 stores into whichever entry 0x403 selects at that
    // moment.
    SKL_func_writeRegister(b, 0x403, address, 0);
    SKL_func_writeRegister(b, 0x404, data, 0);
}

// The odd start value makes a failed read-back differ from both an empty entry (0) and the loaded
// data.
unsigned int entry(void *b, unsigned int table, unsigned int index)
{
    unsigned int w = 0xDEADBEEF;
    SKL_sim_getTableEntry(b, table, index, &w);
    return w;
}

// In the address word, bit 16 selects table 1 (set point), bit 17 selects table 2 (drive rotation)
// and the low 16 bits are the index: 0x20005 is entry 5 of the rotation table. The blocks build on
// each other, since the later ones rely on entries loaded here.
void testTables()
{
    void *b = newBoard("st2", STRUCK);
    for (unsigned int i = 0; i < 1024; ++i)
        load(b, 0x10000 + i, 0xFFFF0000u + i);
    SKL_func_writeRegister(b, 0x403, 0, 0);
    for (unsigned int i = 0; i < 2048; ++i)
        load(b, 0x20000 + i, 0x40000000u + i);
    SKL_func_writeRegister(b, 0x403, 0, 0);
    bool sp = true, dr = true;
    for (unsigned int i = 0; i < 1024; ++i)
        sp = sp && entry(b, 1, i) == 0xFFFF0000u + i;
    for (unsigned int i = 0; i < 2048; ++i)
        dr = dr && entry(b, 2, i) == 0x40000000u + i;
    // The entry just past each loaded range must still be 0. This has to run before the cases
    // below store at other indexes.
    testOk(sp && entry(b, 1, 1024) == 0, "1024 set-point entries loaded over 0x403/0x404, no more");
    testOk(dr && entry(b, 2, 2048) == 0, "2048 drive rotation entries loaded, no more");

    /* words that select nothing store nothing */
    struct Case {
        unsigned int address;
        unsigned int table;
        // The entry to watch, equal to the low 16 bits of the address word, which is where a
        // wrongly accepted word would land.
        unsigned int index;
        bool stored;
        const char *what;
    } cases[] = {
        {0x1FFFF, 1, 0xFFFF, true, "last set-point index"},
        {0x2FFFF, 2, 0xFFFF, true, "last drive rotation index"},
        {0x0, 1, 0, false, "deselected"},
        {0x30005, 1, 5, false, "both tables selected"},
        {0x30005, 2, 5, false, "both tables selected (rotation)"},
        {0x50006, 1, 6, false, "bit 18 set"},
        {0x00007, 1, 7, false, "no table bit"},
    };
    // The data word 0x5A5A5A5A differs from everything loaded above, so a store cannot be mistaken
    // for an unchanged entry.
    for (const Case &c : cases) {
        const unsigned int before = entry(b, c.table, c.index);
        load(b, c.address, 0x5A5A5A5A);
        const unsigned int after = entry(b, c.table, c.index);
        testOk(c.stored ? after == 0x5A5A5A5A : after == before, "address word 0x%x (%s): entry %s", c.address,
               c.what, after == before ? "unchanged" : "stored");
    }
    // Entry 3 still holds 0xFFFF0000 + 3 from the first loop, as no case above touches it.
    SKL_func_writeRegister(b, 0x403, 0x10003, 0);
    unsigned int v = 0;
    testOk(SKL_func_readRegister(b, 0x404, &v, 0) == 0 && v == 0xFFFF0003, "0x404 reads the selected entry");
    SKL_func_writeRegister(b, 0x403, 0, 0);
    testOk(SKL_sim_getTableEntry(b, 0, 0, &v) == -1 && SKL_sim_getTableEntry(b, 3, 0, &v) == -1 &&
               SKL_sim_getTableEntry(b, 1, 65536, &v) == -1 && SKL_sim_getTableEntry(b, 1, 0, nullptr) == -1,
           "table read-back refuses table 0 or 3, index 65536, a null destination");
}

// Each trigger adds one to the pulse counter and the watchdog. The latency reads 100 + pulse and
// the coefficient counter pulse + 0x49A, so pulse 3 with offset 10 gives 103 and 13. The steps run
// on one board and count on from each other, so their order matters.
void testCounters()
{
    void *b = newBoard("st3", STRUCK);
    struct Step {
        // With 0x428 at 0 the measured period is the default period in clock cycles: 0.1 s at 125
        // MHz gives 12500000. Otherwise it is 0x428 itself.
        unsigned int period428, offset49A;
        double clock_MHz, default_s;
        unsigned int pulse, watchdog, measured, latency, coef;
    } steps[] = {
        {0, 0, 125, 0.1, 1, 1, 12500000, 101, 1},
        {1250000, 10, 125, 0.1, 2, 2, 1250000, 102, 12},
        {0, 10, 100, 0.2, 3, 3, 20000000, 103, 13},
        {0, 0, 100, 0.2, 4, 4, 20000000, 104, 4},
    };
    for (const Step &s : steps) {
        SKL_sim_presetRegister(b, 0, 0x428, s.period428);
        SKL_sim_presetRegister(b, 0, 0x49A, s.offset49A);
        SKL_sim_setSampleClock(b, s.clock_MHz);
        SKL_sim_setDefaultPeriod(b, s.default_s);
        SKL_sim_trigger(b);
        const unsigned int p = reg(b, 0, 0x42B), w = reg(b, 0, 0x405), m = reg(b, 0, 0x42A), l = reg(b, 0, 0x441),
                           c = reg(b, 0, 0x442);
        testOk(p == s.pulse && w == s.watchdog && m == s.measured && l == s.latency && c == s.coef,
               "pulse %u: counter %u watchdog %u period %u latency %u coef %u (want %u %u %u %u %u)", s.pulse, p, w,
               m, l, c, s.pulse, s.watchdog, s.measured, s.latency, s.coef);
    }
    // The latency after the wrap is 100 + 0, so it follows the register and not the number of
    // triggers, which goes on to 5.
    SKL_sim_presetRegister(b, 0, 0x42B, 0xFFFFFFFF);
    SKL_sim_trigger(b);
    testOk(reg(b, 0, 0x42B) == 0 && reg(b, 0, 0x441) == 100, "the pulse counter wraps to 0");
    testOk(countersOf(b).triggers == 5, "5 triggers counted");
    testOk(SKL_sim_setSampleClock(b, 0) == -1 && SKL_sim_setSampleClock(b, NAN) == -1 &&
               SKL_sim_setDefaultPeriod(b, 0) == -1 && SKL_sim_setDefaultPeriod(b, -1) == -1,
           "zero, negative or NaN clocks and periods refused");
}

// Bit 5 (0x20) of the control word alone enables the interrupt. 0xFFFFFFDF has every other bit set
// and still times out, while 0x700BF includes bit 5 and interrupts.
void testInterruptEnable()
{
    void *b = newBoard("st4", STRUCK);
    // Kept short because half of the cases below wait until the timeout.
    SKL_sim_setInterruptTimeout(b, 0.02);
    struct Case {
        unsigned int control;
        int want;
    } cases[] = {{0x0, SKL_INTR_TIMEOUT}, {0x20, 0}, {0x40, SKL_INTR_TIMEOUT},
                 {0xFFFFFFDF, SKL_INTR_TIMEOUT}, {0x700BF, 0}, {0xFFFFFFFF, 0}};
    for (const Case &c : cases) {
        SKL_func_writeRegister(b, 0x402, c.control, 0);
        SKL_sim_trigger(b);
        // One wait for each trigger takes the interrupt it raised, so none is left over for a
        // following case that expects a timeout.
        const int r = SKL_func_pullInterrupt(b, 0);
        testOk(r == c.want, "control word 0x%x: wait gives %d (want %d)", c.control, r, c.want);
    }
    SKL_sim_setInterruptTimeout(b, 0);
    testOk(SKL_func_pullInterrupt(b, 1) == SKL_INTR_TIMEOUT && SKL_func_pullInterrupt(b, 2) == SKL_INTR_TIMEOUT,
           "the Struck firmware interrupts on device 0 only");
}

/* Compares ADC memory ch with pulse's pattern for samples [from, to). */
bool adcMatches(void *b, unsigned int ch, unsigned int pulse, unsigned int from, unsigned int to)
{
    // Two samples share a word, the even one in the low half: sample 5 is the high half of w[2].
    // The read starts at sample 0 whatever from is, and to must be even, or the last sample would
    // lie past the end of w.
    std::vector<unsigned int> w(to / 2);
    if (SKL_func_readBuffer(b, ch * kADCStride, to / 2, w.data(), 0) != 0)
        return false;
    for (unsigned int i = from; i < to; ++i) {
        const unsigned int s = i % 2 ? w[i / 2] >> 16 : w[i / 2] & 0xFFFF;
        if (s != SKL_sim_struckADCSample(pulse, ch, i)) {
            testDiag("ADC %u sample %u: 0x%x, pattern of pulse %u gives 0x%x", ch, i, s, pulse,
                     SKL_sim_struckADCSample(pulse, ch, i));
            return false;
        }
    }
    return true;
}

bool daqMatches(void *b, unsigned int pulse)
{
    std::vector<unsigned int> w(kDAQWords);
    if (SKL_func_readBuffer(b, kDAQ, kDAQWords, w.data(), 0) != 0)
        return false;
    for (unsigned int i = 0; i < kDAQWords; ++i)
        if (w[i] != SKL_sim_struckDAQWord(pulse, i))
            return false;
    return true;
}

// 0x12A counts in units of 16 samples, so 62 gives 992; 0 stands for the full 65536, and larger
// settings stop there. The three pulses follow on one board, because the second check needs the
// first pulse's data still in memory.
void testAcquisition()
{
    void *b = newBoard("st5", STRUCK);
    SKL_sim_trigger(b);
    bool all = true;
    for (unsigned int ch = 0; ch < 10; ++ch)
        all = adcMatches(b, ch, 1, 0, 65536) && all;
    testOk(all, "pulse 1 with 0x12A at 0: 65536 samples of each ADC memory match the pattern");
    testOk(daqMatches(b, 1), "pulse 1: the 3072 DAQ words match the pattern");

    SKL_sim_presetRegister(b, 0, 0x12A, 62);
    SKL_sim_trigger(b);
    all = true;
    // A short pulse overwrites only the start of each memory, so samples from 992 on must still
    // match pulse 1.
    for (unsigned int ch = 0; ch < 10; ++ch)
        all = adcMatches(b, ch, 2, 0, 992) && adcMatches(b, ch, 1, 992, 65536) && all;
    testOk(all, "pulse 2 with 0x12A at 62: samples 0 to 991 new, the rest from pulse 1");
    testOk(daqMatches(b, 2), "pulse 2: the DAQ buffer is new");

    SKL_sim_presetRegister(b, 0, 0x12A, 0xFFFFFFFF);
    SKL_sim_trigger(b);
    all = true;
    for (unsigned int ch = 0; ch < 10; ++ch)
        all = adcMatches(b, ch, 3, 0, 65536) && all;
    // Starts at 1 so that only a real read of 0 passes. The address is the first word after the
    // last sample of ADC 9, 65536 samples of 2 bytes each.
    unsigned int beyond = 1;
    SKL_func_readBuffer(b, 9 * kADCStride + 65536 * 2, 1, &beyond, 0);
    testOk(all && beyond == 0, "a huge 0x12A fills 65536 samples and nothing after them");

    /* the pattern can tell pulses, channels and neighbours apart */
    bool distinct = true;
    // The comparisons above prove something only if stale data, a shift by one or a mixed-up
    // channel would change the values. This checks it on pulses 5 and 6.
    for (unsigned int i = 0; i < 65536; ++i)
        distinct = distinct && SKL_sim_struckADCSample(5, 3, i) != SKL_sim_struckADCSample(6, 3, i) &&
                   SKL_sim_struckADCSample(5, 3, i) != SKL_sim_struckADCSample(5, 3, i + 1);
    for (unsigned int a = 0; a < 10; ++a)
        for (unsigned int c = a + 1; c < 10; ++c)
            distinct = distinct && SKL_sim_struckADCSample(5, a, 0) != SKL_sim_struckADCSample(5, c, 0);
    for (unsigned int w = 0; w < kDAQWords; ++w) {
        const unsigned int d = SKL_sim_struckDAQWord(5, w);
        distinct = distinct && d != SKL_sim_struckDAQWord(6, w) && d != SKL_sim_struckDAQWord(5, w + 1) &&
                   (d >> 16) != (d & 0xFFFF);
    }
    testOk(distinct, "pattern values differ between pulses, neighbours, channels, and I and Q");
}

/* A stand-in for a closed-loop model: constant data. */
class Constant : public skellan::AcquisitionSource {
public:
    // Marks each ADC memory with its channel number, and each DAQ word with the pulse number in
    // the high half and register 0x485 in the low half. The register value must fit in 16 bits or
    // it would run into the pulse number.
    void fill(const skellan::PulseInput &in, const skellan::PulseOutput &out) override
    {
        for (int ch = 0; ch < skellan::kADCChannels; ++ch)
            for (epicsUInt32 i = 0; i < out.adcSamples; ++i)
                out.adc[ch][i] = static_cast<epicsUInt16>(0x8000 + ch);
        for (epicsUInt32 w = 0; w < out.daqWords; ++w)
            out.daq[w] = in.pulse << 16 | (*in.registers)[0x485];
    }
};

void testReplacedSource()
{
    void *b = newBoard("st6", STRUCK);
    testOk(skellan::setAcquisitionSource(b, nullptr) == -1, "a null source is refused");
    testOk(skellan::setAcquisitionSource(b, std::unique_ptr<skellan::AcquisitionSource>(new Constant)) == 0,
           "source replaced");
    // Written before the trigger, as fill() reads the register while the pulse is made.
    SKL_func_writeRegister(b, 0x485, 0x4000, 0);
    SKL_sim_trigger(b);
    unsigned int adc = 0, daq = 0;
    SKL_func_readBuffer(b, 7 * kADCStride, 1, &adc, 0);
    SKL_func_readBuffer(b, kDAQ + 4 * 100, 1, &daq, 0);
    // Two samples of 0x8007 make the ADC word 0x80078007. Pulse 1 with 0x4000 in the register
    // makes the DAQ word 0x14000.
    testOk(adc == 0x80078007 && daq == 0x14000, "the new source fills the memories (ADC 7 0x%x, DAQ 0x%x)", adc,
           daq);
    skellan::setAcquisitionSource(b, skellan::makePatternSource());
    SKL_sim_trigger(b);
    // The expected pulse is 2, as the board's count goes on when its source is replaced.
    testOk(daqMatches(b, 2), "the pattern source again");
}

// Catches the shell command's output by redirecting it to a file in the working directory. The
// file is removed first, so a command that fails gives an empty string and not an older report.
// SKL_iocshRegister must have run before.
std::string reportOf(const char *board)
{
    const char *path = "sklStruckReport.txt";
    std::remove(path);
    iocshCmd((std::string("SKL_report ") + board + " > " + path).c_str());
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    std::remove(path);
    return s.str();
}

// First checks the period in the report with the board stepped, then lets it run. The period is
// 0x428 divided by the clock: 1250000 cycles at 250 MHz are 0.005 s. With 0x428 at 0 it is the
// default 0.1 s.
void testFreeRunning()
{
    SKL_iocshRegister();
    void *b = newBoard("st7", STRUCK);
    struct Case {
        unsigned int cycles;
        double clock_MHz;
        const char *period;
    } cases[] = {{1250000, 125, "trigger period 0.01 s"},
                 {1250000, 250, "trigger period 0.005 s"},
                 {0, 250, "trigger period 0.1 s"}};
    for (const Case &c : cases) {
        SKL_func_writeRegister(b, 0x428, c.cycles, 0);
        SKL_sim_setSampleClock(b, c.clock_MHz);
        const std::string rep = reportOf("st7");
        testOk(rep.find(c.period) != std::string::npos, "0x428 = %u at %g MHz: %s", c.cycles, c.clock_MHz,
               c.period);
    }

    // The last case left the clock at 250 MHz; at 125 MHz the 1250000000 cycles below make 10 s.
    SKL_sim_setSampleClock(b, 125);
    SKL_func_writeRegister(b, 0x428, 1250000000u, 0); /* 10 s */
    testOk(SKL_sim_setMode(b, SKL_SIM_FREE_RUNNING) == 0, "free-running");
    epicsThreadSleep(0.3);
    testOk(countersOf(b).triggers == 0, "a 10 s period gives no trigger within 0.3 s");
    SKL_func_writeRegister(b, 0x428, 1250000, 0); /* 10 ms */
    unsigned long t = 0;
    // Polls for at most about 5 s, less than what is left of the 10 s period, so a board that sat
    // out the old period before taking the new one would fail here.
    for (int i = 0; i < 500 && (t = countersOf(b).triggers) < 5; ++i)
        epicsThreadSleep(0.01);
    testOk(t >= 5, "after 0x428 changes to 10 ms the board triggers at once (%lu)", t);
    testOk(reg(b, 0, 0x42B) >= 5 && reg(b, 0, 0x42A) == 1250000, "free-running pulses advance the counters");
    testOk(SKL_sim_setMode(b, SKL_SIM_STEPPED) == 0 && SKL_sim_setMode(b, SKL_SIM_STEPPED) == 0,
           "back to stepped (twice)");
    // Taken after the stop. The sleep covers ten periods of 10 ms, enough for a thread still
    // running to show.
    t = countersOf(b).triggers;
    epicsThreadSleep(0.1);
    testOk(countersOf(b).triggers == t, "stopped");
}

} // namespace

// Each function creates a board under its own name, so none depends on counters or tables another
// has left behind.
MAIN(sklStruckModelTest)
{
    testPlan(0);
    testReadbacks();
    testTables();
    testCounters();
    testInterruptEnable();
    testAcquisition();
    testReplacedSource();
    testFreeRunning();
    return testDone();
}
