/* The node rows both IQ-feedback firmware builds publish, as segments of a
 * table, templated on the driver's callback traits D (D::Record, the
 * callbacks of Torvane_iqfb_callbacks.h, D::waveformPoints). Each driver
 * builds its table as
 *   concat(identity, <its platform rows>, controlFlags, <its flag rows>,
 *          settings, waveformPairs, waveforms)
 * and states with replaceRow() the shared rows it publishes differently.
 * Counts and element types follow the bound fields, so a field of another
 * length (the eicsys DAQ time axis) needs no row change. */
#ifndef TORVANE_IQFB_NODE_ROWS_H
#define TORVANE_IQFB_NODE_ROWS_H

#include "Torvane_iqfb_nodeTable.h"

namespace tvn_iqfb {

// Binds record fields to names, callbacks and scan rates at compile time, with one callback often
// serving a group of rows. A write to one row sends its whole group from the record, so B_GAIN_I
// also rewrites the Q gain, both multiplied by B_ENA_FB. One read row fills fields that
// callback-less rows publish: r_getFwStatus on B_PUL_CNT also supplies B_PFM_STATUS and
// B_MEA_TRIG_PERIOD, so dropping its callback would leave those stale. B_CLK_DIV2 reaches the
// board only when B_SET_SPI is written as 1. D must itself add r_getFwInfo and w_setBits, which
// SharedCallbacks lacks. Array sizes must follow the row count, since a size too large leaves
// empty rows.
template <class D>
struct IqfbRows {
    using R = typename D::Record;

