/* Nodara: what a module tells the library of its nodes, against real
 * records and with no board library: a failure probe the module registers
 * (failed writes kept pending and made again once a callback of the module
 * runs cleanly), value states of nodes a callback fills or a module marks
 * as no longer current, values refused before the node (NaN, undefined
 * states, outside a node's range), values an ao or longout limited to its
 * drive limits, whole tables, and a withdrawn module's records in alarm at
 * once. */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <alarm.h>
#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"
#include "waitForScanOnce.h"

// Exercises nine nodes laid over one static memory block, through the records that
// ndrStatusTest.db puts on them, and compares node memory, callback counts and each record's SEVR,
// STAT and AMSG with what is expected. The hardware is just counters: a case sets failing, the
// callbacks use it up through access(), and the library sees the result through probe(). The cases
// share the memory, the counters and the alarm states left by the cases before them, so they run
// in a fixed order, with the withdrawal of the nodes at the end.
extern "C" int ndrTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

// Every node's value lives in this one block, because testWithdrawal withdraws the nodes by its
// address and size. A node added here also changes the nine expected there.
struct Memory {
    double set, read, sibling;
    epicsUInt16 flag;
    epicsUInt32 choice;
    epicsInt32 ranged;
    double table[6];
    double driven;
    epicsInt32 drivenL;
};
Memory mem;

/* The stand-in hardware: accesses failing from now on, counted like a board
 * library counts its failures. */
unsigned long failures = 0;
// Set to 1, it fails just the next access and is then back at 0, so the access after that
// succeeds.
int failing = 0;
// Cases set writes to 0 before they count. reads is not reset, so each successful read stores a
// number not seen before.
int writes = 0, reads = 0;

// A running total that never goes back: a failure shows as a difference between two readings, not
// as a value other than 0.
unsigned long probe()
{
    return failures;
}

// The caller gets no result from a failed access and has to compare failures before and after, as
// readCallback does.
void access()
{
    if (failing > 0) {
        --failing;
        ++failures;
    }
}

// Shared by six nodes, so writes does not tell which of them was written. It sets no value state,
// which leaves the probe as the only sign of a failed write.
void writeCallback(void *)
{
    ++writes;
    access();
}

/* Fills READ and, as its group, SIBLING. */
void readCallback(void *)
{
    ++reads;
    const unsigned long before = failures;
    access();
    const bool ok = failures == before;
    // Sets the state of SIBLING only. READ, whose callback this is, gets its alarm through the
    // probe, hence the different messages testReadGroup expects for the two records. After a
    // failure neither value is stored, so both keep the last good one.
    NDR_API_setValueState(&mem.sibling, ok ? NDR_VALUE_OK : NDR_VALUE_READ_FAILED);
    if (ok)
        mem.read = mem.sibling = reads;
}

/* Limits the table to +-10, as a module limits entries to its words. */
void tableCallback(void *)
{
    bool limited = false;
    for (double &v : mem.table) {
        // For example 25 becomes 10, -12 becomes -10 and -3 stays as it is.
        const double fitted = v > 10 ? 10 : v < -10 ? -10 : v;
        limited = limited || fitted != v;
        v = fitted;
    }
    // OK is set explicitly as well: a table that fits has to end the limited state left by an
    // earlier one.
    NDR_API_setValueState(mem.table, limited ? NDR_VALUE_LIMITED : NDR_VALUE_OK);
}

// The address given for each node is also its handle later: setNodeRange, setWholeArray and
// setValueState find the node by it.
void createNodes()
{
    int status = 0;
    status += NDR_API_createDataNode("ts", "SET", &mem.set, &mem, 1, nullptr, NDR_DOUBLE, nullptr,
                                     writeCallback, nullptr, nullptr, NDR_AO, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "READ", &mem.read, &mem, 1, nullptr, NDR_DOUBLE, readCallback,
                                     nullptr, nullptr, nullptr, NDR_AI, NDR_PASSIVE);
    // Has no callback of its own. Its value comes from readCallback, which runs for READ, so
    // processing st_sibling alone brings no new value.
    status += NDR_API_createDataNode("ts", "SIBLING", &mem.sibling, &mem, 1, nullptr, NDR_DOUBLE, nullptr,
                                     nullptr, nullptr, nullptr, NDR_AI, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "FLAG", &mem.flag, &mem, 1, nullptr, NDR_USHORT, nullptr,
                                     writeCallback, nullptr, nullptr, NDR_BO, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "CHOICE", &mem.choice, &mem, 1, nullptr, NDR_ULONG, nullptr,
                                     writeCallback, nullptr, nullptr, NDR_MBBO, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "RANGED", &mem.ranged, &mem, 1, nullptr, NDR_LONG, nullptr,
                                     writeCallback, nullptr, nullptr, NDR_LO, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "TABLE", mem.table, &mem, 6, nullptr, NDR_DOUBLE, nullptr,
                                     tableCallback, nullptr, nullptr, NDR_WFO, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "DRIVEN", &mem.driven, &mem, 1, nullptr, NDR_DOUBLE, nullptr,
                                     writeCallback, nullptr, nullptr, NDR_AO, NDR_PASSIVE);
    status += NDR_API_createDataNode("ts", "DRIVEN_L", &mem.drivenL, &mem, 1, nullptr, NDR_LONG, nullptr,
                                     writeCallback, nullptr, nullptr, NDR_LO, NDR_PASSIVE);
    testOk(status == 0, "nodes created");
    // Success is 1 for these two calls, whereas the creations above are taken as good at 0.
    testOk(NDR_API_setNodeRange(&mem.ranged, 0, 3) == 1 && NDR_API_setWholeArray(mem.table) == 1,
           "a range and a whole table set on one node each");
}

