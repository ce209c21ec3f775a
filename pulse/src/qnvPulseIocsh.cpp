/* QuenvarPulse: the loops of the IOC by module name, their start and stop,
 * the iocsh commands, and the stop of every loop when the IOC ends. */
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <epicsExit.h>
#include <epicsExport.h>
#include <errlog.h>
#include <initHooks.h>
#include <iocsh.h>

#include "Nodara.h"
#include "QuenvarPulse.h"
#include "Quenvar_main.h"
#include "qnvPulseLoop.h"

using qnv_pulse::Loop;

namespace {

struct Loops {
    std::mutex lock;   /* start, stop and the exit do not overlap */
    std::map<std::string, Loop *> byModule;   /* never freed: nodes point in */
    bool exitRegistered = false;
    bool exiting = false;
};

Loops &loops()
{
    static Loops *l = new Loops;
    return *l;
}

void stopAll()
{
    Loops &all = loops();
    std::lock_guard<std::mutex> g(all.lock);
    all.exiting = true;
    for (auto &entry : all.byModule)
        entry.second->stop();
}

void stopAtExit(void *)
{
    stopAll();
}

/* The database shuts down before handlers registered ahead of iocInit run:
 * stop the loops first. */
void stopAtShutdown(initHookState state)
{
    if (state == initHookAtShutdown)
        stopAll();
}

/* False, with a message of command, for a name no loop can have (the
 * health nodes' module name adds ":PULSE" to it). */
bool nameUsable(const char *command, const char *name)
{
    const char *why = !name || !*name ? "missing module name"
                      : strnlen(name, QNV_NAME_SIZE) >= QNV_NAME_SIZE - 8 ? "module name too long"
                                                                          : nullptr;
    if (why)
        errlogPrintf("%s: %s\n", command, why);
    return !why;
}

} // namespace

extern "C" int QNV_API_startPulseLoop(const char *moduleName)
{
    if (!nameUsable("QNV_startPulseLoop", moduleName))
        return -1;
    Loops &all = loops();
    std::lock_guard<std::mutex> g(all.lock);
    if (all.exiting) {
        errlogPrintf("QNV_startPulseLoop: module %s: the IOC is exiting\n", moduleName);
        return -1;
    }
    Loop *&loop = all.byModule[moduleName];
    if (!loop) {
        loop = new Loop(moduleName);
        if (!loop->publish()) {
            errlogPrintf("QNV_startPulseLoop: module %s: its health nodes were refused\n",
                         moduleName);
            return -1;   /* kept: nodes made so far point into it */
        }
    }
    if (loop->running()) {
        errlogPrintf("QNV_startPulseLoop: module %s: the loop is already running\n", moduleName);
        return -1;
    }
    if (!all.exitRegistered) {
        epicsAtExit(stopAtExit, nullptr);
        initHookRegister(stopAtShutdown);
        all.exitRegistered = true;
    }
    if (!loop->start()) {
        errlogPrintf("QNV_startPulseLoop: module %s: no thread could be started\n", moduleName);
        return -1;
    }
    if (!QNV_API_getModule(moduleName))
        errlogPrintf("QNV_startPulseLoop: module %s does not exist yet; the loop waits for it\n",
                     moduleName);
    return 0;
}

extern "C" int QNV_API_stopPulseLoop(const char *moduleName)
{
    if (!nameUsable("QNV_stopPulseLoop", moduleName))
        return -1;
    Loops &all = loops();
    std::lock_guard<std::mutex> g(all.lock);
    auto found = all.byModule.find(moduleName);
    if (found == all.byModule.end() || !found->second->running()) {
        errlogPrintf("QNV_stopPulseLoop: module %s: no pulse loop is running\n", moduleName);
        return -1;
    }
    found->second->stop();
    return 0;
}

namespace {

const iocshArg moduleArg = {"moduleName", iocshArgString};
const iocshArg *const moduleArgs[] = {&moduleArg};

const iocshFuncDef startFuncDef = {
    "QNV_startPulseLoop", 1, moduleArgs,
    "Starts the pulse loop of a module: once per pulse it runs waitIntr,\n"
    "getDAQData, getIQData and meaIntrLatency, then processes the module's\n"
    "I/O Intr records with the pulse's time. Health records:\n"
    "db/QuenvarPulse.template (P, MODULE). Run it before iocInit so that\n"
    "they find their nodes; the module may be created later.\n"
    "  moduleName   the name given to QNV_createModule\n"};
const iocshFuncDef stopFuncDef = {
    "QNV_stopPulseLoop", 1, moduleArgs,
    "Stops the pulse loop of a module (waits for its interrupt wait to end).\n"
    "  moduleName   the name given to QNV_startPulseLoop\n"};

void startCall(const iocshArgBuf *args)
{
    QNV_API_startPulseLoop(args[0].sval);
}

void stopCall(const iocshArgBuf *args)
{
    QNV_API_stopPulseLoop(args[0].sval);
}

} // namespace

extern "C" void QNV_pulseLoopRegister(void)
{
    iocshRegister(&startFuncDef, startCall);
    iocshRegister(&stopFuncDef, stopCall);
}

extern "C" {
epicsExportRegistrar(QNV_pulseLoopRegister);
}
