/* The registry of firmware-control modules and its public API. Modules are
 * kept in creation order; lookups, creation and deletion are serialised by
 * one lock so that no thread walks a list that is being changed. The
 * registry also counts the data-path calls running on each module, so that
 * deletion frees nothing a running call still uses.
 *
 * Each failure prints its given message and, where the cause is not plain
 * from it, one more line that names the cause: an unknown firmware type, a
 * module name in use, a board that is missing or runs the other firmware
 * build. A name in use is refused before anything is created. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

#include <ellLib.h>
#include <epicsEvent.h>
#include <epicsGuard.h>
#include <epicsMutex.h>
#include <errlog.h>

#include "Quenvar_boardBinding.h"
#include "Quenvar_drivers.h"
#include "Quenvar_main.h"
#include "Quenvar_registry.h"

namespace {

ELLLIST QNV_gvar_moduleInstanceList = ELLLIST_INIT;

/* The registry's lock guards the module list and the usage map; it is
 * never held while a module's node lock is taken (docs/architecture.md).
 * The lock and bookkeeping are made on first use and never destroyed:
 * data-path threads of the IOC may still call in while the process runs
 * its exit handlers. */
epicsMutex &registryLock()
{
    static epicsMutex *lock = new epicsMutex;
    return *lock;
}

/* Per registered module: data-path calls running, and whether it is being
 * deleted (then it takes no new call and is no longer found by name). */
struct Usage {
    int callsRunning = 0;
    bool deleting = false;
    NDR_struc_pulse *nodes = nullptr;   /* of its data nodes, looked up once */
};
using UsageMap = std::unordered_map<const QNV_struc_moduleData *, Usage>;

/* Guarded by registryLock(). */
UsageMap &usageMap()
{
    static UsageMap *usage = new UsageMap;
    return *usage;
}

/* Signalled when the last call on a module being deleted returns. */
epicsEvent &callsDrained()
{
    static epicsEvent *event = new epicsEvent;
    return *event;
}

bool isEmpty(const char *name)
{
    return !name || !*name;
}

bool beingDeleted(const QNV_struc_moduleData *module)
{
    const UsageMap &calls = usageMap();
    auto usage = calls.find(module);
    return usage != calls.end() && usage->second.deleting;
}

/* First module of that name, oldest first. Called with the lock held. */
QNV_struc_moduleData *findModule(const char *moduleName)
{
    for (ELLNODE *node = ellFirst(&QNV_gvar_moduleInstanceList); node; node = ellNext(node)) {
        QNV_struc_moduleData *module = reinterpret_cast<QNV_struc_moduleData *>(node);
        if (std::strcmp(module->moduleName, moduleName) == 0 && !beingDeleted(module))
            return module;
    }
    return nullptr;
}

/* Releases a module whose creation failed. Once the driver has published
 * nodes into the firmware data record, the record is freed only after the
 * driver withdrew them; if it could not, both records are kept. */
void releaseFailedModule(QNV_struc_moduleData *module, bool nodesCreated)
{
    if (nodesCreated && QNV_func_deleteEpicsData(module) != 0)
        return;
    QNV_func_destroyModule(module);
    std::free(module);
}

} // namespace

QNV_struc_moduleData *QNV_API_getModule(const char *moduleName)
{
    if (isEmpty(moduleName)) {
        errlogPrintf("QNV_API_getModule: Illegal module name\n");
        return nullptr;
    }
    epicsGuard<epicsMutex> guard(registryLock());
    return findModule(moduleName);
}

