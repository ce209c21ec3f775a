/* The module registry, its messages, and the IOC shell commands. */
#include <atomic>
#include <cstring>
#include <string>

#include <epicsEvent.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <epicsUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "standInDriver.h"
#include "testSupport.h"

namespace {

ErrlogCapture *messages;

/* Runs one step and checks the one message it must print ("" for none). */
void expectMessage(const char *step, const std::string &expected)
{
    // take() flushes errlog and empties the buffer, so a wrong message fails this step alone.
    // Several errlog calls made by one step arrive joined, which is why some expected texts hold
    // two lines.
    std::string got = messages->take();
    testOk(got == expected, "%s prints \"%s\" (got \"%s\")", step, escaped(expected).c_str(),
           escaped(got).c_str());
}

void testLookupBeforeCreation()
{
    testDiag("lookups before any module exists");
    // A legal name that no module has is an ordinary answer, null without a message; an empty or
    // null name also gives null but is reported.
    testOk1(QNV_API_getModule("m1") == nullptr);
    expectMessage("getModule(m1) before creation", "");
    testOk1(QNV_API_getModule("") == nullptr);
    expectMessage("getModule(\"\")", "QNV_API_getModule: Illegal module name\n");
    testOk1(QNV_API_getModule(nullptr) == nullptr);
    expectMessage("getModule(null)", "QNV_API_getModule: Illegal module name\n");
}

std::string unknownType(const char *type)
{
    // The general failure is printed before its cause. The type is quoted exactly as given, so a
    // trailing blank shows up inside the quotes.
    return std::string("QNV_API_createModule: Failed to init the module of m1\n"
                       "QNV_API_createModule: module m1: unknown firmware type \"") +
           type + "\"; the known types are " STAND_IN_TYPE "\n";
}

void testCreationRefusals()
{
    testDiag("creation refusals register nothing");
    // The string has to outlive the table below, which keeps its c_str(). At 128 characters the
    // name is refused, and the message still repeats it in full.
    std::string tooLong(128, 'n');
    struct Case {
        const char *name;
        const char *type;
        std::string message;
    } cases[] = {
        {nullptr, STAND_IN_TYPE, "QNV_API_createModule: Illegal module name\n"},
        {"", STAND_IN_TYPE, "QNV_API_createModule: Illegal module name\n"},
        {tooLong.c_str(), STAND_IN_TYPE,
         "QNV_API_createModule: Failed to construct the module of " + tooLong + "\n"},
        {"m1", nullptr,
         "QNV_API_createModule: Failed to init the module of m1\n"
         "QNV_API_createModule: module m1: no firmware type given; the known types are " STAND_IN_TYPE "\n"},
        {"m1", "SIS8300:STRUCK:IQFB ", unknownType("SIS8300:STRUCK:IQFB ")},
        {"m1", "sis8300:struck:iqfb", unknownType("sis8300:struck:iqfb")},
        {"m1", "TEST:STAND-IN ", unknownType("TEST:STAND-IN ")},
    };
    // The rows with a trailing blank or lower-case letters expect "unknown firmware type", so
    // types are compared exactly. Null pointers are replaced by the word null for the title, since
    // %s must not get a null pointer.
    for (const Case &c : cases) {
        testOk(QNV_API_createModule(c.name, c.type) == -1, "create(%.20s, %s) fails",
               c.name ? c.name : "null", c.type ? c.type : "null");
        expectMessage("  it", c.message);
    }
    testOk1(QNV_API_getModule("m1") == nullptr);
    testOk1(QNV_API_getModule(tooLong.c_str()) == nullptr);
    // Drops whatever the lookup with the 128-character name printed; that text is not under test
    // here and would otherwise be added to the next step's.
    messages->take();

    standIn.reset();
    standIn.initResult = -1;
    testOk1(QNV_API_createModule("m1", STAND_IN_TYPE) == -1);
    expectMessage("a failing driver init", "QNV_API_createModule: Failed to init the module of m1\n");
    testOk(standIn.calls == "init(rec) ", "init failure: no nodes created (%s)", standIn.calls.c_str());

    // The reset must also undo initResult, because this creation is expected to get past init and
    // fail only at the nodes.
    standIn.reset();
    standIn.createResult = -1;
    testOk1(QNV_API_createModule("m1", STAND_IN_TYPE) == -1);
    expectMessage("a failing node creation",
                  "QNV_API_createModule: There are errors to create records for the module of m1\n");
    testOk(standIn.calls == "init(rec) create(rec) [m1] delete(rec) ",
           "the nodes already created are withdrawn before the records are freed (%s)",
           standIn.calls.c_str());
    testOk1(standIn.nodesPublishedIn == nullptr);
    testOk1(QNV_API_getModule("m1") == nullptr);
    standIn.reset();
}

// Builds the two lines of a refused setup of m1. For example, the cause "no board module name
// given" ends as "module m1: no board module name given; it stays bound to board module b1". The
// default for stays holds only after m1 has been bound to b1.
std::string setupFailure(const std::string &cause, const char *stays = "bound to board module b1")
{
    return "QNV_API_setupModule: Failed to set board name\n"
           "QNV_API_setupModule: module m1: " +
           cause + "; it stays " + stays + "\n";
}

void testCreateSetupDelete()
{
    testDiag("create, find, bind and delete");
    standIn.reset();
    if (SKL_API_createSimModule("sklStruck", "SIS8300:STRUCK:IQFB") != 0)
        testAbort("no simulated board");
    testOk1(QNV_API_createModule("m1", STAND_IN_TYPE) == 0);
    expectMessage("create(m1)", "");
    testOk(standIn.calls == "init(rec) create(rec) [m1] ", "init, then nodes under the module name");
    // The pointer is kept to show later that failed setups and a refused duplicate leave the very
    // same module registered. It may be used only until m1 is deleted.
    QNV_struc_moduleData *m1 = QNV_API_getModule("m1");
    testOk1(m1 != nullptr && std::strcmp(m1->moduleName, "m1") == 0);
    // Names are case-sensitive: M1 is simply not found, and nothing is printed.
    testOk1(QNV_API_getModule("M1") == nullptr);
    expectMessage("getModule(M1)", "");

    // The rows run in order on one module. The first six fail before any board is bound, the
    // seventh binds b1, and the last three expect messages saying that m1 stays bound to b1, so
    // they cannot move ahead of it.
    struct Case {
        const char *module, *cmd, *data;
        int result;
        std::string message;
    } setups[] = {
        {nullptr, "SKL_NAME", "b1", -1, "QNV_API_setupModule: Illegal module name\n"},
        {"", "SKL_NAME", "b1", -1, "QNV_API_setupModule: Illegal module name\n"},
        {"nobody", "SKL_NAME", "b1", -1, "QNV_API_setupModule: Failed to find the module of nobody\n"},
        {"m1", "skl_name", "b1", -1, "QNV_API_setupModule: Invalid command\n"},
        {"m1", "SKL_NAME ", "b1", -1, "QNV_API_setupModule: Invalid command\n"},
        {"m1", nullptr, "b1", -1, "QNV_API_setupModule: Invalid command\n"},
        {"m1", "SKL_NAME", "b1", 0, ""},
        {"m1", "SKL_NAME", "", -1, setupFailure("no board module name given")},
        {"m1", "SKL_NAME", nullptr, -1, setupFailure("no board module name given")},
        {"m1", "SKL_NAME", "sklStruck", -1,
         setupFailure("board module sklStruck runs firmware SIS8300:STRUCK:IQFB, not the module's "
                      STAND_IN_TYPE)},
    };
    for (const Case &c : setups) {
        testOk(QNV_API_setupModule(c.module, c.cmd, c.data) == c.result, "setup(%s, %s, %s) gives %d",
               c.module ? c.module : "null", c.cmd ? c.cmd : "null", c.data ? c.data : "null",
               c.result);
        expectMessage("  it", c.message);
    }
    testEqStr(m1->boardModuleName, "b1");
    testEqStr(static_cast<StandInRecord *>(m1->fwModule)->boardName, "b1");
    // One character more than the 127 that the message allows.
    std::string longBoard(128, 'b');
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", longBoard.c_str()) == -1);
    expectMessage("a 128-character board name",
                  setupFailure("a board module name has at most 127 characters"));
    testEqStr(m1->boardModuleName, "b1");

    standIn.boardResult = -1;
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", "unknown") == -1);
    expectMessage("a board the driver cannot find",
                  setupFailure("the board-access library has no board module named unknown"));
    testOk(std::strcmp(m1->boardModuleName, "b1") == 0 && QNV_API_getModule("m1") == m1,
           "a failed binding keeps the board name and the module registered");
    standIn.boardResult = 0;

    testDiag("a name in use is refused before anything is created");
    // Emptying the call log first lets the check below prove that the duplicate was refused before
    // the driver's init ran.
    standIn.reset();
    testOk1(QNV_API_createModule("m1", STAND_IN_TYPE) == -1);
    expectMessage("create(m1) again",
                  "QNV_API_createModule: There are errors to create records for the module of m1\n"
                  "QNV_API_createModule: a module named m1 exists already; delete it first or "
                  "choose another name\n");
    testOk(standIn.calls.empty(), "the driver was not called (%s)", standIn.calls.c_str());
    testOk1(QNV_API_createModule("m2", STAND_IN_TYPE) == 0);
    testOk1(QNV_API_getModule("m1") == m1);

    testDiag("deletion");
    // When the driver cannot withdraw the nodes, the deletion fails and m2 stays registered, so it
    // can be deleted again later, as the end of this function does.
    standIn.deleteResult = -1;
    testOk1(QNV_API_deleteModule("m2") == -1);
    expectMessage("a failing node withdrawal",
                  "QNV_API_deleteModule: Failed to delete the internal data connected to the "
                  "module of m2\n");
    testOk1(QNV_API_getModule("m2") != nullptr);
    standIn.deleteResult = 0;

    // Fetched before m1 goes, so that the checks after it show that removing one module neither
    // moves nor changes its neighbour.
    QNV_struc_moduleData *m2 = QNV_API_getModule("m2");
    testOk1(QNV_API_deleteModule("m1") == 0);
    expectMessage("delete(m1)", "");
    testOk1(QNV_API_getModule("m1") == nullptr);
    testOk1(QNV_API_getModule("m2") == m2);
    testOk1(QNV_API_deleteModule("m1") == -1);
    expectMessage("deleting m1 again", "QNV_API_deleteModule: Failed to find the module of m1\n");
    testOk1(QNV_API_deleteModule("") == -1);
    expectMessage("delete(\"\")", "QNV_API_deleteModule: Illegal module name\n");
    testOk1(QNV_API_getModule("m2") == m2 && std::strcmp(m2->moduleName, "m2") == 0);
    testOk1(QNV_API_deleteModule("m2") == 0);
}

void testShellCommands()
{
    testDiag("IOC shell commands");
    QNV_IOCShellRegister();
    // args has room for the longest command; nargs limits the comparison, so the unused entries,
    // which are null, are never read.
    struct Command {
        const char *name;
        int nargs;
        const char *args[3];
    } commands[] = {
        {"QNV_createModule", 2, {"moduleName", "firmwareType"}},
        {"QNV_deleteModule", 1, {"moduleName"}},
        {"QNV_setupModule", 3, {"moduleName", "cmd", "dataStr"}},
    };
    for (const Command &c : commands) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const iocshCmdDef *def = iocshFindCommand(c.name); /* still the only public lookup */
#pragma GCC diagnostic pop
        // The tests run left to right, so a command that was not found ends here with ok false,
        // and the loop below then never follows the null def.
        bool ok = def && def->pFuncDef->nargs == c.nargs && def->pFuncDef->usage &&
                  *def->pFuncDef->usage;
        for (int i = 0; ok && i < c.nargs; ++i)
            ok = std::strcmp(def->pFuncDef->arg[i]->name, c.args[i]) == 0 &&
                 def->pFuncDef->arg[i]->type == iocshArgString;
        testOk(ok, "%s is registered with its argument names, string types and usage", c.name);
    }

