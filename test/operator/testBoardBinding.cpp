/* A module bound to its board and what the board reports about it, on
 * simulated boards with the Struck template and the board's health
 * records: a binding to a missing board or to a board of the other
 * firmware build is refused with its cause and leaves the module working
 * on its board; the board lists the modules bound to it; failed accesses
 * are counted, put the failures record in alarm while they grow and are
 * logged once per run; dbior reports boards and nodes; re-binding a live
 * module while records write and the data path runs. */
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <errlog.h>
#include <iocsh.h>
#include <testMain.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"
#include "iqfbRecordTest.h"
#include "testSupport.h"

// Runs one IOC whose module m1 sits on the simulated board bS and checks each step from three
// sides: the records' values and alarms, the register words or health counters of the boards, and
// the captured log text. The tests share the board handles, the log capture and m1, and run in a
// fixed order. The dbior test expects the failure counts left by the fault test, each test up to
// the deletion hands m1 back bound to bS, and the deletion comes last because it removes m1. Log
// text is compared whole, so a test has to take the messages it causes or the next comparison
// fails.
extern "C" int testOperator_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

constexpr const char *kStruck = "SIS8300:STRUCK:IQFB";
constexpr unsigned int kGainI = 0x485;

// Points to the capture that lives in MAIN, so it is valid only between the start of the IOC and
// the end of the last test. take() hands over the text gathered so far and leaves the capture
// empty for the next comparison.
ErrlogCapture *messages;
// Filled by startIoc: bS and bS2 run the same firmware build, so m1 can move between them, while
// bE runs the other build and has to be refused.
void *boardS, *boardS2, *boardE;

/* A put whose processing the device support refuses; only its alarm counts. */
void putRefused(const char *pv, double value)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr) != 0)
        testAbort("no record %s", pv);
    dbPutField(&addr, DBR_DOUBLE, &value, 1);
}

unsigned int gainWord(void *board)
{
    // Starts at 0 because the result of the register read is not looked at: a read that delivers
    // nothing shows as word 0.
    unsigned int v = 0;
    SKL_sim_getRegister(board, 0, kGainI, &v);
    return v;
}

SKL_struc_boardHealth healthOf(void *board)
{
    SKL_struc_boardHealth h{};
    if (SKL_API_getBoardHealth(board, &h) != 0)
        testAbort("no health of a known board");
    return h;
}