int QNV_API_createModule(const char *moduleName, const char *firmwareType)
{
    if (isEmpty(moduleName)) {
        errlogPrintf("QNV_API_createModule: Illegal module name\n");
        return -1;
    }
    {
        /* A second module of a name would fail at each of its data nodes,
         * which the first one holds: say so once instead. */
        epicsGuard<epicsMutex> guard(registryLock());
        if (findModule(moduleName)) {
            errlogPrintf("QNV_API_createModule: There are errors to create records for the module "
                         "of %s\n",
                         moduleName);
            errlogPrintf("QNV_API_createModule: a module named %s exists already; delete it first "
                         "or choose another name\n",
                         moduleName);
            return -1;
        }
    }

    QNV_struc_moduleData *module =
        static_cast<QNV_struc_moduleData *>(std::calloc(1, sizeof(QNV_struc_moduleData)));
    if (!module) {
        errlogPrintf("QNV_API_createModule: Failed to create the data structure for the module "
                     "of %s\n",
                     moduleName);
        return -1;
    }
    if (QNV_func_createModule(module, moduleName) != 0) {
        errlogPrintf("QNV_API_createModule: Failed to construct the module of %s\n", moduleName);
        std::free(module);
        return -1;
    }

    if (const QNV_struc_driver *driver = QNV_findDriver(firmwareType)) {
        module->fwFunc = driver->operations;
        module->fwModule = std::calloc(1, driver->recordSize);
        if (!module->fwModule) {
            errlogPrintf("QNV_API_createModule: Failed to create the data structure for the "
                         "firmware %s for %s\n",
                         driver->firmwareType, moduleName);
            releaseFailedModule(module, false);
            return -1;
        }
    }

    if (QNV_func_initModule(module) != 0) {
        errlogPrintf("QNV_API_createModule: Failed to init the module of %s\n", moduleName);
        if (!QNV_findDriver(firmwareType))
            errlogPrintf("QNV_API_createModule: module %s: %s%s%s; the known types are %s\n",
                         moduleName, firmwareType ? "unknown firmware type \"" : "no firmware type given",
                         firmwareType ? firmwareType : "", firmwareType ? "\"" : "",
                         QNV_knownFirmwareTypes().c_str());
        releaseFailedModule(module, false);
        return -1;
    }
    if (QNV_func_createEpicsData(module) != 0) {
        errlogPrintf("QNV_API_createModule: There are errors to create records for the module "
                     "of %s\n",
                     moduleName);
        releaseFailedModule(module, true);
        return -1;
    }

    epicsGuard<epicsMutex> guard(registryLock());
    try {
        Usage usage;
        usage.nodes = NDR_API_getPulse(moduleName);
        usageMap().emplace(module, usage);
    } catch (const std::bad_alloc &) {
        errlogPrintf("QNV_API_createModule: Failed to create the data structure for the module "
                     "of %s\n",
                     moduleName);
        epicsGuardRelease<epicsMutex> unguard(guard);
        releaseFailedModule(module, true);
        return -1;
    }
    ellAdd(&QNV_gvar_moduleInstanceList, &module->node);
    return 0;
}

bool QNV_registryEnterCall(const QNV_struc_moduleData *module, NDR_struc_pulse **nodes)
{
    epicsGuard<epicsMutex> guard(registryLock());
    UsageMap &calls = usageMap();
    auto usage = calls.find(module);
    if (usage == calls.end() || usage->second.deleting)
        return false;
    ++usage->second.callsRunning;
    if (nodes)
        *nodes = usage->second.nodes;
    return true;
}

void QNV_registryLeaveCall(const QNV_struc_moduleData *module)
{
    epicsGuard<epicsMutex> guard(registryLock());
    UsageMap &calls = usageMap();
    auto usage = calls.find(module);
    if (usage != calls.end() && --usage->second.callsRunning == 0 && usage->second.deleting)
        callsDrained().trigger();
}

std::size_t QNV_registryReleaseUnusedPages()
{
    std::size_t released = 0;
    epicsGuard<epicsMutex> guard(registryLock());
    for (ELLNODE *node = ellFirst(&QNV_gvar_moduleInstanceList); node; node = ellNext(node)) {
        QNV_struc_moduleData *module = reinterpret_cast<QNV_struc_moduleData *>(node);
        const QNV_struc_driver *driver = QNV_driverOf(module->fwFunc);
        if (driver && driver->releaseUnusedPages && !beingDeleted(module))
            released += driver->releaseUnusedPages(module->fwModule);
    }
    return released;
}

bool QNV_registryBoardOf(const char *moduleName, char *board, std::size_t size)
{
    if (isEmpty(moduleName) || !board || size == 0)
        return false;
    epicsGuard<epicsMutex> guard(registryLock());
    const QNV_struc_moduleData *module = findModule(moduleName);
    if (!module)
        return false;
    std::snprintf(board, size, "%s", module->boardModuleName);
    return true;
}

