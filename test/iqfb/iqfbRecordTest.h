/* The record-level test fixture both IQ-feedback builds share: an IOC with
 * the build's template on a simulated board, through the real registry,
 * data nodes and device support, and the checks both builds make on it (a
 * gain reaching its register, the pulse counter, a deleted module leaving
 * its records in alarm). A build names its firmware type and registers. */
#ifndef IQFB_RECORD_TEST_H
#define IQFB_RECORD_TEST_H

#include <cstdio>
#include <initializer_list>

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