    /* Each failing command sets the shell's error status, so that a script
     * run with "on error break" stops at it. */
    struct Line {
        // The lines form one session: s1 is created by the fifth, refused as a duplicate by the
        // sixth, bound to brd later, then deleted twice, the second time in vain. An argument left
        // out reaches the API as null, hence "Illegal module name" for a bare QNV_createModule.
        const char *line;
        int status;
        const char *message;
    } lines[] = {
        {"QNV_deleteModule", -1, "QNV_API_deleteModule: Illegal module name\n"},
        {"QNV_createModule", -1, "QNV_API_createModule: Illegal module name\n"},
        {"QNV_createModule s1", -1,
         "QNV_API_createModule: Failed to init the module of s1\n"
         "QNV_API_createModule: module s1: no firmware type given; the known types are " STAND_IN_TYPE "\n"},
        {"QNV_setupModule", -1, "QNV_API_setupModule: Illegal module name\n"},
        {"QNV_createModule s1 " STAND_IN_TYPE, 0, ""},
        {"QNV_createModule s1 " STAND_IN_TYPE, -1,
         "QNV_API_createModule: There are errors to create records for the module of s1\n"
         "QNV_API_createModule: a module named s1 exists already; delete it first or choose "
         "another name\n"},
        {"QNV_setupModule s1", -1, "QNV_API_setupModule: Invalid command\n"},
        {"QNV_setupModule s1 SKL_NAME", -1,
         "QNV_API_setupModule: Failed to set board name\n"
         "QNV_API_setupModule: module s1: no board module name given; it stays unbound\n"},
        {"QNV_setupModule s1 SKL_NAME brd", 0, ""},
        {"QNV_deleteModule s1", 0, ""},
        {"QNV_deleteModule s1", -1, "QNV_API_deleteModule: Failed to find the module of s1\n"},
    };
    for (const Line &l : lines) {
        const int status = iocshCmd(l.line);
        testOk(status == l.status, "%s: shell status %d (expected %d)", l.line, status, l.status);
        expectMessage(l.line, l.message);
    }
}

