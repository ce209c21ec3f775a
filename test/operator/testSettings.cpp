/* The settings of the Struck template on a simulated board: a fresh IOC
 * writes every output record's start value at iocInit (a safe module with
 * the demo's timing) and leaves no output record undefined; a value outside
 * a record's range is clamped by the record, so the register word holds the
 * nearest value of the range and never a wrapped one; the two actions
 * return to 0 by themselves; a module deleted and created again gets the
 * settings its output records hold. */
#include <cmath>
#include <cstring>
#include <initializer_list>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <epicsThread.h>
#include <testMain.h>

#include "iqfbRecordTest.h"
#include "waitForScanOnce.h"

extern "C" int testOperator_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

IqfbRecordTest t("SIS8300:STRUCK:IQFB", 0, 0x485, 0x42B);

struct Word {
    unsigned int reg, word;
    const char *what;
};

unsigned int regOf(void *board, unsigned int reg)
{
    unsigned int v = 0;
    SKL_sim_getRegister(board, 0, reg, &v);
    return v;
}

/* Each register of the board holds its word. */
template <std::size_t N>
void testWords(void *board, const Word (&words)[N])
{
    for (const Word &w : words) {
        testOk(regOf(board, w.reg) == w.word, "0x%03X holds 0x%X (%s; got 0x%X)", w.reg, w.word,
               w.what, regOf(board, w.reg));
    }
}

void testStartValues()
{
    testDiag("start values written at iocInit");
    const Word words[] = {
        {0x402, 0x20, "control word: only the interrupt on (no output, no tracking, no reset)"},
        {0x485, 0x0, "gain I 0 (feedback off)"},
        {0x486, 0x0, "gain Q 0"},
        {0x482, 0x40000000, "feedback rotation: scale 1 at 0 deg"},
        {0x48B, 0x40000000, "actuator rotation: scale 1 at 0 deg"},
        {0x49E, 0x40000000, "correction matrix row 1: 1, 0"},
        {0x49F, 0x4000, "correction matrix row 2: 0, 1"},
        {0x428, 12500000, "internal trigger period 100 ms at 125 MHz"},
        {0x427, 1, "external trigger rate divider 1"},
        {0x480, 0x1, "reference ADC0, feedback ADC1"},
    };
    testWords(t.board(), words);

    /* Every output record of the template processed at iocInit: none is
     * undefined or in alarm. */
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    int outputs = 0, undefined = 0;
    for (long rt = dbFirstRecordType(&entry); !rt; rt = dbNextRecordType(&entry)) {
        for (long r = dbFirstRecord(&entry); !r; r = dbNextRecord(&entry)) {
            dbCommon *prec = static_cast<dbCommon *>(entry.precnode->precord);
            if (std::strncmp(prec->name, "T:", 2) != 0 || dbFindField(&entry, "OUT") != 0)
                continue;
            ++outputs;
            if (prec->udf || prec->sevr != NO_ALARM) {
                ++undefined;
                testDiag("%s: UDF %d, SEVR %d, STAT %d", prec->name, prec->udf, prec->sevr, prec->stat);
            }
        }
    }
    dbFinishEntry(&entry);
    testOk(outputs > 50 && undefined == 0, "%d output records, %d undefined or in alarm", outputs,
           undefined);
}

void testClamping()
{
    testDiag("values outside a record's range are clamped, the register word never wraps");
    testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, 1);
    struct Case {
        const char *pv;
        double put, val;
        unsigned int reg, word;
    } cases[] = {
        {"T:B_GAIN_I", 1e9, 65535, 0x485, 0x7FFF8000},
        {"T:B_GAIN_I", -1e9, -65536, 0x485, 0x80000000},
        {"T:B_FBK_ROT_GAIN", 2.0, 1.9999, 0x482, 0x7FFE0000},
        {"T:B_FBK_ROT_GAIN", 2.5, 1.9999, 0x482, 0x7FFE0000},
        {"T:B_ACT_ROT_GAIN", -3, -1.9999, 0x48B, 0x80020000},
        {"T:B_REF_PHA_SP", 1000, 180, 0x481, 25735},
        {"T:B_REF_PHA_SP", -1000, -180, 0x481, 0xFFFF9B79},
        {"T:B_IQCORR_A11", 5, 1.9999, 0x49E, 0x7FFE0000},
        {"T:B_INT_TRIG_PERIOD", 1e9, 17179.869, 0x428, 2147483625},
        {"T:B_EXT_TRIG_DELAY_ACC", 100, 100, 0x424, 12},
        {"T:B_EXT_TRIG_DELAY_ACC", -5, 0, 0x424, 0},
        {"T:B_EXT_TRIG_DELAY_ACC", 1e12, 17179869180.0, 0x424, 0x7FFFFFFF},
        /* At the highest sample clock the longest delay fills the word. */
        {"T:B_FREQ", 1000, 250, 0x424, 0xFFFFFFFF},
        {"T:B_FREQ", 125, 125, 0x424, 0x7FFFFFFF},
        {"T:B_VOLT_COEF", 1e9, 32768, 0x483, 0},
        {"T:B_FF_I", 1e6, 65535, 0x483, 0x7FFF8000},
        {"T:B_FF_I", -1e6, -65535, 0x483, 0x80008000},
    };
    for (const Case &c : cases) {
        testdbPutFieldOk(c.pv, DBF_DOUBLE, c.put);
        DBADDR addr;
        double val = NAN;
        long n = 1;
        if (dbNameToAddr(c.pv, &addr) == 0)
            dbGetField(&addr, DBR_DOUBLE, &val, nullptr, &n, nullptr);
        testOk(std::fabs(val - c.val) < 1e-9 * std::fmax(1, std::fabs(c.val)) && t.reg(c.reg) == c.word,
               "%s put %g: holds %.10g (expected %.10g), 0x%03X holds 0x%X (expected 0x%X)", c.pv, c.put,
               val, c.val, c.reg, t.reg(c.reg), c.word);
        testAlarm(c.pv, NO_ALARM, NO_ALARM);
    }
    struct LongCase {
        const char *pv;
        epicsInt32 put, val;
    } longs[] = {
        {"T:B_ADCS_PNO", 1000000, 65536},
        {"T:B_ADCS_PNO", -1, 0},
        {"T:B_TRIGRATE_DIV", -7, 0},
    };
    for (const LongCase &c : longs) {
        testdbPutFieldOk(c.pv, DBF_LONG, c.put);
        testdbGetFieldEqual(c.pv, DBF_LONG, c.val);
    }
}

