/* The Struck node table: the 106 creation calls with every argument, the
 * result when nodes are refused, the waveform-pair names, the withdrawal at
 * deletion, the table-building helpers, and that the record template agrees
 * with the table node by node. Runs against a recording stand-in for the
 * data-node library. */
#include <cstring>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_nodeTable.h"
#include "iqfbNodeChecks.h"
#include "struckTestSupport.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

namespace {

const NodeBuild<StruckRecord> build = {newRecord, freeRecord,
                                       TVN_sis8300_struck_iqfb_func_createEpicsData,
                                       TVN_sis8300_struck_iqfb_func_deleteEpicsData, 106};

#define PAIR(name, member) NODE_PAIR(name, member, 512)

std::vector<ExpectedNode> expectedNodes(StruckRecord *r)
{
    return {
        ROW("B_DEV_NAME", board_deviceName, 128, NDR_CHAR, "-", "-", NDR_WFI, NDR_10S),
        ROW("B_DEV_OPENED", board_deviceOpened, 1, NDR_LONG, "r_getFwInfo", "-", NDR_LI, NDR_10S),
        ROW("B_SET_SPI", board_setupSPI, 1, NDR_USHORT, "-", "w_setSPI", NDR_BO, NDR_PASSIVE),
        ROW("B_CLK_DIV2", board_clkDiv2, 1, NDR_USHORT, "-", "-", NDR_BO, NDR_PASSIVE),
        ROW("B_ADC_CLK_SEL", board_ADCClockSel, 1, NDR_ULONG, "-", "w_ADCClkSrc", NDR_MBBO, NDR_PASSIVE),
        ROW("B_PLFWID", board_platformFwId, 1, NDR_LONG, "r_getFwInfo", "-", NDR_LI, NDR_10S),
        ROW("B_BOARDSNO", board_sno, 1, NDR_LONG, "-", "-", NDR_LI, NDR_10S),
        ROW("B_HLNKO", board_harlinkOut, 1, NDR_LONG, "-", "w_setDigitalOut", NDR_LO, NDR_PASSIVE),
        ROW("B_LVDSO", board_amcLVDSOut, 1, NDR_LONG, "-", "w_setDigitalOut", NDR_LO, NDR_PASSIVE),
        ROW("B_HLNKI", board_harlinkIn, 1, NDR_LONG, "r_getDigitalIn", "-", NDR_LI, NDR_1S),
        ROW("B_LVDSI", board_amcLVDSIn, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_EXT_TRG_SRC", board_extTrigSrc, 1, NDR_LONG, "-", "w_setDigitalOut", NDR_LO, NDR_PASSIVE),
        ROW("B_RESET", board_reset, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_TRG_SRC", board_triggerSource, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_ENA_TRACK", board_refTrackEnabled, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_ENA_OUT", board_DACOutputEnabled, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_ENA_COUT", board_DACConOutputEnabled, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_ENA_IRQ", board_IRQEnabled, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_DAC_OUT_SEL", board_DACOutSel, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_EGSEL_ACC", board_edgeSelAcc, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_EGSEL_STDBY", board_edgeSelStdby, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_EGSEL_SPARE", board_edgeSelSpare, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE),
        ROW("B_ENA_FB", board_fbEnable, 1, NDR_USHORT, "-", "w_setGain", NDR_BO, NDR_PASSIVE),
        ROW("B_REF_SEL", board_refChSel, 1, NDR_ULONG, "-", "w_setRefFbkChId", NDR_MBBO, NDR_PASSIVE),
        ROW("B_FBK_SEL", board_fbkChSel, 1, NDR_ULONG, "-", "w_setRefFbkChId", NDR_MBBO, NDR_PASSIVE),
        ROW("B_TRIGMODE_SEL", board_triggerModeSel, 1, NDR_ULONG, "-", "w_setTrigMode", NDR_MBBO, NDR_PASSIVE),
        ROW("B_FMNAME", board_firmwareName, 1, NDR_LONG, "r_getFwInfo", "-", NDR_LI, NDR_10S),
        ROW("B_MJVERS", board_majorVer, 1, NDR_LONG, "-", "-", NDR_LI, NDR_10S),
        ROW("B_MIVERS", board_minorVer, 1, NDR_LONG, "-", "-", NDR_LI, NDR_10S),
        ROW("B_BLDNUM", board_buildNum, 1, NDR_LONG, "-", "-", NDR_LI, NDR_10S),
        ROW("B_PUL_CNT", board_pulseCnt, 1, NDR_LONG, "r_getFwStatus", "-", NDR_LI, NDR_1S),
        ROW("B_ADC_CLK_CNT", board_ADCClkWdCnt, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_PFM_STATUS", board_platformStatus, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_USE_STATUS_R", board_usageStatus, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_USE_STATUS_W", board_usageStatus, 1, NDR_LONG, "-", "w_setUseStatus", NDR_LO, NDR_PASSIVE),
        ROW("B_RFC_STATUS", board_RFCtrlStatus, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_RCFLAGS_ACC", board_raceConditionFlags_acc, 1, NDR_LONG, "r_getRCFlags", "-", NDR_LI, NDR_1S),
        ROW("B_RCFLAGS_STDBY", board_raceConditionFlags_stdby, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_RCFLAGS_SPARE", board_raceConditionFlags_spare, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_TRIGRATE_DIV", board_extTriggerRateDivRatio, 1, NDR_LONG, "-", "w_setTrigRateDiv", NDR_LO, NDR_PASSIVE),
        ROW("B_OFFS_I", board_DACOffsetI, 1, NDR_LONG, "-", "w_setOffset", NDR_LO, NDR_PASSIVE),
        ROW("B_OFFS_Q", board_DACOffsetQ, 1, NDR_LONG, "-", "w_setOffset", NDR_LO, NDR_PASSIVE),
        ROW("B_LIMIT_HI", board_ampLimitHi, 1, NDR_LONG, "-", "w_setOLimit", NDR_LO, NDR_PASSIVE),
        ROW("B_LIMIT_LO", board_ampLimitLo, 1, NDR_LONG, "-", "w_setOLimit", NDR_LO, NDR_PASSIVE),
        ROW("B_ADCS_PNO", board_ADCSamplePno, 1, NDR_LONG, "-", "-", NDR_LO, NDR_PASSIVE),
        ROW("B_COEF_ID_OFFS", board_coefIdOffset, 1, NDR_LONG, "-", "w_setCoefIdOffset", NDR_LO, NDR_PASSIVE),
        ROW("B_CORR_LIMIT_I", board_corrLimitI, 1, NDR_LONG, "-", "w_setCorrLimit", NDR_LO, NDR_PASSIVE),
        ROW("B_CORR_LIMIT_Q", board_corrLimitQ, 1, NDR_LONG, "-", "w_setCorrLimit", NDR_LO, NDR_PASSIVE),
        ROW("B_FREQ", board_sampleFreq_MHz, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_EXT_TRIG_DELAY_ACC", board_extTriggerDelayAcc_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_EXT_TRIG_DELAY_STDBY", board_extTriggerDelayStdby_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_EXT_TRIG_DELAY_SPARE", board_extTriggerDelaySpare_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_INT_TRIG_PERIOD", board_intTriggerPeriod_ms, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_MEA_TRIG_PERIOD", board_meaTriggerPeriod_ms, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_1S),
        ROW("B_PUL_LENGTH", board_RFPulseLength_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_DAQ_TRIG_DELAY", board_DAQTriggerDelay_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_REF_PHA_SP", board_refPhaseSP_deg, 1, NDR_DOUBLE, "-", "w_setRefPhaSP", NDR_AO, NDR_PASSIVE),
        ROW("B_FBK_ROT_GAIN", board_fbkRotationGain, 1, NDR_DOUBLE, "-", "w_setFbkRot", NDR_AO, NDR_PASSIVE),
        ROW("B_FBK_ROT_ANGLE", board_fbkRotationAngle_deg, 1, NDR_DOUBLE, "-", "w_setFbkRot", NDR_AO, NDR_PASSIVE),
        ROW("B_ACT_ROT_GAIN", board_actRotationGain, 1, NDR_DOUBLE, "-", "w_setActRot", NDR_AO, NDR_PASSIVE),
        ROW("B_ACT_ROT_ANGLE", board_actRotationAngle_deg, 1, NDR_DOUBLE, "-", "w_setActRot", NDR_AO, NDR_PASSIVE),
        ROW("B_FBK_ROT_GAIN_RB", board_fbkRotationGain, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_1S),
        ROW("B_FBK_ROT_ANGLE_RB", board_fbkRotationAngle_deg, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_1S),
        ROW("B_ACT_ROT_GAIN_RB", board_actRotationGain, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_1S),
        ROW("B_ACT_ROT_ANGLE_RB", board_actRotationAngle_deg, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_1S),
        ROW("B_FF_I", board_feedforwardI_MV, 1, NDR_DOUBLE, "-", "w_setFF", NDR_AO, NDR_PASSIVE),
        ROW("B_FF_Q", board_feedforwardQ_MV, 1, NDR_DOUBLE, "-", "w_setFF", NDR_AO, NDR_PASSIVE),
        ROW("B_VOLT_COEF", board_voltageFactor_perMV, 1, NDR_DOUBLE, "-", "w_setFF", NDR_AO, NDR_PASSIVE),
        ROW("B_GAIN_I", board_gainI, 1, NDR_DOUBLE, "-", "w_setGain", NDR_AO, NDR_PASSIVE),
        ROW("B_GAIN_Q", board_gainQ, 1, NDR_DOUBLE, "-", "w_setGain", NDR_AO, NDR_PASSIVE),
        ROW("B_INTG_ST", board_intgStart_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_INTG_ET", board_intgEnd_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_APPL_ST", board_applyStart_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_APPL_ET", board_applyEnd_ns, 1, NDR_DOUBLE, "-", "w_setTiming", NDR_AO, NDR_PASSIVE),
        ROW("B_IQCORR_A11", board_imbalanceMatrixA11, 1, NDR_DOUBLE, "-", "w_setIQCorr", NDR_AO, NDR_PASSIVE),
        ROW("B_IQCORR_A12", board_imbalanceMatrixA12, 1, NDR_DOUBLE, "-", "w_setIQCorr", NDR_AO, NDR_PASSIVE),
        ROW("B_IQCORR_A21", board_imbalanceMatrixA21, 1, NDR_DOUBLE, "-", "w_setIQCorr", NDR_AO, NDR_PASSIVE),
        ROW("B_IQCORR_A22", board_imbalanceMatrixA22, 1, NDR_DOUBLE, "-", "w_setIQCorr", NDR_AO, NDR_PASSIVE),
        ROW("TAB_SP_I", board_setPointTable_I, 1024, NDR_DOUBLE, "-", "w_setSPTable", NDR_WFO, NDR_PASSIVE),
        ROW("TAB_SP_Q", board_setPointTable_Q, 1024, NDR_DOUBLE, "-", "w_setSPTable", NDR_WFO, NDR_PASSIVE),
        ROW("TAB_DRV_ROT_SCALE", board_drvRotScaleTable, 2048, NDR_DOUBLE, "-", "w_setDrvRotTable", NDR_WFO, NDR_PASSIVE),
        ROW("TAB_DRV_ROT_ANGLE", board_drvRotAngleTable, 2048, NDR_DOUBLE, "-", "w_setDrvRotTable", NDR_WFO, NDR_PASSIVE),
        PAIR("WF_REF_CH_I", rfData_refCh.wfI), PAIR("WF_REF_CH_Q", rfData_refCh.wfQ),
        PAIR("WF_FBK_CH_I", rfData_fbkCh.wfI), PAIR("WF_FBK_CH_Q", rfData_fbkCh.wfQ),
        PAIR("WF_TRACKED_I", rfData_tracked.wfI), PAIR("WF_TRACKED_Q", rfData_tracked.wfQ),
        PAIR("WF_ERR_I", rfData_err.wfI), PAIR("WF_ERR_Q", rfData_err.wfQ),
        PAIR("WF_ACT_I", rfData_act.wfI), PAIR("WF_ACT_Q", rfData_act.wfQ),
        PAIR("WF_DAC_OUT_I", rfData_DACOut.wfI), PAIR("WF_DAC_OUT_Q", rfData_DACOut.wfQ),
        ROW("WF_DAQX", DAQTimeAxis_ns, 512, NDR_DOUBLE, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADCX", ADCTimeAxis_ns, 65536, NDR_DOUBLE, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC0", board_ADC0_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC1", board_ADC1_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC2", board_ADC2_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC3", board_ADC3_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC4", board_ADC4_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC5", board_ADC5_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC6", board_ADC6_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC7", board_ADC7_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC8", board_ADC8_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
        ROW("WF_ADC9", board_ADC9_raw, 65536, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S),
    };
}

void testCreation()
{
    testDiag("the 106 creation calls");
    StruckRecord *r = newRecord();
    ndrCapture::clear();
    testEq(TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1"), 0);
    testEq(checkCreatedNodes(expectedNodes(r), r), 25u); /* 21 write and 4 read callbacks */
    freeRecord(r);
}

void testPairNames()
{
    testDiag("waveform-pair names fit their 64-character buffer");
    static ULMA_struc_RFWaveform wf;
    const std::string longName(100, 'W');
    ndrCapture::clear();
    testEq(tvn_iqfb::createWaveformPair("m1", longName.c_str(), &wf, 512), 0);
    testOk(ndrCapture::nodes.size() == 2 &&
               ndrCapture::nodes[0].dataName == std::string(61, 'W') + "_I" &&
               ndrCapture::nodes[1].dataName == std::string(61, 'W') + "_Q",
           "a 100-character name is cut to 61 characters before the suffix");
    testEq(tvn_iqfb::createWaveformPair("m1", "", &wf, 512), -1);
    testEq(tvn_iqfb::createWaveformPair("", "WF", &wf, 512), -1);
    testEq(tvn_iqfb::createWaveformPair("m1", "WF", nullptr, 512), -1);
    testEq(ndrCapture::nodes.size(), 2u);
}

void testDeletion()
{
    testDiag("deleteEpicsData withdraws every node bound into the record");
    StruckRecord *r = newRecord();
    ndrCapture::clear();
    testNullDeletion(build);
    testRecordDeletion(build, r);
    /* Every created node lies inside that range. */
    ndrCapture::clear();
    TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1");
    testNodesInside(build, r);
    std::free(r);
}

void testTableHelperCallback(void *) {}

void testTableHelpers()
{
    testDiag("table building: concat and replaceRow");
    using tvn_iqfb::NodeRow;
    constexpr std::array<NodeRow, 2> a = {{{"A", 0, 1, NDR_LONG, nullptr, nullptr, NDR_LI, NDR_1S, tvn_iqfb::RowKind::field},
                                           {"B", 8, 1, NDR_LONG, nullptr, nullptr, NDR_LI, NDR_1S, tvn_iqfb::RowKind::field}}};
    constexpr std::array<NodeRow, 1> b = {{{"C", 16, 4, NDR_SHORT, nullptr, nullptr, NDR_WFI, NDR_1S, tvn_iqfb::RowKind::field}}};
    constexpr auto t = tvn_iqfb::replaceRow(
        tvn_iqfb::concat(a, b), NodeRow{"B", 8, 1, NDR_LONG, nullptr, nullptr, NDR_LO, NDR_PASSIVE, tvn_iqfb::RowKind::field});
    constexpr auto u = tvn_iqfb::replaceRow(
        t, tvn_iqfb::withCallbacks(tvn_iqfb::rowNamed(t, "C"), nullptr, testTableHelperCallback));
    testOk(t.size() == 3 && std::strcmp(t[0].name, "A") == 0 && std::strcmp(t[2].name, "C") == 0,
           "concat keeps the order of its parts");
    testOk(t[1].recordType == NDR_LO && t[1].scan == NDR_PASSIVE && t[0].recordType == NDR_LI,
           "replaceRow changes only the named row");
    testOk(u[2].writeCallback == testTableHelperCallback && u[2].count == 4 && !u[1].writeCallback,
           "withCallbacks on rowNamed keeps the rest of the row");
}

} // namespace

MAIN(testStruckNodes)
{
    testPlan(0);
    testRefusedArguments(build);
    testCreation();
    testRefusedNodes(build, {{{"B_GAIN_I"}, -1}, {{"B_DEV_NAME", "WF_ERR_Q", "WF_ADC9"}, -3}});
    testPairNames();
    testDeletion();
    testTableHelpers();
    testTemplateAgrees(build, std::string(QNV_TOP) + "/db/Quenvar_sis8300_struck_iqfb.template");
    return testDone();
}