// Goes through dbPutField, as a client's put does, so the record processes as part of the put
// where its field and scan settings ask for it. An unknown name ends the whole test, as no later
// check would mean anything.
long put(const char *pv, short dbr, const void *value, long count = 1)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr))
        testAbort("no PV %s", pv);
    return dbPutField(&addr, dbr, value, count);
}

long putDouble(const char *pv, double v) { return put(pv, DBR_DOUBLE, &v); }

/* Processes a record; a failed processing is the point of some cases. */
void process(const char *record)
{
    // A put to PROC processes the record whatever the value is.
    const epicsInt32 one = 1;
    put((std::string(record) + ".PROC").c_str(), DBR_LONG, &one);
}

// Adds three results to the test. An amsg of "" checks that the message went away together with
// the alarm.
void expectAlarm(const char *record, int sevr, int stat, const char *amsg)
{
    const std::string r(record);
    testdbGetFieldEqual((r + ".SEVR").c_str(), DBR_USHORT, sevr);
    testdbGetFieldEqual((r + ".STAT").c_str(), DBR_USHORT, stat);
    testdbGetFieldEqual((r + ".AMSG").c_str(), DBR_STRING, amsg);
}

void testPendingWrite()
{
    testDiag("a write the hardware failed stays pending and is made again once it answers");
    // Has to be set before the put, whose callback uses it up.
    failing = 1;
    writes = 0;
    putDouble("st_ao", 4.5);
    expectAlarm("st_ao", INVALID_ALARM, WRITE_ALARM, "board refused the write");
    testOk(writes == 1 && mem.set == 4.5, "the callback ran once with the value (%d)", writes);
    // The read callback now meets the failure, so it does not count as a clean run and the pending
    // write has to wait.
    failing = 1;
    process("st_read");
    waitForScanOnce("st_sibling");
    testOk(writes == 1, "a failing read callback does not retry the write (%d)", writes);
    // Both failures are used up by now, so this read is clean and writes goes from 1 to 2 without
    // a new put to st_ao.
    process("st_read");
    waitForScanOnce("st_sibling");
    testOk(writes == 2, "a clean read callback makes the pending write again (%d)", writes);
    expectAlarm("st_ao", NO_ALARM, NO_ALARM, "");
    process("st_read");
    waitForScanOnce("st_sibling");
    testOk(writes == 2, "once through, it is pending no more (%d)", writes);
}

void testReadGroup()
{
    testDiag("a failed read puts every node of its group in alarm, keeping the values");
    // READ goes first, because its callback fills the memory that st_sibling then shows.
    process("st_read");
    process("st_sibling");
    double before = 0;
    {
        DBADDR addr;
        dbNameToAddr("st_sibling", &addr);
        long n = 1;
        dbGetField(&addr, DBR_DOUBLE, &before, nullptr, &n, nullptr);
    }
    failing = 1;
    process("st_read");
    process("st_sibling");
    expectAlarm("st_read", INVALID_ALARM, READ_ALARM, "board refused the read");
    expectAlarm("st_sibling", INVALID_ALARM, READ_ALARM, "board read failed");
    testdbGetFieldEqual("st_sibling", DBR_DOUBLE, before);
    process("st_read");
    process("st_sibling");
    expectAlarm("st_sibling", NO_ALARM, NO_ALARM, "");
    // reads counts the failed attempt too: if the first read here stored 4, the failed one was
    // number 5 and this one stores 6.
    testdbGetFieldEqual("st_sibling", DBR_DOUBLE, static_cast<double>(reads));
}

