/* Nodara: real records served by nodes: every record type, conversions and
 * refusals, callback order, init values, withdrawal and re-creation, the
 * node listing. */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <alarm.h>
#include <dbAccess.h>
#include <dbScan.h>
#include <dbUnitTest.h>
#include <epicsTypes.h>
#include <epicsUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include "Nodara.h"
#include "ndrTestSupport.h"

// Loads a database of real records, binds them to nodes over the static memory below and checks
// what passes between the two in both directions. A test puts a value or processes a record, then
// compares the memory, the record's fields and alarms, the captured log and the list of events
// that the callbacks append to. Nodes are created before iocInit, and the tests run in a fixed
// order: testInitValues needs the events recorded during iocInit before another test clears them,
// and testListing counts the nodes left by testWithdrawal.
extern "C" int ndrTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

// Static storage starts at zero, and keep_bo depends on that: its preset is 0 while its record
// holds 1. aoD and useStatus each serve two nodes, an output and its readback.
struct Memory {
    double aoD;
    epicsUInt16 aoU16;
    epicsInt32 aoL;
    float aoF;
    double aiD;
    epicsUInt32 aiUL;
    epicsInt8 aiC;
    epicsUInt16 boU16;
    epicsInt32 biL;
    double biD;
    epicsUInt16 loU16;
    epicsInt8 loC;
    double loD;
    epicsInt32 useStatus;   /* one field, an output and an input node */
    epicsInt32 liL;
    epicsUInt32 liUL;
    double liD;
    epicsInt32 liIo;
    epicsUInt32 mbboUL;
    epicsUInt32 mbbiUL;
    epicsInt16 wfS[8];
    char wfC[16];
    double aaoD[8];
    double piniAo;
    double keepAo;
    epicsUInt16 keepBo;
    epicsUInt32 keepMbbo;
    epicsInt32 keepLo;
};
Memory mem;

/* Bound block that the test withdraws, its replacement, and a neighbour. */
struct Bank {
    double a;
    epicsInt32 b;
    epicsInt16 c[4];
};
// bank2 has the same layout as bank, which lets moved() carry a node across by its byte offset.
Bank bank, bank2;
double other;

/* Element 0 of a node's memory as a double. */
double first(const void *p, int type)
{
    // A double holds each 32-bit integer exactly, so the tests may compare the results with ==. A
    // type without a case is read as a double.
    switch (type) {
    case NDR_CHAR: return *static_cast<const epicsInt8 *>(p);
    case NDR_UCHAR: return *static_cast<const epicsUInt8 *>(p);
    case NDR_SHORT: return *static_cast<const epicsInt16 *>(p);
    case NDR_USHORT: return *static_cast<const epicsUInt16 *>(p);
    case NDR_INT: case NDR_LONG: return *static_cast<const epicsInt32 *>(p);
    case NDR_UINT: case NDR_ULONG: return *static_cast<const epicsUInt32 *>(p);
    case NDR_FLOAT: return *static_cast<const float *>(p);
    default: return *static_cast<const double *>(p);
    }
}

/* What the callbacks saw, in call order. */
struct Event {
    char kind;              /* 'r' read, 'w' write */
    std::string node;
    double seen;            /* element 0 of the memory at callback time */
    // Shows that the pointer given at creation comes back: &mem for the nodes of nodeRows, null
    // for the bank.
    void *privateData;
};
// Tests clear this just before the action they judge, so its size counts the calls of that action.
// What iocInit adds stays until testInitValues has looked at it.
std::vector<Event> events;
NDR_struc_node *ioNode;     /* the LI_IO node, as its callback saw it */

/* The value the read callbacks put into their node before the record reads. */
double readValue;

// Notes the memory as it is when the callback runs. An entry with the new value therefore proves
// that the store came first.
void onWrite(void *p)
{
    NDR_struc_node *n = static_cast<NDR_struc_node *>(p);
    events.push_back({'w', n->dataName, first(n->dataPtr, n->dataType), n->privateData});
}

