/* Skellan: iocsh commands to create simulated boards, choose how they run
 * and report them. */
#include <cstdio>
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
// iocsh keeps the address of this definition after registration, so it and its argument array need
// static storage. The count must equal the array's length, since createCall() reads args by
// position.
const iocshFuncDef createDef = {
    "SKL_createSimModule", 2, createArgs,
    "SKL_createSimModule boardName firmwareType\n"
    "  Creates a simulated board, in stepped mode, answering like the firmware\n"
    "  \"SIS8300:STRUCK:IQFB\" or \"SIS8300:EICSYS:IQFB\".\n"};

// The result goes to iocshSetError(), which lets a startup script react to a board that was not
// created. An exception counts as -1 and does not reach the shell.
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

// With a name, reports that board or sets the shell's error when there is none. Without one, or
// with an empty one, it walks all boards, and having none is not an error.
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
// Taken as text and not as a number, because iocsh hands over a missing number as 0; this way an
// omitted period can be told from a typed one.
const iocshArg modeArg2 = {"period_s", iocshArgString};
const iocshArg *const modeArgs[] = {&modeArg0, &modeArg1, &modeArg2};
const iocshFuncDef modeDef = {
    "SKL_setSimMode", 3, modeArgs,
    "SKL_setSimMode boardName stepped|free [period_s]\n"
    "  stepped: pulses only on request (tests); free: one thread triggers pulses\n"
    "  at the firmware's internal trigger period, or every period_s seconds\n"
    "  (default 0.1) while that register is 0.\n"};