std::string readFile(const char *path)
{
    // A file that cannot be opened gives an empty string, so the searches in it fail and the test
    // reports it instead of aborting.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void startIoc()
{
    // Each entry carries the address of the file-level handle it fills, so the loop can create the
    // board and store its handle in one pass.
    struct Board {
        const char *name, *type;
        void **handle;
    } boards[] = {{"bS", kStruck, &boardS}, {"bS2", kStruck, &boardS2},
                  {"bE", "SIS8300:EICSYS:IQFB", &boardE}};
    for (const Board &b : boards) {
        if (SKL_API_createSimModule(b.name, b.type) != 0)
            testAbort("no simulated board %s", b.name);
        *b.handle = SKL_API_getModule(b.name);
    }
    testdbPrepare();
    testdbReadDatabase("testOperator.dbd", "../O.Common", nullptr);
    testOperator_registerRecordDeviceDriver(pdbbase);
    // The module exists and is bound before its template is loaded and the IOC initialised, so its
    // records find both module and board when they start.
    if (QNV_API_createModule("m1", kStruck) != 0 || QNV_API_setupModule("m1", "SKL_NAME", "bS") != 0)
        testAbort("cannot create and bind module m1");
    testdbReadDatabase("Quenvar_sis8300_struck_iqfb.template", QNV_TOP "/db", "P=T:,MODULE=m1");
    // With SCAN=Passive the health records do not scan periodically. The alarm on growing failures
    // compares one processing with the next, so the test must decide when each happens.
    testdbReadDatabase("Skellan_boardHealth.template", QNV_TOP "/db", "P=H:,BOARD=bS,SCAN=Passive");
    // No board is named nobody: the N: records exist to show how a health record behaves without
    // its board.
    testdbReadDatabase("Skellan_boardHealth.template", QNV_TOP "/db", "P=N:,BOARD=nobody,SCAN=Passive");
    testIocInitOk();
    // Feedback has to be on for the gain checks, since the gain word is gain times feedback enable
    // and would stay 0 for any gain otherwise.
    testdbPutFieldOk("T:B_ENA_FB", DBF_LONG, 1);
    // Drops what the start logged, so that the first exact comparison sees only the messages of
    // its own binding.
    messages->take();
}

void testRefusedBindings()
{
    testDiag("refused bindings name their cause and keep the module on its board");
    struct Case {
        const char *board;
        const char *cause;
        // The two cases write different gains, so the expected word proves the write of this pass
        // and cannot be left over from the one before: 0.25 x 32768 = 0x2000, 0.5 x 32768 =
        // 0x4000.
        double gain;
        unsigned int word;
    } cases[] = {
        {"bE", "board module bE runs firmware SIS8300:EICSYS:IQFB, not the module's SIS8300:STRUCK:IQFB",
         0.25, 0x2000},
        {"NOBOARD", "the board-access library has no board module named NOBOARD", 0.5, 0x4000},
    };
    QNV_struc_moduleData *m1 = QNV_API_getModule("m1");
    for (const Case &c : cases) {
        testOk(QNV_API_setupModule("m1", "SKL_NAME", c.board) == -1, "binding m1 to %s is refused",
               c.board);
        const std::string expected = std::string("QNV_API_setupModule: Failed to set board name\n"
                                                 "QNV_API_setupModule: module m1: ") +
                                     c.cause + "; it stays bound to board module bS\n";
        const std::string got = messages->take();
        testOk(got == expected, "  message \"%s\" (got \"%s\")", escaped(expected).c_str(),
               escaped(got).c_str());
        testEqStr(m1->boardModuleName, "bS");
        testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, c.gain);
        // The word of bE must still be 0: a refused binding that had half switched the module
        // would send the gain there.
        testOk(gainWord(boardS) == c.word && gainWord(boardE) == 0,
               "  B_GAIN_I %g still reaches board bS (0x%x)", c.gain, gainWord(boardS));
        testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
    }
}

void testUsers()
{
    testDiag("a board lists the modules bound to it");
    process("H:MODULES");
    process("H:MODULE_NAMES");
    testdbGetFieldEqual("H:MODULES", DBF_LONG, 1);
    testdbGetFieldEqual("H:MODULE_NAMES", DBF_STRING, "m1");
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", "bS2") == 0);
    testOk(healthOf(boardS).users == 0 && healthOf(boardS2).users == 1 &&
               std::string(healthOf(boardS2).userNames) == "m1",
           "re-bound to bS2: bS has no module, bS2 has m1");
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", "bS") == 0);
    // The second binding to the same board is deliberate: the board must count m1 once, not add a
    // user per call.
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", "bS") == 0);
    testOk(healthOf(boardS).users == 1 && healthOf(boardS2).users == 0,
           "back on bS, listed once after binding it twice");
    process("H:SIMULATED");
    testdbGetFieldEqual("H:SIMULATED", DBF_LONG, 1);
    testOk(SKL_API_getFirmwareType(boardE) == std::string("SIS8300:EICSYS:IQFB") &&
               SKL_API_getFirmwareType(nullptr) == nullptr,
           "the board tells its firmware build; an unknown handle none");
    processRefused("N:ACCESSES");
    testAlarm("N:ACCESSES", INVALID_ALARM, COMM_ALARM);
    testOk(messages->take() == "SKL: record N:ACCESSES: no board nobody\n",
           "a record of a missing board is INVALID and says so once");
    // Processed a second time with the board still missing: the record is refused again but must
    // add nothing to the log.
    processRefused("N:ACCESSES");
    testOk1(messages->take().empty());
}

