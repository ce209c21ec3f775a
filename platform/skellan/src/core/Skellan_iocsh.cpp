/* Skellan: iocsh commands to create simulated boards, choose how they run
 * and report them. */
#include <cstring>
#include <string>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <epicsStdlib.h>
#include <errlog.h>
#include <iocsh.h>

#include "Skellan_board.h"
#include "Skellan_report.h"

namespace {

using skellan::Board;

/* ---- SKL_createSimModule boardName firmwareType ---- */
const iocshArg createArg0 = {"boardName", iocshArgString};
const iocshArg createArg1 = {"firmwareType", iocshArgString};
const iocshArg *const createArgs[] = {&createArg0, &createArg1};
const iocshFuncDef createDef = {
    "SKL_createSimModule", 2, createArgs,
    "SKL_createSimModule boardName firmwareType\n"
    "  Creates a simulated board, in stepped mode, answering like the firmware\n"
    "  \"SIS8300:STRUCK:IQFB\" or \"SIS8300:EICSYS:IQFB\".\n"};

void createCall(const iocshArgBuf *args)
{
    const int rc = skellan::noThrow(-1, [&] {
        return skellan::createBoard("SKL_createSimModule", args[0].sval, args[1].sval);
    });
    iocshSetError(rc);
}

/* ---- SKL_report [boardName] ---- */
const iocshArg reportArg0 = {"boardName", iocshArgString};
const iocshArg *const reportArgs[] = {&reportArg0};
const iocshFuncDef reportDef = {"SKL_report", 1, reportArgs,
                                "SKL_report [boardName]\n"
                                "  Prints each simulated board (or the one named): firmware type, mode,\n"
                                "  counters, acquisition source and RF station plant.\n"};

void reportCall(const iocshArgBuf *args)
{
    const char *name = args[0].sval;
    if (name && *name) {
        Board *b = skellan::findBoardByName(name);
        if (!b) {
            errlogPrintf("SKL_report: no board %s\n", name);
            iocshSetError(-1);
            return;
        }
        skellan::report(*b, 1);
        return;
    }
    const auto boards = skellan::noThrow(std::vector<Board *>(), [] { return skellan::allBoards(); });
    if (boards.empty())
        epicsStdoutPrintf("no simulated boards\n");
    for (Board *b : boards)
        skellan::report(*b, 1);
}

/* ---- SKL_setSimMode boardName stepped|free [period_s] ---- */
const iocshArg modeArg0 = {"boardName", iocshArgString};
const iocshArg modeArg1 = {"stepped|free", iocshArgString};
const iocshArg modeArg2 = {"period_s", iocshArgString};
const iocshArg *const modeArgs[] = {&modeArg0, &modeArg1, &modeArg2};
const iocshFuncDef modeDef = {
    "SKL_setSimMode", 3, modeArgs,
    "SKL_setSimMode boardName stepped|free [period_s]\n"
    "  stepped: pulses only on request (tests); free: one thread triggers pulses\n"
    "  at the firmware's internal trigger period, or every period_s seconds\n"
    "  (default 0.1) while that register is 0.\n"};

int setModeCmd(const char *name, const char *mode, const char *periodText)
{
    static const char cmd[] = "SKL_setSimMode";
    Board *b = skellan::findBoardByName(name);
    if (!b) {
        errlogPrintf("%s: no board %s\n", cmd, name ? name : "(none)");
        return -1;
    }
    SKL_enum_simMode m;
    if (mode && std::strcmp(mode, "stepped") == 0)
        m = SKL_SIM_STEPPED;
    else if (mode && std::strcmp(mode, "free") == 0)
        m = SKL_SIM_FREE_RUNNING;
    else {
        errlogPrintf("%s: board %s: mode \"%s\" is neither \"stepped\" nor \"free\"\n", cmd, name,
                     mode ? mode : "");
        return -1;
    }
    if (periodText && *periodText) {
        double period = 0;
        if (epicsParseDouble(periodText, &period, nullptr) != 0 || SKL_sim_setDefaultPeriod(b, period) != 0) {
            errlogPrintf("%s: board %s: period \"%s\" is not a number of seconds in (0, 3600]\n", cmd, name,
                         periodText);
            return -1;
        }
    }
    if (skellan::setMode(*b, m) != 0) {
        errlogPrintf("%s: board %s: cannot start the free-running thread\n", cmd, name);
        return -1;
    }
    return 0;
}

void modeCall(const iocshArgBuf *args)
{
    iocshSetError(skellan::noThrow(-1, [&] { return setModeCmd(args[0].sval, args[1].sval, args[2].sval); }));
}

} // namespace

extern "C" {

void SKL_iocshRegister(void)
{
    iocshRegister(&createDef, createCall);
    iocshRegister(&reportDef, reportCall);
    iocshRegister(&modeDef, modeCall);
    skellan::registerPlantCommands();
}

epicsExportRegistrar(SKL_iocshRegister);

} // extern "C"