// Puts readValue into the node, so a record that shows it must have been read after the callback.
// Only double, short and 32-bit signed nodes may use it: the last branch writes four bytes
// whatever the type is.
void onRead(void *p)
{
    NDR_struc_node *n = static_cast<NDR_struc_node *>(p);
    if (n->dataType == NDR_SHORT) {
        epicsInt16 *a = static_cast<epicsInt16 *>(n->dataPtr);
        // Fills the whole node with a ramp, so 100 gives 100, 101, 102 and so on, and a wrong
        // offset or length shows in the array comparison.
        for (unsigned i = 0; i < n->pno; ++i)
            a[i] = static_cast<epicsInt16>(readValue + i);
    } else if (n->dataType == NDR_DOUBLE) {
        *static_cast<double *>(n->dataPtr) = readValue;
    } else {
        *static_cast<epicsInt32 *>(n->dataPtr) = static_cast<epicsInt32>(readValue);
    }
    // testIoIntr depends on this pointer and so processes li_io before using it.
    if (std::strcmp(n->dataName, "LI_IO") == 0)
        ioNode = n;
    events.push_back({'r', n->dataName, first(n->dataPtr, n->dataType), n->privateData});
}

// One line of the node tables. read and write say only whether onRead or onWrite is attached, not
// which way the data goes: BI_D is an input with neither.
struct NodeRow {
    const char *name;
    void *data;
    unsigned count;
    NDR_enum_dataType type;
    bool read, write;
    NDR_enum_recordType kind;
    NDR_enum_scanType scan;
};

int create(const NodeRow &r, void *privateData = &mem)
{
    return NDR_API_createDataNode("tm", r.name, r.data, privateData, r.count, nullptr, r.type,
                                  r.read ? onRead : nullptr, r.write ? onWrite : nullptr,
                                  nullptr, nullptr, r.kind, r.scan);
}

// With the two bank nodes left by testWithdrawal these 31 rows make 33, and testListing requires
// more than 30. Rows that set read must have a type onRead can fill.
const NodeRow nodeRows[] = {
    {"AO_D", &mem.aoD, 1, NDR_DOUBLE, false, true, NDR_AO, NDR_PASSIVE},
    {"AO_D_RB", &mem.aoD, 1, NDR_DOUBLE, false, false, NDR_AI, NDR_1S},
    {"AO_U16", &mem.aoU16, 1, NDR_USHORT, false, true, NDR_AO, NDR_PASSIVE},
    {"AO_L", &mem.aoL, 1, NDR_LONG, false, true, NDR_AO, NDR_PASSIVE},
    {"AO_F", &mem.aoF, 1, NDR_FLOAT, false, true, NDR_AO, NDR_PASSIVE},
    {"AI_D", &mem.aiD, 1, NDR_DOUBLE, true, false, NDR_AI, NDR_1S},
    {"AI_UL", &mem.aiUL, 1, NDR_ULONG, false, false, NDR_AI, NDR_1S},
    {"AI_C", &mem.aiC, 1, NDR_CHAR, false, false, NDR_AI, NDR_1S},
    {"BO_U16", &mem.boU16, 1, NDR_USHORT, false, true, NDR_BO, NDR_PASSIVE},
    {"BI_L", &mem.biL, 1, NDR_LONG, true, false, NDR_BI, NDR_1S},
    {"BI_D", &mem.biD, 1, NDR_DOUBLE, false, false, NDR_BI, NDR_1S},
    {"LO_U16", &mem.loU16, 1, NDR_USHORT, false, true, NDR_LO, NDR_PASSIVE},
    {"LO_C", &mem.loC, 1, NDR_CHAR, false, true, NDR_LO, NDR_PASSIVE},
    {"LO_D", &mem.loD, 1, NDR_DOUBLE, false, true, NDR_LO, NDR_PASSIVE},
    {"USE_W", &mem.useStatus, 1, NDR_LONG, false, true, NDR_LO, NDR_PASSIVE},
    {"USE_R", &mem.useStatus, 1, NDR_LONG, false, false, NDR_LI, NDR_1S},
    {"LI_L", &mem.liL, 1, NDR_LONG, true, false, NDR_LI, NDR_1S},
    {"LI_UL", &mem.liUL, 1, NDR_ULONG, false, false, NDR_LI, NDR_1S},
    {"LI_D", &mem.liD, 1, NDR_DOUBLE, false, false, NDR_LI, NDR_1S},
    {"LI_IO", &mem.liIo, 1, NDR_LONG, true, false, NDR_LI, NDR_IOINT},
    {"MBBO_UL", &mem.mbboUL, 1, NDR_ULONG, false, true, NDR_MBBO, NDR_PASSIVE},
    {"MBBI_UL", &mem.mbbiUL, 1, NDR_ULONG, false, false, NDR_MBBI, NDR_1S},
    {"WF_S", mem.wfS, 8, NDR_SHORT, true, false, NDR_WFI, NDR_1S},
    {"WF_C", mem.wfC, 16, NDR_CHAR, false, false, NDR_WFI, NDR_10S},
    {"AAO_D", mem.aaoD, 8, NDR_DOUBLE, false, true, NDR_WFO, NDR_PASSIVE},
    {"PINI_AO", &mem.piniAo, 1, NDR_DOUBLE, false, true, NDR_AO, NDR_PASSIVE},
    {"KEEP_AO", &mem.keepAo, 1, NDR_DOUBLE, false, true, NDR_AO, NDR_PASSIVE},
    {"KEEP_BO", &mem.keepBo, 1, NDR_USHORT, false, true, NDR_BO, NDR_PASSIVE},
    {"KEEP_MBBO", &mem.keepMbbo, 1, NDR_ULONG, false, true, NDR_MBBO, NDR_PASSIVE},
    {"KEEP_LO", &mem.keepLo, 1, NDR_LONG, false, true, NDR_LO, NDR_PASSIVE},
    {"OTHER", &other, 1, NDR_DOUBLE, false, true, NDR_AO, NDR_PASSIVE},
};