void testNotCurrent()
{
    testDiag("a value no longer current: in alarm, the memory shown as it was left, until it is current again");
    const struct {
        NDR_enum_valueState state;
        int stat;
        const char *amsg;
    } cases[] = {
        {NDR_VALUE_TIMED_OUT, TIMEOUT_ALARM, "no new value in time"},
        {NDR_VALUE_INPUT_INVALID, LINK_ALARM, "its inputs are INVALID"},
    };
    for (const auto &c : cases) {
        // Stored directly in the node. No callback of st_sibling overwrites it, and as a fraction
        // it cannot be mistaken for a value from reads.
        mem.sibling = 41.5;
        testOk(NDR_API_setValueState(&mem.sibling, c.state) == 1, "%s set", c.amsg);
        process("st_sibling");
        expectAlarm("st_sibling", INVALID_ALARM, c.stat, c.amsg);
        testdbGetFieldEqual("st_sibling", DBR_DOUBLE, 41.5);
        NDR_API_setValueState(&mem.sibling, NDR_VALUE_OK);
        process("st_sibling");
        expectAlarm("st_sibling", NO_ALARM, NO_ALARM, "");
    }
    // Relies on NDR_VALUE_INPUT_INVALID being the last state; a state added after it has to take
    // its place here.
    testOk(NDR_API_setValueState(&mem.sibling, NDR_enum_valueState(NDR_VALUE_INPUT_INVALID + 1)) == -1,
           "a state past the last refused");
}

void testRefusals()
{
    testDiag("values refused before the node: no store, no callback");
    mem.set = 1.25;
    testdbPutFieldOk("st_ao", DBR_DOUBLE, 1.25);
    const struct {
        const char *record;
        // A function for each case, since the records take puts of different types: double, enum,
        // long and an array.
        long (*write)();
        const void *memory;
        std::size_t size;
        const char *amsg;
    } cases[] = {
        {"st_ao", [] { return putDouble("st_ao", std::numeric_limits<double>::quiet_NaN()); }, &mem.set,
         sizeof mem.set, "NaN or infinity refused"},
        {"st_bo", [] { epicsUInt16 v = 2; return put("st_bo", DBR_ENUM, &v); }, &mem.flag, sizeof mem.flag,
         "state 2 is not defined"},
        {"st_mbbo", [] { epicsUInt16 v = 3; return put("st_mbbo", DBR_ENUM, &v); }, &mem.choice,
         sizeof mem.choice, "state 3 is not defined"},
        {"st_lo", [] { epicsInt32 v = 4; return put("st_lo", DBR_LONG, &v); }, &mem.ranged, sizeof mem.ranged,
         "4 outside 0..3"},
        {"st_lo", [] { epicsInt32 v = -1; return put("st_lo", DBR_LONG, &v); }, &mem.ranged, sizeof mem.ranged,
         "-1 outside 0..3"},
        {"st_table",
         [] {
             // The one infinity refuses the whole put, so the good values 1 and 2 must not reach
             // the node either.
             const double t[3] = {1, std::numeric_limits<double>::infinity(), 2};
             return put("st_table", DBR_DOUBLE, t, 3);
         },
         mem.table, sizeof mem.table, "NaN or infinity refused"},
    };
    for (const auto &c : cases) {
        // Sized for the table, the largest node among the cases; a case with a larger node needs a
        // larger buffer.
        unsigned char kept[sizeof mem.table];
        std::memcpy(kept, c.memory, c.size);
        writes = 0;
        c.write();
        expectAlarm(c.record, INVALID_ALARM, WRITE_ALARM, c.amsg);
        testOk(writes == 0 && std::memcmp(kept, c.memory, c.size) == 0, "%s: %s: node untouched, no callback",
               c.record, c.amsg);
    }
    // The upper limit itself is allowed. This put also has to clear the alarm left by the refused
    // -1.
    epicsInt32 v = 3;
    put("st_lo", DBR_LONG, &v);
    testOk(mem.ranged == 3, "st_lo 3, the top of its range, reaches the node");
    expectAlarm("st_lo", NO_ALARM, NO_ALARM, "");
}

