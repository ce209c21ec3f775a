/* The amplitude and phase set points of the Struck template on a simulated
 * board: SP_AMP, SP_PHA and SP_RISE fill the set-point tables with a flat
 * top (rounded, the rise spread over the entries by the pulse length), a
 * new pulse length fills them again while they hold that flat top, a shaped
 * table stays until a set point is written again; the gain readbacks show
 * gain x feedback enable as the gain word holds it. */
#include <cmath>
#include <functional>
#include <vector>

#include <dbAccess.h>
#include <epicsThread.h>
#include <testMain.h>

#include "iqfbRecordTest.h"

extern "C" int testOperator_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

IqfbRecordTest t("SIS8300:STRUCK:IQFB", 0, 0x485, 0x42B);

constexpr double kPi = 3.14159265358979323846;

double getDouble(const char *pv)
{
    DBADDR addr;
    double v = NAN;
    if (dbNameToAddr(pv, &addr) != 0 || dbGetField(&addr, DBR_DOUBLE, &v, nullptr, nullptr, nullptr) != 0)
        testAbort("cannot read %s", pv);
    return v;
}

/* Links with CP run on their own thread: wait until done() holds. */
bool eventually(const std::function<bool()> &done)
{
    for (int i = 0; i < 100; i++) {
        if (done())
            return true;
        epicsThreadSleep(0.05);
    }
    return done();
}

struct Entry {
    unsigned int k;
    double amplitude;
};

/* The tables hold, at each entry of the cases, the amplitude (within the
 * rounding of I and Q) at the phase phase_deg. */
template <std::size_t N>
void testTable(const char *what, const Entry (&entries)[N], double phase_deg)
{
    const std::vector<double> in_I = readArray("T:TAB_SP_I"), in_Q = readArray("T:TAB_SP_Q");
    testOk(in_I.size() == 1024 && in_Q.size() == 1024, "%s: %zu and %zu entries", what, in_I.size(), in_Q.size());
    for (const Entry &e : entries) {
        const double i = e.k < in_I.size() ? in_I[e.k] : NAN, q = e.k < in_Q.size() ? in_Q[e.k] : NAN;
        const double expected_I = e.amplitude * std::cos(phase_deg * kPi / 180);
        const double expected_Q = e.amplitude * std::sin(phase_deg * kPi / 180);
        testOk(std::fabs(i - expected_I) <= 0.5 && std::fabs(q - expected_Q) <= 0.5 && i == std::round(i) &&
                   q == std::round(q),
               "%s: entry %u holds I %g Q %g (expected %.2f, %.2f rounded)", what, e.k, i, q, expected_I,
               expected_Q);
    }
}

/* As after an autosave restore: the tables hold 1024 zeros, SP_AMP a value
 * no fill has used yet. A new pulse length leaves the tables. */
void testNoFillBeforeAWrite()
{
    testDiag("no flat top before a set point is written");
    const std::vector<double> zeros(1024, 0.0);
    testdbPutArrFieldOk("T:TAB_SP_I", DBF_DOUBLE, 1024, zeros.data());
    testdbPutArrFieldOk("T:TAB_SP_Q", DBF_DOUBLE, 1024, zeros.data());
    DBADDR addr;
    const double restored = 8000;
    if (dbNameToAddr("T:SP_AMP", &addr) != 0 || dbPut(&addr, DBR_DOUBLE, &restored, 1) != 0)
        testAbort("cannot set T:SP_AMP");
    const std::vector<double> before = readArray("T:TAB_SP_I");
    testdbPutFieldOk("T:SP_FOLLOW.VAL", DBF_LONG, -1);
    testdbPutFieldOk("T:B_PUL_LENGTH", DBF_DOUBLE, 3000.0);
    const bool seen = eventually([] { return getDouble("T:SP_FOLLOW.VAL") == 1; });
    testOk(seen, "the new pulse length is seen (SP_FOLLOW returned %g)", getDouble("T:SP_FOLLOW.VAL"));
    testOk(readArray("T:TAB_SP_I") == before, "TAB_SP_I keeps its start values (%zu entries)", before.size());
}

void testFlatTop()
{
    testDiag("a flat top from the scalars");
    testdbPutFieldOk("T:B_PUL_LENGTH", DBF_DOUBLE, 2400.0);
    testdbPutFieldOk("T:SP_PHA", DBF_DOUBLE, 30.0);
    testdbPutFieldOk("T:SP_AMP", DBF_DOUBLE, 8000.0);
    const Entry flat[] = {{0, 8000}, {511, 8000}, {1023, 8000}};
    testTable("8000 at 30 deg, no rise", flat, 30);
    /* the tables were processed: their amplitude record follows */
    testOk(readArray("T:TAB_SP_AMP").at(700) == std::hypot(6928.0, 4000.0), "TAB_SP_AMP follows the tables");

    /* Rise 600 ns of a 2400 ns pulse: entry k stands for (k + 1/2) x 2400/1024 ns. */
    testdbPutFieldOk("T:SP_RISE", DBF_DOUBLE, 600.0);
    const Entry rise[] = {{0, 8000 * 1.171875 / 600}, {127, 8000 * 298.828125 / 600},
                          {255, 8000 * 598.828125 / 600}, {256, 8000}, {1023, 8000}};
    testTable("rise 600 ns over 2400 ns", rise, 30);

    testdbPutFieldOk("T:SP_AMP", DBF_DOUBLE, 40000.0);
    testdbGetFieldEqual("T:SP_AMP", DBF_DOUBLE, 32767.0);
    testdbPutFieldOk("T:SP_RISE", DBF_DOUBLE, 0.0);
    testdbPutFieldOk("T:SP_PHA", DBF_DOUBLE, -90.0);
    const Entry fullScale[] = {{0, 32767}, {1023, 32767}};
    testTable("amplitude clamped to 32767, at -90 deg", fullScale, -90);
}

