/* QuenvarAccess: the shell commands QNV_startPutLog and QNV_setUserEnv,
 * the registrar, and asCheckClientIP of base's access security made a
 * shell variable (base 7.0.8.1 does not export it). */
#include <asLib.h>
#include <epicsExport.h>
#include <epicsStdlib.h>
#include <envDefs.h>
#include <errlog.h>
#include <iocsh.h>
#include <osiProcess.h>

#include "QuenvarAccess.h"

// Puts two C functions and a variable of access security within reach of the IOC shell. The
// registrar hands iocsh both definitions; a command then goes through its wrapper, which turns the
// text argument into the function's parameter and the returned 0 or -1 into the command's error
// status. QNV_setUserEnv has to run before the shell reads a line that expands the variable, such
// as an asSetSubstitutions.
extern "C" int QNV_API_setUserEnv(const char *name)
{
    if (!name || !*name) {
        errlogPrintf("QNV_setUserEnv: missing variable name\n");
        return -1;
    }
    char user[256];
    if (osiGetUserName(user, sizeof user) != osiGetUserNameSuccess) {
        errlogPrintf("QNV_setUserEnv: %s: the user running the IOC has no name\n", name);
        return -1;
    }
    epicsEnvSet(name, user);
    return 0;
}

namespace {

// Taken as text, not as iocshArgDouble: an omitted number would arrive as 0, itself a valid
// interval, and the default of 1 would be lost.
const iocshArg intervalArg = {"interval_s", iocshArgString};
const iocshArg *const intervalArgs[] = {&intervalArg};
const iocshFuncDef startPutLogDef = {
    "QNV_startPutLog", 1, intervalArgs,
    "Logs every write that access security traps (TRAPWRITE rules, as in\n"
    "db/Quenvar.acf): the time, the PV, the value before and after, and the\n"
    "client's user@host, one line per put through errlog. A PV gets at most\n"
    "one line per interval; the puts in between are counted and summed up\n"
    "in one line when the interval has passed. Run again to change it.\n"
    "  interval_s   seconds between two lines of one PV (default 1; 0: a line\n"
    "               per put)\n"};

void startPutLogCall(const iocshArgBuf *args)
{
    double interval = 1.0;
    const char *text = args[0].sval;
    // Null or empty text keeps 1.0. The null units pointer makes trailing text an error, so "5s"
    // is refused here, while -1 parses and is refused by QNV_API_startPutLog.
    if (text && *text && epicsParseDouble(text, &interval, nullptr) != 0) {
        errlogPrintf("QNV_startPutLog: interval \"%s\": not a number of seconds\n", text);
        iocshSetError(-1);
        return;
    }
    iocshSetError(QNV_API_startPutLog(interval));
}

const iocshArg nameArg = {"name", iocshArgString};
const iocshArg *const nameArgs[] = {&nameArg};
const iocshFuncDef setUserEnvDef = {
    "QNV_setUserEnv", 1, nameArgs,
    "Sets an environment variable to the name of the user running the IOC,\n"
    "as its Channel Access and PV Access clients report it; for example the\n"
    "groups of asSetSubstitutions in a demo or test IOC:\n"
    "  QNV_setUserEnv IOC_USER\n"
    "  asSetSubstitutions(\"OPERATORS=$(IOC_USER),...\")\n"
    "  name   the variable to set\n"};

void setUserEnvCall(const iocshArgBuf *args)
{
    iocshSetError(QNV_API_setUserEnv(args[0].sval));
}

} // namespace

extern "C" void QNV_accessRegister(void)
{
    iocshRegister(&startPutLogDef, startPutLogCall);
    iocshRegister(&setUserEnvDef, setUserEnvCall);
}

extern "C" {
// The registration code generated from the dbd refers to these symbols by their C names, hence the
// C linkage.
epicsExportRegistrar(QNV_accessRegister);
epicsExportAddress(int, asCheckClientIP);
}
