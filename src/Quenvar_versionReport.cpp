/* The version where an operator looks for it: one line when the IOC is
 * built (iocInit), and the driver report of "dbior drvQuenvar", which at
 * level 1 also names the firmware builds this library serves. */
#include <cstddef>

#include <drvSup.h>
#include <epicsStdio.h>
#include <initHooks.h>
#include <epicsExport.h>

#include "Quenvar_drivers.h"
#include "Quenvar_version.h"

namespace {

long report(int level)
{
    printf("Quenvar %s\n", QUENVAR_VERSION);
    if (level >= 1)
        printf("  firmware builds: %s\n", QNV_knownFirmwareTypes().c_str());
    fflush(stdout);
    return 0;
}

drvet drvQuenvar = {2, reinterpret_cast<DRVSUPFUN>(report), nullptr};

void announce(initHookState state)
{
    if (state == initHookAtIocBuild) {
        printf("Quenvar %s\n", QUENVAR_VERSION);
        fflush(stdout); // a log file or pipe sees the line at start-up, not at exit
    }
}

void QNV_versionRegister()
{
    static bool registered = false;
    if (!registered)
        initHookRegister(announce);
    registered = true;
}

} // namespace

extern "C" {
epicsExportAddress(drvet, drvQuenvar);
epicsExportRegistrar(QNV_versionRegister);
}