/* The register writes to regs in the board's access log since its last
 * clear. */
std::size_t writesTo(void *board, std::initializer_list<unsigned int> regs, unsigned int *last = nullptr)
{
    std::size_t n = 0;
    SKL_struc_logEntry e;
    for (std::size_t i = 0; SKL_sim_logEntry(board, i, &e) == 0; i++) {
        if (e.func != SKL_LOG_WRITE_REGISTER)
            continue;
        for (unsigned int r : regs) {
            if (e.address == r) {
                n++;
                if (last)
                    *last = e.value;
            }
        }
    }
    return n;
}

/* Waits until the record's VAL is 0 again; false after 5 s. */
bool backToZero(const char *pv)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr) != 0)
        testAbort("no record %s", pv);
    for (int i = 0; i < 100; i++) {
        epicsInt32 val = -1;
        long n = 1;
        dbGetField(&addr, DBR_LONG, &val, nullptr, &n, nullptr);
        if (val == 0)
            return true;
        epicsThreadSleep(0.05);
    }
    return false;
}

/* B_RESET and B_SET_SPI are actions: written 1, each returns to 0 by
 * itself. The reset holds bit 0 of the control word for that time and
 * clears it on the return; the SPI set-up runs once, its return to 0 sends
 * nothing (w_setSPI acts on 1 only). */
void testActions()
{
    testDiag("the actions B_RESET and B_SET_SPI return to 0 by themselves");
    void *board = t.board();
    unsigned int word = 0;
    SKL_sim_clearLog(board);
    testdbPutFieldOk("T:B_RESET", DBF_LONG, 1);
    std::size_t n = writesTo(board, {0x402}, &word);
    testOk(n == 1 && (word & 1), "B_RESET 1: %zu control word(s), the last 0x%X (one, with the reset bit)", n,
           word);
    testOk(backToZero("T:B_RESET"), "B_RESET returns to 0");
    n = writesTo(board, {0x402}, &word);
    testOk(n == 2 && !(word & 1), "the return: %zu control words, the last 0x%X (one more, without it)", n, word);

    SKL_sim_clearLog(board);
    testdbPutFieldOk("T:B_SET_SPI", DBF_LONG, 1);
    const std::size_t spi = writesTo(board, {0x41, 0x48});
    testOk(spi == 68, "B_SET_SPI 1: one SPI set-up, %zu command words (expected 68)", spi);
    testOk(backToZero("T:B_SET_SPI"), "B_SET_SPI returns to 0");
    const std::size_t after = writesTo(board, {0x41, 0x48});
    testOk(after == spi, "the return sends no second set-up (%zu command words in all)", after);
    testAlarm("T:B_SET_SPI", NO_ALARM, NO_ALARM);
}

void testRecreation()
{
    testDiag("a module deleted and created again gets the settings its records hold");
    testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, 1);
    testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, 0.5);
    testdbPutFieldOk("T:B_FBK_ROT_GAIN", DBF_DOUBLE, 0.75);
    testdbPutFieldOk("T:B_INT_TRIG_PERIOD", DBF_DOUBLE, 20.0);
    if (SKL_API_createSimModule("freshBoard", "SIS8300:STRUCK:IQFB") != 0)
        testAbort("no simulated board");
    void *fresh = SKL_API_getModule("freshBoard");
    testOk1(QNV_API_deleteModule("m1") == 0);
    testOk1(QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") == 0);
    /* The records write their values into the new nodes on the scan-once
     * thread; bound only after that, the module sends them to its board at
     * the binding (bound before, each record's write reaches it directly). */
    waitForScanOnce("T:B_RESET");
    testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
    testOk(regOf(fresh, 0x485) == 0, "nothing reached the new board before the binding");
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", "freshBoard") == 0);
    const Word words[] = {
        {0x485, 0x4000, "gain I 0.5 with feedback on"},
        {0x482, 0x30000000, "feedback rotation 0.75 at 0 deg"},
        {0x428, 2500000, "internal trigger period 20 ms"},
        {0x49F, 0x4000, "correction matrix row 2"},
    };
    testWords(fresh, words);
    testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
    testdbGetFieldEqual("T:B_GAIN_I", DBF_DOUBLE, 0.5);
}

} // namespace

MAIN(testSettings)
{
    testPlan(0);
    t.startIoc("testOperator.dbd", testOperator_registerRecordDeviceDriver,
               "Quenvar_sis8300_struck_iqfb.template");
    testStartValues();
    testClamping();
    testActions();
    testRecreation();
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
