/* Skellan eicsys firmware model: readbacks at byte addresses on device 1,
 * control-word and DAQ register read-back, the table load over 0x0C/0x10,
 * counters, the interrupt on device 2, and the DMA transfer of 32-byte
 * little-endian frames of the armed size. */
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Skellan_requiredInterface.h"
#include "sklTestUtil.h"

namespace {

// The steps share one board. The trigger comes last because the counters it checks are expected to
// start from 0.
void testRegisters()
{
    void *b = newBoard("ei1", EICSYS);
    static const unsigned int readbacks[] = {0x00, 0x04, 0x18, 0x134, 0x40, 0x44, 0x48};
    for (unsigned int r : readbacks) {
        unsigned int v = 0;
        testOk(SKL_func_readRegister(b, r, &v, 1) == 0 && v != 0, "readback 0x%x has a non-zero default (0x%x)", r,
               v);
    }
    // These writes are accepted with result 0 yet have no effect, unlike an address outside the
    // map, which is refused. Writing before + 1 makes sure that a stored value would differ.
    static const unsigned int readOnly[] = {0x00, 0x04, 0x14, 0x18, 0x40, 0x44, 0x48, 0x68, 0x6C, 0x84, 0x88, 0x134};
    bool kept = true;
    for (unsigned int r : readOnly) {
        const unsigned int before = reg(b, 1, r);
        kept = kept && SKL_func_writeRegister(b, r, before + 1, 1) == 0 && reg(b, 1, r) == before;
    }
    testOk(kept, "driver writes to readbacks and counters change nothing");

    // 0x08 is written twice, and the second value clears bits that the first had set, so a write
    // must replace the register and not merge into it.
    struct Case {
        unsigned int address, value;
    } plain[] = {{0x08, 0x703FF}, {0x08, 0x241}, {0x90, 0}, {0x8C, 4096}, {0x1C, 3}, {0xD8, 0x8000}};
    for (const Case &c : plain) {
        unsigned int v = 0;
        testOk(SKL_func_writeRegister(b, c.address, c.value, 1) == 0 &&
                   SKL_func_readRegister(b, c.address, &v, 1) == 0 && v == c.value,
               "0x%x reads back 0x%x as written (0x%x)", c.address, c.value, v);
    }

    // 0x0C selects the target, with the table number from bit 16 up and the index below it; 0x10
    // then stores the data there. Selecting 0x20003 and writing 0x203 sets entry 3 of table 2.
    // Alternating between the tables shows that each data write follows the latest selection.
    for (unsigned int i = 0; i < 4; ++i) {
        SKL_func_writeRegister(b, 0x0C, 0x10000 + i, 1);
        SKL_func_writeRegister(b, 0x10, 0x100 + i, 1);
        SKL_func_writeRegister(b, 0x0C, 0x20000 + i, 1);
        SKL_func_writeRegister(b, 0x10, 0x200 + i, 1);
    }
    // Selector 0 names no table, so 0xBAD must go nowhere; entry 0 of table 1 is read back to show
    // that it still holds 0x100.
    SKL_func_writeRegister(b, 0x0C, 0, 1);
    SKL_func_writeRegister(b, 0x10, 0xBAD, 1);
    unsigned int sp = 0, dr = 0, after = 0;
    SKL_sim_getTableEntry(b, 1, 3, &sp);
    SKL_sim_getTableEntry(b, 2, 3, &dr);
    SKL_sim_getTableEntry(b, 1, 0, &after);
    testOk(sp == 0x103 && dr == 0x203 && after == 0x100, "tables loaded over 0x0C/0x10 (0x%x 0x%x 0x%x)", sp, dr,
           after);

    // The inputs must be preset before the trigger: 0x68 is expected to show the 2500000 from
    // 0x60, and 0x88 one more than the 20 in 0x128.
    SKL_sim_presetRegister(b, 1, 0x128, 20);
    SKL_sim_presetRegister(b, 1, 0x60, 2500000);
    SKL_sim_trigger(b);
    testOk(reg(b, 1, 0x6C) == 1 && reg(b, 1, 0x14) == 1 && reg(b, 1, 0x68) == 2500000 && reg(b, 1, 0x84) == 101 &&
               reg(b, 1, 0x88) == 21,
           "a trigger advances 0x6C, 0x14 and sets 0x68, 0x84, 0x88");
}

// The two control words, 0x241 and 0x261, differ only in bit 5 (0x20), so nothing else can explain
// the change in behaviour.
void testInterrupt()
{
    void *b = newBoard("ei2", EICSYS);
    SKL_sim_setInterruptTimeout(b, 0.02);
    SKL_func_writeRegister(b, 0x08, 0x241, 1);
    SKL_sim_trigger(b);
    testOk(SKL_func_pullInterrupt(b, 2) == SKL_INTR_TIMEOUT, "bit 5 clear: no interrupt on device 2");
    SKL_func_writeRegister(b, 0x08, 0x261, 1);
    SKL_sim_trigger(b);
    // Device 1 is waited on first and must time out; the interrupt stays pending for device 2
    // meanwhile.
    const int d1 = SKL_func_pullInterrupt(b, 1), d2 = SKL_func_pullInterrupt(b, 2);
    testOk(d1 == SKL_INTR_TIMEOUT && d2 == 0, "bit 5 set: the interrupt comes on device 2 (%d), not 1 (%d)", d2, d1);
}

/* Checks the pool against the frames of pulse, decoding little-endian
 * bytes by hand so the check holds on any host. */
bool framesMatch(const unsigned char *p, unsigned int bytes, unsigned int pulse, unsigned int from = 0)
{
    // Byte 49, for example, is in frame 49 / 32 = 1, word 17 / 2 = 8, and being odd it is the high
    // byte.
    for (unsigned int b = from; b < bytes; ++b) {
        // The cast to unsigned short keeps a negative word from being sign-extended: -2 becomes
        // 0xFFFE, whose high byte is 0xFF.
        const unsigned int v = static_cast<unsigned short>(SKL_sim_eicsysFrameWord(pulse, b / 32, (b % 32) / 2));
        const unsigned int want = b % 2 ? v >> 8 : v & 0xFF;
        if (p[b] != want) {
            testDiag("byte %u (frame %u word %u): 0x%02x, want 0x%02x", b, b / 32, (b % 32) / 2, p[b], want);
            return false;
        }
    }
    return true;
}

// Returns null with a byte count of 0 until the first transfer has been made.
const unsigned char *pool(void *b, unsigned int *bytes)
{
    return static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(b, bytes));
}