void testPulseLengthAndShapedTable()
{
    testDiag("a new pulse length; a shaped table");
    testdbPutFieldOk("T:SP_PHA", DBF_DOUBLE, 0.0);
    testdbPutFieldOk("T:SP_AMP", DBF_DOUBLE, 8000.0);
    testdbPutFieldOk("T:SP_RISE", DBF_DOUBLE, 600.0);
    testdbPutFieldOk("T:B_PUL_LENGTH", DBF_DOUBLE, 4800.0);
    /* entry 63 now stands for 63.5 x 4800/1024 = 297.65625 ns */
    const double at63 = 8000 * 297.65625 / 600;
    const bool followed = eventually([&] { return std::fabs(readArray("T:TAB_SP_I").at(63) - at63) <= 0.5; });
    testOk(followed, "pulse 4800 ns: the rise keeps its 600 ns (entry 63 holds %g, expected %.2f)",
           readArray("T:TAB_SP_I").at(63), at63);

    std::vector<double> shapeI(1024), shapeQ(1024, 0.0);
    for (unsigned int k = 0; k < 1024; k++)
        shapeI[k] = k * 10.0;
    testdbPutArrFieldOk("T:TAB_SP_I", DBF_DOUBLE, 1024, shapeI.data());
    testdbPutArrFieldOk("T:TAB_SP_Q", DBF_DOUBLE, 1024, shapeQ.data());
    testdbPutFieldOk("T:SP_FOLLOW.VAL", DBF_LONG, -1);
    testdbPutFieldOk("T:B_PUL_LENGTH", DBF_DOUBLE, 2400.0);
    const bool seen = eventually([] { return getDouble("T:SP_FOLLOW.VAL") == 1; });
    testOk(seen, "the new pulse length is seen (SP_FOLLOW returned %g: the tables hold no flat top)",
           getDouble("T:SP_FOLLOW.VAL"));
    testOk(readArray("T:TAB_SP_I") == shapeI && readArray("T:TAB_SP_Q") == shapeQ,
           "the shaped table stays at a new pulse length");

    testdbPutFieldOk("T:SP_RISE", DBF_DOUBLE, 0.0);
    const Entry flat[] = {{0, 8000}, {1023, 8000}};
    testTable("a set point written after the shaped table", flat, 0);
}

void testGainReadbacks()
{
    testDiag("the gains the firmware runs");
    struct Case {
        double gain;
        int enable;
        double running;
        int fb;
    };
    /* steps of 1/32768, cut towards zero as the gain word is */
    static const Case cases[] = {
        {0.5, 1, 0.5, 1},
        {0.5, 0, 0.0, 0},
        {0.123456, 1, 4045 / 32768.0, 1},
        {-0.123456, 1, -4045 / 32768.0, 1},
        {0.00001, 1, 0.0, 0},
    };
    testdbPutFieldOk("T:B_GAIN_Q", DBF_DOUBLE, 0.0);
    for (const Case &c : cases) {
        testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, c.enable);
        testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, c.gain);
        const bool ok = eventually([&] {
            return getDouble("T:B_GAIN_I_RBV") == c.running && getDouble("T:B_FB_RBV") == c.fb;
        });
        testOk(ok, "B_GAIN_I %g, B_ENA_FB %d: B_GAIN_I_RBV %.8g (expected %.8g), B_FB_RBV %g (expected %d)",
               c.gain, c.enable, getDouble("T:B_GAIN_I_RBV"), c.running, getDouble("T:B_FB_RBV"), c.fb);
        /* the register holds the readback's word */
        testOk(t.reg(0x485) == static_cast<unsigned int>(static_cast<int>(c.running * 32768)),
               "gain I register 0x%X", t.reg(0x485));
    }
    testdbGetFieldEqual("T:B_GAIN_I", DBF_DOUBLE, 0.00001);
}

} // namespace

MAIN(testSetPoint)
{
    testPlan(0);
    t.startIoc("testOperator.dbd", testOperator_registerRecordDeviceDriver,
               "Quenvar_sis8300_struck_iqfb.template");
    testNoFillBeforeAWrite();
    testFlatTop();
    testPulseLengthAndShapedTable();
    testGainReadbacks();
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
