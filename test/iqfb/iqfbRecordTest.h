/* The record-level test fixture both IQ-feedback builds share: an IOC with
 * the build's template on a simulated board, through the real registry,
 * data nodes and device support, and the checks both builds make on it (a
 * gain reaching its register, the pulse counter, a deleted module leaving
 * its records in alarm). A build names its firmware type and registers. */
#ifndef IQFB_RECORD_TEST_H
#define IQFB_RECORD_TEST_H

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <errlog.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

inline void process(const char *pv)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.PROC", pv);
    testdbPutFieldOk(field, DBF_LONG, 1);
}

/* A processing that the device support refuses; only the alarm it leaves
 * is checked. */
inline void processRefused(const char *pv)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.PROC", pv);
    DBADDR addr;
    epicsInt32 one = 1;
    if (dbNameToAddr(field, &addr) != 0)
        testAbort("no field %s", field);
    dbPutField(&addr, DBR_LONG, &one, 1);
}

inline void testAlarm(const char *pv, int sevr, int stat)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.SEVR", pv);
    testdbGetFieldEqual(field, DBF_LONG, sevr);
    std::snprintf(field, sizeof field, "%s.STAT", pv);
    testdbGetFieldEqual(field, DBF_LONG, stat);
}

/* The elements a record holds now, as doubles. */
inline std::vector<double> readArray(const std::string &pv)
{
    DBADDR addr;
    if (dbNameToAddr(pv.c_str(), &addr) != 0)
        testAbort("no record %s", pv.c_str());
    std::vector<double> v(addr.no_elements);
    long n = static_cast<long>(v.size());
    if (dbGetField(&addr, DBR_DOUBLE, v.data(), nullptr, &n, nullptr) != 0)
        testAbort("cannot read %s", pv.c_str());
    v.resize(static_cast<size_t>(n));
    return v;
}

/* The amplitude and phase records of the I/Q pair stem (e.g. "T:WF_REF_CH")
 * once its I and Q records are processed: point by point hypot(I, Q) and
 * atan2(Q, I) in degrees of what I and Q hold, over all their points. */
inline void testAmpPhase(const std::string &stem)
{
    process((stem + "_I").c_str());
    process((stem + "_Q").c_str());
    const std::vector<double> in_I = readArray(stem + "_I"), in_Q = readArray(stem + "_Q");
    const std::vector<double> amp = readArray(stem + "_AMP"), pha = readArray(stem + "_PHA");
    size_t bad = 0, first = 0, nonzero = 0;
    for (size_t k = 0; k < in_I.size() && k < amp.size() && k < pha.size(); k++) {
        const double a = std::hypot(in_I[k], in_Q[k]);
        const double p = std::atan2(in_Q[k], in_I[k]) * 180.0 / M_PI;
        nonzero += a != 0;
        if (std::fabs(amp[k] - a) > 1e-9 * (1 + a) || std::fabs(pha[k] - p) > 1e-8) {
            if (!bad++)
                first = k;
        }
    }
    testOk(amp.size() == in_I.size() && pha.size() == in_I.size() && bad == 0 && nonzero > 0,
           "%s_AMP/_PHA: %zu/%zu points for %zu I/Q points (%zu not zero), %zu differ%s", stem.c_str(),
           amp.size(), pha.size(), in_I.size(), nonzero, bad,
           bad ? (" from point " + std::to_string(first)).c_str() : "");
    testAlarm((stem + "_AMP").c_str(), NO_ALARM, NO_ALARM);
}

/* The computation switched off at run time (DISA of the _AP record, as
 * AMP_PHASE_OFF=1 loads it): the _AP record shows DISABLE and INVALID and
 * leaves amplitude and phase alone; switched on, it computes again. */
inline void testAmpPhaseSwitchedOff(const std::string &stem)
{
    testdbPutFieldOk((stem + "_AP.DISA").c_str(), DBF_LONG, 1);
    testdbPutArrFieldOk((stem + "_AMP").c_str(), DBF_DOUBLE, 1, std::vector<double>{-1}.data());
    process((stem + "_Q").c_str());
    testAlarm((stem + "_AP").c_str(), INVALID_ALARM, DISABLE_ALARM);
    testOk(readArray(stem + "_AMP") == std::vector<double>{-1}, "%s_AMP left alone while switched off",
           stem.c_str());
    testdbPutFieldOk((stem + "_AP.DISA").c_str(), DBF_LONG, 0);
    testAmpPhase(stem);
}

/* Amplitude and phase of the set-point tables (T:TAB_SP_I, T:TAB_SP_Q)
 * written with a table of cases: every quadrant, the axes, zero, the
 * extremes of a 16-bit sample. */