void testConcurrentLookups()
{
    testDiag("lookups from another thread while modules come and go");
    struct Looker {
        // Both members are atomic because one thread writes them while the other reads.
        std::atomic<bool> stop{false};
        std::atomic<int> found{0};
        static void run(void *self)
        {
            Looker *l = static_cast<Looker *>(self);
            while (!l->stop)
                if (QNV_API_getModule("keep"))
                    ++l->found;
        }
    } looker;
    // This module stays registered throughout, so each lookup should succeed while "churn" comes
    // and goes beside it.
    QNV_API_createModule("keep", STAND_IN_TYPE);
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    // Without this the thread could not be joined, and it has to end before looker, a local
    // object, goes out of scope.
    opts.joinable = 1;
    epicsThreadId t = epicsThreadCreateOpt("looker", Looker::run, &looker, &opts);
    /* Churn until both sides have done enough, whatever the scheduling. */
    bool ok = true;
    int rounds = 0;
    // Bounds the loop if one side makes no progress. With 2000 rounds done but only 400 lookups
    // after 30 seconds, the loop ends and the final check fails instead of hanging.
    const epicsTime deadline = epicsTime::getCurrent() + 30.0;
    while (ok && (rounds < 2000 || looker.found < 1000) && epicsTime::getCurrent() < deadline) {
        ok = QNV_API_createModule("churn", STAND_IN_TYPE) == 0 && QNV_API_deleteModule("churn") == 0;
        ++rounds;
    }
    // Has to come before the join, since the thread loops until it sees the flag.
    looker.stop = true;
    epicsThreadMustJoin(t);
    testOk(ok && rounds >= 2000 && looker.found >= 1000, "%d creations and deletions beside %d lookups",
           rounds, looker.found.load());
    QNV_API_deleteModule("keep");
}

