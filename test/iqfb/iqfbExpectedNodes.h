/* The expected creation calls both IQ-feedback builds make, in segments of
 * their creation order; a build's test joins them around its own rows. */
#ifndef IQFB_EXPECTED_NODES_H
#define IQFB_EXPECTED_NODES_H

#include <initializer_list>
#include <vector>

#include "iqfbNodeChecks.h"

/* Builds the lists against which a build's node creation calls are compared. Each row gives a
   node's name, record field, element count, data type, read and write callback names, record type
   and scan. Four templates return one segment each for whatever record type has the fields they
   name; the things that may differ between builds, two callback names and a point count, come in
   as arguments. joinNodes puts segments and a build's own rows one after another, so the order of
   its arguments becomes the expected creation order. Nothing is kept between calls. */
inline std::vector<ExpectedNode> joinNodes(std::initializer_list<std::vector<ExpectedNode>> parts)
{
    std::vector<ExpectedNode> out;
    /* Appends the parts in the order given, without sorting or dropping duplicates; an empty part
       adds nothing. Parts of 2, 0 and 3 nodes give 5, with the third part's first node at index 2.
       The nodes are copied, since the elements of an initializer_list are const and cannot be
       moved from. */
    for (const std::vector<ExpectedNode> &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

/* Device, SPI, ADC clock and platform firmware id; platformIdRead names
 * the read callback of "B_PLFWID" ("-" for none). */
template <class Record>
std::vector<ExpectedNode> expectedIdentityNodes(Record *r, const char *platformIdRead)
{
    /* The two "-" columns are the read and the write callback, in that order. Most of these rows
       have at most one of them: B_DEV_OPENED only reads, B_SET_SPI and B_ADC_CLK_SEL only write.
       B_CLK_DIV2 is an output without a write callback, so a write to it is expected to trigger no
       call of its own. Only the read callback of B_PLFWID depends on the build: passing "-"
       expects none, and another name is expected in that place. The input rows are scanned every
       10 seconds, the outputs are passive. */
    return {
        ROW("B_DEV_NAME", board_deviceName, 128, NDR_CHAR, "-", "-", NDR_WFI, NDR_10S),
        ROW("B_DEV_OPENED", board_deviceOpened, 1, NDR_LONG, "r_getFwInfo", "-", NDR_LI, NDR_10S),
        ROW("B_SET_SPI", board_setupSPI, 1, NDR_USHORT, "-", "w_setSPI", NDR_BO, NDR_PASSIVE),
        ROW("B_CLK_DIV2", board_clkDiv2, 1, NDR_USHORT, "-", "-", NDR_BO, NDR_PASSIVE),
        ROW("B_ADC_CLK_SEL", board_ADCClockSel, 1, NDR_ULONG, "-", "w_ADCClkSrc", NDR_MBBO, NDR_PASSIVE),
        ROW("B_PLFWID", board_platformFwId, 1, NDR_LONG, platformIdRead, "-", NDR_LI, NDR_10S),
    };
}

/* The ten control flags. */
template <class Record>
std::vector<ExpectedNode> expectedFlagNodes(Record *r)
{
    /* The rows differ only in node name and field. Every flag is a single NDR_USHORT behind a
       passive binary output, has no read callback and shares the write callback w_setBits. A flag
       added to both builds belongs here at its place in the creation order; one that only a single
       build has belongs in that build's own rows, as this function takes no argument to tell the
       builds apart. */
    return {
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
    };
}

/* Feedback, status, limits, timing, rotations and tables; pointCountWrite
 * names the write callback of "B_ADCS_PNO" ("-" for none). */
template <class Record>
std::vector<ExpectedNode> expectedSettingNodes(Record *r, const char *pointCountWrite)
{
    /* Output rows are passive and name a write callback, except that B_ADCS_PNO takes its from the
       argument and may have none. Input rows are scanned, and only B_FMNAME, B_PUL_CNT and
       B_RCFLAGS_ACC name a read callback. Some fields appear twice: board_usageStatus is read
       through B_USE_STATUS_R and written through B_USE_STATUS_W, and the four rotation settings
       have _RB rows for reading back, so a field alone does not identify a node. Related settings
       share a callback, as B_ENA_FB, B_GAIN_I and B_GAIN_Q do with w_setGain. The set-point tables
       hold 1024 values each, the drive rotation tables 2048. */
    return {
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
        ROW("B_ADCS_PNO", board_ADCSamplePno, 1, NDR_LONG, "-", pointCountWrite, NDR_LO, NDR_PASSIVE),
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
    };
}

/* The six waveform pairs and the DAQ time axis of points points each, the
 * ADC time axis and the ten raw ADC arrays. */
template <class Record>
std::vector<ExpectedNode> expectedWaveformNodes(Record *r, unsigned int points)
{
    return {
        NODE_PAIR("WF_REF_CH_I", rfData_refCh.wfI, points), NODE_PAIR("WF_REF_CH_Q", rfData_refCh.wfQ, points),
        NODE_PAIR("WF_FBK_CH_I", rfData_fbkCh.wfI, points), NODE_PAIR("WF_FBK_CH_Q", rfData_fbkCh.wfQ, points),
        NODE_PAIR("WF_TRACKED_I", rfData_tracked.wfI, points), NODE_PAIR("WF_TRACKED_Q", rfData_tracked.wfQ, points),
        NODE_PAIR("WF_ERR_I", rfData_err.wfI, points), NODE_PAIR("WF_ERR_Q", rfData_err.wfQ, points),
        NODE_PAIR("WF_ACT_I", rfData_act.wfI, points), NODE_PAIR("WF_ACT_Q", rfData_act.wfQ, points),
        NODE_PAIR("WF_DAC_OUT_I", rfData_DACOut.wfI, points), NODE_PAIR("WF_DAC_OUT_Q", rfData_DACOut.wfQ, points),
        ROW("WF_DAQX", DAQTimeAxis_ns, points, NDR_DOUBLE, "-", "-", NDR_WFI, NDR_1S),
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

#endif /* IQFB_EXPECTED_NODES_H */
