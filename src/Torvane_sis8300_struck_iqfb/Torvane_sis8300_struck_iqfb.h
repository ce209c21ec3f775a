/* Torvane SIS8300 Struck IQ-feedback firmware ("SIS8300:STRUCK:IQFB"): the
 * firmware data record of one module and its module operations.
 *
 * The record is the whole state of a module: board handle, every setting and
 * readback published as a data node, the acquisition buffers, six RF
 * waveform records and two time axes. Fields marked volatile are shared
 * between record processing and the data path without a lock. The field
 * order is fixed; the fields the driver adds follow the last documented one. */
#ifndef TORVANE_SIS8300_STRUCK_IQFB_H
#define TORVANE_SIS8300_STRUCK_IQFB_H

#include <epicsTypes.h>

#include "Quenvar_fwAccessFunc.h"
#include "Ulma_signalProcess.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVN_SIS8300_STRUCK_IQFB_FIRMWARE_TYPE "SIS8300:STRUCK:IQFB"

#define TVN_SIS8300_STRUCK_IQFB_ADC_CHANNELS 10
#define TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES 65536
#define TVN_SIS8300_STRUCK_IQFB_DAQ_WORDS 3072
#define TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS 512
#define TVN_SIS8300_STRUCK_IQFB_SP_TABLE_SIZE 1024
#define TVN_SIS8300_STRUCK_IQFB_DRV_ROT_TABLE_SIZE 2048

typedef struct {
    /* board binding and platform */
    void *board_handle;
    char board_deviceName[128];
    volatile epicsInt32 board_deviceOpened;
    volatile unsigned short board_setupSPI;
    volatile unsigned short board_clkDiv2;
    volatile epicsUInt32 board_ADCClockSel;
    volatile epicsInt32 board_platformFwId;
    volatile epicsInt32 board_sno;
    volatile epicsInt32 board_harlinkOut;
    volatile epicsInt32 board_amcLVDSOut;
    volatile epicsInt32 board_harlinkIn;
    volatile epicsInt32 board_amcLVDSIn;
    volatile epicsInt32 board_extTrigSrc;

    /* control-word flags, and the feedback enable that gates the gains */
    volatile unsigned short board_reset;
    volatile unsigned short board_triggerSource;
    volatile unsigned short board_refTrackEnabled;
    volatile unsigned short board_DACOutputEnabled;
    volatile unsigned short board_DACConOutputEnabled;
    volatile unsigned short board_IRQEnabled;
    volatile unsigned short board_DACOutSel;
    volatile unsigned short board_edgeSelAcc;
    volatile unsigned short board_edgeSelStdby;
    volatile unsigned short board_edgeSelSpare;
    volatile unsigned short board_fbEnable;

    /* selections, firmware information and status */
    volatile epicsUInt32 board_refChSel;
    volatile epicsUInt32 board_fbkChSel;
    volatile epicsUInt32 board_triggerModeSel;
    volatile epicsInt32 board_firmwareName;
    volatile epicsInt32 board_majorVer;
    volatile epicsInt32 board_minorVer;
    volatile epicsInt32 board_buildNum;
    volatile epicsInt32 board_pulseCnt;
    volatile epicsInt32 board_ADCClkWdCnt;
    volatile epicsInt32 board_platformStatus;
    volatile epicsInt32 board_usageStatus;
    volatile epicsInt32 board_RFCtrlStatus;
    volatile epicsInt32 board_raceConditionFlags_acc;
    volatile epicsInt32 board_raceConditionFlags_stdby;
    volatile epicsInt32 board_raceConditionFlags_spare;

    /* integer settings */
    volatile epicsInt32 board_extTriggerRateDivRatio;
    volatile epicsInt32 board_DACOffsetI;
    volatile epicsInt32 board_DACOffsetQ;
    volatile epicsInt32 board_ampLimitHi;
    volatile epicsInt32 board_ampLimitLo;
    volatile epicsInt32 board_ADCSamplePno;
    volatile epicsInt32 board_coefIdOffset;
    volatile epicsInt32 board_coefIdCur;
    volatile epicsInt32 board_corrLimitI;
    volatile epicsInt32 board_corrLimitQ;

    /* real-valued settings */
    volatile double board_sampleFreq_MHz QNV_NATURAL_ALIGN;
    volatile double board_extTriggerDelayAcc_ns QNV_NATURAL_ALIGN;
    volatile double board_extTriggerDelayStdby_ns QNV_NATURAL_ALIGN;
    volatile double board_extTriggerDelaySpare_ns QNV_NATURAL_ALIGN;
    volatile double board_intTriggerPeriod_ms QNV_NATURAL_ALIGN;
    volatile double board_meaTriggerPeriod_ms QNV_NATURAL_ALIGN;
    volatile double board_RFPulseLength_ns QNV_NATURAL_ALIGN;
    volatile double board_DAQTriggerDelay_ns QNV_NATURAL_ALIGN;
    volatile double board_refPhaseSP_deg QNV_NATURAL_ALIGN;
    volatile double board_fbkRotationGain QNV_NATURAL_ALIGN;
    volatile double board_fbkRotationAngle_deg QNV_NATURAL_ALIGN;
    volatile double board_actRotationGain QNV_NATURAL_ALIGN;
    volatile double board_actRotationAngle_deg QNV_NATURAL_ALIGN;
    volatile double board_feedforwardI_MV QNV_NATURAL_ALIGN;
    volatile double board_feedforwardQ_MV QNV_NATURAL_ALIGN;
    volatile double board_voltageFactor_perMV QNV_NATURAL_ALIGN;
    volatile double board_gainI QNV_NATURAL_ALIGN;
    volatile double board_gainQ QNV_NATURAL_ALIGN;
    volatile double board_intgStart_ns QNV_NATURAL_ALIGN;
    volatile double board_intgEnd_ns QNV_NATURAL_ALIGN;
    volatile double board_applyStart_ns QNV_NATURAL_ALIGN;
    volatile double board_applyEnd_ns QNV_NATURAL_ALIGN;
    volatile double board_imbalanceMatrixA11 QNV_NATURAL_ALIGN;
    volatile double board_imbalanceMatrixA12 QNV_NATURAL_ALIGN;
    volatile double board_imbalanceMatrixA21 QNV_NATURAL_ALIGN;
    volatile double board_imbalanceMatrixA22 QNV_NATURAL_ALIGN;

    /* tables, buffers, waveforms and time axes */
    double board_setPointTable_I[TVN_SIS8300_STRUCK_IQFB_SP_TABLE_SIZE] QNV_NATURAL_ALIGN;
    double board_setPointTable_Q[TVN_SIS8300_STRUCK_IQFB_SP_TABLE_SIZE] QNV_NATURAL_ALIGN;
    double board_drvRotScaleTable[TVN_SIS8300_STRUCK_IQFB_DRV_ROT_TABLE_SIZE] QNV_NATURAL_ALIGN;
    double board_drvRotAngleTable[TVN_SIS8300_STRUCK_IQFB_DRV_ROT_TABLE_SIZE] QNV_NATURAL_ALIGN;
    epicsUInt32 board_bufDAQ[TVN_SIS8300_STRUCK_IQFB_DAQ_WORDS];
    short board_ADC0_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC1_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC2_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC3_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC4_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC5_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC6_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC7_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC8_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short board_ADC9_raw[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES];
    short *board_ADC_data[TVN_SIS8300_STRUCK_IQFB_ADC_CHANNELS];
    ULMA_struc_RFWaveform rfData_refCh;
    ULMA_struc_RFWaveform rfData_fbkCh;
    ULMA_struc_RFWaveform rfData_tracked;
    ULMA_struc_RFWaveform rfData_err;
    ULMA_struc_RFWaveform rfData_act;
    ULMA_struc_RFWaveform rfData_DACOut;
    double DAQTimeAxis_ns[TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS] QNV_NATURAL_ALIGN;
    double ADCTimeAxis_ns[TVN_SIS8300_STRUCK_IQFB_ADC_SAMPLES] QNV_NATURAL_ALIGN;

    /* Not published. The pulse of the module's data nodes, whose transfer
     * lock is the module's lock (Torvane_iqfb_moduleNodes.h): set when the
     * nodes are created, cleared when they are withdrawn. */
    struct NDR_struc_pulse *moduleNodes;
    /* The samples per channel the ADC acquisition was last set up with by
     * a readout of this board; 0 until then. */
    epicsUInt32 ADCSamplesArmed;
    int settingsPending; /* a callback found no board: the next binding writes the settings */
    /* Not published. What the readout last told the module's nodes, so that
     * a pulse like the one before tells them nothing again (their look-ups
     * cost more than a small pulse's readout): the points plus one and a
     * code of the waveforms' value states; 0, nothing told, after init and
     * whenever the nodes are created or withdrawn. */
    int toldPoints;
    int toldWaveforms;
} TVN_sis8300_struck_iqfb_struc_data;