/* While a deletion withdraws the module's nodes, another thread (a pulse
 * loop holding those nodes) still gets answers at once: the module is no
 * longer found and its data path refuses. Neither waits for the deletion. */
void testCallsDuringWithdrawal()
{
    testDiag("lookups and data-path calls from another thread during a deletion");
    struct Caller {
        QNV_struc_moduleData *module = nullptr;
        epicsEvent done;
        bool answered = false;
        QNV_struc_moduleData *found = nullptr;
        int daq = 0;
        static void run(void *self)
        {
            Caller *c = static_cast<Caller *>(self);
            c->found = QNV_API_getModule("w1");
            // Uses the pointer fetched before the deletion, as a lookup should no longer give one.
            // The signal comes after both results are stored, so they are complete once a wait
            // returns.
            c->daq = QNV_func_getDAQData(c->module);
            c->done.signal();
        }
        static void duringDelete(void *self)
        {
            Caller *c = static_cast<Caller *>(self);
            epicsThreadMustCreate("caller", epicsThreadPriorityMedium,
                                  epicsThreadGetStackSize(epicsThreadStackSmall), run, c);
            // The time limit lets the deletion go on after 10 seconds even if the other thread is
            // blocked by it; an endless wait here would be a deadlock.
            c->answered = c->done.wait(10.0);
        }
    } caller;
    testOk1(QNV_API_createModule("w1", STAND_IN_TYPE) == 0);
    caller.module = QNV_API_getModule("w1");
    standIn.duringDelete = Caller::duringDelete;
    standIn.duringDeleteArg = &caller;
    testOk1(QNV_API_deleteModule("w1") == 0);
    standIn.duringDelete = nullptr;
    testOk(caller.answered, "the other thread was answered while the nodes were withdrawn");
    // By now the deletion has returned, so a thread it held up can finish. Waiting without a limit
    // keeps caller alive until the results are stored.
    if (!caller.answered)
        caller.done.wait(); /* it ends once the deletion let go */
    testOk(!caller.found && caller.daq == -1, "the module was not found (%p) and refused a call (%d)",
           static_cast<void *>(caller.found), caller.daq);
    // The refused data call may have printed something, which is discarded unchecked.
    messages->take();
}

} // namespace

MAIN(testRegistry)
{
    // Zero means that no number of tests is announced in advance.
    testPlan(0);
    ErrlogCapture capture;
    messages = &capture;
    testLookupBeforeCreation();
    testCreationRefusals();
    testCreateSetupDelete();
    testShellCommands();
    testConcurrentLookups();
    testCallsDuringWithdrawal();
    // The capture is destroyed on return, so the pointer is cleared first.
    messages = nullptr;
    return testDone();
}
