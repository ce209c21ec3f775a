/* Node callbacks shared by the IQ-feedback firmware drivers.
 *
 * A driver describes itself with a base traits struct B:
 *   using Record = <its firmware data record>;
 *   static constexpr const tvn_iqfb::RegisterMap &registerMap = <its register map>;
 *   static constexpr unsigned int waveformPoints = <points of a waveform-pair node>;
 *   static void setSPI(void *board, unsigned int clkDiv2);
 *   static void setADCClockSource(void *board, unsigned int src);
 * (BuildTraits below makes one from the build's record, map, point count
 * and board functions) and derives its callback traits from SharedCallbacks<B>, adding the
 * callbacks only it has and hiding the shared ones it does differently
 * (a static member of the same name). The node rows (Torvane_iqfb_nodeRows.h)
 * name every callback through those traits, so each driver's rows carry
 * that driver's own file-local callbacks.
 *
 * Every callback applies the common guard first: a null node, a null
 * private data or a null board handle ends it with no register access and
 * no change to the record. */
#ifndef TORVANE_IQFB_CALLBACKS_H
#define TORVANE_IQFB_CALLBACKS_H

#include <iterator>

#include "Nodara.h"
#include "Torvane_iqfb_moduleNodes.h"
#include "Torvane_iqfb_operations.h"
#include "Torvane_iqfb_readGroup.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_iqfb_registerWords.h"

namespace tvn_iqfb {

/* The node's firmware data record, or null when the callback must not act. */
template <class Record>
Record *guardedRecord(void *node)
{
    if (!node)
        return nullptr;
    Record *r = static_cast<Record *>(static_cast<NDR_struc_node *>(node)->privateData);
    if (!r)
        return nullptr;
    if (!boardOf(*r)) {
        noteSettingsPending(*r);
        return nullptr;
    }
    return r;
}

/* Signed record fields go to the firmware bit for bit. */
inline unsigned int bits(epicsInt32 v)
{
    return static_cast<unsigned int>(v);
}

/* The base traits struct of a build. */
template <class R, const RegisterMap &Map, unsigned int Points,
          void (*SetSPI)(void *, unsigned int), void (*SetADCClockSource)(void *, unsigned int)>
struct BuildTraits {
    using Record = R;
    static constexpr const RegisterMap &registerMap = Map;
    static constexpr unsigned int waveformPoints = Points;
    static void setSPI(void *board, unsigned int clkDiv2) { SetSPI(board, clkDiv2); }
    static void setADCClockSource(void *board, unsigned int src) { SetADCClockSource(board, src); }
};

/* A set-point table limited entry by entry to its 16-bit halves, with the
 * value state of its nodes saying whether anything was limited. */
template <std::size_t N>
void limitTable(double (&table)[N])
{
    bool limited = false;
    for (double &v : table) {
        const double fitted = fittingSetPoint(v);
        limited = limited || fitted != v;
        v = fitted;
    }
    NDR_API_setValueState(table, limited ? NDR_VALUE_LIMITED : NDR_VALUE_OK);
}

template <class B>
struct SharedCallbacks : B {
    using Record = typename B::Record;
    using B::registerMap;

