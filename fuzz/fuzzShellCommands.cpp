/* Fuzz target: the argument handling of the shell commands this top ships
 * (QNV_createModule, QNV_deleteModule, QNV_setupModule, SKL_createSimModule,
 * SKL_report, SKL_setSimMode, NDR_listNodes), called as the IOC shell calls
 * them, with any strings, empty ones and missing ones. Each input is a
 * series of commands. The framework runs with the stand-in firmware driver
 * of its tests, so that the many module names a fuzzer invents create no
 * data nodes (whose names live as long as the process); the modules an
 * input created are deleted after it, and only the first eight boards are
 * created (boards live as long as the process). */
#include <cstdio>
#include <string>
#include <vector>

#include <epicsExport.h>
#include <errlog.h>
#include <iocsh.h>

#include "Quenvar_main.h"
#include "Skellan_sim.h"
#include "fuzzInput.h"
#include "standInDriver.h"

extern "C" {
extern REGISTRAR pvar_func_NDR_IOCShellRegister;
}

namespace {

const char *const commands[] = {"QNV_createModule", "QNV_deleteModule", "QNV_setupModule",
                                "SKL_createSimModule", "SKL_report", "SKL_setSimMode",
                                "NDR_listNodes"};
constexpr unsigned kCommands = sizeof commands / sizeof commands[0];
constexpr unsigned kMaxBoards = 8;
constexpr unsigned kMaxCommandsPerInput = 8;

const iocshCmdDef *defs[kCommands];
unsigned boardsCreated;

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    eltc(0);   /* the messages are not what is fuzzed */
    if (!std::freopen("/dev/null", "w", stdout))
        fuzzFail("cannot silence stdout");
    QNV_IOCShellRegister();
    SKL_iocshRegister();
    pvar_func_NDR_IOCShellRegister();
    /* The only public way to a command's function and argument types;
     * parsing a command line instead would fuzz base's parser (and its
     * redirections to files) rather than the commands. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (unsigned i = 0; i < kCommands; ++i)
        if (!(defs[i] = iocshFindCommand(commands[i])))
            fuzzFail("command %s is not registered", commands[i]);
#pragma GCC diagnostic pop
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    setUp();
    FuzzInput in(data, size);
    std::vector<std::string> created;
    for (unsigned n = 0; n < kMaxCommandsPerInput && in.left(); ++n) {
        const unsigned which = in.take<std::uint8_t>() % kCommands;
        const iocshFuncDef &def = *defs[which]->pFuncDef;
        std::vector<iocshArgBuf> args(def.nargs > 0 ? def.nargs : 1);
        std::vector<std::string> texts(args.size());
        for (int a = 0; a < def.nargs; ++a) {
            switch (def.arg[a]->type) {
            case iocshArgInt:
                args[a].ival = in.take<int>();
                break;
            case iocshArgDouble:
                args[a].dval = in.take<double>();
                break;
            default:
                /* a string, or (one in eight) none at all */
                if (in.take<std::uint8_t>() % 8 == 0) {
                    args[a].sval = nullptr;
                } else {
                    texts[a] = in.text();
                    args[a].sval = const_cast<char *>(texts[a].c_str());
                }
            }
        }
        if (which == 0 && args[0].sval)
            created.push_back(args[0].sval);
        if (which == 3 && boardsCreated++ >= kMaxBoards)
            continue;
        defs[which]->func(args.data());
    }
    for (const std::string &name : created)
        while (QNV_API_getModule(name.c_str()) && QNV_API_deleteModule(name.c_str()) == 0) {
        }
    standIn.reset();
    return 0;
}
