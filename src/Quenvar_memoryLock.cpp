/* Where iocInit locks all memory of the IOC (it does when threads may run
 * at real-time priorities), each page the process has mapped becomes
 * resident, also the pages of a firmware data record that its build never
 * writes. Once the IOC runs, the modules' records give those back; a
 * module created later gives them back at its init. */
#include <initHooks.h>
#include <epicsExport.h>

#include "Quenvar_registry.h"

namespace {

void releaseAfterLock(initHookState state)
{
    /* the memory lock comes at the end of the IOC's build, before it runs */
    if (state == initHookAtIocRun)
        QNV_registryReleaseUnusedPages();
}

void QNV_memoryLockRegister(void)
{
    static bool registered = false;
    if (!registered)
        registered = initHookRegister(releaseAfterLock) == 0;
}

} // namespace

extern "C" {
epicsExportRegistrar(QNV_memoryLockRegister);
}
