/* A stand-in for the IOC's RF application: one thread per module that runs
 * the per-pulse data path (interrupt wait, DAQ readout, I/Q waveforms,
 * latency) through the module's public functions. */
#include <cstdio>
#include <cstring>
#include <string>

#include <epicsExit.h>
#include <epicsExport.h>
#include <epicsThread.h>
#include <errlog.h>
#include <iocsh.h>

#include "Quenvar_main.h"

namespace {

struct DataPath {
    std::string moduleName;
    volatile bool stop = false;
    unsigned long pulses = 0;
    unsigned long waitFailures = 0;
};

// Paced by QNV_func_waitIntr, not by a timer. stop is tested only between passes, so a wait or
// sleep under way ends first.
void runDataPath(void *arg)
{
    DataPath *path = static_cast<DataPath *>(arg);
    while (!path->stop) {
        // Looked up again on each pass, so the command may be given before the module exists;
        // until then the loop retries once a second.
        QNV_struc_moduleData *module = QNV_API_getModule(path->moduleName.c_str());
        if (!module) {
            epicsThreadSleep(1.0);
            continue;
        }
        if (QNV_func_waitIntr(module) != 0) {
            ++path->waitFailures; /* timeout or no board yet: try again */
            epicsThreadSleep(0.1);
            continue;
        }
        QNV_func_getDAQData(module);
        QNV_func_getIQData(module);
        QNV_long latency = 0, pulseCount = 0;
        QNV_func_meaIntrLatency(module, &latency, &pulseCount);
        ++path->pulses;
    }
}

// Exit hook: it neither joins the thread nor frees path, which the thread may still be reading.
void stopDataPath(void *arg)
{
    static_cast<DataPath *>(arg)->stop = true;
}

const iocshArg demoDataPathArg0 = {"moduleName", iocshArgString};
const iocshArg *const demoDataPathArgs[] = {&demoDataPathArg0};
// Static storage, because iocsh keeps the pointer to this definition; the 1 must match the length
// of demoDataPathArgs.
const iocshFuncDef demoDataPathFuncDef = {
    "demoDataPath", 1, demoDataPathArgs,
    "Starts a thread that runs the data path of a module once per pulse:\n"
    "waitIntr, getDAQData, getIQData and meaIntrLatency.\n"
    "  moduleName   a module created with QNV_createModule\n"};

void demoDataPathCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    // iocsh passes an omitted argument as null, which the std::string assignment below could not
    // take.
    if (!name || !*name) {
        errlogPrintf("demoDataPath: missing module name\n");
        return;
    }
    DataPath *path = new DataPath; /* lives until the IOC exits */
    path->moduleName = name;
    std::string threadName = "dataPath-" + path->moduleName;
    if (!epicsThreadCreate(threadName.c_str(), epicsThreadPriorityHigh,
                           epicsThreadGetStackSize(epicsThreadStackMedium), runDataPath, path)) {
        errlogPrintf("demoDataPath: could not start the data path of %s\n", name);
        delete path;
        return;
    }
    // Hooked only once the thread exists: the failure branch above deletes path, and a hook set
    // earlier would write to freed memory at exit.
    epicsAtExit(stopDataPath, path);
}

void demoDataPathRegister()
{
    iocshRegister(&demoDataPathFuncDef, demoDataPathCall);
}

} // namespace

extern "C" {
// Exports the pvar_func_demoDataPathRegister symbol through which the IOC's generated registration
// code reaches a function of the unnamed namespace.
epicsExportRegistrar(demoDataPathRegister);
}