// Checks the board, then the mode word, then the period, and switches the mode last. A misspelt
// mode therefore changes nothing, and a new period is set before the free-running thread is
// started.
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
    // An omitted or empty period keeps the board's present one. A period given with "stepped" is
    // passed on too, though it matters only to free running.
    if (periodText && *periodText) {
        double period = 0;
        // With no place given for units, trailing text is refused: "0.5" is accepted and "0.5s" is
        // an error. The range itself is checked by SKL_sim_setDefaultPeriod().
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

/* ---- SKL_injectFault boardName kind count ---- */
struct FaultKind {
    const char *name;
    SKL_enum_fault fault;
};
// The words accepted by SKL_injectFault, compared exactly and in lower case. They are repeated in
// the argument prompt, the help text and the error message of injectFaultCmd(), so a new kind has
// to be added in each of those places.
constexpr FaultKind faultKinds[] = {
    {"read", SKL_FAULT_READ_REGISTER},      {"write", SKL_FAULT_WRITE_REGISTER},
    {"interrupt", SKL_FAULT_TIMEOUT_INTERRUPT}, {"dead", SKL_FAULT_DEAD},
    {"buffer", SKL_FAULT_READ_BUFFER},      {"drop", SKL_FAULT_DROP_INTERRUPT},
};

const iocshArg faultArg0 = {"boardName", iocshArgString};
const iocshArg faultArg1 = {"read|write|interrupt|dead|buffer|drop", iocshArgString};
const iocshArg faultArg2 = {"count", iocshArgString};
const iocshArg *const faultArgs[] = {&faultArg0, &faultArg1, &faultArg2};
const iocshFuncDef faultDef = {
    "SKL_injectFault", 3, faultArgs,
    "SKL_injectFault boardName kind count\n"
    "  Makes the next count accesses of that kind on the simulated board fail\n"
    "  (0 ends the fault; SKL_report shows the faults still pending):\n"
    "    read       register reads fail\n"
    "    write      register writes fail\n"
    "    interrupt  interrupt waits time out\n"
    "    dead       every access fails, as on a board that is gone\n"
    "    buffer     board memory reads fail\n"
    "    drop       raised interrupts are lost\n"};

// Turns the kind word into its fault number and arms it for count accesses. With "read 3" the next
// three register reads each use up one pending fault in takeFault() and return -1, and the fourth
// works again.
int injectFaultCmd(const char *name, const char *kind, const char *countText)
{
    static const char cmd[] = "SKL_injectFault";
    Board *b = skellan::findBoardByName(name);
    if (!b) {
        errlogPrintf("%s: no board %s\n", cmd, name ? name : "(none)");
        return -1;
    }
    const FaultKind *k = nullptr;
    for (const FaultKind &f : faultKinds)
        if (kind && std::strcmp(kind, f.name) == 0)
            k = &f;
    if (!k) {
        errlogPrintf("%s: board %s: kind \"%s\" is none of read, write, interrupt, dead, buffer, "
                     "drop\n", cmd, name, kind ? kind : "");
        return -1;
    }
    epicsUInt32 count = 0;
    // A missing count is refused and not taken as 0, because 0 has a meaning of its own: it ends
    // the fault. Base 10 is fixed, so "010" is ten and "0x10" is an error.
    if (!countText || epicsParseUInt32(countText, &count, 10, nullptr) != 0) {
        errlogPrintf("%s: board %s: count \"%s\" is not a number of accesses\n", cmd, name,
                     countText ? countText : "");
        return -1;
    }
    return SKL_sim_injectFault(b, k->fault, count);
}

void faultCall(const iocshArgBuf *args)
{
    iocshSetError(skellan::noThrow(-1, [&] { return injectFaultCmd(args[0].sval, args[1].sval, args[2].sval); }));
}

/* ---- SKL_getRegister boardName devIndex register ---- */
const iocshArg regArg0 = {"boardName", iocshArgString};
// A number argument that is left out arrives as 0, so it selects device 0.
const iocshArg regArg1 = {"devIndex", iocshArgInt};
const iocshArg regArg2 = {"register", iocshArgString};
const iocshArg *const regArgs[] = {&regArg0, &regArg1, &regArg2};
const iocshFuncDef regDef = {
    "SKL_getRegister", 3, regArgs,
    "SKL_getRegister boardName devIndex register\n"
    "  Prints the word a register of the simulated board holds (register in\n"
    "  decimal or 0x hex), as the firmware model keeps it, without an access.\n"};

// Looks at the register through the simulator's test interface, so the look itself adds nothing to
// the access log and uses up no pending fault, unlike SKL_func_readRegister().
int getRegisterCmd(const char *name, int devIndex, const char *regText)
{
    static const char cmd[] = "SKL_getRegister";
    Board *b = skellan::findBoardByName(name);
    if (!b) {
        errlogPrintf("%s: no board %s\n", cmd, name ? name : "(none)");
        return -1;
    }
    epicsUInt32 reg = 0, value = 0;
    // Base 0 lets the prefix choose the base: "16" and "0x10" name the same register, while a
    // leading 0 means octal, so "010" is register 8. The tests run left to right, so value is
    // printed only after both the parse and the lookup succeeded.
    if (!regText || epicsParseUInt32(regText, &reg, 0, nullptr) != 0 ||
        SKL_sim_getRegister(b, devIndex, reg, &value) != 0) {
        errlogPrintf("%s: board %s: no register \"%s\" on device %d\n", cmd, name,
                     regText ? regText : "", devIndex);
        return -1;
    }
    epicsStdoutPrintf("board %s device %d register 0x%X: 0x%08X\n", name, devIndex,
                      static_cast<unsigned>(reg), static_cast<unsigned>(value));
    std::fflush(epicsGetStdout());   /* seen at once where the output is a file */
    return 0;
}

void regCall(const iocshArgBuf *args)
{
    iocshSetError(skellan::noThrow(-1, [&] { return getRegisterCmd(args[0].sval, args[1].ival, args[2].sval); }));
}

} // namespace

extern "C" {

// Pairs each definition with the function that unpacks its arguments. The pairs must match,
// because the handlers pick sval or ival by position without checking the type.
void SKL_iocshRegister(void)
{
    iocshRegister(&createDef, createCall);
    iocshRegister(&reportDef, reportCall);
    iocshRegister(&modeDef, modeCall);
    iocshRegister(&faultDef, faultCall);
    iocshRegister(&regDef, regCall);
    skellan::registerPlantCommands();
}

// Exports the function under its own name, so a registrar(SKL_iocshRegister) entry in a database
// definition file can have it called when the IOC registers its support.
epicsExportRegistrar(SKL_iocshRegister);

} // extern "C"