// These point into bank alone, so withdrawing the block takes exactly these three. BANK_A has a
// write callback, which would leave an event if a put still reached the withdrawn node.
const NodeRow bankRows[] = {
    {"BANK_A", &bank.a, 1, NDR_DOUBLE, false, true, NDR_AO, NDR_PASSIVE},
    {"BANK_B", &bank.b, 1, NDR_LONG, false, false, NDR_LI, NDR_1S},
    {"BANK_C", bank.c, 4, NDR_SHORT, false, false, NDR_WFI, NDR_1S},
};

/* The bank rows rebound to another block. */
NodeRow moved(const NodeRow &r, Bank &to)
{
    NodeRow m = r;
    const char *base = reinterpret_cast<const char *>(&bank);
    // Keeps the offset and changes the base: BANK_B lies 8 bytes into bank and so lands on
    // bank2.b, 8 bytes into bank2.
    m.data = reinterpret_cast<char *>(&to) + (static_cast<const char *>(r.data) - base);
    return m;
}

// Ends the program on an unknown name, so a returned error comes from the put itself, which the
// refusal cases rely on.
long put(const char *pv, short dbr, const void *value, long count = 1)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr)) {
        testAbort("no PV %s", pv);
    }
    return dbPutField(&addr, dbr, value, count);
}

long putDouble(const char *pv, double v) { return put(pv, DBR_DOUBLE, &v); }
long putLong(const char *pv, epicsInt32 v) { return put(pv, DBR_LONG, &v); }

// Writing to PROC makes the record process at once, and the status tells whether its processing
// was refused.
long process(const char *record)
{
    std::string pv = std::string(record) + ".PROC";
    return putLong(pv.c_str(), 1);
}

/* SEVR, STAT and AMSG of a record. */
void expectAlarm(const char *record, int sevr, int stat, const char *amsg)
{
    std::string r(record);
    testdbGetFieldEqual((r + ".SEVR").c_str(), DBR_USHORT, sevr);
    testdbGetFieldEqual((r + ".STAT").c_str(), DBR_USHORT, stat);
    testdbGetFieldEqual((r + ".AMSG").c_str(), DBR_STRING, amsg);
}

