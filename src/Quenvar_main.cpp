/* The module record's own operations and the dispatch through its firmware
 * access table. Nothing here prints: the registry reports, and the drivers
 * check their own arguments. A data-path call runs only on a registered
 * module and keeps it from being freed until the call returns. */
#include <cstdlib>
#include <cstring>

#include "Quenvar_main.h"
#include "Quenvar_registry.h"

namespace {

/* Copies a name into a record field, refusing (never cutting) one that
 * does not fit with its terminator. */
bool copyName(char (&field)[QNV_NAME_SIZE], const char *name)
{
    if (!name || !*name)
        return false;
    size_t len = std::strlen(name);
    if (len >= QNV_NAME_SIZE)
        return false;
    std::memcpy(field, name, len + 1);
    return true;
}

} // namespace

int QNV_func_createModule(QNV_struc_moduleData *arg, const char *moduleName)
{
    if (!arg || !copyName(arg->moduleName, moduleName))
        return -1;
    return 0;
}

/* A binding the driver refuses keeps the name of the board the module is
 * still bound to (the driver keeps its handle too). */
int QNV_func_associateBoardModule(QNV_struc_moduleData *arg, const char *boardModuleName)
{
    if (!arg)
        return -1;
    char before[QNV_NAME_SIZE];
    std::memcpy(before, arg->boardModuleName, sizeof before);
    if (!copyName(arg->boardModuleName, boardModuleName))
        return -1;
    const int status = arg->fwFunc.TVN_func_bindBoard
                           ? arg->fwFunc.TVN_func_bindBoard(arg->fwModule, arg->boardModuleName)
                           : -1;
    if (status != 0)
        std::memcpy(arg->boardModuleName, before, sizeof before);
    return status;
}

int QNV_func_destroyModule(QNV_struc_moduleData *arg)
{
    if (!arg)
        return -1;
    std::free(arg->fwModule);
    return 0;
}

#define QNV_DISPATCH(slot, ...)                                                                    \
    do {                                                                                           \
        if (!arg || !arg->fwFunc.slot)                                                             \
            return -1;                                                                             \
        return arg->fwFunc.slot(arg->fwModule, ##__VA_ARGS__);                                     \
    } while (0)

#define QNV_DISPATCH_CALL(nodes, slot, ...)                                                        \
    do {                                                                                           \
        QNV_DataPathCall call(arg, nodes);                                                         \
        if (!call)                                                                                 \
            return -1;                                                                             \
        QNV_DISPATCH(slot, ##__VA_ARGS__);                                                         \
    } while (0)
#define QNV_DISPATCH_DATA_PATH(slot, ...) \
    QNV_DISPATCH_CALL(QNV_DataPathCall::lockNodes, slot, ##__VA_ARGS__)

int QNV_func_initModule(QNV_struc_moduleData *arg)
{
    QNV_DISPATCH(TVN_func_init);
}

int QNV_func_createEpicsData(QNV_struc_moduleData *arg)
{
    QNV_DISPATCH(TVN_func_createEpicsData, arg->moduleName);
}

int QNV_func_deleteEpicsData(QNV_struc_moduleData *arg)
{
    QNV_DISPATCH(TVN_func_deleteEpicsData, arg->moduleName);
}

int QNV_func_getDAQData(QNV_struc_moduleData *arg)
{
    QNV_DISPATCH_DATA_PATH(TVN_func_getDAQData);
}

int QNV_func_getADCData(QNV_struc_moduleData *arg, QNV_ulong channel, short *data,
                        double *sampleFreq_MHz, double *sampleDelay_ns, QNV_long *pno,
                        QNV_long *coefIdCur)
{
    QNV_DISPATCH_DATA_PATH(TVN_func_getADCData, channel, data, sampleFreq_MHz, sampleDelay_ns, pno,
                 coefIdCur);
}

int QNV_func_getIQData(QNV_struc_moduleData *arg)
{
    QNV_DISPATCH_DATA_PATH(TVN_func_getIQData);
}

int QNV_func_setPha_deg(QNV_struc_moduleData *arg, double pha_deg)
{
    QNV_DISPATCH_DATA_PATH(TVN_func_setPha_deg, pha_deg);
}

int QNV_func_setAmp(QNV_struc_moduleData *arg, double amp)
{
    QNV_DISPATCH_DATA_PATH(TVN_func_setAmp, amp);
}

int QNV_func_waitIntr(QNV_struc_moduleData *arg)
{
    QNV_DISPATCH_CALL(QNV_DataPathCall::waits, TVN_func_waitIntr);
}

int QNV_func_meaIntrLatency(QNV_struc_moduleData *arg, QNV_long *latencyCnt,
                            QNV_long *pulseCnt)
{
    QNV_DISPATCH_DATA_PATH(TVN_func_meaIntrLatency, latencyCnt, pulseCnt);
}
