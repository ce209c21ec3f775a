/* The firmware access table: the eleven operations through which the
 * framework reaches the driver of a module's firmware build. Every
 * operation takes the driver's firmware data record first. */
#ifndef QUENVAR_FW_ACCESS_FUNC_H
#define QUENVAR_FW_ACCESS_FUNC_H

#include <limits.h>
#include <stddef.h>

#include <epicsTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-bit long and unsigned long of the signatures. Where long has 32
 * bits (32-bit Linux, the module's own target) they are long and unsigned
 * long, so that a caller written with long compiles; where long has 64
 * bits they are epicsInt32 and epicsUInt32. */
#if LONG_MAX == 2147483647L
typedef long QNV_long;
typedef unsigned long QNV_ulong;
#else
typedef epicsInt32 QNV_long;
typedef epicsUInt32 QNV_ulong;
#endif

/* Doubles of the firmware data records at their natural 8-byte alignment
 * on every target. The 32-bit x86 ABI places them at 4-byte boundaries,
 * where one that crosses a cache line is read torn while another thread
 * writes it. */
#if defined(__GNUC__)
#define QNV_NATURAL_ALIGN __attribute__((aligned(8)))
#else
#define QNV_NATURAL_ALIGN
#endif

typedef int (*QNV_FUNCPTR_INIT)(void *module);
typedef int (*QNV_FUNCPTR_CREATE_EPICS_DATA)(void *module, const char *moduleName);
typedef int (*QNV_FUNCPTR_DELETE_EPICS_DATA)(void *module, const char *moduleName);
typedef int (*QNV_FUNCPTR_BIND_BOARD)(void *module, const char *boardModuleName);
typedef int (*QNV_FUNCPTR_GET_DAQ_DATA)(void *module);
typedef int (*QNV_FUNCPTR_GET_ADC_DATA)(void *module, QNV_ulong channel, short *data,
                                        double *sampleFreq_MHz, double *sampleDelay_ns,
                                        QNV_long *pno, QNV_long *coefIdCur);
typedef int (*QNV_FUNCPTR_GET_IQ_DATA)(void *module);
typedef int (*QNV_FUNCPTR_SET_PHA_DEG)(void *module, double pha_deg);
typedef int (*QNV_FUNCPTR_SET_AMP)(void *module, double amp);
typedef int (*QNV_FUNCPTR_WAIT_INTR)(void *module);
typedef int (*QNV_FUNCPTR_MEA_INTR_LATENCY)(void *module, QNV_long *latencyCnt,
                                            QNV_long *pulseCnt);

typedef struct {
    QNV_FUNCPTR_INIT TVN_func_init;
    QNV_FUNCPTR_CREATE_EPICS_DATA TVN_func_createEpicsData;
    QNV_FUNCPTR_DELETE_EPICS_DATA TVN_func_deleteEpicsData;
    /* Binds the module to a board module: the driver's getBoard, which
     * looks the board handle up and keeps it in the record. */
    QNV_FUNCPTR_BIND_BOARD TVN_func_bindBoard;
    QNV_FUNCPTR_GET_DAQ_DATA TVN_func_getDAQData;
    QNV_FUNCPTR_GET_ADC_DATA TVN_func_getADCData;
    QNV_FUNCPTR_GET_IQ_DATA TVN_func_getIQData;
    QNV_FUNCPTR_SET_PHA_DEG TVN_func_setPha_deg;
    QNV_FUNCPTR_SET_AMP TVN_func_setAmp;
    QNV_FUNCPTR_WAIT_INTR TVN_func_waitIntr;
    QNV_FUNCPTR_MEA_INTR_LATENCY TVN_func_meaIntrLatency;
} QNV_struc_fwAccessFunc;

/* One firmware build the registry can create modules of: its type string,
 * its operations, the size of its zeroed firmware data record, and what
 * gives back the pages of such a record that the build never writes (once
 * the IOC has locked its memory, which holds every page it maps; returns
 * the bytes given back). */
typedef struct {
    const char *firmwareType;
    QNV_struc_fwAccessFunc operations;
    size_t recordSize;
    size_t (*releaseUnusedPages)(void *module);
} QNV_struc_driver;

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_FW_ACCESS_FUNC_H */