int QNV_API_setupModule(const char *moduleName, const char *cmd, const char *dataStr)
{
    if (isEmpty(moduleName)) {
        errlogPrintf("QNV_API_setupModule: Illegal module name\n");
        return -1;
    }
    QNV_struc_moduleData *module = nullptr;
    std::optional<QNV_Admission> admission;
    {
        epicsGuard<epicsMutex> guard(registryLock());
        module = findModule(moduleName);
        if (!module) {
            errlogPrintf("QNV_API_setupModule: Failed to find the module of %s\n", moduleName);
            return -1;
        }
        if (!cmd || std::strcmp(cmd, "SKL_NAME") != 0) {
            errlogPrintf("QNV_API_setupModule: Invalid command\n");
            return -1;
        }
        admission.emplace(module);   /* found, so admitted */
    }
    /* The binding runs as a data-path call does: the module stays allocated,
     * and no record of it moves a value meanwhile (binding writes the
     * settings its records hold to the new board). */
    QNV_NodesHeld nodes(admission->nodes());
    epicsGuard<epicsMutex> guard(registryLock());
    /* A refused binding leaves the module as it was: bound to its board, or
     * unbound. */
    const QNV_struc_driver *driver = QNV_driverOf(module->fwFunc);
    std::string cause = QNV_boardMismatch(dataStr, driver ? driver->firmwareType : nullptr);
    if (cause.empty()) {
        const std::string before = module->boardModuleName;
        if (QNV_func_associateBoardModule(module, dataStr) == 0) {
            QNV_noteBinding(moduleName, before.c_str(), module->boardModuleName);
            return 0;
        }
        cause = QNV_bindingFailure(dataStr);
    }
    errlogPrintf("QNV_API_setupModule: Failed to set board name\n");
    errlogPrintf("QNV_API_setupModule: module %s: %s; it stays %s%s\n", moduleName, cause.c_str(),
                 *module->boardModuleName ? "bound to board module " : "unbound",
                 module->boardModuleName);
    return -1;
}

int QNV_API_deleteModule(const char *moduleName)
{
    if (isEmpty(moduleName)) {
        errlogPrintf("QNV_API_deleteModule: Illegal module name\n");
        return -1;
    }
    epicsGuard<epicsMutex> guard(registryLock());
    QNV_struc_moduleData *module = findModule(moduleName);
    if (!module) {
        errlogPrintf("QNV_API_deleteModule: Failed to find the module of %s\n", moduleName);
        return -1;
    }
    /* No new data-path call from here on; wait for the running ones (an
     * interrupt wait ends at the latest with the board's timeout). */
    Usage &usage = usageMap().find(module)->second;
    usage.deleting = true;
    while (usage.callsRunning > 0) {
        epicsGuardRelease<epicsMutex> unguard(guard);
        callsDrained().wait(0.1);
    }
    /* The module is found by no lookup and admits no call now, so its nodes
     * are withdrawn and its record freed without the registry lock: a
     * thread that holds the module's nodes (a pulse loop publishing a
     * pulse) may be waiting for that lock in a data-path call, and the
     * withdrawal waits for that thread to let go of the nodes. */
    int deleted, destroyed = -1;
    {
        epicsGuardRelease<epicsMutex> unguard(guard);
        deleted = QNV_func_deleteEpicsData(module);
        if (deleted == 0)
            destroyed = QNV_func_destroyModule(module);
    }
    if (deleted != 0) {
        errlogPrintf("QNV_API_deleteModule: Failed to delete the internal data connected to the "
                     "module of %s\n",
                     moduleName);
        usage.deleting = false;
        return -1;
    }
    if (destroyed != 0) {
        errlogPrintf("QNV_API_deleteModule: Failed to delete the module of %s\n", moduleName);
        return -1;
    }
    QNV_noteBinding(moduleName, module->boardModuleName, "");
    ellDelete(&QNV_gvar_moduleInstanceList, &module->node);
    usageMap().erase(module);
    std::free(module);
    return 0;
}