void testInitValues()
{
    testDiag("at init output records keep the database's value; PINI=YES writes it");
    testOk(mem.piniAo == 1.5, "PINI ao stored its VAL at iocInit (%g)", mem.piniAo);
    bool called = false;
    // Searches the whole list instead of one position, since iocInit may have recorded other
    // callbacks too.
    for (const Event &e : events)
        called = called || (e.kind == 'w' && e.node == "PINI_AO" && e.seen == 1.5);
    testOk(called, "its write callback ran after the store");
    // The presets differ from the records' values, so a copy in either direction would show:
    // keep_ao stays at 2.5 while its memory stays at 7.
    const struct {
        const char *record;
        double val;
        const void *memory;
        int type;
        double preset;
    } kept[] = {
        {"keep_ao", 2.5, &mem.keepAo, NDR_DOUBLE, 7.0},
        {"keep_bo", 1, &mem.keepBo, NDR_USHORT, 0},
        {"keep_mbbo", 2, &mem.keepMbbo, NDR_ULONG, 9},
        {"keep_lo", 12, &mem.keepLo, NDR_LONG, 99},
    };
    for (const auto &k : kept) {
        testdbGetFieldEqual(k.record, DBR_DOUBLE, k.val);
        double m = first(k.memory, k.type);
        testOk(m == k.preset, "%s: node memory untouched without PINI (%g)", k.record, m);
    }
}

void testOutputs()
{
    testDiag("outputs: convert, refuse what the type cannot hold, store, then callback");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows run in order and build on each other: a refused row expects the value the last
    // stored row left. Halves round away from zero, so 2.5 is stored as 3 and -2.5 as -3, and the
    // range is checked on the rounded value: 65535.4 becomes 65535 and fits, 65535.5 becomes 65536
    // and does not.
    const struct {
        const char *record;
        bool isDouble;
        double value;
        const void *memory;
        int type;
        bool stored;
        double expect;          /* memory afterwards */
        const char *amsg;       /* on refusal */
        const char *logged;     /* on refusal */
    } cases[] = {
        {"ao_d", true, 0.5, &mem.aoD, NDR_DOUBLE, true, 0.5, "", ""},
        {"ao_u16", true, 2.5, &mem.aoU16, NDR_USHORT, true, 3, "", ""},
        {"ao_u16", true, 70000, &mem.aoU16, NDR_USHORT, false, 3, "70000 does not fit uint16",
         "value 70000 does not fit an unsigned 16-bit node"},
        {"ao_u16", true, -1, &mem.aoU16, NDR_USHORT, false, 3, "-1 does not fit uint16",
         "value -1 does not fit an unsigned 16-bit node"},
        {"ao_u16", true, 65535.4, &mem.aoU16, NDR_USHORT, true, 65535, "", ""},
        {"ao_u16", true, 65535.5, &mem.aoU16, NDR_USHORT, false, 65535,
         "65535.5 does not fit uint16", "value 65535.5 does not fit"},
        {"ao_l", true, -2.5, &mem.aoL, NDR_LONG, true, -3, "", ""},
        {"ao_l", true, nan, &mem.aoL, NDR_LONG, false, -3, "NaN does not fit int32",
         "value NaN does not fit a signed 32-bit node"},
        {"ao_l", true, 1e12, &mem.aoL, NDR_LONG, false, -3, "1e+12 does not fit int32",
         "value 1e+12 does not fit a signed 32-bit node"},
        {"ao_l", true, 2147483647, &mem.aoL, NDR_LONG, true, 2147483647, "", ""},
        {"ao_f", true, 0.25, &mem.aoF, NDR_FLOAT, true, 0.25, "", ""},
        {"ao_f", true, 1e39, &mem.aoF, NDR_FLOAT, false, 0.25, "1e+39 does not fit float32",
         "value 1e+39 does not fit a 32-bit floating-point node"},
        {"bo_u16", false, 1, &mem.boU16, NDR_USHORT, true, 1, "", ""},
        {"bo_u16", false, 0, &mem.boU16, NDR_USHORT, true, 0, "", ""},
        {"lo_u16", false, 65535, &mem.loU16, NDR_USHORT, true, 65535, "", ""},
        {"lo_u16", false, 70000, &mem.loU16, NDR_USHORT, false, 65535, "70000 does not fit uint16",
         "value 70000 does not fit an unsigned 16-bit node"},
        {"lo_u16", false, -1, &mem.loU16, NDR_USHORT, false, 65535, "-1 does not fit uint16",
         "value -1 does not fit an unsigned 16-bit node"},
        {"lo_c", false, -128, &mem.loC, NDR_CHAR, true, -128, "", ""},
        {"lo_c", false, 200, &mem.loC, NDR_CHAR, false, -128, "200 does not fit int8",
         "value 200 does not fit a signed 8-bit node"},
        {"lo_d", false, -7, &mem.loD, NDR_DOUBLE, true, -7, "", ""},
        {"mbbo_ul", false, 3, &mem.mbboUL, NDR_ULONG, true, 3, "", ""},
    };
    ErrlogCapture log;
    for (const auto &c : cases) {
        events.clear();
        log.clear();
        // Integer records are put as DBR_LONG and analog ones as DBR_DOUBLE, so a fraction or NaN
        // reaches the record unchanged.
        long status = c.isDouble ? putDouble(c.record, c.value)
                                 : putLong(c.record, static_cast<epicsInt32>(c.value));
        double m = first(c.memory, c.type);
        testOk((status == 0) == c.stored && m == c.expect,
               "%s <- %g: %s, memory %g (status %ld)", c.record, c.value,
               c.stored ? "stored" : "refused", m, status);
        if (c.stored) {
            // seen equals the converted value, 3 for a put of 2.5, which places the callback after
            // conversion and store.
            testOk(events.size() == 1 && events[0].kind == 'w' && events[0].seen == c.expect &&
                       events[0].privateData == &mem,
                   "%s: one write callback, after the store (%u calls)", c.record,
                   static_cast<unsigned>(events.size()));
            expectAlarm(c.record, NO_ALARM, NO_ALARM, "");
        } else {
            testOk(events.empty(), "%s: no callback for a refused value", c.record);
            expectAlarm(c.record, INVALID_ALARM, WRITE_ALARM, c.amsg);
            std::string rec = std::string("NDR: record ") + c.record + ": module tm node ";
            log.expectOne({rec, c.logged}, c.amsg);
        }
    }
}

