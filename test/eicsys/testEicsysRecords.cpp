/* Records of the eicsys template on a simulated eicsys board, through the
 * real registry, data nodes and device support: a gain reaches its
 * register on device 1, a status record shows the model's pulse counter,
 * the DMA data path fills the waveform records with the frames of a
 * triggered pulse (and the DAQ share selection moves the DAQ channels to
 * the other three waveforms), and a deleted module leaves its records in
 * alarm until it is created again. */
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

extern "C" int testEicsysRecords_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr unsigned int kPoints = 1000;
void *board;

unsigned int reg(unsigned int r)
{
    unsigned int v = 0;
    SKL_sim_getRegister(board, 1, r, &v);
    return v;
}

void process(const char *pv)
{
    char field[64];
    std::snprintf(field, sizeof field, "%s.PROC", pv);
    testdbPutFieldOk(field, DBF_LONG, 1);
}

/* A processing the device support refuses; only its alarm is checked. */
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
    return QNV_API_createModule("m1", "SIS8300:EICSYS:IQFB") +
           QNV_API_setupModule("m1", "SKL_NAME", "recBoard");
}

void testGain(unsigned int word, double gain)
{
    testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, 1);
    testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, gain);
    testOk(reg(0xD4) == word, "B_GAIN_I %g with feedback on: 0xD4 on device 1 holds 0x%x (expected 0x%x)",
           gain, reg(0xD4), word);
    testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
}

void testPulseCounter()
{
    for (int i = 0; i < 3; i++)
        SKL_sim_trigger(board);
    process("T:B_PUL_CNT");
    testdbGetFieldEqual("T:B_PUL_CNT", DBF_LONG, epicsInt32(reg(0x6C)));
    testAlarm("T:B_PUL_CNT", NO_ALARM, NO_ALARM);
}

/* What a waveform record of 65536 elements shows after a readout of
 * kPoints points of frame word `word` of `pulse`. */
std::vector<epicsInt16> frames(unsigned int pulse, unsigned int word)
{
    std::vector<epicsInt16> v(65536, 0);
    for (unsigned int i = 0; i < kPoints; i++)
        v[i] = SKL_sim_eicsysFrameWord(pulse, i, word);
    return v;
}

/* One pulse: trigger, wait for its interrupt, read it out; its number. */
unsigned int onePulse(QNV_struc_moduleData *module)
{
    SKL_sim_trigger(board);
    const unsigned int pulse = reg(0x6C);
    testOk(QNV_func_waitIntr(module) == 0, "the interrupt of pulse %u arrived on device 2", pulse);
    testOk(QNV_func_getDAQData(module) == 0 && QNV_func_getIQData(module) == 0, "pulse %u read out",
           pulse);
    return pulse;
}

void testDataPath()
{
    testDiag("pulses through the DMA data path");
    QNV_struc_moduleData *module = QNV_API_getModule("m1");
    testOk(module != nullptr, "module m1 found");
    testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, kPoints);
    testOk(reg(0x8C) == kPoints && reg(0x90) == 0, "B_ADCS_PNO loads the DAQ point count (0x8C %u)",
           reg(0x8C));
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    testOk(reg(0x08) & 0x20, "B_ENA_IRQ sets control-word bit 5");
    testOk(QNV_func_getDAQData(module) == 0, "the first readout arms the transfer");

    const unsigned int first = onePulse(module);
    for (const char *pv : {"T:WF_ADC0", "T:WF_ADC8", "T:WF_REF_CH_I", "T:WF_TRACKED_Q", "T:WF_ERR_I"})
        process(pv);
    testdbGetArrFieldEqual("T:WF_ADC0", DBF_SHORT, 65536, 65536, frames(first, 8).data());
    testdbGetArrFieldEqual("T:WF_ADC8", DBF_SHORT, 65536, 65536, frames(first, 0).data());
    testdbGetArrFieldEqual("T:WF_REF_CH_I", DBF_SHORT, 65536, 65536, frames(first, 2).data());
    testdbGetArrFieldEqual("T:WF_TRACKED_Q", DBF_SHORT, 65536, 65536, frames(first, 7).data());
    testdbGetArrFieldEqual("T:WF_ERR_I", DBF_SHORT, 65536, 65536, std::vector<epicsInt16>(65536, 0).data());

    testdbPutFieldOk("T:B_DAQ_SEL", DBF_LONG, 1);
    testOk(reg(0x08) & 0x100, "B_DAQ_SEL sets control-word bit 8");
    const unsigned int second = onePulse(module);
    for (const char *pv : {"T:WF_ADC0", "T:WF_REF_CH_I", "T:WF_ERR_I", "T:WF_DAC_OUT_Q"})
        process(pv);
    testdbGetArrFieldEqual("T:WF_ADC0", DBF_SHORT, 65536, 65536, frames(second, 8).data());
    testdbGetArrFieldEqual("T:WF_ERR_I", DBF_SHORT, 65536, 65536, frames(second, 2).data());
    testdbGetArrFieldEqual("T:WF_DAC_OUT_Q", DBF_SHORT, 65536, 65536, frames(second, 7).data());
    testdbGetArrFieldEqual("T:WF_REF_CH_I", DBF_SHORT, 65536, 65536, frames(first, 2).data());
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
    for (const char *pv : {"T:B_PUL_CNT", "T:WF_REF_CH_I", "T:B_FPGA_TYPE", "T:B_DAQ_SEL", "T:WF_DAQX"}) {
        processRefused(pv);
        testAlarm(pv, INVALID_ALARM, COMM_ALARM);
    }
    testOk(reg(0xD4) == 0x4000, "the gain register is left alone");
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
    for (const char *pv : {"T:WF_REF_CH_I", "T:B_FPGA_TYPE", "T:B_DEV_OPENED"}) {
        process(pv);
        testAlarm(pv, NO_ALARM, NO_ALARM);
    }
}

} // namespace

MAIN(testEicsysRecords)
{
    testPlan(0);
#ifdef __GLIBC__
    /* The firmware data records then live in their own mappings, returned
     * to the system at free: any touch of a freed record crashes. */
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    if (SKL_API_createSimModule("recBoard", "SIS8300:EICSYS:IQFB") != 0)
        testAbort("no simulated board");
    board = SKL_API_getModule("recBoard");

    testdbPrepare();
    testdbReadDatabase("testEicsysRecords.dbd", "../O.Common", nullptr);
    testEicsysRecords_registerRecordDeviceDriver(pdbbase);
    if (createModule() != 0)
        testAbort("cannot create module m1");
    testdbReadDatabase("Quenvar_sis8300_eicsys_iqfb.template", QNV_TOP "/db", "P=T:,MODULE=m1");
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
