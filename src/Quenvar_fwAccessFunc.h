/* The firmware access table: the eleven operations through which the
 * framework reaches the driver of a module's firmware build. Every
 * operation takes the driver's firmware data record first. */
#ifndef QUENVAR_FW_ACCESS_FUNC_H
#define QUENVAR_FW_ACCESS_FUNC_H

#include <stddef.h>

#include <epicsTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*QNV_FUNCPTR_INIT)(void *module);
typedef int (*QNV_FUNCPTR_CREATE_EPICS_DATA)(void *module, const char *moduleName);
typedef int (*QNV_FUNCPTR_DELETE_EPICS_DATA)(void *module, const char *moduleName);
typedef int (*QNV_FUNCPTR_GET_BOARD_HANDLE)(void *module, const char *boardModuleName);
typedef int (*QNV_FUNCPTR_GET_DAQ_DATA)(void *module);
typedef int (*QNV_FUNCPTR_GET_ADC_DATA)(void *module, epicsUInt32 channel, short *data,
                                        double *sampleFreq_MHz, double *sampleDelay_ns,
                                        epicsInt32 *pno, epicsInt32 *coefIdCur);
typedef int (*QNV_FUNCPTR_GET_IQ_DATA)(void *module);
typedef int (*QNV_FUNCPTR_SET_PHA_DEG)(void *module, double pha_deg);
typedef int (*QNV_FUNCPTR_SET_AMP)(void *module, double amp);
typedef int (*QNV_FUNCPTR_WAIT_INTR)(void *module);
typedef int (*QNV_FUNCPTR_MEA_INTR_LATENCY)(void *module, epicsInt32 *latencyCnt,
                                            epicsInt32 *pulseCnt);

typedef struct {
    QNV_FUNCPTR_INIT TVN_func_init;
    QNV_FUNCPTR_CREATE_EPICS_DATA TVN_func_createEpicsData;
    QNV_FUNCPTR_DELETE_EPICS_DATA TVN_func_deleteEpicsData;
    QNV_FUNCPTR_GET_BOARD_HANDLE TVN_func_getBoardHandle;
    QNV_FUNCPTR_GET_DAQ_DATA TVN_func_getDAQData;
    QNV_FUNCPTR_GET_ADC_DATA TVN_func_getADCData;
    QNV_FUNCPTR_GET_IQ_DATA TVN_func_getIQData;
    QNV_FUNCPTR_SET_PHA_DEG TVN_func_setPha_deg;
    QNV_FUNCPTR_SET_AMP TVN_func_setAmp;
    QNV_FUNCPTR_WAIT_INTR TVN_func_waitIntr;
    QNV_FUNCPTR_MEA_INTR_LATENCY TVN_func_meaIntrLatency;
} QNV_struc_fwAccessFunc;

/* One firmware build the registry can create modules of: its type string,
 * its operations and the size of its zeroed firmware data record. */
typedef struct {
    const char *firmwareType;
    QNV_struc_fwAccessFunc operations;
    size_t recordSize;
} QNV_struc_driver;

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_FW_ACCESS_FUNC_H */