void testInputs()
{
    testDiag("inputs: take the node's value; what the record cannot hold is refused");
    // These nodes have no read callback, so the test writes the memory itself. A refused row
    // expects the VAL of the row before it: bi_d turns 2.5 into 1 and keeps 1 on NaN, li_ul keeps
    // 7 because 4000000000 exceeds 2147483647, and mbbi_ul keeps 2 because 70000 exceeds 65535.
    // li_d rounds 2.6 to 3.
    const struct {
        const char *record;
        void *memory;
        int type;
        double value;           /* put into the node */
        bool taken;
        double expect;          /* VAL afterwards */
        const char *amsg;
    } cases[] = {
        {"ai_ul", &mem.aiUL, NDR_ULONG, 4000000000.0, true, 4e9, ""},
        {"ai_c", &mem.aiC, NDR_CHAR, -5, true, -5, ""},
        {"bi_d", &mem.biD, NDR_DOUBLE, 2.5, true, 1, ""},
        {"bi_d", &mem.biD, NDR_DOUBLE, std::numeric_limits<double>::quiet_NaN(), false, 1,
         "NaN does not fit bi"},
        {"bi_d", &mem.biD, NDR_DOUBLE, 0, true, 0, ""},
        {"li_ul", &mem.liUL, NDR_ULONG, 7, true, 7, ""},
        {"li_ul", &mem.liUL, NDR_ULONG, 4000000000.0, false, 7, "4000000000 does not fit longin"},
        {"li_d", &mem.liD, NDR_DOUBLE, 2.6, true, 3, ""},
        {"li_d", &mem.liD, NDR_DOUBLE, -1e10, false, 3, "-1e+10 does not fit longin"},
        {"mbbi_ul", &mem.mbbiUL, NDR_ULONG, 2, true, 2, ""},
        {"mbbi_ul", &mem.mbbiUL, NDR_ULONG, 70000, false, 2, "70000 does not fit mbbi"},
    };
    for (const auto &c : cases) {
        // Writes with the node's own width; storing a double into the one-byte or four-byte fields
        // would overrun them.
        switch (c.type) {
        case NDR_ULONG: *static_cast<epicsUInt32 *>(c.memory) = static_cast<epicsUInt32>(c.value); break;
        case NDR_CHAR: *static_cast<epicsInt8 *>(c.memory) = static_cast<epicsInt8>(c.value); break;
        default: *static_cast<double *>(c.memory) = c.value; break;
        }
        long status = process(c.record);
        testOk((status == 0) == c.taken, "%s reads %g: %s (status %ld)", c.record, c.value,
               c.taken ? "taken" : "refused", status);
        testdbGetFieldEqual(c.record, DBR_DOUBLE, c.expect);
        if (c.taken)
            expectAlarm(c.record, NO_ALARM, NO_ALARM, "");
        else
            expectAlarm(c.record, INVALID_ALARM, READ_ALARM, c.amsg);
    }

    testDiag("a lasting input misfit is logged once, again after it cleared");
    ErrlogCapture log;
    const std::vector<std::string> msg = {"NDR: record li_ul: module tm node LI_UL: "
                                          "value 4000000000 does not fit a longin record"};
    // The table left li_ul in its misfit state, in which a further misfit is not logged. A good
    // read clears that, and the log is emptied only afterwards.
    mem.liUL = 1;
    process("li_ul");
    log.clear();
    mem.liUL = 4000000000u;
    process("li_ul");
    process("li_ul");
    testOk(log.count(msg) == 1, "two scans, one message (%d)", log.count(msg));
    mem.liUL = 1;
    process("li_ul");
    mem.liUL = 4000000000u;
    process("li_ul");
    testOk(log.count(msg) == 2, "after a good read the next misfit is logged (%d)",
           log.count(msg));
}

