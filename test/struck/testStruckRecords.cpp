/* Records of the Struck template on a simulated board, through the real
 * registry, data nodes and device support: a gain reaches its register, a
 * status record shows the model's pulse counter, one pass of the data path
 * fills a waveform record with what the model put in the DAQ buffer, a
 * failed readout shows on the waveforms until one goes through, and a
 * deleted module leaves its records in alarm without touching the freed
 * record until the module is created again. */
#include <vector>

#include <testMain.h>

#include "iqfbRecordTest.h"

extern "C" int testStruckRecords_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

IqfbRecordTest t("SIS8300:STRUCK:IQFB", 0, 0x485, 0x42B);

void testDataPath()
{
    testDiag("one pulse through the data path");
    QNV_struc_moduleData *module = QNV_API_getModule("m1");
    testOk(module != nullptr, "module m1 found");
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    SKL_sim_trigger(t.board());
    const unsigned int pulse = t.reg(0x42B);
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
    testAmpPhase("T:WF_REF_CH");
    testAmpPhaseCases();
    testAmpPhaseSwitchedOff("T:WF_REF_CH");
}

/* The readout states the ADC samples a pulse delivered, with no pulse
 * loop: whole 16-sample blocks, and after a raised count the first pulse
 * still only what its acquisition was set up with. */
void testPointCount()
{
    testDiag("NORD of the ADC waveforms follows the samples a readout delivered");
    QNV_struc_moduleData *module = QNV_API_getModule("m1");
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);   /* the last wait disabled it */
    const struct {
        long set;
        long nord;
    } steps[] = {{1000, 992}, {4096, 992}, {4096, 4096}};
    for (const auto &s : steps) {
        testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, s.set);
        SKL_sim_trigger(t.board());
        /* As a data path runs it: the latency measurement re-enables the
         * interrupt the wait disabled. */
        const int waited = QNV_func_waitIntr(module);
        const int read = QNV_func_getDAQData(module);
        QNV_long latency = 0, counter = 0;
        const int measured = QNV_func_meaIntrLatency(module, &latency, &counter);
        testOk(waited == 0 && read == 0 && measured == 0, "a pulse read out at B_ADCS_PNO %ld",
               s.set);
        process("T:WF_ADC0");
        process("T:WF_ADC9");
        process("T:WF_FBK_CH_I");
        testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, s.nord);
        testdbGetFieldEqual("T:WF_ADC9.NORD", DBF_LONG, s.nord);
        testdbGetFieldEqual("T:WF_FBK_CH_I.NORD", DBF_LONG, 512);
    }
}

/* A readout the board failed puts the pulse's waveforms in READ alarm,
 * their points kept, for as long as readouts fail; the next one that goes
 * through clears it. */
void testFailedReadout()
{
    testDiag("a failed readout shows on the waveforms until a readout goes through");
    QNV_struc_moduleData *module = QNV_API_getModule("m1");
    for (const bool failed : {true, true, false}) {
        SKL_sim_trigger(t.board());
        if (failed)
            SKL_sim_injectFault(t.board(), SKL_FAULT_READ_REGISTER, 1);
        testOk(QNV_func_getDAQData(module) == (failed ? -1 : 0), "readout %s",
               failed ? "failed" : "through");
        for (const char *pv : {"T:WF_ADC0", "T:WF_REF_CH_I"}) {
            if (failed)
                processRefused(pv);
            else
                process(pv);
            testAlarm(pv, failed ? INVALID_ALARM : NO_ALARM, failed ? READ_ALARM : NO_ALARM);
        }
        testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, 4096);
    }
}

void testRecreation()
{
    t.testRecreated();
    process("T:WF_REF_CH_I");
    testAlarm("T:WF_REF_CH_I", NO_ALARM, NO_ALARM);

    /* A second module of the same name is refused; the nodes it could not
     * create leave the first module's nodes alone. */
    testOk(QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") != 0,
           "a second module m1 is refused");
    t.testGain(0x6000, 0.75);
}

} // namespace

MAIN(testStruckRecords)
{
    testPlan(0);
    t.startIoc("testStruckRecords.dbd", testStruckRecords_registerRecordDeviceDriver,
               "Quenvar_sis8300_struck_iqfb.template");

    t.testGain(0x4000, 0.5);
    t.testPulseCounter();
    testDataPath();
    testPointCount();
    testFailedReadout();
    t.testDeletion({"T:B_PUL_CNT", "T:WF_REF_CH_I", "T:B_DEV_NAME", "T:WF_ADC0"});
    testAmpPhaseFailed("T:WF_REF_CH");
    testRecreation();

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