    /* Each entry limited to what its word holds first: the record shows
     * the table the firmware gets, in alarm when an entry was limited. */
    static void w_setDrvRotTable(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        bool limited = false;
        for (std::size_t i = 0; i < std::size(r->board_drvRotScaleTable); i++) {
            const double fitted =
                fittingDrvRotationScale(r->board_drvRotScaleTable[i], r->board_drvRotAngleTable[i]);
            limited = limited || fitted != r->board_drvRotScaleTable[i];
            r->board_drvRotScaleTable[i] = fitted;
        }
        NDR_API_setValueState(r->board_drvRotScaleTable, limited ? NDR_VALUE_LIMITED : NDR_VALUE_OK);
        ModuleGuard lock(r->moduleNodes);
        setDrvRotationTable(registerMap, boardOf(*r), std::size(r->board_drvRotScaleTable),
                            r->board_drvRotScaleTable, r->board_drvRotAngleTable);
    }
    static void w_setSPTable(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        limitTable(r->board_setPointTable_I);
        limitTable(r->board_setPointTable_Q);
        ModuleGuard lock(r->moduleNodes);
        setIQSPTable(registerMap, boardOf(*r), std::size(r->board_setPointTable_I),
                     r->board_setPointTable_I, r->board_setPointTable_Q);
    }
    static void w_setIQCorr(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setImbalanceCorrMatrix(registerMap, boardOf(*r), r->board_imbalanceMatrixA11,
                                   r->board_imbalanceMatrixA12, r->board_imbalanceMatrixA21,
                                   r->board_imbalanceMatrixA22);
    }
    static void w_setFF(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        setFeedforward_I(registerMap, boardOf(*r), r->board_feedforwardI_MV, r->board_voltageFactor_perMV);
        setFeedforward_Q(registerMap, boardOf(*r), r->board_feedforwardQ_MV, r->board_voltageFactor_perMV);
    }
    static void w_setActRot(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setActVectorRotation(registerMap, boardOf(*r), r->board_actRotationGain,
                                 r->board_actRotationAngle_deg);
    }
    static void w_setFbkRot(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setFbkVectorRotation(registerMap, boardOf(*r), r->board_fbkRotationGain,
                                 r->board_fbkRotationAngle_deg);
    }
    static void w_setRefPhaSP(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setRefPhaSP(registerMap, boardOf(*r), r->board_refPhaseSP_deg);
    }
    static void w_setCorrLimit(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setFeedbackCorrLimits(registerMap, boardOf(*r), bits(r->board_corrLimitI),
                                  bits(r->board_corrLimitQ));
    }
    static void w_setCoefIdOffset(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setNonIQCoefOffset(registerMap, boardOf(*r), bits(r->board_coefIdOffset));
    }
    static void w_setOLimit(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        setAmpLimitHi(registerMap, boardOf(*r), bits(r->board_ampLimitHi));
        setAmpLimitLo(registerMap, boardOf(*r), bits(r->board_ampLimitLo));
    }
    static void w_setOffset(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        setDACOffset_I(registerMap, boardOf(*r), bits(r->board_DACOffsetI));
        setDACOffset_Q(registerMap, boardOf(*r), bits(r->board_DACOffsetQ));
    }
    static void w_setTrigRateDiv(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setTrigRateDiv(registerMap, boardOf(*r), bits(r->board_extTriggerRateDivRatio));
    }
    static void w_setUseStatus(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            setUsageStatus(registerMap, boardOf(*r), bits(r->board_usageStatus));
    }
    static void w_setTrigMode(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            selectTrigMode(registerMap, boardOf(*r), r->board_triggerModeSel);
    }
    static void w_setRefFbkChId(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            selectRefFbkChannel(registerMap, boardOf(*r), r->board_refChSel, r->board_fbkChSel);
    }
    static void w_ADCClkSrc(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            B::setADCClockSource(boardOf(*r), r->board_ADCClockSel);
    }

    /* The feedback enable gates both gains; the gain fields keep their values. */
    static void w_setGain(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        setGain_I(registerMap, boardOf(*r), r->board_gainI * static_cast<double>(r->board_fbEnable));
        setGain_Q(registerMap, boardOf(*r), r->board_gainQ * static_cast<double>(r->board_fbEnable));
    }

    /* Runs the SPI set-up only for 1; does not reset the trigger field. */
    static void w_setSPI(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r || r->board_setupSPI != 1)
            return;
        ModuleGuard lock(r->moduleNodes);
        B::setSPI(boardOf(*r), static_cast<unsigned int>(r->board_clkDiv2));
    }