void testReadCallbacks()
{
    testDiag("inputs: the read callback runs first, then the record takes the value");
    const struct {
        const char *record;
        const char *node;
        double value;
        double expect;
    } cases[] = {
        {"ai_d", "AI_D", 4.25, 4.25},
        {"li_l", "LI_L", -42, -42},
        {"bi_l", "BI_L", 5, 1},
        {"bi_l", "BI_L", 0, 0},
    };
    for (const auto &c : cases) {
        events.clear();
        readValue = c.value;
        testOk1(process(c.record) == 0);
        testOk(events.size() == 1 && events[0].kind == 'r' && events[0].node == c.node &&
                   events[0].privateData == &mem,
               "%s: one read callback with the node record", c.record);
        testdbGetFieldEqual(c.record, DBR_DOUBLE, c.expect);
    }
}

void testArrays()
{
    testDiag("arrays: waveform and aai read NELM elements and set NORD; aao writes NORD");
    readValue = 100;
    events.clear();
    testOk1(process("wf_s") == 0);
    const epicsInt16 four[] = {100, 101, 102, 103};
    // The node has 8 elements and the callback fills them all, yet wf_s takes only the 4 it has
    // room for; aai_s below takes all 8.
    testdbGetArrFieldEqual("wf_s", DBF_SHORT, 4, 4, four);
    testdbGetFieldEqual("wf_s.NORD", DBR_LONG, 4);
    readValue = 200;
    testOk1(process("aai_s") == 0);
    const epicsInt16 eight[] = {200, 201, 202, 203, 204, 205, 206, 207};
    testdbGetArrFieldEqual("aai_s", DBF_SHORT, 8, 8, eight);
    testdbGetFieldEqual("aai_s.NORD", DBR_LONG, 8);
    testOk(events.size() == 2, "one read callback per array read (%u)",
           static_cast<unsigned>(events.size()));

    std::strcpy(mem.wfC, "SIS8300-1");
    testOk1(process("wf_c") == 0);
    // The comparison covers all 16 bytes, that is, the nine characters and the zeros behind them.
    testdbGetArrFieldEqual("wf_c", DBF_CHAR, 16, 16, mem.wfC);

    // A value missing from the table, so a write past its 3 elements would be seen.
    for (double &d : mem.aaoD)
        d = -1;
    events.clear();
    const double table[] = {1.5, 2.5, 3.5};
    testOk1(put("aao_d", DBR_DOUBLE, table, 3) == 0);
    testdbGetFieldEqual("aao_d.NORD", DBR_LONG, 3);
    testOk(mem.aaoD[0] == 1.5 && mem.aaoD[1] == 2.5 && mem.aaoD[2] == 3.5 && mem.aaoD[3] == -1 &&
               mem.aaoD[7] == -1,
           "aao stored its 3 elements and left the rest");
    testOk(events.size() == 1 && events[0].seen == 1.5, "aao write callback after the store");
}