// Each trigger counts as a pulse even when nothing is transferred, so the first transfer carries
// pulse 2. The steps build on each other, as later checks look at what earlier pulses left in the
// two buffers.
void testDMA()
{
    void *b = newBoard("ei3", EICSYS);
    unsigned int bytes = 7;
    SKL_sim_trigger(b);
    testOk(pool(b, &bytes) == nullptr && bytes == 0, "a trigger before any setupDMA transfers nothing");

    SKL_func_setupDMA(b, 0, 32000);
    SKL_sim_trigger(b); /* pulse 2 */
    const unsigned char *p1 = pool(b, &bytes);
    testOk(p1 && bytes == 32000 && framesMatch(p1, 32000, 2), "armed 32000 bytes: 1000 frames of pulse 2");
    // Checks the byte order independently of framesMatch; the cast to short restores the sign
    // before comparing.
    testOk(p1 && SKL_sim_eicsysFrameWord(2, 0, 8) == short(p1[16] | p1[17] << 8),
           "frame 0 word 8 at byte 16, low byte first");

    SKL_sim_trigger(b); /* pulse 3: the armed size stays */
    const unsigned char *p2 = pool(b, &bytes);
    testOk(p2 && p2 != p1 && bytes == 32000 && framesMatch(p2, 32000, 3) && framesMatch(p1, 32000, 2),
           "the next pulse fills the other buffer; the previous transfer stays readable");

    // 100 bytes are three frames of 32 and the first two words of a fourth.
    SKL_func_setupDMA(b, 0, 100);
    SKL_sim_trigger(b); /* pulse 4, into p1's buffer */
    const unsigned char *p3 = pool(b, &bytes);
    testOk(p3 == p1 && bytes == 100 && framesMatch(p3, 100, 4), "100 bytes: three frames and a part, of pulse 4");
    // The buffer last held pulse 2, so from byte 100 on its old contents must still match.
    testOk(p3 && framesMatch(p3, 32000, 2, 100), "bytes past the armed count still hold pulse 2's transfer");

    SKL_func_setupDMA(b, 0, 4u << 20);
    SKL_sim_trigger(b); /* pulse 5 */
    const unsigned char *p4 = pool(b, &bytes);
    testOk(p4 && bytes == (4u << 20) && framesMatch(p4, 4u << 20, 5), "4 MiB: 131072 frames of pulse 5");

    // An armed size of 0 still counts as a transfer, so the pointer is not null, unlike before the
    // first setupDMA.
    SKL_func_setupDMA(b, 0, 0);
    SKL_sim_trigger(b);
    const unsigned char *p5 = pool(b, &bytes);
    testOk(p5 && bytes == 0, "armed 0 bytes: a transfer of nothing");
    testOk(reg(b, 1, 0x6C) == 6, "every trigger advanced the pulse counter");

    // The checks above rely on this: if two pulses had equal words, an old buffer could pass for a
    // new one.
    bool distinct = true;
    for (unsigned int w = 0; w < 16; ++w)
        for (unsigned int i = 0; i < 1000; ++i)
            distinct = distinct && SKL_sim_eicsysFrameWord(5, i, w) != SKL_sim_eicsysFrameWord(6, i, w) &&
                       SKL_sim_eicsysFrameWord(5, i, w) != SKL_sim_eicsysFrameWord(5, i + 1, w);
    // Compares each pair of the 16 words in frame 0, so that swapped channels would be noticed.
    for (unsigned int a = 0; a < 16; ++a)
        for (unsigned int c = a + 1; c < 16; ++c)
            distinct = distinct && SKL_sim_eicsysFrameWord(5, 0, a) != SKL_sim_eicsysFrameWord(5, 0, c);
    testOk(distinct, "frame words differ between pulses, points and channels");
}

} // namespace

MAIN(sklEicsysModelTest)
{
    testPlan(0);
    testRegisters();
    testInterrupt();
    testDMA();
    return testDone();
}