void testIdentityWords()
{
    testDiag("identity words as the firmware defines them: a name as text, an id in hex");
    process("T:B_FMNAME");
    process("T:B_PLFWID");
    // The four bytes 0x49 0x51 0x46 0x42 are the ASCII codes of I, Q, F and B, which is the text
    // expected from the next record. The test processes just the two number records, so the text
    // and hex records have to follow them.
    testdbGetFieldEqual("T:B_FMNAME", DBF_LONG, 0x49514642);
    testdbGetFieldEqual("T:B_FMNAME_TEXT", DBF_STRING, "IQFB");
    testdbGetFieldEqual("T:B_PLFWID_HEX", DBF_STRING, "0x83000107");
    testAlarm("T:B_FMNAME_TEXT", NO_ALARM, NO_ALARM);
}

void testFailures()
{
    testDiag("failed accesses: counted, in alarm while they grow, logged once per run");
    process("H:FAILURES");
    testdbGetFieldEqual("H:FAILURES", DBF_LONG, 0);
    testAlarm("H:FAILURES", NO_ALARM, NO_ALARM);

    /* The gain put writes gain I, then gain Q: three faults fail the first
     * put's two writes and the second put's first one. The record whose
     * write failed goes INVALID; the board's next read in the same
     * callback ends the run of failures. */
    SKL_sim_injectFault(boardS, SKL_FAULT_WRITE_REGISTER, 3);
    putRefused("T:B_GAIN_I", 0.125);
    testAlarm("T:B_GAIN_I", INVALID_ALARM, WRITE_ALARM);
    putRefused("T:B_GAIN_I", 0.75);
    testAlarm("T:B_GAIN_I", INVALID_ALARM, WRITE_ALARM);
    // Three failed writes give one line from the board, and two refused puts give one line from
    // the record. The closing line carries the count, so the failures that were not logged one by
    // one are still accounted for.
    const std::string expected =
        "SKL: board bS: register writes fail (device 0, address 0x485); further failures are "
        "counted, not logged, until one succeeds\n"
        "NDR: record T:B_GAIN_I: module m1 node B_GAIN_I: the board refused the write of the "
        "node's callback\n"
        "SKL: board bS: register writes succeed again after 3 failures\n";
    const std::string got = messages->take();
    testOk(got == expected, "write faults: the record whose write failed is INVALID, each "
                            "condition logged once (got \"%s\")",
           escaped(got).c_str());
    // The three injected faults are used up, so this put goes through and clears the alarm: 0.75 x
    // 32768 = 24576 = 0x6000.
    testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, 0.75);
    testAlarm("T:B_GAIN_I", NO_ALARM, NO_ALARM);
    testOk(gainWord(boardS) == 0x6000, "the next write reaches the register (0x%x)", gainWord(boardS));

    process("H:FAILURES");
    testdbGetFieldEqual("H:FAILURES", DBF_LONG, 3);
    testAlarm("H:FAILURES", MAJOR_ALARM, COMM_ALARM);
    process("H:LAST_FAILURE");
    static const char last[] = "register writes fail (device 0, address 0x485)";
    // Read as a character array through VAL$ because the text has 46 characters and an EPICS
    // string holds at most 39. sizeof counts the terminating zero, which is compared too.
    testdbGetArrFieldEqual("H:LAST_FAILURE.VAL$", DBF_CHAR, sizeof last, sizeof last, last);
    // The count is still 3, as at the processing before, so the alarm clears: it tells of new
    // failures, not of a total above zero.
    process("H:FAILURES");
    testAlarm("H:FAILURES", NO_ALARM, NO_ALARM);

    testDiag("a read fault: the input record whose read failed is INVALID");
    // One fault fails a single read. The expected log shows a later read of the same callback
    // succeeding before the record reports the refusal, so one failed read is enough to make the
    // record INVALID.
    SKL_sim_injectFault(boardS, SKL_FAULT_READ_REGISTER, 1);
    processRefused("T:B_PUL_CNT");
    testAlarm("T:B_PUL_CNT", INVALID_ALARM, READ_ALARM);
    process("T:B_PUL_CNT");
    testAlarm("T:B_PUL_CNT", NO_ALARM, NO_ALARM);
    const std::string readGot = messages->take();
    testOk(readGot ==
               "SKL: board bS: register reads fail (device 0, address 0x42B); further failures are "
               "counted, not logged, until one succeeds\n"
               "SKL: board bS: register reads succeed again after 1 failures\n"
               "NDR: record T:B_PUL_CNT: module m1 node B_PUL_CNT: the board refused the reads of "
               "the node's callback\n",
           "the read fault logged once (got \"%s\")", escaped(readGot).c_str());

    testDiag("a board that stops answering: interrupt waits fail, then time out");
    QNV_struc_moduleData *m1 = QNV_API_getModule("m1");
    SKL_sim_injectFault(boardS, SKL_FAULT_PULL_INTERRUPT, 1);
    SKL_sim_setInterruptTimeout(boardS, 0.01);
    testOk1(QNV_func_waitIntr(m1) == -1);
    // The fault is spent, so this wait runs into the shortened timeout. A timeout counts apart
    // from the failures and even ends their run, as the "succeed again" message below shows.
    testOk1(QNV_func_waitIntr(m1) == SKL_INTR_TIMEOUT);
    process("H:FAILURES");
    process("H:TIMEOUTS");
    // 3 failed writes, 1 failed read and 1 failed interrupt wait make 5. The record last saw 3, so
    // it is in alarm again.
    testdbGetFieldEqual("H:FAILURES", DBF_LONG, 5);
    testAlarm("H:FAILURES", MAJOR_ALARM, COMM_ALARM);
    testdbGetFieldEqual("H:TIMEOUTS", DBF_LONG, 1);
    testOk(messages->take() ==
               "SKL: board bS: interrupt waits fail (device 0, address 0x0); further failures are "
               "counted, not logged, until one succeeds\n"
               "SKL: board bS: interrupt waits succeed again after 1 failures\n",
           "the interrupt fault logged once");
    SKL_sim_setInterruptTimeout(boardS, 1.0);

    const SKL_struc_boardHealth h = healthOf(boardS);
    process("H:ACCESSES");
    testOk(h.accesses > 0, "accesses counted (%lu)", h.accesses);
    // Compares the record with a fresh reading of the counter, which holds only while nothing
    // accesses the board between the two.
    testdbGetFieldEqual("H:ACCESSES", DBF_LONG, epicsInt32(healthOf(boardS).accesses));
}