void testSharedFields()
{
    testDiag("an output node and its readback node on one field");
    testOk1(putDouble("ao_d", 1.25) == 0);
    // ai_rb gets its value through the shared aoD alone, so 1.25 proves the store and the read use
    // one field.
    testOk1(process("ai_rb") == 0);
    testdbGetFieldEqual("ai_rb", DBR_DOUBLE, 1.25);
    testOk1(putLong("use_w", 5) == 0);
    testOk1(process("use_r") == 0);
    testdbGetFieldEqual("use_r", DBR_LONG, 5);
}

void testIoIntr()
{
    testDiag("I/O Intr records are scanned through the node's ioIntScan");
    readValue = 11;
    testOk1(process("li_io") == 0);
    testOk(ioNode && ioNode->ioIntScan && *ioNode->ioIntScan, "the node has an I/O scan list");
    // The failed check is already counted; going on would follow a null pointer.
    if (!ioNode || !ioNode->ioIntScan)
        return;
    readValue = 55;
    scanIoRequest(*ioNode->ioIntScan);
    // scanIoRequest only queues the record, so the callback threads have to finish before the
    // value is compared. 55 differs from the earlier 11, which rules out a leftover.
    testSyncCallback();
    testdbGetFieldEqual("li_io", DBR_LONG, 55);
}

void testWithdrawal()
{
    testDiag("withdrawal: records of the withdrawn nodes go INVALID/COMM and keep off the memory");
    bank.a = 1;
    bank.b = 2;
    testOk1(putDouble("bank_a", 10) == 0 && bank.a == 10);
    testOk1(process("bank_b") == 0);
    testdbGetFieldEqual("bank_b", DBR_LONG, 2);
    // Taken while the bank nodes still exist, so the difference of 3 also shows that nodes outside
    // the range stayed.
    const int before = NDR_API_listNodes("tm");

    testOk(NDR_API_withdrawDataNodes(&bank, sizeof bank) == 3, "the three bank nodes withdrawn");
    testOk(NDR_API_listNodes("tm") == before - 3, "and no other node");
    // Overwrites the block after the withdrawal, so a later store shows in the comparison with
    // fill, and a later read would bring the pattern into a record.
    std::memset(&bank, 0x5a, sizeof bank);
    const Bank fill = bank;
    events.clear();

    testOk1(putDouble("bank_a", 20) != 0);
    expectAlarm("bank_a", INVALID_ALARM, COMM_ALARM, "node BANK_A withdrawn");
    testOk1(process("bank_b") != 0);
    expectAlarm("bank_b", INVALID_ALARM, COMM_ALARM, "node BANK_B withdrawn");
    // The last value read before the withdrawal, not the pattern now in bank.b.
    testdbGetFieldEqual("bank_b", DBR_LONG, 2);
    testOk1(process("bank_c") != 0);
    expectAlarm("bank_c", INVALID_ALARM, COMM_ALARM, "node BANK_C withdrawn");
    testOk(std::memcmp(&bank, &fill, sizeof bank) == 0 && events.empty(),
           "withdrawn memory untouched, no callback");
    testOk1(putDouble("other", 3) == 0 && other == 3);
    expectAlarm("other", NO_ALARM, NO_ALARM, "");

    testDiag("re-created nodes of the same names serve the same records");
    int created = 0;
    // Only the names tie the records to these nodes: the records are not reloaded, and their data
    // now lies in bank2.
    for (const NodeRow &r : bankRows)
        created += create(moved(r, bank2), nullptr) == 0;
    testOk(created == 3, "three nodes created on the new block");
    bank2.b = 17;
    bank2.c[0] = 31;
    testOk1(putDouble("bank_a", 4) == 0);
    /* Read under the node lock: the revival of bank_a may still be writing. */
    double a = 0;
    testOk(NDR_API_readNodeDouble("tm", "BANK_A", &a) == 0 && a == 4 &&
               std::memcmp(&bank, &fill, sizeof bank) == 0,
           "the new memory is written, the old one not");
    expectAlarm("bank_a", NO_ALARM, NO_ALARM, "");
    testOk1(process("bank_b") == 0);
    testdbGetFieldEqual("bank_b", DBR_LONG, 17);
    testOk1(process("bank_c") == 0);
    testdbGetFieldEqual("bank_c", DBR_SHORT, 31);

    testDiag("a re-created node that does not suit its records keeps them in alarm");
    testOk1(NDR_API_withdrawDataNodes(&bank2, sizeof bank2) == 3);
    ErrlogCapture log;
    // The name returns as a node for ai, while bank_b is a longin record. The next one returns
    // with 2 elements for a record whose NELM is 4.
    testOk1(NDR_API_createDataNode("tm", "BANK_B", &bank2.b, nullptr, 1, nullptr, NDR_LONG,
                                   nullptr, nullptr, nullptr, nullptr, NDR_AI, NDR_1S) == 0);
    testOk1(NDR_API_createDataNode("tm", "BANK_C", bank2.c, nullptr, 2, nullptr, NDR_SHORT,
                                   nullptr, nullptr, nullptr, nullptr, NDR_WFI, NDR_1S) == 0);
    // bank_b keeps the 17 it read last; 99 in the record would mean the unsuitable node was read
    // after all.
    bank2.b = 99;
    testOk1(process("bank_b") != 0);
    // Processed a second time, so the expectOne below also covers a repeated refusal.
    testOk1(process("bank_b") != 0);
    expectAlarm("bank_b", INVALID_ALARM, COMM_ALARM, "node BANK_B does not suit");
    testdbGetFieldEqual("bank_b", DBR_LONG, 17);
    log.expectOne({"NDR: record bank_b: module tm node BANK_B: the node is for ai records, "
                   "not longin"}, "kind changed");
    testOk1(process("bank_c") != 0);
    expectAlarm("bank_c", INVALID_ALARM, COMM_ALARM, "node BANK_C does not suit");
    log.expectOne({"record bank_c", "NELM 4 exceeds the node's 2 elements"}, "count shrank");
}

