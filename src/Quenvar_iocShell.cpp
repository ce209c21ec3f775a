/* The IOC shell commands of the module framework. Each passes its string
 * arguments unchanged to the registry, which reports every failure, and
 * sets the shell's error status from the result, so that a start-up
 * script run with "on error break" stops at a failed command. */
#include <iocsh.h>
#include <epicsExport.h>

#include "Quenvar_main.h"

namespace {

// Each command is built from constant tables that end in a function definition. iocshRegister
// keeps the pointers it is given, so the tables have static storage and outlive the registrar's
// call.
const iocshArg QNV_createModule_Arg0 = {"moduleName", iocshArgString};
const iocshArg QNV_createModule_Arg1 = {"firmwareType", iocshArgString};
const iocshArg *const QNV_createModule_Args[] = {&QNV_createModule_Arg0, &QNV_createModule_Arg1};
// The count must equal the length of the argument array, as iocsh reads that many entries. The 127
// in the help text is QNV_NAME_SIZE (128) less the terminator; copyName refuses a longer name
// instead of cutting it.
const iocshFuncDef QNV_createModule_FuncDef = {
    "QNV_createModule", 2, QNV_createModule_Args,
    "Creates a firmware-control module of a firmware type and publishes its data nodes.\n"
    "  moduleName   name of the new module, at most 127 characters\n"
    "  firmwareType \"SIS8300:STRUCK:IQFB\" or \"SIS8300:EICSYS:IQFB\"\n"
    "Example: QNV_createModule LLRF1 SIS8300:STRUCK:IQFB\n"};

const iocshArg QNV_deleteModule_Arg0 = {"moduleName", iocshArgString};
const iocshArg *const QNV_deleteModule_Args[] = {&QNV_deleteModule_Arg0};
const iocshFuncDef QNV_deleteModule_FuncDef = {
    "QNV_deleteModule", 1, QNV_deleteModule_Args,
    "Withdraws the data nodes of a module and deletes it.\n"
    "  moduleName   name given to QNV_createModule\n"};

const iocshArg QNV_setupModule_Arg0 = {"moduleName", iocshArgString};
const iocshArg QNV_setupModule_Arg1 = {"cmd", iocshArgString};
const iocshArg QNV_setupModule_Arg2 = {"dataStr", iocshArgString};
// The order here fixes the index in the handler: moduleName is args[0], cmd args[1] and dataStr
// args[2].
const iocshArg *const QNV_setupModule_Args[] = {&QNV_setupModule_Arg0, &QNV_setupModule_Arg1,
                                                &QNV_setupModule_Arg2};
const iocshFuncDef QNV_setupModule_FuncDef = {
    "QNV_setupModule", 3, QNV_setupModule_Args,
    "Applies a setup command to a module. The only command is SKL_NAME, which binds\n"
    "the module to a board module of the board-access library.\n"
    "  moduleName   name given to QNV_createModule\n"
    "  cmd          SKL_NAME\n"
    "  dataStr      the board module's name\n"
    "Example: QNV_setupModule LLRF1 SKL_NAME BOARD1\n"};

void QNV_createModule_CallFunc(const iocshArgBuf *args)
{
    // An argument left off the command line arrives as a null sval, so the registry must expect
    // null for either string. A non-zero result marks the command as failed.
    iocshSetError(QNV_API_createModule(args[0].sval, args[1].sval));
}

void QNV_deleteModule_CallFunc(const iocshArgBuf *args)
{
    iocshSetError(QNV_API_deleteModule(args[0].sval));
}

void QNV_setupModule_CallFunc(const iocshArgBuf *args)
{
    iocshSetError(QNV_API_setupModule(args[0].sval, args[1].sval, args[2].sval));
}

} // namespace

// Declared in Quenvar_main.h with C linkage, hence defined outside the unnamed namespace.
void QNV_IOCShellRegister(void)
{
    // Pairs a definition with its handler; a handler must read no more arguments than its
    // definition counts.
    iocshRegister(&QNV_createModule_FuncDef, QNV_createModule_CallFunc);
    iocshRegister(&QNV_deleteModule_FuncDef, QNV_deleteModule_CallFunc);
    iocshRegister(&QNV_setupModule_FuncDef, QNV_setupModule_CallFunc);
}

extern "C" {
// Exports a pointer to the registrar under an unmangled name, which a registrar entry in the IOC's
// database definition refers to.
epicsExportRegistrar(QNV_IOCShellRegister);
}
