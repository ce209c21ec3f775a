/* Skellan board core: creation refusals, register and memory map bounds,
 * unknown handles, the access log, fault injection, interrupts and
 * timeouts, the DMA pool, device status and the iocsh commands. */
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <epicsUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "sklTestUtil.h"

namespace {

// Later tests fetch core1, core2 and the 127-character board by name, so this one has to run
// before them.
void testCreation()
{
    // The two names sit on either side of the length limit. Their letters differ, so a
    // 128-character name cut to 127 could not clash with the accepted one, and its refusal cannot
    // be mistaken for that of a duplicate.
    const std::string n127(127, 'a'), n128(128, 'b');
    // The rows run in order and depend on it: the duplicate in the third row is one only because
    // the first row has created core1.
    struct Case {
        const char *name;
        const char *type;
        int expect;
        const char *what;
    } cases[] = {
        {"core1", STRUCK, 0, "Struck board"},
        {"core2", EICSYS, 0, "eicsys board"},
        {"core1", EICSYS, -1, "duplicate name"},
        {"core3", "SIS8300:STRUCK:IQFB ", -1, "type with a trailing blank"},
        {"core3", "sis8300:struck:iqfb", -1, "type in lower case"},
        {"core3", "X", -1, "unknown type"},
        {"core3", "", -1, "empty type"},
        {"core3", nullptr, -1, "null type"},
        {"", STRUCK, -1, "empty name"},
        {nullptr, STRUCK, -1, "null name"},
        {n127.c_str(), STRUCK, 0, "name of 127 characters"},
        {n128.c_str(), STRUCK, -1, "name of 128 characters"},
    };
    for (const Case &c : cases)
        testOk(SKL_API_createSimModule(c.name, c.type) == c.expect, "create %s gives %d", c.what, c.expect);
    // The rows refused for their type share the name core3, so one lookup shows whether any of
    // them left a board.
    testOk(SKL_API_getModule("core3") == nullptr, "no board left behind by a refusal");
    testOk(SKL_API_getModule(n128.c_str()) == nullptr && SKL_API_getModule(n127.c_str()) != nullptr,
           "the 127-character board exists, the 128-character one does not");
    testOk(SKL_API_getModule(nullptr) == nullptr && SKL_API_getModule("nosuch") == nullptr,
           "getModule of null or an unknown name is null");
    // Register 0x49F on device 0 exists in the Struck map but not in the eicsys one, so a
    // successful read shows that core1 kept its first type.
    unsigned int v = 0;
    testOk(SKL_func_readRegister(SKL_API_getModule("core1"), 0x49F, &v, 0) == 0,
           "the duplicate did not replace the Struck board");
}

/* Every register of the firmware's map, to see that a refused access
 * touched none of them. */
std::vector<unsigned int> snapshot(void *b, int dev, unsigned int last, unsigned int step)
{
    // last is inclusive. A step of 1 up to 0x49F gives 1184 values for the Struck map; a step of 4
    // up to 0x13C gives 80 for the eicsys map, whose addresses count bytes. last must lie at least
    // one step below the top of the unsigned range, or r would wrap and the loop would not end.
    std::vector<unsigned int> v;
    for (unsigned int r = 0; r <= last; r += step)
        v.push_back(reg(b, dev, r));
    return v;
}

// Tries the edges of both maps between two snapshots of their registers, then writes to the last
// valid register of each. Needs the boards made by testCreation.
void testRegisterMaps()
{
    void *s = SKL_API_getModule("core1");
    void *e = SKL_API_getModule("core2");
    // The Struck map is device 0, registers 0 to 0x49F; the eicsys map is device 1, multiples of 4
    // up to 0x13C. 0x02 and 0x13E lie inside the eicsys range and are refused for alignment alone,
    // while 0xFFFFFFFC is aligned and can be refused only for its range.
    struct Case {
        void *board;
        int dev;
        unsigned int reg;
        int expect;
    } cases[] = {
        {s, 0, 0x0, 0},  {s, 0, 0x2, 0},   {s, 0, 0x49F, 0},  {s, 0, 0x4A0, -1}, {s, 0, 0xFFFFFFFF, -1},
        {s, 1, 0x0, -1}, {s, 2, 0x0, -1},  {s, -1, 0x0, -1},  {s, 3, 0x0, -1},   {e, 1, 0x00, 0},
        {e, 1, 0x13C, 0}, {e, 1, 0x140, -1}, {e, 1, 0x02, -1}, {e, 1, 0x13E, -1}, {e, 0, 0x00, -1},
        {e, 2, 0x00, -1}, {e, 1, 0xFFFFFFFC, -1},
    };
    const auto s0 = snapshot(s, 0, 0x49F, 1), e0 = snapshot(e, 1, 0x13C, 4);
    int i = 0;
    for (const Case &c : cases) {
        ++i;
        const char *name = c.board == s ? "Struck" : "eicsys";
        // The pattern is reloaded for each row, so a refused read that stores anything shows up in
        // v.
        unsigned int v = 0xA5A5A5A5;
        const int r = SKL_func_readRegister(c.board, c.reg, &v, c.dev);
        testOk(r == c.expect && (r == 0 || v == 0xA5A5A5A5), "%s read dev %d reg 0x%x: %d (want %d)%s", name,
               c.dev, c.reg, r, c.expect, r != 0 && v != 0xA5A5A5A5 ? ", destination touched" : "");
        // Writes are tried only where the read must fail, since an accepted one would change a
        // register and spoil the comparison with the snapshots. The value carries the row number:
        // the fourth row writes 0x5A000004.
        if (c.expect != 0)
            testOk(SKL_func_writeRegister(c.board, c.reg, 0x5A000000u + i, c.dev) == -1,
                   "%s write dev %d reg 0x%x refused", name, c.dev, c.reg);
    }
    // This comparison has to come before the writes to 0x49F and 0x13C below, which do change
    // registers.
    testOk(snapshot(s, 0, 0x49F, 1) == s0 && snapshot(e, 1, 0x13C, 4) == e0,
           "refused accesses and reads changed no register");
    testOk(SKL_func_readRegister(s, 0x10, nullptr, 0) == -1, "read into a null destination refused");

    testOk(SKL_func_writeRegister(s, 0x49F, 0x12345678, 0) == 0 && reg(s, 0, 0x49F) == 0x12345678 &&
               SKL_func_writeRegister(e, 0x13C, 0x9ABCDEF0, 1) == 0 && reg(e, 1, 0x13C) == 0x9ABCDEF0,
           "the last register of each map holds what was written");
    // 0x4A0 is one past the Struck map, 0x12 is no multiple of 4, and the eicsys board has no
    // registers on device 0.
    testOk(SKL_sim_presetRegister(s, 0, 0x4A0, 1) == -1 && SKL_sim_presetRegister(e, 1, 0x12, 1) == -1 &&
               SKL_sim_getRegister(e, 0, 0x0, nullptr) == -1,
           "presets and reads of the test interface keep to the same map");
}

// Reads at the edges of the board memory into a buffer filled with a known word, so that both the
// result and the extent of what was stored can be checked.
void testBufferBounds()
{
    void *s = SKL_API_getModule("core1");
    void *e = SKL_API_getModule("core2");
    // Each ADC memory spans 0x800000 bytes, so ADC 9 starts at 9 * 0x800000 = 0x4800000 and its
    // 0x200000 words end at 0x5000000. The DAQ buffer holds 3072 words from 0x8000000. In the
    // overflow row, 4 * 0x40000001 wraps to 4 in 32 bits and 0xFFFFFFFC + 4 wraps to 0, so a range
    // check done in 32 bits would see an end inside the memory.
    struct Case {
        void *board;
        int dev;
        // In bytes, and a multiple of 4.
        unsigned int offset;
        // In 32-bit words, not bytes: 8 words from 0x800000 - 32 end exactly at 0x800000.
        unsigned int count;
        int expect;
        const char *what;
    } cases[] = {
        {s, 0, 0x0, 8, 0, "start of ADC 0"},
        {s, 0, 0x800000 - 32, 8, 0, "end of ADC 0"},
        {s, 0, 0x800000 - 28, 8, -1, "from ADC 0 into ADC 1"},
        {s, 0, 0x4800000, 0x200000, 0, "all of ADC 9"},
        {s, 0, 0x5000000, 1, -1, "past the ADC memories"},
        {s, 0, 0x8000000, 3072, 0, "the DAQ buffer"},
        {s, 0, 0x8000000, 3073, -1, "one word past the DAQ buffer"},
        {s, 0, 0x8000004, 3072, -1, "shifted past the DAQ buffer"},
        {s, 0, 0x8000002, 1, -1, "misaligned offset"},
        {s, 0, 0x8000000, 0, -1, "count 0"},
        {s, 0, 0xFFFFFFFC, 0x40000001, -1, "offset plus count overflowing 32 bits"},
        {s, 1, 0x0, 8, -1, "device 1"},
        {e, 1, 0x0, 1, -1, "eicsys: no board memory"},
    };
    const unsigned int canary = 0xC3C3C3C3;
    for (const Case &c : cases) {
        // The cap keeps the overflow row from allocating 4 GiB. 0x200000 is the largest count
        // expected to succeed, so each accepted read fits. Four more words behind it catch an
        // overrun.
        const unsigned int n = c.count < 0x200000 ? c.count : 0x200000;
        std::vector<unsigned int> buf(n + 4, canary);
        const int r = SKL_func_readBuffer(c.board, c.offset, c.count, buf.data(), c.dev);
        bool clean = true;
        // After a successful read only the four extra words must keep the pattern; after a refusal
        // the scan starts at 0, so the whole buffer must.
        for (unsigned int i = r == 0 ? n : 0; i < buf.size(); ++i)
            clean = clean && buf[i] == canary;
        testOk(r == c.expect && clean, "readBuffer %s: %d (want %d)%s", c.what, r, c.expect,
               clean ? "" : ", wrote outside what it read");
    }
    testOk(SKL_func_readBuffer(s, 0, 8, nullptr, 0) == -1, "readBuffer into null refused");

    const unsigned int words[3] = {1, 2, 3};
    unsigned int back[3] = {0, 0, 0};
    // Words 3069 to 3071 are the last three of the DAQ buffer, so this fill ends exactly on its
    // boundary.
    testOk(SKL_sim_fillMemory(s, 0x8000000 + 4 * 3069, words, 3) == 0 &&
               SKL_func_readBuffer(s, 0x8000000 + 4 * 3069, 3, back, 0) == 0 && back[0] == 1 && back[2] == 3,
           "fillMemory shows in readBuffer");
    // Starting one word later, the same three words would end at 3073, one past the buffer.
    // 0x5000000 is the first offset behind the ADC memories.
    testOk(SKL_sim_fillMemory(s, 0x8000000 + 4 * 3070, words, 3) == -1 &&
               SKL_sim_readMemory(s, 0x5000000, back, 1) == -1,
           "fillMemory and readMemory keep to the memory map");
}

// The output variables start with distinct values, so that a refused call which still stores a
// result is noticed.
void testUnknownHandle()
{
    int notABoard = 0;
    // A valid address that belongs to no board: unlike null, it cannot be recognised as wrong by
    // its value alone.
    void *h = &notABoard;
    unsigned int v = 7, bytes = 9;
    char name[SKL_DEVICE_NAME_SIZE] = "untouched";
    int opened = 5;
    testOk(SKL_func_writeRegister(h, 0, 1, 0) == -1 && SKL_func_readRegister(h, 0, &v, 0) == -1 && v == 7 &&
               SKL_func_readBuffer(h, 0, 1, &v, 0) == -1 && SKL_func_pullInterrupt(h, 0) == -1 &&
               SKL_func_getModuleStatus(h, name, &opened, 0) == -1 && opened == 5 &&
               std::strcmp(name, "untouched") == 0 && SKL_func_setupDMA(h, 0, 32) == -1,
           "every operation refuses a handle that is no board's, touching nothing");
    // Here the output is not left alone as in the calls above: the byte count goes from 9 to 0, so
    // a caller that looks only at the count finds no data.
    testOk(SKL_func_getDMADataPoolPtr(h, &bytes) == nullptr && bytes == 0,
           "getDMADataPoolPtr of an unknown handle: null and 0 bytes");
    testOk(SKL_func_writeRegister(nullptr, 0, 1, 0) == -1 && SKL_sim_trigger(h) == -1 &&
               SKL_sim_presetRegister(nullptr, 0, 0, 0) == -1,
           "null handles are refused too");
}

// Makes nine driver calls on a new board and compares the log with a list written by hand. The
// SKL_sim_ calls in between add no entries, so the order of the SKL_func_ calls must match the
// list exactly.
void testLog()
{
    void *b = newBoard("log1", STRUCK);
    unsigned int v = 0, buf[4];
    char name[SKL_DEVICE_NAME_SIZE];
    int opened = 0;
    // Keeps the second interrupt wait below, which finds nothing raised, down to about 10 ms.
    SKL_sim_setInterruptTimeout(b, 0.01);
    SKL_func_writeRegister(b, 0x10, 7, 0);
    SKL_func_readRegister(b, 0x10, &v, 0);
    SKL_func_writeRegister(b, 0x4A0, 1, 0);
    SKL_func_readBuffer(b, 0x8000000, 4, buf, 0);
    SKL_func_getModuleStatus(b, name, &opened, 0);
    SKL_func_setupDMA(b, 0, 64);
    SKL_func_getDMADataPoolPtr(b, &v);
    // One interrupt for two waits: the first takes it and the second times out, which gives the
    // last two entries of the list.
    SKL_sim_raiseInterrupt(b, 0);
    SKL_func_pullInterrupt(b, 0);
    SKL_func_pullInterrupt(b, 0);
    // Refused calls are logged too, as the write to 0x4A0 shows with its result -1. What value
    // holds depends on the call: the register contents, the 4 words of the buffer read, the 64
    // bytes of the DMA setup. The DMA entries carry device -1, and the pool request fails because
    // no transfer has been made yet.
    const SKL_struc_logEntry want[] = {
        {SKL_LOG_WRITE_REGISTER, 0, 0x10, 7, 0},
        {SKL_LOG_READ_REGISTER, 0, 0x10, 7, 0},
        {SKL_LOG_WRITE_REGISTER, 0, 0x4A0, 1, -1},
        {SKL_LOG_READ_BUFFER, 0, 0x8000000, 4, 0},
        {SKL_LOG_GET_STATUS, 0, 0, 1, 0},
        {SKL_LOG_SETUP_DMA, -1, 0, 64, 0},
        {SKL_LOG_GET_DMA_POOL, -1, 0, 0, -1},
        {SKL_LOG_PULL_INTERRUPT, 0, 0, 0, 0},
        {SKL_LOG_PULL_INTERRUPT, 0, 0, SKL_INTR_TIMEOUT, SKL_INTR_TIMEOUT},
    };
    const auto got = logOf(b);
    const size_t n = sizeof want / sizeof want[0];
    testOk(got.size() == n && SKL_sim_logTotal(b) == n, "log holds %u entries (want %u), total %llu",
           unsigned(got.size()), unsigned(n), SKL_sim_logTotal(b));
    // Bounded by both lengths, so a log that is too short fails the count above and is not indexed
    // past its end.
    for (size_t i = 0; i < n && i < got.size(); ++i) {
        const SKL_struc_logEntry &w = want[i], &g = got[i];
        testOk(g.func == w.func && g.devIndex == w.devIndex && g.address == w.address && g.value == w.value &&
                   g.result == w.result,
               "entry %u: func %d dev %d addr 0x%x value 0x%x result %d (want %d %d 0x%x 0x%x %d)", unsigned(i),
               g.func, g.devIndex, g.address, g.value, g.result, w.func, w.devIndex, w.address, w.value, w.result);
    }
    SKL_struc_logEntry e;
    // Indices start at 0, so n is the first one past the end.
    testOk(SKL_sim_logEntry(b, n, &e) == -1 && SKL_sim_logEntry(b, 0, nullptr) == -1,
           "logEntry past the end or into null refused");

    /* bounded: the most recent entries stay, the total keeps counting */
    testOk(SKL_sim_setLogCapacity(b, 0) == -1 && SKL_sim_setLogCapacity(b, (size_t(1) << 22) + 1) == -1,
           "log capacity 0 or above 4194304 refused");
    testOk(SKL_sim_setLogCapacity(b, 4) == 0 && SKL_sim_logSize(b) == 4, "shrinking to 4 keeps 4 entries");
    // With room for 4 entries, writing 0 to 9 leaves 6, 7, 8 and 9. The total goes from 9 to 19:
    // neither shrinking the log nor dropping old entries takes anything off it.
    for (unsigned int i = 0; i < 10; ++i)
        SKL_func_writeRegister(b, 0x11, i, 0);
    const auto last = logOf(b);
    testOk(last.size() == 4 && SKL_sim_logTotal(b) == n + 10 && last[0].value == 6 && last[3].value == 9,
           "after 10 more writes: the last 4 kept (first value %u), total %llu", last.empty() ? 0 : last[0].value,
           SKL_sim_logTotal(b));
    SKL_sim_clearLog(b);
    testOk(SKL_sim_logSize(b) == 0 && SKL_sim_logTotal(b) == 0, "clear empties the log and its total");
}

/* A long log against a plain list of the values written: the ring wraps
 * past many chunks at a capacity that is no whole number of them, and
 * shrinking, growing and clearing it keep the newest entries in order. */
void testLongLog()
{
    // want, capacity and next model the log. Each change of the board's log has to be repeated on
    // them before the next check.
    void *b = newBoard("log2", STRUCK);
    std::deque<unsigned int> want;
    std::size_t capacity = 10000;
    unsigned int next = 0;
    // next is both the value written and, as the log starts out cleared, the number of writes so
    // far. That is why check can compare it with the log's total.
    auto write = [&](unsigned int count) {
        for (unsigned int i = 0; i < count; ++i, ++next) {
            SKL_func_writeRegister(b, 0x11, next, 0);
            want.push_back(next);
            if (want.size() > capacity)
                want.pop_front();
        }
    };
    // The lengths are compared first, and same then guards the loop, so want is not indexed beyond
    // its end when they differ.
    auto check = [&](const char *when) {
        const auto got = logOf(b);
        bool same = got.size() == want.size();
        for (std::size_t i = 0; same && i < got.size(); ++i)
            same = got[i].value == want[i] && got[i].address == 0x11;
        testOk(same && SKL_sim_logTotal(b) == next, "%s: %u entries kept (want %u), first %u (want %u), total %llu",
               when, unsigned(got.size()), unsigned(want.size()), got.empty() ? 0 : got[0].value,
               want.empty() ? 0 : want[0], SKL_sim_logTotal(b));
    };
    // Clearing after the resize starts the log's total at 0 together with next.
    SKL_sim_setLogCapacity(b, capacity);
    SKL_sim_clearLog(b);
    write(9999);
    check("one short of full");
    // 25000 writes so far, of which the last 10000 stay: values 15000 to 24999.
    write(15001);
    check("wrapped");
    // The lambdas hold capacity by reference, so assigning it here also moves the limit that write
    // applies to want.
    capacity = 5000;
    SKL_sim_setLogCapacity(b, capacity);
    // Drops the oldest values from the model, as shrinking must do in the log: 20000 to 24999
    // remain.
    while (want.size() > capacity)
        want.pop_front();
    check("shrunk to 5000");
    // Three writes into the full, shrunk log push out three entries, leaving 20003 to 25002.
    write(3);
    check("shrunk, then written");
    // Growing keeps the 5000 entries held. 6000 more would make 11000, so the oldest 2000 go and
    // 22003 to 31002 remain.
    capacity = 9000;
    SKL_sim_setLogCapacity(b, capacity);
    write(6000);
    check("grown to 9000, then written past it");
    SKL_sim_clearLog(b);
    want.clear();
    // Clearing also resets the log's total, so next must return to 0 or the totals would differ.
    next = 0;
    write(5);
    check("cleared, then written");
}

// For each kind, two faults are injected and three calls made: the first two must fail without
// touching their target and the third must succeed. The sections after the loop use the same
// board, and its fault counters add up over the whole test.
void testFaults()
{
    void *b = newBoard("fault1", STRUCK);
    SKL_sim_setInterruptTimeout(b, 0.01);
    // A known value, different from the 0xA5A5A5A5 pattern, so that a real read can be told from
    // an untouched destination.
    SKL_sim_presetRegister(b, 0, 0x20, 0x1111);
    unsigned int buf[2];
    struct Case {
        SKL_enum_fault fault;
        const char *what;
    } cases[] = {
        {SKL_FAULT_READ_REGISTER, "register read"},
        {SKL_FAULT_WRITE_REGISTER, "register write"},
        {SKL_FAULT_READ_BUFFER, "buffer read"},
        {SKL_FAULT_PULL_INTERRUPT, "interrupt wait"},
    };
    for (const Case &c : cases) {
        testOk(SKL_sim_injectFault(b, c.fault, 2) == 0, "inject 2 %s faults", c.what);
        int r[3];
        bool untouched = true;
        for (int k = 0; k < 3; ++k) {
            // Both destinations are refilled on each pass; otherwise a value stored by an earlier
            // call could hide or mimic one stored by this call.
            unsigned int v = 0xA5A5A5A5;
            buf[0] = 0xA5A5A5A5;
            switch (c.fault) {
            case SKL_FAULT_READ_REGISTER:
                r[k] = SKL_func_readRegister(b, 0x20, &v, 0);
                untouched = untouched && (r[k] == 0 ? v == 0x1111 : v == 0xA5A5A5A5);
                break;
            case SKL_FAULT_WRITE_REGISTER:
                r[k] = SKL_func_writeRegister(b, 0x21, 100u + k, 0);
                // The register starts at 0 on the new board and must still be 0 after the two
                // failed writes; the third stores 102.
                untouched = untouched && reg(b, 0, 0x21) == (r[k] == 0 ? 100u + k : 0u);
                break;
            case SKL_FAULT_READ_BUFFER:
                r[k] = SKL_func_readBuffer(b, 0x8000000, 1, buf, 0);
                untouched = untouched && (r[k] == 0 || buf[0] == 0xA5A5A5A5);
                break;
            default:
                // Raised before each wait, so that only the injected fault can make it fail. The
                // failed waits leave the interrupt pending, further raises merge with it, and the
                // third wait takes it, so nothing is left over for the drop test below.
                SKL_sim_raiseInterrupt(b, 0);
                r[k] = SKL_func_pullInterrupt(b, 0);
                break;
            }
        }
        testOk(r[0] == -1 && r[1] == -1 && r[2] == 0 && untouched, "%s: results %d %d %d (want -1 -1 0)%s",
               c.what, r[0], r[1], r[2], untouched ? "" : ", a failed call touched its target");
        testOk(countersOf(b).faultsInjected[c.fault] == 2, "%s: 2 faults counted", c.what);
    }

    /* a fault waits for a call that would otherwise succeed */
    SKL_sim_injectFault(b, SKL_FAULT_WRITE_REGISTER, 1);
    // The first write fails for its address, the second uses up the fault and the third goes
    // through. The count of 3 includes the two faults from the loop.
    testOk(SKL_func_writeRegister(b, 0x4A0, 1, 0) == -1 && SKL_func_writeRegister(b, 0x22, 1, 0) == -1 &&
               SKL_func_writeRegister(b, 0x22, 1, 0) == 0 && countersOf(b).faultsInjected[SKL_FAULT_WRITE_REGISTER] == 3,
           "an out-of-map write does not use up an injected fault");
    SKL_sim_injectFault(b, SKL_FAULT_READ_REGISTER, 5);
    // An injection replaces the number pending and does not add to it, so 0 cancels the 5 just
    // set.
    SKL_sim_injectFault(b, SKL_FAULT_READ_REGISTER, 0);
    unsigned int v;
    testOk(SKL_func_readRegister(b, 0x20, &v, 0) == 0, "injecting 0 clears pending faults");

    /* dropped interrupts are lost, and counted */
    const SKL_struc_simCounters before = countersOf(b);
    SKL_sim_injectFault(b, SKL_FAULT_DROP_INTERRUPT, 1);
    // The first raise is lost and the second stays pending, so one wait succeeds and the next
    // times out. The lost one must not count as merged.
    SKL_sim_raiseInterrupt(b, 0);
    SKL_sim_raiseInterrupt(b, 0);
    const int r1 = SKL_func_pullInterrupt(b, 0), r2 = SKL_func_pullInterrupt(b, 0);
    const SKL_struc_simCounters after = countersOf(b);
    testOk(r1 == 0 && r2 == SKL_INTR_TIMEOUT, "one of two interrupts dropped: waits give %d then %d", r1, r2);
    testOk(after.interruptsRaised - before.interruptsRaised == 2 &&
               after.interruptsDelivered - before.interruptsDelivered == 1 &&
               after.interruptsMerged == before.interruptsMerged &&
               after.faultsInjected[SKL_FAULT_DROP_INTERRUPT] == 1,
           "counters: raised +%lu, delivered +%lu, dropped %lu", after.interruptsRaised - before.interruptsRaised,
           after.interruptsDelivered - before.interruptsDelivered, after.faultsInjected[SKL_FAULT_DROP_INTERRUPT]);
    testOk(SKL_sim_injectFault(b, SKL_FAULT_COUNT, 1) == -1, "unknown fault kinds refused");

    /* a dead board fails the next N accesses whatever their kind */
    SKL_sim_injectFault(b, SKL_FAULT_DEAD, 3);
    const int d1 = SKL_func_readRegister(b, 0x20, &v, 0), d2 = SKL_func_writeRegister(b, 0x21, 7, 0);
    // Raising an interrupt is not an access and uses up no fault: the read, the write and the
    // first wait take the three, and the interrupt is still there for the second wait.
    SKL_sim_raiseInterrupt(b, 0);
    const int d3 = SKL_func_pullInterrupt(b, 0), d4 = SKL_func_pullInterrupt(b, 0);
    testOk(d1 == -1 && d2 == -1 && d3 == -1 && d4 == 0 && countersOf(b).faultsInjected[SKL_FAULT_DEAD] == 3,
           "dead for 3 accesses: read %d, write %d, wait %d, then the wait takes the interrupt: %d", d1, d2,
           d3, d4);

    /* a wait that is to time out leaves the raised interrupt for the next */
    SKL_sim_injectFault(b, SKL_FAULT_TIMEOUT_INTERRUPT, 1);
    SKL_sim_raiseInterrupt(b, 0);
    const int t1 = SKL_func_pullInterrupt(b, 0), t2 = SKL_func_pullInterrupt(b, 0);
    testOk(t1 == SKL_INTR_TIMEOUT && t2 == 0, "interrupt wait timed out (%d), the next took the interrupt (%d)",
           t1, t2);
}

// Shared between the test thread and the thread that blocks in the wait. It lives on the test's
// stack, so the thread may use it only until it signals done.
struct Waiter {
    void *board;
    // -99 stands for a wait that has not returned; it is none of the results the test expects.
    int result = -99;
    epicsEvent done;
};

// Thread body. The result is stored before the signal, which makes it visible to the thread that
// waits on done, and nothing in the Waiter is touched afterwards.
void waitOnce(void *arg)
{
    Waiter &w = *static_cast<Waiter *>(arg);
    w.result = SKL_func_pullInterrupt(w.board, 0);
    w.done.signal();
}

void testInterrupts()
{
    void *b = newBoard("intr1", STRUCK);
    // The valid timeout comes last in the chain, so the wait below runs with 0.05 s.
    testOk(SKL_sim_setInterruptTimeout(b, -1) == -1 && SKL_sim_setInterruptTimeout(b, NAN) == -1 &&
               SKL_sim_setInterruptTimeout(b, 0.05) == 0,
           "negative or NaN timeouts refused");
    epicsTimeStamp t0, t1;
    epicsTimeGetCurrent(&t0);
    const int r = SKL_func_pullInterrupt(b, 0);
    epicsTimeGetCurrent(&t1);
    const double waited = epicsTimeDiffInSeconds(&t1, &t0);
    // Only a lower bound is tested, with 10 ms of slack for the clock; a busy host may wake the
    // thread much later.
    testOk(r == SKL_INTR_TIMEOUT && waited >= 0.04, "no interrupt: SKL_INTR_TIMEOUT after %.3f s", waited);

    SKL_sim_raiseInterrupt(b, 0);
    SKL_sim_raiseInterrupt(b, 0);
    SKL_sim_raiseInterrupt(b, 1);
    // The initialisers of one declaration run from left to right, so a takes the merged interrupt
    // before c waits in vain.
    const int a = SKL_func_pullInterrupt(b, 0), c = SKL_func_pullInterrupt(b, 0), d = SKL_func_pullInterrupt(b, 1);
    testOk(a == 0 && c == SKL_INTR_TIMEOUT && d == 0, "two raises merge into one wait (%d %d), device 1 apart (%d)",
           a, c, d);
    const SKL_struc_simCounters k = countersOf(b);
    // Of three raises one merged and two were delivered. The two timeouts are the timed wait above
    // and the one in c.
    testOk(k.interruptsRaised == 3 && k.interruptsDelivered == 2 && k.interruptsMerged == 1 &&
               k.interruptTimeouts == 2,
           "counters raised %lu delivered %lu merged %lu timeouts %lu (want 3 2 1 2)", k.interruptsRaised,
           k.interruptsDelivered, k.interruptsMerged, k.interruptTimeouts);
    testOk(SKL_func_pullInterrupt(b, 3) == -1 && SKL_func_pullInterrupt(b, -1) == -1 &&
               SKL_sim_raiseInterrupt(b, 3) == -1,
           "device indices outside 0 to 2 refused");

    // Longer than the 10 s the test waits for the thread, so a wait that returns in time was ended
    // by the interrupt and not by its own timeout.
    SKL_sim_setInterruptTimeout(b, 20);
    Waiter w;
    w.board = b;
    epicsThreadCreate("sklWait", epicsThreadPriorityMedium, epicsThreadGetStackSize(epicsThreadStackSmall),
                      waitOnce, &w);
    // Gives the thread time to block. If it is slower than that, the interrupt stays pending and
    // the wait still returns 0, so the test does not fail on a slow host.
    epicsThreadSleep(0.05);
    SKL_sim_raiseInterrupt(b, 0);
    /* The result is read only once the waiter has signalled it. */
    const bool woken = w.done.wait(10.0);
    const int result = woken ? w.result : -99;
    testOk(woken && result == 0, "a blocked waiter is woken by the interrupt (result %d)", result);
}

// On a Struck board a trigger fills no pool, so SKL_sim_fillDMAPool supplies the transfers and the
// buffer handling can be tested by itself.
void testDMA()
{
    void *b = newBoard("dma1", STRUCK);
    unsigned int bytes = 99;
    testOk(SKL_func_getDMADataPoolPtr(b, &bytes) == nullptr && bytes == 0, "before any transfer: null, 0 bytes");
    testOk(SKL_func_getDMADataPoolPtr(b, nullptr) == nullptr, "null byte-count destination refused");
    // 4 MiB is the largest size accepted; one byte more is refused. The armed size must still be 0
    // afterwards.
    testOk(SKL_func_setupDMA(b, 1, 32) == -1 && SKL_func_setupDMA(b, 0, (4u << 20) + 1) == -1 &&
               SKL_sim_armedDMABytes(b) == 0,
           "channel 1 or more than 4 MiB refused, nothing armed");
    testOk(SKL_func_setupDMA(b, 0, 4u << 20) == 0 && SKL_sim_armedDMABytes(b) == (4u << 20), "4 MiB armed");
    SKL_sim_trigger(b);
    testOk(SKL_func_getDMADataPoolPtr(b, &bytes) == nullptr, "the Struck firmware makes no DMA transfer");

    // one holds 0 to 99 and two holds 200 down to 101, so the two differ in each byte and a
    // mixed-up buffer cannot pass.
    std::vector<unsigned char> one(100), two(100);
    for (int i = 0; i < 100; ++i) {
        one[i] = static_cast<unsigned char>(i);
        two[i] = static_cast<unsigned char>(200 - i);
    }
    SKL_sim_fillDMAPool(b, one.data(), 100);
    const unsigned char *p1 = static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(b, &bytes));
    testOk(p1 && bytes == 100 && std::memcmp(p1, one.data(), 100) == 0, "a filled transfer is reported whole");
    // Shorter than the first transfer, so the reported size must follow the latest fill and not
    // stay at 100.
    SKL_sim_fillDMAPool(b, two.data(), 60);
    const unsigned char *p2 = static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(b, &bytes));
    testOk(p2 && p2 != p1 && bytes == 60 && std::memcmp(p2, two.data(), 60) == 0 &&
               std::memcmp(p1, one.data(), 100) == 0,
           "the next transfer goes to the other buffer; the previous one stays intact");
    testOk(SKL_sim_fillDMAPool(b, one.data(), (4u << 20) + 1) == -1 && SKL_sim_fillDMAPool(b, nullptr, 10) == -1,
           "fills above 4 MiB or from null refused");
}