void testListing()
{
    testDiag("NDR_listNodes: one line per node");
    const char *file = "ndrRecordTest.list";
    // A list left from an earlier run could otherwise satisfy the checks.
    std::remove(file);
    testOk1(iocshCmd("NDR_listNodes tm > ndrRecordTest.list") == 0);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const int count = NDR_API_listNodes("tm");
    // The call returns the number of nodes it lists, which has to match the lines of the shell
    // command; a minimum keeps two empty results from passing.
    testOk(static_cast<int>(lines.size()) == count && count > 30,
           "%u lines for %d nodes", static_cast<unsigned>(lines.size()), count);
    // Columns are module, node, data type, element count, record type, scan and attached callback,
    // with none where neither callback is set.
    const char *expected[] = {
        "tm AO_D double 1 AO \"Passive\" write",
        "tm AI_D double 1 AI \"1 second\" read",
        "tm AI_UL ulong 1 AI \"1 second\" none",
        "tm LI_IO long 1 LI \"I/O Intr\" read",
        "tm WF_S short 8 WFI \"1 second\" read",
        "tm WF_C char 16 WFI \"10 second\" none",
        "tm AAO_D double 8 WFO \"Passive\" write",
    };
    for (const char *e : expected) {
        bool found = false;
        for (const std::string &l : lines)
            found = found || l == e;
        testOk(found, "listed: %s", e);
    }
    std::remove(file);
}

} // namespace

MAIN(ndrRecordTest)
{
    testPlan(0);
    testdbPrepare();
    // The definitions come first because registration and the record file both need them in
    // pdbbase.
    testdbReadDatabase("ndrTest.dbd", nullptr, nullptr);
    ndrTest_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("ndrRecordTest.db", nullptr, nullptr);

    int failed = 0;
    for (const NodeRow &r : nodeRows)
        failed += create(r) != 0;
    for (const NodeRow &r : bankRows)
        failed += create(r, nullptr) != 0;
    testOk(failed == 0, "all nodes created (%d refused)", failed);
    // Set before iocInit, so a record that copied its VAL to the node at init would overwrite
    // them. Setting them later would hide that.
    mem.keepAo = 7.0;
    mem.keepMbbo = 9;
    mem.keepLo = 99;

    ErrlogCapture initLog;
    testIocInitOk();
    testOk(initLog.count({"NDR:"}) == 0, "no record was disabled");

    testInitValues();
    testOutputs();
    testInputs();
    testReadCallbacks();
    testArrays();
    testSharedFields();
    testIoIntr();
    testWithdrawal();
    testListing();

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
