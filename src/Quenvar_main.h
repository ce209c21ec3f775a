/* Quenvar: the module record of one firmware-control module and the
 * functions that reach its driver. Other IOC modules find a module with
 * QNV_API_getModule and call the QNV_func_ data-path functions once per
 * pulse; each returns 0, -1 for a null module or an empty slot, or the
 * driver's own status (test for non-zero). */
#ifndef QUENVAR_MAIN_H
#define QUENVAR_MAIN_H

#include <stddef.h>

#include <ellLib.h>
#include <epicsTypes.h>

#include "Quenvar_fwAccessFunc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNV_NAME_SIZE 128

typedef struct {
    ELLNODE node; /* first field: registry link */
    char moduleName[QNV_NAME_SIZE];
    char boardModuleName[QNV_NAME_SIZE];
    void *fwModule;
    QNV_struc_fwAccessFunc fwFunc;
} QNV_struc_moduleData;

/* Record-level functions used by the registry. */
int QNV_func_createModule(QNV_struc_moduleData *arg, const char *moduleName);
int QNV_func_associateBoardModule(QNV_struc_moduleData *arg, const char *boardModuleName);
int QNV_func_destroyModule(QNV_struc_moduleData *arg);
int QNV_func_initModule(QNV_struc_moduleData *arg);
int QNV_func_createEpicsData(QNV_struc_moduleData *arg);
int QNV_func_deleteEpicsData(QNV_struc_moduleData *arg);

/* The data path. */
int QNV_func_getDAQData(QNV_struc_moduleData *arg);
int QNV_func_getADCData(QNV_struc_moduleData *arg, QNV_ulong channel, short *data,
                        double *sampleFreq_MHz, double *sampleDelay_ns, QNV_long *pno,
                        QNV_long *coefIdCur);
int QNV_func_getIQData(QNV_struc_moduleData *arg);
int QNV_func_setPha_deg(QNV_struc_moduleData *arg, double pha_deg);
int QNV_func_setAmp(QNV_struc_moduleData *arg, double amp);
int QNV_func_waitIntr(QNV_struc_moduleData *arg);
int QNV_func_meaIntrLatency(QNV_struc_moduleData *arg, QNV_long *latencyCnt,
                            QNV_long *pulseCnt);

/* The registry. Messages go to errlogPrintf. */
QNV_struc_moduleData *QNV_API_getModule(const char *moduleName);
int QNV_API_createModule(const char *moduleName, const char *firmwareType);
int QNV_API_setupModule(const char *moduleName, const char *cmd, const char *dataStr);
int QNV_API_deleteModule(const char *moduleName);

/* The IOC shell commands QNV_createModule, QNV_deleteModule, QNV_setupModule. */
void QNV_IOCShellRegister(void);

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_MAIN_H */
