/* Records of the eicsys template on a simulated eicsys board, through the
 * real registry, data nodes and device support: a gain reaches its
 * register on device 1, a status record shows the model's pulse counter,
 * the DMA data path fills the waveform records with the frames of a
 * triggered pulse (and the DAQ share selection moves the DAQ channels to
 * the other three waveforms), the waveforms' alarms and points follow
 * every change from pulse to pulse, and a deleted module leaves its
 * records in alarm until it is created again. */
#include <vector>

#include <testMain.h>

#include "iqfbRecordTest.h"

extern "C" int testEicsysRecords_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr unsigned int kPoints = 1000;
IqfbRecordTest t("SIS8300:EICSYS:IQFB", 1, 0xD4, 0x6C);

/* What a waveform record shows after a readout of kPoints points of frame
 * word `word` of `pulse`: kPoints elements. */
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
    SKL_sim_trigger(t.board());
    const unsigned int pulse = t.reg(0x6C);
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
    testOk(t.reg(0x8C) == kPoints && t.reg(0x90) == 0, "B_ADCS_PNO loads the DAQ point count (0x8C %u)",
           t.reg(0x8C));
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    testOk(t.reg(0x08) & 0x20, "B_ENA_IRQ sets control-word bit 5");
    testOk(QNV_func_getDAQData(module) == 0, "the first readout arms the transfer");
    /* The readout itself states the points it delivered, with no pulse
     * loop: none at first, then the armed count. */
    process("T:WF_ADC0");
    process("T:WF_FBK_CH_I");
    testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, 0);
    testdbGetFieldEqual("T:WF_FBK_CH_I.NORD", DBF_LONG, 0);

    const unsigned int first = onePulse(module);
    for (const char *pv : {"T:WF_ADC0", "T:WF_ADC8", "T:WF_REF_CH_I", "T:WF_TRACKED_Q", "T:WF_ERR_I"})
        process(pv);
    testdbGetArrFieldEqual("T:WF_ADC0", DBF_SHORT, 65536, kPoints, frames(first, 8).data());
    testdbGetArrFieldEqual("T:WF_ADC8", DBF_SHORT, 65536, kPoints, frames(first, 0).data());
    testdbGetArrFieldEqual("T:WF_REF_CH_I", DBF_SHORT, 65536, kPoints, frames(first, 2).data());
    testdbGetArrFieldEqual("T:WF_TRACKED_Q", DBF_SHORT, 65536, kPoints, frames(first, 7).data());
    /* Not carried by any pulse yet: no points, and in alarm, rather than
     * zeros that look like this pulse's. */
    testdbGetFieldEqual("T:WF_ERR_I.NORD", DBF_LONG, 0);
    testAlarm("T:WF_ERR_I", MINOR_ALARM, STATE_ALARM);
    testAmpPhase("T:WF_REF_CH");
    testAmpPhaseCases();
    testAmpPhaseSwitchedOff("T:WF_REF_CH");

    testdbPutFieldOk("T:B_DAQ_SEL", DBF_LONG, 1);
    testOk(t.reg(0x08) & 0x100, "B_DAQ_SEL sets control-word bit 8");
    const unsigned int second = onePulse(module);
    for (const char *pv : {"T:WF_ADC0", "T:WF_REF_CH_I", "T:WF_ERR_I", "T:WF_DAC_OUT_Q"})
        process(pv);
    testdbGetArrFieldEqual("T:WF_ADC0", DBF_SHORT, 65536, kPoints, frames(second, 8).data());
    testdbGetArrFieldEqual("T:WF_ERR_I", DBF_SHORT, 65536, kPoints, frames(second, 2).data());
    testdbGetArrFieldEqual("T:WF_DAC_OUT_Q", DBF_SHORT, 65536, kPoints, frames(second, 7).data());
    testdbGetArrFieldEqual("T:WF_REF_CH_I", DBF_SHORT, 65536, kPoints, frames(first, 2).data());
    testAlarm("T:WF_REF_CH_I", MINOR_ALARM, STATE_ALARM);
    testAlarm("T:WF_ERR_I", NO_ALARM, NO_ALARM);
}

/* What a readout tells the nodes holds until it changes, and every change
 * shows: the share selection back, a failed latency measurement and a
 * failed readout each followed by a good pulse, a new point count. */
void testStatesFollowThePulse()
{
    testDiag("the waveforms' alarms and points follow each pulse");
    QNV_struc_moduleData *module = QNV_API_getModule("m1");
    testdbPutFieldOk("T:B_DAQ_SEL", DBF_LONG, 0);
    onePulse(module);
    onePulse(module);
    process("T:WF_REF_CH_I");
    process("T:WF_ERR_I");
    testAlarm("T:WF_REF_CH_I", NO_ALARM, NO_ALARM);
    testAlarm("T:WF_ERR_I", MINOR_ALARM, STATE_ALARM);

    QNV_long latency = 0, counter = 0;
    SKL_sim_injectFault(t.board(), SKL_FAULT_READ_REGISTER, 1);
    testOk(QNV_func_meaIntrLatency(module, &latency, &counter) == -1,
           "a latency measurement whose read fails");
    processRefused("T:WF_ADC0");
    testAlarm("T:WF_ADC0", INVALID_ALARM, READ_ALARM);
    /* The interrupt stays enabled: the word that could not be read was not
     * written back. */
    onePulse(module);
    process("T:WF_ADC0");
    testAlarm("T:WF_ADC0", NO_ALARM, NO_ALARM);

    SKL_sim_trigger(t.board());
    SKL_sim_injectFault(t.board(), SKL_FAULT_READ_REGISTER, 1);
    testOk(QNV_func_getDAQData(module) == -1, "a readout whose coefficient read fails");
    processRefused("T:WF_REF_CH_I");
    testAlarm("T:WF_REF_CH_I", INVALID_ALARM, READ_ALARM);
    onePulse(module);
    process("T:WF_REF_CH_I");
    testAlarm("T:WF_REF_CH_I", NO_ALARM, NO_ALARM);

    testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, kPoints / 2);
    onePulse(module); /* still kPoints, arms the new count */
    process("T:WF_ADC0");
    testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, kPoints);
    onePulse(module);
    process("T:WF_ADC0");
    process("T:WF_TRACKED_Q");
    testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, kPoints / 2);
    testdbGetFieldEqual("T:WF_TRACKED_Q.NORD", DBF_LONG, kPoints / 2);
}

void testRecreation()
{
    t.testRecreated();
    for (const char *pv : {"T:WF_REF_CH_I", "T:B_FPGA_TYPE", "T:B_DEV_OPENED"}) {
        process(pv);
        testAlarm(pv, NO_ALARM, NO_ALARM);
    }
}

} // namespace

MAIN(testEicsysRecords)
{
    testPlan(0);
    t.startIoc("testEicsysRecords.dbd", testEicsysRecords_registerRecordDeviceDriver,
               "Quenvar_sis8300_eicsys_iqfb.template");

    t.testGain(0x4000, 0.5);
    t.testPulseCounter();
    testDataPath();
    testStatesFollowThePulse();
    t.testDeletion({"T:B_PUL_CNT", "T:WF_REF_CH_I", "T:B_FPGA_TYPE", "T:B_DAQ_SEL", "T:WF_DAQX"});
    testAmpPhaseFailed("T:WF_REF_CH");
    testRecreation();

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