    /* Device, SPI and clock set-up, platform firmware id. */
    static constexpr std::array<NodeRow, 6> identity = {{
        TVN_IQFB_NODE(R, "B_DEV_NAME", board_deviceName, nullptr, nullptr, NDR_WFI, NDR_10S),
        TVN_IQFB_NODE(R, "B_DEV_OPENED", board_deviceOpened, D::r_getFwInfo, nullptr, NDR_LI, NDR_10S),
        TVN_IQFB_NODE(R, "B_SET_SPI", board_setupSPI, nullptr, D::w_setSPI, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_CLK_DIV2", board_clkDiv2, nullptr, nullptr, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ADC_CLK_SEL", board_ADCClockSel, nullptr, D::w_ADCClkSrc, NDR_MBBO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_PLFWID", board_platformFwId, D::r_getFwInfo, nullptr, NDR_LI, NDR_10S),
    }};

    /* The control-word flags. */
    static constexpr std::array<NodeRow, 10> controlFlags = {{
        TVN_IQFB_NODE(R, "B_RESET", board_reset, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_TRG_SRC", board_triggerSource, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ENA_TRACK", board_refTrackEnabled, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ENA_OUT", board_DACOutputEnabled, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ENA_COUT", board_DACConOutputEnabled, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ENA_IRQ", board_IRQEnabled, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_DAC_OUT_SEL", board_DACOutSel, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_EGSEL_ACC", board_edgeSelAcc, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_EGSEL_STDBY", board_edgeSelStdby, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_EGSEL_SPARE", board_edgeSelSpare, nullptr, D::w_setBits, NDR_BO, NDR_PASSIVE),
    }};

    /* Feedback enable to the drive rotation table. */
    static constexpr std::array<NodeRow, 60> settings = {{
        TVN_IQFB_NODE(R, "B_ENA_FB", board_fbEnable, nullptr, D::w_setGain, NDR_BO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_REF_SEL", board_refChSel, nullptr, D::w_setRefFbkChId, NDR_MBBO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FBK_SEL", board_fbkChSel, nullptr, D::w_setRefFbkChId, NDR_MBBO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_TRIGMODE_SEL", board_triggerModeSel, nullptr, D::w_setTrigMode, NDR_MBBO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FMNAME", board_firmwareName, D::r_getFwInfo, nullptr, NDR_LI, NDR_10S),
        TVN_IQFB_NODE(R, "B_MJVERS", board_majorVer, nullptr, nullptr, NDR_LI, NDR_10S),
        TVN_IQFB_NODE(R, "B_MIVERS", board_minorVer, nullptr, nullptr, NDR_LI, NDR_10S),
        TVN_IQFB_NODE(R, "B_BLDNUM", board_buildNum, nullptr, nullptr, NDR_LI, NDR_10S),
        TVN_IQFB_NODE(R, "B_PUL_CNT", board_pulseCnt, D::r_getFwStatus, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_ADC_CLK_CNT", board_ADCClkWdCnt, nullptr, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_PFM_STATUS", board_platformStatus, nullptr, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_USE_STATUS_R", board_usageStatus, nullptr, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_USE_STATUS_W", board_usageStatus, nullptr, D::w_setUseStatus, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_RFC_STATUS", board_RFCtrlStatus, nullptr, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_RCFLAGS_ACC", board_raceConditionFlags_acc, D::r_getRCFlags, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_RCFLAGS_STDBY", board_raceConditionFlags_stdby, nullptr, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_RCFLAGS_SPARE", board_raceConditionFlags_spare, nullptr, nullptr, NDR_LI, NDR_1S),
        TVN_IQFB_NODE(R, "B_TRIGRATE_DIV", board_extTriggerRateDivRatio, nullptr, D::w_setTrigRateDiv, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_OFFS_I", board_DACOffsetI, nullptr, D::w_setOffset, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_OFFS_Q", board_DACOffsetQ, nullptr, D::w_setOffset, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_LIMIT_HI", board_ampLimitHi, nullptr, D::w_setOLimit, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_LIMIT_LO", board_ampLimitLo, nullptr, D::w_setOLimit, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ADCS_PNO", board_ADCSamplePno, nullptr, nullptr, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_COEF_ID_OFFS", board_coefIdOffset, nullptr, D::w_setCoefIdOffset, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_CORR_LIMIT_I", board_corrLimitI, nullptr, D::w_setCorrLimit, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_CORR_LIMIT_Q", board_corrLimitQ, nullptr, D::w_setCorrLimit, NDR_LO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FREQ", board_sampleFreq_MHz, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_EXT_TRIG_DELAY_ACC", board_extTriggerDelayAcc_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_EXT_TRIG_DELAY_STDBY", board_extTriggerDelayStdby_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_EXT_TRIG_DELAY_SPARE", board_extTriggerDelaySpare_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_INT_TRIG_PERIOD", board_intTriggerPeriod_ms, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_MEA_TRIG_PERIOD", board_meaTriggerPeriod_ms, nullptr, nullptr, NDR_AI, NDR_1S),
        TVN_IQFB_NODE(R, "B_PUL_LENGTH", board_RFPulseLength_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_DAQ_TRIG_DELAY", board_DAQTriggerDelay_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_REF_PHA_SP", board_refPhaseSP_deg, nullptr, D::w_setRefPhaSP, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FBK_ROT_GAIN", board_fbkRotationGain, nullptr, D::w_setFbkRot, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FBK_ROT_ANGLE", board_fbkRotationAngle_deg, nullptr, D::w_setFbkRot, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ACT_ROT_GAIN", board_actRotationGain, nullptr, D::w_setActRot, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_ACT_ROT_ANGLE", board_actRotationAngle_deg, nullptr, D::w_setActRot, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FBK_ROT_GAIN_RB", board_fbkRotationGain, nullptr, nullptr, NDR_AI, NDR_1S),
        TVN_IQFB_NODE(R, "B_FBK_ROT_ANGLE_RB", board_fbkRotationAngle_deg, nullptr, nullptr, NDR_AI, NDR_1S),
        TVN_IQFB_NODE(R, "B_ACT_ROT_GAIN_RB", board_actRotationGain, nullptr, nullptr, NDR_AI, NDR_1S),
        TVN_IQFB_NODE(R, "B_ACT_ROT_ANGLE_RB", board_actRotationAngle_deg, nullptr, nullptr, NDR_AI, NDR_1S),
        TVN_IQFB_NODE(R, "B_FF_I", board_feedforwardI_MV, nullptr, D::w_setFF, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_FF_Q", board_feedforwardQ_MV, nullptr, D::w_setFF, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_VOLT_COEF", board_voltageFactor_perMV, nullptr, D::w_setFF, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_GAIN_I", board_gainI, nullptr, D::w_setGain, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_GAIN_Q", board_gainQ, nullptr, D::w_setGain, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_INTG_ST", board_intgStart_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_INTG_ET", board_intgEnd_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_APPL_ST", board_applyStart_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_APPL_ET", board_applyEnd_ns, nullptr, D::w_setTiming, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_IQCORR_A11", board_imbalanceMatrixA11, nullptr, D::w_setIQCorr, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_IQCORR_A12", board_imbalanceMatrixA12, nullptr, D::w_setIQCorr, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_IQCORR_A21", board_imbalanceMatrixA21, nullptr, D::w_setIQCorr, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "B_IQCORR_A22", board_imbalanceMatrixA22, nullptr, D::w_setIQCorr, NDR_AO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "TAB_SP_I", board_setPointTable_I, nullptr, D::w_setSPTable, NDR_WFO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "TAB_SP_Q", board_setPointTable_Q, nullptr, D::w_setSPTable, NDR_WFO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "TAB_DRV_ROT_SCALE", board_drvRotScaleTable, nullptr, D::w_setDrvRotTable, NDR_WFO, NDR_PASSIVE),
        TVN_IQFB_NODE(R, "TAB_DRV_ROT_ANGLE", board_drvRotAngleTable, nullptr, D::w_setDrvRotTable, NDR_WFO, NDR_PASSIVE),
    }};

    /* The I and Q arrays of the six RF waveform records. */
    static constexpr std::array<NodeRow, 6> waveformPairs = {{
        TVN_IQFB_PAIR(R, "WF_REF_CH", rfData_refCh, D::waveformPoints),
        TVN_IQFB_PAIR(R, "WF_FBK_CH", rfData_fbkCh, D::waveformPoints),
        TVN_IQFB_PAIR(R, "WF_TRACKED", rfData_tracked, D::waveformPoints),
        TVN_IQFB_PAIR(R, "WF_ERR", rfData_err, D::waveformPoints),
        TVN_IQFB_PAIR(R, "WF_ACT", rfData_act, D::waveformPoints),
        TVN_IQFB_PAIR(R, "WF_DAC_OUT", rfData_DACOut, D::waveformPoints),
    }};

    /* Time axes and raw ADC samples. */
    static constexpr std::array<NodeRow, 12> waveforms = {{
        TVN_IQFB_NODE(R, "WF_DAQX", DAQTimeAxis_ns, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADCX", ADCTimeAxis_ns, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC0", board_ADC0_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC1", board_ADC1_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC2", board_ADC2_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC3", board_ADC3_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC4", board_ADC4_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC5", board_ADC5_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC6", board_ADC6_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC7", board_ADC7_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC8", board_ADC8_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
        TVN_IQFB_NODE(R, "WF_ADC9", board_ADC9_raw, nullptr, nullptr, NDR_WFI, NDR_1S),
    }};
};

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_NODE_ROWS_H */
