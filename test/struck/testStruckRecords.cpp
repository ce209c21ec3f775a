/* Records of the Struck template on a simulated board, through the real
 * registry, data nodes and device support: a gain reaches its register, a
 * status record shows the model's pulse counter, one pass of the data path
 * fills a waveform record with what the model put in the DAQ buffer, and a
 * deleted module leaves its records in alarm without touching the freed
 * record until the module is created again. */
#include <cstring>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <errlog.h>
#include <testMain.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

extern "C" int testStruckRecords_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

void *board;

unsigned int reg(unsigned int r)
{
    unsigned int v = 0;
    SKL_sim_getRegister(board, 0, r, &v);
    return v;
}

void process(const char *pv)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.PROC", pv);
    testdbPutFieldOk(field, DBF_LONG, 1);
}

/* A put or processing that the device support refuses; only the alarm it
 * leaves is checked. */
void processRefused(const char *pv)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.PROC", pv);
    DBADDR addr;
    epicsInt32 one = 1;
    if (dbNameToAddr(field, &addr) != 0)
        testAbort("no field %s", field);
    dbPutField(&addr, DBR_LONG, &one, 1);
}

void testAlarm(const char *pv, int sevr, int stat)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.SEVR", pv);
    testdbGetFieldEqual(field, DBF_LONG, sevr);
    std::snprintf(field, sizeof field, "%s.STAT", pv);
    testdbGetFieldEqual(field, DBF_LONG, stat);
}

int createModule()
{
    return QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") +
           QNV_API_setupModule("m1", "SKL_NAME", "recBoard");
}

void testGain(unsigned int word, double gain)
{
    testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, 1);
    testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, gain);
    testOk(reg(0x485) == word, "B_GAIN_I %g with feedback on: 0x485 holds 0x%x (expected 0x%x)",
           gain, reg(0x485), word);
    testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
}

void testPulseCounter()
{
    for (int i = 0; i < 3; i++)
        SKL_sim_trigger(board);
    process("T:B_PUL_CNT");
    testdbGetFieldEqual("T:B_PUL_CNT", DBF_LONG, epicsInt32(reg(0x42B)));
    testAlarm("T:B_PUL_CNT", NO_ALARM, NO_ALARM);
}

void testDataPath()
{
    testDiag("one pulse through the data path");
    QNV_struc_moduleData *module = QNV_API_getModule("m1");
    testOk(module != nullptr, "module m1 found");
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    SKL_sim_trigger(board);
    const unsigned int pulse = reg(0x42B);
    testOk(QNV_func_waitIntr(module) == 0, "the interrupt of pulse %u arrived", pulse);
    testOk(QNV_func_getDAQData(module) == 0 && QNV_func_getIQData(module) == 0,
           "DAQ data read and split");
    process("T:WF_REF_CH_I");
    process("T:WF_FBK_CH_Q");
    std::vector<epicsInt16> refI(512), fbkQ(512);
    for (unsigned int k = 0; k < 512; k++) {
        refI[k] = epicsInt16(SKL_sim_struckDAQWord(pulse, 2 * k + 1) >> 16);
        fbkQ[k] = epicsInt16(SKL_sim_struckDAQWord(pulse, 2 * k) & 0xFFFF);
    }
    testdbGetArrFieldEqual("T:WF_REF_CH_I", DBF_SHORT, 512, 512, refI.data());
    testdbGetArrFieldEqual("T:WF_FBK_CH_Q", DBF_SHORT, 512, 512, fbkQ.data());
}

void testDeletion()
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
    for (const char *pv : {"T:B_PUL_CNT", "T:WF_REF_CH_I", "T:B_DEV_NAME", "T:WF_ADC0"}) {
        processRefused(pv);
        testAlarm(pv, INVALID_ALARM, COMM_ALARM);
    }
    testOk(reg(0x485) == 0x4000, "the gain register is left alone");
    /* Let the periodic scans run over the withdrawn nodes as well. */
    epicsThreadSleep(1.5);
    testAlarm("T:B_RCFLAGS_ACC", INVALID_ALARM, COMM_ALARM);
}

void testRecreation()
{
    testDiag("creating the module again");
    testOk(createModule() == 0, "module m1 created and bound again");
    testGain(0x2000, 0.25);
    testPulseCounter();
    process("T:WF_REF_CH_I");
    testAlarm("T:WF_REF_CH_I", NO_ALARM, NO_ALARM);

    /* A second module of the same name is refused; the nodes it could not
     * create leave the first module's nodes alone. */
    testOk(QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") != 0,
           "a second module m1 is refused");
    testGain(0x6000, 0.75);
}

} // namespace

MAIN(testStruckRecords)
{
    testPlan(0);
#ifdef __GLIBC__
    /* The 10 MB firmware data records then live in their own mappings,
     * returned to the system at free: any touch of a freed record crashes. */
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    if (SKL_API_createSimModule("recBoard", "SIS8300:STRUCK:IQFB") != 0)
        testAbort("no simulated board");
    board = SKL_API_getModule("recBoard");

    testdbPrepare();
    testdbReadDatabase("testStruckRecords.dbd", "../O.Common", nullptr);
    testStruckRecords_registerRecordDeviceDriver(pdbbase);
    if (createModule() != 0)
        testAbort("cannot create module m1");
    testdbReadDatabase("Quenvar_sis8300_struck_iqfb.template", QNV_TOP "/db", "P=T:,MODULE=m1");
    eltc(0);
    testIocInitOk();
    eltc(1);

    testGain(0x4000, 0.5);
    testPulseCounter();
    testDataPath();
    testDeletion();
    testRecreation();

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