// Needs core2 and the 127-character board from testCreation.
void testStatus()
{
    void *b = SKL_API_getModule("core2");
    for (int dev = 0; dev < 3; ++dev) {
        char name[SKL_DEVICE_NAME_SIZE] = "";
        int opened = 0;
        char want[32];
        std::snprintf(want, sizeof want, "/dev/sim-core2-%d", dev);
        const int r = SKL_func_getModuleStatus(b, name, &opened, dev);
        testOk(r == 0 && std::strcmp(name, want) == 0 && opened == 1, "device %d: \"%s\", opened %d", dev, name,
               opened);
    }
    // Eight bytes longer than the interface asks for; the extra ones show a write past the end.
    char name[SKL_DEVICE_NAME_SIZE + 8];
    int opened = 0;
    testOk(SKL_func_getModuleStatus(b, name, &opened, 3) == -1 && SKL_func_getModuleStatus(b, nullptr, &opened, 0) == -1 &&
               SKL_func_getModuleStatus(b, name, nullptr, 0) == -1,
           "device 3 or null destinations refused");
    std::memset(name, 'Z', sizeof name);
    void *longb = SKL_API_getModule(std::string(127, 'a').c_str());
    // The full name would take 9 + 127 + 2 = 138 characters. The terminator must fall inside the
    // buffer, leaving 127 characters, and the Z behind it must survive.
    testOk(SKL_func_getModuleStatus(longb, name, &opened, 2) == 0 &&
               std::strlen(name) == SKL_DEVICE_NAME_SIZE - 1 && name[SKL_DEVICE_NAME_SIZE] == 'Z',
           "a 127-character board's device name is cut to the 128-byte buffer");
}