    /* All ten timing registers, then both time axes and the waveform
     * records' sample frequency and delay. */
    static void w_setTiming(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        setExtTrigDelayAcc(registerMap, boardOf(*r), r->board_extTriggerDelayAcc_ns, r->board_sampleFreq_MHz);
        setExtTrigDelayStdby(registerMap, boardOf(*r), r->board_extTriggerDelayStdby_ns, r->board_sampleFreq_MHz);
        setExtTrigDelaySpare(registerMap, boardOf(*r), r->board_extTriggerDelaySpare_ns, r->board_sampleFreq_MHz);
        setIntTrigPeriod(registerMap, boardOf(*r), r->board_intTriggerPeriod_ms, r->board_sampleFreq_MHz);
        setRFPulseLength(registerMap, boardOf(*r), r->board_RFPulseLength_ns, r->board_sampleFreq_MHz);
        setDAQTrigDelay(registerMap, boardOf(*r), r->board_DAQTriggerDelay_ns, r->board_sampleFreq_MHz);
        setIntgStart(registerMap, boardOf(*r), r->board_intgStart_ns, r->board_sampleFreq_MHz);
        setIntgEnd(registerMap, boardOf(*r), r->board_intgEnd_ns, r->board_sampleFreq_MHz);
        setApplStart(registerMap, boardOf(*r), r->board_applyStart_ns, r->board_sampleFreq_MHz);
        setApplEnd(registerMap, boardOf(*r), r->board_applyEnd_ns, r->board_sampleFreq_MHz);

        const double freq = r->board_sampleFreq_MHz;
        const double delay = r->board_DAQTriggerDelay_ns;
        fillTimeAxis(r->DAQTimeAxis_ns, std::size(r->DAQTimeAxis_ns), delay, freq);
        fillTimeAxis(r->ADCTimeAxis_ns, std::size(r->ADCTimeAxis_ns), delay, freq);
        const auto wf = waveformsOf(*r);
        for (ULMA_struc_RFWaveform *w : wf)
            w->sampleFreq_MHz = freq;
        for (ULMA_struc_RFWaveform *w : wf)
            w->sampleDelay_ns = delay;
    }

    static void r_getFwStatus(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        unsigned int pulseCnt = 0, wdCnt = 0, useStatus = 0, pfmStatus = 0, rfcStatus = 0;
        ReadGroup reads;
        getPulseCounter(registerMap, boardOf(*r), &pulseCnt);
        getWatchDogCnt(registerMap, boardOf(*r), &wdCnt);
        getUsageStatus(registerMap, boardOf(*r), &useStatus);
        getFwStatus(registerMap, boardOf(*r), &pfmStatus, &rfcStatus);
        double period_ms = 0;
        getMeaTrigPeriod(registerMap, boardOf(*r), &period_ms, r->board_sampleFreq_MHz);
        if (!reads.report(r->board_pulseCnt, r->board_ADCClkWdCnt, r->board_platformStatus,
                          r->board_usageStatus, r->board_RFCtrlStatus, r->board_meaTriggerPeriod_ms))
            return;
        r->board_pulseCnt = static_cast<epicsInt32>(pulseCnt);
        r->board_ADCClkWdCnt = static_cast<epicsInt32>(wdCnt);
        r->board_platformStatus = static_cast<epicsInt32>(pfmStatus);
        r->board_usageStatus = static_cast<epicsInt32>(useStatus);
        r->board_RFCtrlStatus = static_cast<epicsInt32>(rfcStatus);
        r->board_meaTriggerPeriod_ms = period_ms;
    }

    static void r_getRCFlags(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        unsigned int acc = 0, stdby = 0, spare = 0;
        ReadGroup reads;
        getRaceConditionFlags(registerMap, boardOf(*r), &acc, &stdby, &spare);
        if (!reads.report(r->board_raceConditionFlags_acc, r->board_raceConditionFlags_stdby,
                          r->board_raceConditionFlags_spare))
            return;
        r->board_raceConditionFlags_acc = static_cast<epicsInt32>(acc);
        r->board_raceConditionFlags_stdby = static_cast<epicsInt32>(stdby);
        r->board_raceConditionFlags_spare = static_cast<epicsInt32>(spare);
    }
};

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_CALLBACKS_H */