/* The driver row of the registry. */
extern const QNV_struc_driver TVN_sis8300_struck_iqfb_driver;

/* Module operations; module is the firmware data record. Results: 0, or -1
 * for a refused argument; getIQData returns the sum of six statuses and
 * waitIntr the result of the interrupt wait. */
int TVN_sis8300_struck_iqfb_func_init(void *module);
int TVN_sis8300_struck_iqfb_func_getBoard(void *module, const char *boardModuleName);
int TVN_sis8300_struck_iqfb_func_getDAQData(void *module);
int TVN_sis8300_struck_iqfb_func_getADCData(void *module, QNV_ulong channel, short *data,
                                            double *sampleFreq_MHz, double *sampleDelay_ns,
                                            QNV_long *pno, QNV_long *coefIdCur);
int TVN_sis8300_struck_iqfb_func_getIQData(void *module);
int TVN_sis8300_struck_iqfb_func_setPha_deg(void *module, double pha_deg);
int TVN_sis8300_struck_iqfb_func_setAmp(void *module, double amp);
int TVN_sis8300_struck_iqfb_func_waitIntr(void *module);
int TVN_sis8300_struck_iqfb_func_meaIntrLatency(void *module, QNV_long *latencyCnt,
                                                QNV_long *pulseCnt);

/* Data nodes: creation publishes the 106 nodes of the record under
 * moduleName; deletion withdraws every node bound into the record and
 * returns 0 for any arguments. */
int TVN_sis8300_struck_iqfb_func_createEpicsData(void *module, const char *moduleName);
int TVN_sis8300_struck_iqfb_func_deleteEpicsData(void *module, const char *moduleName);

#ifdef __cplusplus
}
#endif

#endif /* TORVANE_SIS8300_STRUCK_IQFB_H */