// A file that cannot be opened yields an empty string, so the searches in the report fail as
// ordinary tests.
std::string readFile(const char *path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the shell commands and checks their effect through the C interface, not only through their
// status.
void testIocsh()
{
    // The commands have to be registered before the first iocshCmd that uses them.
    SKL_iocshRegister();
    // STRUCK is joined to the literals around it at compile time, so it has to remain a macro for
    // a string literal.
    testOk(iocshCmd("SKL_createSimModule sh1 " STRUCK) == 0 && SKL_API_getModule("sh1") != nullptr,
           "SKL_createSimModule creates a board");
    testOk(iocshCmd("SKL_createSimModule sh2 SIS8300:FOO") != 0 && SKL_API_getModule("sh2") == nullptr,
           "SKL_createSimModule refuses an unknown type");
    testOk(iocshCmd("SKL_createSimModule") != 0, "SKL_createSimModule without arguments fails");
    testOk(iocshCmd("SKL_setSimMode sh1 fast") != 0 && iocshCmd("SKL_setSimMode nosuch free") != 0 &&
               iocshCmd("SKL_setSimMode sh1 free abc") != 0 && iocshCmd("SKL_setSimMode sh1 free -1") != 0,
           "SKL_setSimMode refuses a bad mode, board or period");
    void *b = SKL_API_getModule("sh1");
    // Starts as the opposite of the expected mode, so a getMode that stored nothing would be
    // noticed.
    SKL_enum_simMode m = SKL_SIM_FREE_RUNNING;
    testOk(SKL_sim_getMode(b, &m) == 0 && m == SKL_SIM_STEPPED, "refused commands left the board stepped");

    testOk(iocshCmd("SKL_setSimMode sh1 free 0.01") == 0 && SKL_sim_getMode(b, &m) == 0 &&
               m == SKL_SIM_FREE_RUNNING,
           "SKL_setSimMode free starts the board");
    unsigned long t = 0;
    // Polls for up to 500 * 10 ms = 5 s but stops at the third trigger, so a slow host gets time
    // and a fast one does not wait.
    for (int i = 0; i < 500 && (t = countersOf(b).triggers) < 3; ++i)
        epicsThreadSleep(0.01);
    testOk(t >= 3, "free-running board triggers (%lu so far)", t);
    testOk(iocshCmd("SKL_setSimMode sh1 stepped") == 0, "SKL_setSimMode stepped");
    // Read again after the switch, since the board may have triggered between the last poll and
    // the command. The 0.1 s that follows is ten of the former periods.
    t = countersOf(b).triggers;
    epicsThreadSleep(0.1);
    testOk(countersOf(b).triggers == t, "a stepped board triggers no more");

    // Must match the file name in the command below. Removing an old file first keeps a report
    // from an earlier run from passing the test.
    const char *path = "sklReport.txt";
    std::remove(path);
    iocshCmd("SKL_report sh1 > sklReport.txt");
    const std::string rep = readFile(path);
    // The exact trigger count can be looked for because the stepped board no longer advances it.
    testOk(rep.find("board sh1: firmware " STRUCK ", simulated") != std::string::npos &&
               rep.find("mode stepped") != std::string::npos &&
               rep.find("triggers " + std::to_string(t)) != std::string::npos,
           "SKL_report names board, firmware type, mode and triggers");
    testDiag("%s", rep.c_str());
    testOk(iocshCmd("SKL_report nosuch") != 0, "SKL_report of an unknown board fails");
    std::remove(path);
}

} // namespace

MAIN(sklCoreTest)
{
    // A plan of 0 leaves the number of tests open, since several of them run in loops over tables.
    // testCreation must stay first, as later tests use its boards.
    testPlan(0);
    testCreation();
    testRegisterMaps();
    testBufferBounds();
    testUnknownHandle();
    testLog();
    testLongLog();
    testFaults();
    testInterrupts();
    testDMA();
    testStatus();
    testIocsh();
    return testDone();
}
