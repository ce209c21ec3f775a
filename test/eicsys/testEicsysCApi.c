/* The eicsys driver's public headers compiled as C: the driver row with its
 * eleven operations in slot order, the record's fields in their documented
 * order, the register layer's C linkage, and a module of this type created
 * and deleted through the registry. */
#include <stddef.h>
#include <string.h>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Quenvar_main.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"

/* A position in the record, computed at compile time, so a field that is renamed or removed stops
   the build of this test instead of failing it at run time. */
#define AT(field) offsetof(TVN_sis8300_eicsys_iqfb_struc_data, field)

MAIN(testEicsysCApi)
{
    /* The operations table is embedded in the driver row, so f points into static data and nothing
       here has to be released. */
    const QNV_struc_driver *d = &TVN_sis8300_eicsys_iqfb_driver;
    const QNV_struc_fwAccessFunc *f = &d->operations;
    /* Every field, in the documented order; the lock last. */
    const size_t order[] = {
        AT(board_handle), AT(board_deviceName), AT(board_deviceOpened), AT(board_setupSPI),
        AT(board_clkDiv2), AT(board_ADCClockSel), AT(board_platformFwId), AT(board_FPGAType),
        AT(board_platformCompileTime), AT(board_clkMainFreq_MHz), AT(board_clkExt0Freq_MHz),
        AT(board_clkExt1Freq_MHz), AT(board_clkDDR00Freq_MHz), AT(board_clkDDR90Freq_MHz),
        AT(board_clkDDRDvFreq_MHz), AT(board_clkIDelayFreq_MHz), AT(board_clkSPIFreq_MHz),
        AT(board_reset), AT(board_triggerSource), AT(board_refTrackEnabled),
        AT(board_DACOutputEnabled), AT(board_DACConOutputEnabled), AT(board_IRQEnabled),
        AT(board_DACOutSel), AT(board_edgeSelAcc), AT(board_edgeSelStdby), AT(board_edgeSelSpare),
        AT(board_DAQShareSel), AT(board_fbEnable), AT(board_refChSel), AT(board_fbkChSel),
        AT(board_triggerModeSel), AT(board_firmwareName), AT(board_majorVer), AT(board_minorVer),
        AT(board_buildNum), AT(board_pulseCnt), AT(board_ADCClkWdCnt), AT(board_platformStatus),
        AT(board_usageStatus), AT(board_RFCtrlStatus), AT(board_raceConditionFlags_acc),
        AT(board_raceConditionFlags_stdby), AT(board_raceConditionFlags_spare),
        AT(board_extTriggerRateDivRatio), AT(board_DACOffsetI), AT(board_DACOffsetQ),
        AT(board_ampLimitHi), AT(board_ampLimitLo), AT(board_ADCSamplePno),
        AT(board_ADCSamplePno_old), AT(board_coefIdOffset), AT(board_coefIdCur),
        AT(board_corrLimitI), AT(board_corrLimitQ), AT(board_sampleFreq_MHz),
        AT(board_extTriggerDelayAcc_ns), AT(board_extTriggerDelayStdby_ns),
        AT(board_extTriggerDelaySpare_ns), AT(board_intTriggerPeriod_ms),
        AT(board_meaTriggerPeriod_ms), AT(board_RFPulseLength_ns), AT(board_DAQTriggerDelay_ns),
        AT(board_refPhaseSP_deg), AT(board_fbkRotationGain), AT(board_fbkRotationAngle_deg),
        AT(board_actRotationGain), AT(board_actRotationAngle_deg), AT(board_feedforwardI_MV),
        AT(board_feedforwardQ_MV), AT(board_voltageFactor_perMV), AT(board_gainI),
        AT(board_gainQ), AT(board_intgStart_ns), AT(board_intgEnd_ns), AT(board_applyStart_ns),
        AT(board_applyEnd_ns), AT(board_imbalanceMatrixA11), AT(board_imbalanceMatrixA12),
        AT(board_imbalanceMatrixA21), AT(board_imbalanceMatrixA22), AT(board_setPointTable_I),
        AT(board_setPointTable_Q), AT(board_drvRotScaleTable), AT(board_drvRotAngleTable),
        AT(board_ADC0_raw), AT(board_ADC1_raw), AT(board_ADC2_raw), AT(board_ADC3_raw),
        AT(board_ADC4_raw), AT(board_ADC5_raw), AT(board_ADC6_raw), AT(board_ADC7_raw),
        AT(board_ADC8_raw), AT(board_ADC9_raw), AT(board_ADC_data), AT(rfData_refCh),
        AT(rfData_fbkCh), AT(rfData_tracked), AT(rfData_err), AT(rfData_act), AT(rfData_DACOut),
        AT(DAQTimeAxis_ns), AT(ADCTimeAxis_ns), AT(moduleNodes)};
    /* The count follows the list, so a field added to the array above is covered without further
       change. Its place in the list must match its place in the record. */
    size_t i, n = sizeof order / sizeof order[0];
    /* Starts true and stays false after the first pair out of order. The loop begins at 1 because
       each entry is compared with the one before it. The comparison is strict, so a field listed
       twice fails as well. Only relative order counts; padding between two fields does not matter. */
    int ascending = 1;
    for (i = 1; i < n; i++)
        ascending = ascending && order[i] > order[i - 1];

    /* One for each testOk below; the plan has to change together with them, or the run is reported
       as failed. */
    testPlan(8);
    testOk(strcmp(d->firmwareType, "SIS8300:EICSYS:IQFB") == 0, "type \"%s\"", d->firmwareType);
    /* Compares the size the driver row states with the size this C compilation gives the same
       structure, so a layout that differs between the two shows here. */
    testOk(d->recordSize == sizeof(TVN_sis8300_eicsys_iqfb_struc_data), "record size %zu",
           d->recordSize);
    /* Each slot is compared by name with the function it must hold, in a single test, so a failure
       does not tell which slot is wrong. The names run parallel except for the board slot:
       TVN_func_bindBoard holds the function called getBoard. */
    testOk(f->TVN_func_init == TVN_sis8300_eicsys_iqfb_func_init &&
               f->TVN_func_createEpicsData == TVN_sis8300_eicsys_iqfb_func_createEpicsData &&
               f->TVN_func_deleteEpicsData == TVN_sis8300_eicsys_iqfb_func_deleteEpicsData &&
               f->TVN_func_bindBoard == TVN_sis8300_eicsys_iqfb_func_getBoard &&
               f->TVN_func_getDAQData == TVN_sis8300_eicsys_iqfb_func_getDAQData &&
               f->TVN_func_getADCData == TVN_sis8300_eicsys_iqfb_func_getADCData &&
               f->TVN_func_getIQData == TVN_sis8300_eicsys_iqfb_func_getIQData &&
               f->TVN_func_setPha_deg == TVN_sis8300_eicsys_iqfb_func_setPha_deg &&
               f->TVN_func_setAmp == TVN_sis8300_eicsys_iqfb_func_setAmp &&
               f->TVN_func_waitIntr == TVN_sis8300_eicsys_iqfb_func_waitIntr &&
               f->TVN_func_meaIntrLatency == TVN_sis8300_eicsys_iqfb_func_meaIntrLatency,
           "the eleven slots hold the eicsys operations in order");
    testOk(ascending, "the %zu fields lie in their documented order, the module's nodes first after them", n);
    /* No simulated board is created in this program, so the lookup has nothing to find and must
       answer with NULL. */
    testOk(TVN_sis8300_eicsys_iqfb_func_getBoardHandle("no such board") == NULL,
           "an unknown board module has no handle");
    /* Creation, lookup and deletion form one sequence on the name "c1": each of the next two tests
       needs the module made here. */
    testOk(QNV_API_createModule("c1", "SIS8300:EICSYS:IQFB") == 0,
           "the registry creates a module of type SIS8300:EICSYS:IQFB");
    /* The first lookup guards the second: when creation failed, && stops before the null pointer
       is followed and the test fails instead of crashing. */
    testOk(QNV_API_getModule("c1") && QNV_API_getModule("c1")->fwFunc.TVN_func_init ==
                                          TVN_sis8300_eicsys_iqfb_func_init,
           "with the eicsys operations");
    /* Comes last because the lookup above needs the module to be present still. */
    testOk(QNV_API_deleteModule("c1") == 0, "and deletes it");
    return testDone();
}