void testDbior()
{
    testDiag("dbior reports the boards and the data nodes");
    // Removes the output of an earlier run, which could otherwise satisfy the searches if the
    // command wrote nothing.
    std::remove("dbior.txt");
    iocshCmd("dbior drvSkellan > dbior.txt");
    const std::string boards = readFile("dbior.txt");
    testOk(boards.find("Driver: drvSkellan\n") != std::string::npos &&
               boards.find("board bS: firmware SIS8300:STRUCK:IQFB, simulated, modules bound: m1\n") !=
                   std::string::npos &&
               boards.find("failures 5, interrupts 0, timeouts 1\n") != std::string::npos &&
               boards.find("board bE: firmware SIS8300:EICSYS:IQFB, simulated, modules bound: none\n") !=
                   std::string::npos,
           "drvSkellan: each board, its modules and failures:\n%s", boards.c_str());
    std::remove("dbior.txt");
    iocshCmd("dbior drvNodara > dbior.txt");
    const std::string nodes = readFile("dbior.txt");
    testOk(nodes.find("Driver: drvNodara\n") != std::string::npos &&
               nodes.find("  module m1: 106 nodes, ") != std::string::npos &&
               nodes.find("  failures: ") != std::string::npos,
           "drvNodara: the nodes of m1 and the failures:\n%s", nodes.c_str());
}

/* Re-binds m1 between two boards while this thread writes records and
 * runs the data path on it. */