inline void testAmpPhaseCases()
{
    struct Case {
        double i, q, amp, pha_deg;
    };
    static const Case cases[] = {
        {0, 0, 0, 0},          {1, 0, 1, 0},         {0, 1, 1, 90},
        {-1, 0, 1, 180},       {0, -1, 1, -90},      {3, 4, 5, 53.13010235415598},
        {-3, 4, 5, 126.86989764584402},              {-3, -4, 5, -126.86989764584402},
        {3, -4, 5, -53.13010235415598},              {1, 1, std::sqrt(2.0), 45},
        {-32768, -32768, 32768 * std::sqrt(2.0), -135}, {32767, 1, 32767.000015259255, 0.0017485817894617845},
        {1, 32767, 32767.000015259255, 89.99825141821054},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    std::vector<double> in_I(n), in_Q(n);
    for (size_t k = 0; k < n; k++) {
        in_I[k] = cases[k].i;
        in_Q[k] = cases[k].q;
    }
    testdbPutArrFieldOk("T:TAB_SP_I", DBF_DOUBLE, n, in_I.data());
    testdbPutArrFieldOk("T:TAB_SP_Q", DBF_DOUBLE, n, in_Q.data());
    const std::vector<double> amp = readArray("T:TAB_SP_AMP"), pha = readArray("T:TAB_SP_PHA");
    for (size_t k = 0; k < n; k++) {
        const Case &c = cases[k];
        const double a = k < amp.size() ? amp[k] : -1, p = k < pha.size() ? pha[k] : -1;
        testOk(std::fabs(a - c.amp) < 1e-9 * (1 + c.amp) && std::fabs(p - c.pha_deg) < 1e-8,
               "I %g Q %g: amplitude %.10g (expected %.10g), phase %.10g deg (expected %.10g)", c.i,
               c.q, a, c.amp, p, c.pha_deg);
    }
}

/* A pair whose Q record fails (its module deleted: INVALID/COMM): its
 * amplitude and phase show the pair's alarm, severity and status. */
inline void testAmpPhaseFailed(const std::string &stem)
{
    processRefused((stem + "_Q").c_str());
    testAlarm((stem + "_Q").c_str(), INVALID_ALARM, COMM_ALARM);
    testAlarm((stem + "_AMP").c_str(), INVALID_ALARM, COMM_ALARM);
    testAlarm((stem + "_PHA").c_str(), INVALID_ALARM, COMM_ALARM);
}

/* Module "m1" of a build on the simulated board "recBoard", with the
 * template's records "T:<node>". */
class IqfbRecordTest {
public:
    IqfbRecordTest(const char *firmwareType, unsigned int regDevice, unsigned int gainReg,
                   unsigned int pulseReg)
        : firmwareType_(firmwareType), regDevice_(regDevice), gainReg_(gainReg),
          pulseReg_(pulseReg)
    {
    }

    void *board() const { return board_; }

    unsigned int reg(unsigned int r) const
    {
        unsigned int v = 0;
        SKL_sim_getRegister(board_, regDevice_, r, &v);
        return v;
    }

    int createModule() const
    {
        return QNV_API_createModule("m1", firmwareType_) +
               QNV_API_setupModule("m1", "SKL_NAME", "recBoard");
    }

    /* The board, the database of dbdFile, the module, the template, iocInit. */
    void startIoc(const char *dbdFile, int (*registerRecordDeviceDriver)(struct dbBase *),
                  const char *templateFile)
    {
#ifdef __GLIBC__
        /* The firmware data records then live in their own mappings,
         * returned to the system at free: any touch of a freed record
         * crashes. */
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
        if (SKL_API_createSimModule("recBoard", firmwareType_) != 0)
            testAbort("no simulated board");
        board_ = SKL_API_getModule("recBoard");
        SKL_sim_setSource(board_, SKL_SIM_SOURCE_PATTERN); /* exact values to compare */

        testdbPrepare();
        testdbReadDatabase(dbdFile, "../O.Common", nullptr);
        registerRecordDeviceDriver(pdbbase);
        if (createModule() != 0)
            testAbort("cannot create module m1");
        testdbReadDatabase(templateFile, QNV_TOP "/db", "P=T:,MODULE=m1");
        eltc(0);
        testIocInitOk();
        eltc(1);
    }

    void testGain(unsigned int word, double gain) const
    {
        testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, 1);
        testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, gain);
        testOk(reg(gainReg_) == word,
               "B_GAIN_I %g with feedback on: 0x%X on device %u holds 0x%x (expected 0x%x)", gain,
               gainReg_, regDevice_, reg(gainReg_), word);
        testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
    }

    void testPulseCounter() const
    {
        for (int i = 0; i < 3; i++)
            SKL_sim_trigger(board_);
        process("T:B_PUL_CNT");
        testdbGetFieldEqual("T:B_PUL_CNT", DBF_LONG, epicsInt32(reg(pulseReg_)));
        testAlarm("T:B_PUL_CNT", NO_ALARM, NO_ALARM);
    }

    /* Module m1 deleted: a gain put and the processing of refusedPvs leave
     * their records in alarm, the gain register keeps 0x4000, and the
     * periodic scans over the withdrawn nodes alarm too. */
    void testDeletion(std::initializer_list<const char *> refusedPvs) const
    {
        testDiag("deleting the module");
        testOk(QNV_API_deleteModule("m1") == 0, "module m1 deleted");
        {
            DBADDR addr;
            double gain = 0.75;
            if (dbNameToAddr("T:B_GAIN_I", &addr) == 0)
                dbPutField(&addr, DBR_DOUBLE, &gain, 1);
        }
        testAlarm("T:B_GAIN_I", INVALID_ALARM, COMM_ALARM);
        for (const char *pv : refusedPvs) {
            processRefused(pv);
            testAlarm(pv, INVALID_ALARM, COMM_ALARM);
        }
        testOk(reg(gainReg_) == 0x4000, "the gain register is left alone");
        /* Let the periodic scans run over the withdrawn nodes as well. */
        epicsThreadSleep(1.5);
        testAlarm("T:B_RCFLAGS_ACC", INVALID_ALARM, COMM_ALARM);
    }

    /* Module m1 created and bound again: gain and pulse counter as before. */
    void testRecreated() const
    {
        testDiag("creating the module again");
        testOk(createModule() == 0, "module m1 created and bound again");
        testGain(0x2000, 0.25);
        testPulseCounter();
    }

private:
    const char *firmwareType_;
    unsigned int regDevice_, gainReg_, pulseReg_;
    void *board_ = nullptr;
};

#endif /* IQFB_RECORD_TEST_H */