void testDriveLimits()
{
    testDiag("drive limits: a value outside is written at the limit in alarm; +-infinity refused");
    const double inf = std::numeric_limits<double>::infinity();
    // The order matters: a refused value leaves the node as the case before set it, so inf still
    // finds 10 and -inf finds 2.5. The check after the loop needs -inf to stay the last put to
    // st_ao_drv.
    const struct {
        const char *record;
        double put, node;   /* node: what the node holds after the put */
        int writes, sevr, stat;
        const char *amsg;
    } cases[] = {
        {"st_ao_drv", 12, 10, 1, MINOR_ALARM, HW_LIMIT_ALARM, "12 limited to 10"},
        {"st_ao_drv", -1e300, -10, 1, MINOR_ALARM, HW_LIMIT_ALARM, "-1e+300 limited to -10"},
        {"st_ao_drv", 10, 10, 1, NO_ALARM, NO_ALARM, ""},
        {"st_ao_drv", inf, 10, 0, INVALID_ALARM, WRITE_ALARM, "NaN or infinity refused"},
        {"st_ao_drv", 2.5, 2.5, 1, NO_ALARM, NO_ALARM, ""},
        {"st_ao_drv", -inf, 2.5, 0, INVALID_ALARM, WRITE_ALARM, "NaN or infinity refused"},
        {"st_lo_drv", 101, 100, 1, MINOR_ALARM, HW_LIMIT_ALARM, "101 limited to 100"},
        {"st_lo_drv", -2147483648.0, 0, 1, MINOR_ALARM, HW_LIMIT_ALARM, "-2147483648 limited to 0"},
        {"st_lo_drv", 0, 0, 1, NO_ALARM, NO_ALARM, ""},
    };
    for (const auto &c : cases) {
        writes = 0;
        if (std::strcmp(c.record, "st_lo_drv") == 0) {
            // -2147483648 is the lowest epicsInt32, so the cast is exact; values for st_lo_drv
            // have to stay within that type.
            const epicsInt32 v = static_cast<epicsInt32>(c.put);
            put(c.record, DBR_LONG, &v);
        } else {
            putDouble(c.record, c.put);
        }
        const double node = std::strcmp(c.record, "st_lo_drv") == 0 ? mem.drivenL : mem.driven;
        testOk(node == c.node && writes == c.writes, "%s %g: node %g (%g), %d callbacks (%d)", c.record,
               c.put, c.node, node, c.writes, writes);
        expectAlarm(c.record, c.sevr, c.stat, c.amsg);
    }
    testdbGetFieldEqual("st_ao_drv", DBR_DOUBLE, -inf);   /* the refused value, not its limit */
}

void testWholeTable()
{
    testDiag("a short put defines the whole table; the record shows what the module left");
    // 25 is the last value given, so it fills elements 1 to 5 before tableCallback limits each of
    // them to 10.
    const double in[2] = {1.5, 25};
    testOk1(put("st_table", DBR_DOUBLE, in, 2) == 0);
    testOk(mem.table[0] == 1.5 && mem.table[1] == 10 && mem.table[5] == 10,
           "node: 1.5, then 25 limited to 10 and held to the end (%g %g %g)", mem.table[0], mem.table[1],
           mem.table[5]);
    testdbGetFieldEqual("st_table.NORD", DBR_LONG, 6);
    double shown[6] = {};
    DBADDR addr;
    dbNameToAddr("st_table", &addr);
    // On entry the room in shown, on return the number of elements delivered.
    long n = 6;
    dbGetField(&addr, DBR_DOUBLE, shown, nullptr, &n, nullptr);
    testOk(n == 6 && shown[1] == 10 && shown[5] == 10, "the record shows 6 elements, limited (%g %g)", shown[1],
           shown[5]);
    expectAlarm("st_table", MINOR_ALARM, HW_LIMIT_ALARM, "limited to the register");
    const double fits[1] = {-3};
    put("st_table", DBR_DOUBLE, fits, 1);
    testOk(mem.table[0] == -3 && mem.table[5] == -3, "one element defines them all (%g)", mem.table[5]);
    expectAlarm("st_table", NO_ALARM, NO_ALARM, "");
}

void testWithdrawal()
{
    testDiag("records of withdrawn nodes show it at once, passive ones too");
    // Nothing is processed by hand after this call, so the alarms below have to come from the
    // withdrawal itself.
    testOk(NDR_API_withdrawDataNodes(&mem, sizeof mem) == 9, "nine nodes withdrawn");
    waitForScanOnce("st_ao");
    for (const char *r : {"st_ao", "st_bo", "st_sibling", "st_table"}) {
        const std::string sevr = std::string(r) + ".SEVR";
        testdbGetFieldEqual(sevr.c_str(), DBR_USHORT, INVALID_ALARM);
    }
}

} // namespace

MAIN(ndrStatusTest)
{
    testPlan(0);
    NDR_API_setFailureProbe(probe);
    testdbPrepare();
    // The definitions come first: registering the record and device support needs pdbbase filled,
    // and the records need their types known.
    testdbReadDatabase("ndrTest.dbd", nullptr, nullptr);
    ndrTest_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("ndrStatusTest.db", nullptr, nullptr);
    // The nodes exist before iocInit, during which the records' device support is initialised.
    createNodes();
    testIocInitOk();
    testPendingWrite();
    testReadGroup();
    testNotCurrent();
    testRefusals();
    testDriveLimits();
    testWholeTable();
    testWithdrawal();
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