struct Rebinder {
    // Atomic because the writing thread polls it while the binding thread runs. ok needs no such
    // care: it is read after the join.
    std::atomic<bool> done{false};
    bool ok = true;
    static void run(void *self)
    {
        Rebinder *r = static_cast<Rebinder *>(self);
        for (int i = 0; i < 200; i++)
            r->ok = QNV_API_setupModule("m1", "SKL_NAME", i % 2 ? "bS" : "bS2") == 0 && r->ok;
        r->done = true;
    }
};

void testRebindingLive()
{
    testDiag("re-binding a live module");
    QNV_struc_moduleData *m1 = QNV_API_getModule("m1");
    Rebinder rebinder;
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    // epicsThreadMustJoin needs a joinable thread, and the join is what keeps rebinder, a local of
    // this function, alive until the thread has finished with it.
    opts.joinable = 1;
    epicsThreadId t = epicsThreadCreateOpt("rebind", Rebinder::run, &rebinder, &opts);
    DBADDR gain;
    dbNameToAddr("T:B_GAIN_I", &gain);
    int writes = 0;
    // Runs at least 400 writes and goes on until the last binding is done, so the writes cover the
    // whole series however the threads are scheduled.
    for (; writes < 400 || !rebinder.done; writes++) {
        double v = (writes % 4) * 0.25;
        dbPutField(&gain, DBR_DOUBLE, &v, 1);
        QNV_long latency = 0, pulses = 0;
        QNV_func_meaIntrLatency(m1, &latency, &pulses);
    }
    epicsThreadMustJoin(t);
    testOk(rebinder.ok, "200 re-bindings beside %d record writes and latency reads succeeded", writes);
    testEqStr(m1->boardModuleName, "bS");
    // A new put after the join, since those in the loop went to whichever board was bound at that
    // moment.
    testdbPutFieldOk("T:B_GAIN_I", DBF_DOUBLE, 0.5);
    testOk(gainWord(boardS) == 0x4000, "after the last binding the gain reaches bS");
    testOk(healthOf(boardS).users == 1 && healthOf(boardS2).users == 0, "bS lists m1, bS2 none");
}

void testDeletion()
{
    testDiag("a deleted module leaves its board's list; the BOARD record shows what the module is bound to");
    process("T:BOARD");
    testdbGetFieldEqual("T:BOARD", DBF_STRING, "bS");
    testAlarm("T:BOARD", NO_ALARM, NO_ALARM);
    testOk1(QNV_API_deleteModule("m1") == 0);
    testOk1(healthOf(boardS).users == 0);
    process("T:BOARD");
    // The record tells two states apart: INVALID with COMM when the module does not exist, MAJOR
    // with STATE and an empty name when it exists without a board.
    testAlarm("T:BOARD", INVALID_ALARM, COMM_ALARM);
    testOk1(QNV_API_createModule("m1", kStruck) == 0);
    process("T:BOARD");
    testdbGetFieldEqual("T:BOARD", DBF_STRING, "");
    testAlarm("T:BOARD", MAJOR_ALARM, STATE_ALARM);
    // bE runs the other build, so the new module is refused and stays without a board; there is no
    // earlier binding to fall back on.
    testOk1(QNV_API_setupModule("m1", "SKL_NAME", "bE") == -1);
    process("T:BOARD");
    testAlarm("T:BOARD", MAJOR_ALARM, STATE_ALARM);
    testOk1(QNV_API_deleteModule("m1") == 0);
    messages->take();
}

} // namespace

MAIN(testBoardBinding)
{
    testPlan(0);
    // Made before the IOC starts, so that the start's messages are captured too, and it outlives
    // the shutdown because it is a local of MAIN.
    ErrlogCapture capture;
    messages = &capture;
    startIoc();
    testRefusedBindings();
    testUsers();
    testIdentityWords();
    testFailures();
    testDbior();
    testRebindingLive();
    testDeletion();
    messages = nullptr;
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
