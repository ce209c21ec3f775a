/* The registry of firmware-control modules and its public API. Modules are
 * kept in creation order; lookups, creation and deletion are serialised by
 * one lock so that no thread walks a list that is being changed. */
#include <cstdlib>
#include <cstring>

#include <ellLib.h>
#include <epicsGuard.h>
#include <epicsMutex.h>
#include <errlog.h>

#include "Quenvar_drivers.h"
#include "Quenvar_main.h"

namespace {

ELLLIST QNV_gvar_moduleInstanceList;
int QNV_gvar_moduleInstanceListInitalized = 0;

epicsMutex &registryLock()
{
    static epicsMutex lock;
    return lock;
}

bool isEmpty(const char *name)
{
    return !name || !*name;
}

/* First module of that name, oldest first. Called with the lock held. */
QNV_struc_moduleData *findModule(const char *moduleName)
{
    for (ELLNODE *node = ellFirst(&QNV_gvar_moduleInstanceList); node; node = ellNext(node)) {
        QNV_struc_moduleData *module = reinterpret_cast<QNV_struc_moduleData *>(node);
        if (std::strcmp(module->moduleName, moduleName) == 0)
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
        epicsGuard<epicsMutex> guard(registryLock());
        if (!QNV_gvar_moduleInstanceListInitalized) {
            ellInit(&QNV_gvar_moduleInstanceList);
            QNV_gvar_moduleInstanceListInitalized = 1;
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
    ellAdd(&QNV_gvar_moduleInstanceList, &module->node);
    return 0;
}

int QNV_API_setupModule(const char *moduleName, const char *cmd, const char *dataStr)
{
    if (isEmpty(moduleName)) {
        errlogPrintf("QNV_API_setupModule: Illegal module name\n");
        return -1;
    }
    epicsGuard<epicsMutex> guard(registryLock());
    QNV_struc_moduleData *module = findModule(moduleName);
    if (!module) {
        errlogPrintf("QNV_API_setupModule: Failed to find the module of %s\n", moduleName);
        return -1;
    }
    if (!cmd || std::strcmp(cmd, "SKL_NAME") != 0) {
        errlogPrintf("QNV_API_setupModule: Invalid command\n");
        return -1;
    }
    if (QNV_func_associateBoardModule(module, dataStr) != 0) {
        errlogPrintf("QNV_API_setupModule: Failed to set board name\n");
        return -1;
    }
    return 0;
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
    if (QNV_func_deleteEpicsData(module) != 0) {
        errlogPrintf("QNV_API_deleteModule: Failed to delete the internal data connected to the "
                     "module of %s\n",
                     moduleName);
        return -1;
    }
    if (QNV_func_destroyModule(module) != 0) {
        errlogPrintf("QNV_API_deleteModule: Failed to delete the module of %s\n", moduleName);
        return -1;
    }
    ellDelete(&QNV_gvar_moduleInstanceList, &module->node);
    std::free(module);
    return 0;
}
