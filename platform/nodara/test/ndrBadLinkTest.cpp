/* Nodara: records whose link is malformed, or whose record does not suit
 * the node, are disabled at init with one message naming the record, the
 * module and the node; the IOC starts and the others work. A record whose
 * node does not exist yet is reported once, stays in alarm, and is served
 * once the node appears after iocInit. */
#include <string>

#include <alarm.h>
#include <dbAccess.h>
#include <dbScan.h>
#include <dbUnitTest.h>
#include <epicsTypes.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"
#include "ndrTestSupport.h"

// Runs a test IOC whose database mixes unusable records, records waiting for a node, and good
// ones. The main function creates the first nodes and starts the log capture before iocInit, since
// binding and its messages happen during init. It then checks the disabled records, the waiting
// ones, and that puts to disabled outputs change nothing, before testRevival creates the missing
// nodes. The steps share the bound variables and the write counter, so their order matters: the
// early checks expect no write at all, and testWaiting needs the nodes still absent.
extern "C" int ndrTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

// Memory bound to the nodes made before iocInit; static storage keeps it valid until the IOC has
// shut down.
double aoD, aiD, aaoD[8];
epicsInt32 loL, liL;
epicsInt16 wfS[8];
// Counts write callbacks of all nodes together, so a write that reaches the wrong node shows up
// too.
int writes;

void onWrite(void *) { ++writes; }

// Returns 0 on success. Every node gets onWrite, input nodes included, so that a stray write to
// one of them is counted.
int node(const char *name, void *data, unsigned count, NDR_enum_dataType type,
         NDR_enum_recordType kind, const char *module = "bl", NDR_CALLBACK onRead = nullptr)
{
    return NDR_API_createDataNode(module, name, data, nullptr, count, nullptr, type, onRead,
                                  onWrite, nullptr, nullptr, kind, NDR_PASSIVE);
}

void testDisabled(ErrlogCapture &log)
{
    const std::string longName(130, 'n');
    const struct {
        const char *record;
        std::string named;      /* module and node as the message names them */
        const char *why;
        const char *amsg;
    } cases[] = {
        {"short_link", "module ? node ?", "the link \"@bl\" is not", "malformed link"},
        {"long_link", "module ? node ?", "the link \"@bl AI_D extra\" is not", "malformed link"},
        {"empty_link", "module ? node ?", "the link \"@\" is not", "malformed link"},
        {"no_at", "module ? node ?", "the link \"bl AI_D\" is not \"@<module> <node>\"",
         "malformed link"},
        {"no_link", "module ? node ?", "the link \"\" is not", "malformed link"},
        {"long_name", "module ? node ?", "is not \"@<module> <node>\"", "malformed link"},
        {"ai_on_ao", "module bl node AO_D", "the node is for ao records, not ai",
         "node does not suit the record"},
        {"ao_on_ai", "module bl node AI_D", "the node is for ai records, not ao",
         "node does not suit the record"},
        {"li_on_ai", "module bl node AI_D", "the node is for ai records, not longin",
         "node does not suit the record"},
        {"bo_on_lo", "module bl node LO_L", "the node is for longout records, not bo",
         "node does not suit the record"},
        {"mbbi_on_li", "module bl node LI_L", "the node is for longin records, not mbbi",
         "node does not suit the record"},
        {"wf_on_wfo", "module bl node AAO_D", "the node is for aao records, not waveform",
         "node does not suit the record"},
        {"aao_on_wfi", "module bl node WF_S", "the node is for waveform or aai records, not aao",
         "node does not suit the record"},
        {"wf_ftvl", "module bl node WF_S", "FTVL DOUBLE does not match the node's short elements",
         "node does not suit the record"},
        {"aai_nelm", "module bl node WF_S", "NELM 9 exceeds the node's 8 elements",
         "node does not suit the record"},
        {"aao_ftvl", "module bl node AAO_D", "FTVL FLOAT does not match the node's double",
         "node does not suit the record"},
    };
    for (const auto &c : cases) {
        // The head runs through the colon after the node, as in "NDR: record ai_on_ao: module bl
        // node AO_D: ", so it pins the record name and both link names exactly. A link that cannot
        // be parsed has no names to show, hence the question marks.
        std::string head = std::string("NDR: record ") + c.record + ": " + c.named + ": ";
        log.expectOne({head, c.why}, c.record);
        std::string r(c.record);
        // A record left with PACT set counts as active, so record processing passes it over; this
        // is what keeps it disabled.
        testdbGetFieldEqual((r + ".PACT").c_str(), DBR_UCHAR, 1);
        testdbGetFieldEqual((r + ".AMSG").c_str(), DBR_STRING, c.amsg);
    }
    const int disabled = static_cast<int>(sizeof cases / sizeof cases[0]);
    // The 4 is the number of rows in waiting, whose messages also appear during init; a row added
    // there must be counted here. With the 16 cases above, 20 messages are expected.
    testOk(log.count({"NDR: record "}) == disabled + 4,
           "one message per disabled record, one per waiting record, no other");
}

/* Records whose node is missing at init: reported once, not disabled, in
 * alarm at every processing, served as soon as the node appears. */
const char *waiting[][2] = {
    {"no_node", "module bl node NOPE"},
    {"no_module", "module zz node AI_D"},
    {"ao_nonode", "module bl node NOPE_O"},
    {"late_io", "module late node IO"},
};

// Reads the three alarm fields one after another, so the record's processing must be finished
// before the call. SEVR and STAT are read as numbers to compare with the alarm constants.
void expectSeverity(const std::string &record, int sevr, int stat, const char *amsg)
{
    testdbGetFieldEqual((record + ".SEVR").c_str(), DBR_USHORT, sevr);
    testdbGetFieldEqual((record + ".STAT").c_str(), DBR_USHORT, stat);
    testdbGetFieldEqual((record + ".AMSG").c_str(), DBR_STRING, amsg);
}

void testWaiting(ErrlogCapture &log)
{
    testDiag("records whose node does not exist yet wait for it in alarm");
    for (const auto &w : waiting) {
        log.expectOne({std::string("NDR: record ") + w[0] + ": " + w[1] + ": ", "no such node yet"},
                      w[0]);
        // PACT at 0 is what sets a waiting record apart from a disabled one: it can still be
        // processed, and so can pick up its node later.
        testdbGetFieldEqual((std::string(w[0]) + ".PACT").c_str(), DBR_UCHAR, 0);
    }
    // Writing PROC processes the record, and the put returns the failure of that processing. The
    // alarm text names only the node, unlike the log message.
    testdbPutFieldFail(-1, "no_node.PROC", DBR_LONG, 1);
    expectSeverity("no_node", INVALID_ALARM, COMM_ALARM, "no node NOPE");
    testdbPutFieldFail(-1, "ao_nonode", DBR_DOUBLE, 4.0);
    expectSeverity("ao_nonode", INVALID_ALARM, COMM_ALARM, "no node NOPE_O");
}

double lateD, lateAiD, lateAoD, lateIoD;
NDR_struc_node *lateIoNode;

// Keeps the node pointer handed to the read callback, giving the test access to the node's scan
// list.
void onLateRead(void *n) { lateIoNode = static_cast<NDR_struc_node *>(n); }

void testRevival()
{
    testDiag("nodes created after iocInit serve the records that waited for them");
    lateD = 1.5;
    lateAiD = 2.5;
    lateIoD = 3.5;
    // Earlier puts have already moved the counter, so the write below is measured against this
    // value.
    const int before = writes;
    // The node AI_D in module zz shares its name with one in bl that is bound to aiD. Reading 2.5
    // through no_module below shows that the module name takes part in the lookup.
    testOk(node("NOPE", &lateD, 1, NDR_DOUBLE, NDR_AI) == 0 &&
               node("AI_D", &lateAiD, 1, NDR_DOUBLE, NDR_AI, "zz") == 0 &&
               node("NOPE_O", &lateAoD, 1, NDR_DOUBLE, NDR_AO) == 0 &&
               node("IO", &lateIoD, 1, NDR_DOUBLE, NDR_AI, "late", onLateRead) == 0,
           "the missing nodes created");
    // Creating the node does not by itself refresh this input in the test; processing it reads 1.5
    // and clears the alarm left by testWaiting.
    testdbPutFieldOk("no_node.PROC", DBR_LONG, 1);
    testdbGetFieldEqual("no_node", DBR_DOUBLE, 1.5);
    expectSeverity("no_node", NO_ALARM, NO_ALARM, "");
    testdbPutFieldOk("no_module.PROC", DBR_LONG, 1);
    testdbGetFieldEqual("no_module", DBR_DOUBLE, 2.5);
    expectSeverity("no_module", NO_ALARM, NO_ALARM, "");
    testdbPutFieldOk("ao_nonode", DBR_DOUBLE, 6.0);
    // Exactly one more write is expected: the 4.0 put while the node was missing must not arrive
    // as a second callback.
    testOk(lateAoD == 6.0 && writes == before + 1, "a put reaches the new output node (%g, %d writes)",
           lateAoD, writes - before);
    expectSeverity("ao_nonode", NO_ALARM, NO_ALARM, "");

    testDiag("an I/O Intr record that waited is on the new node's scan list");
    // This first read runs onLateRead, which sets lateIoNode; without it the checks below would
    // have no node to look at.
    testdbPutFieldOk("late_io.PROC", DBR_LONG, 1);
    testOk(lateIoNode && lateIoNode->ioIntScan && *lateIoNode->ioIntScan,
           "the new node has the record's I/O scan list");
    // testOk only records a failure and carries on, so the pointers are tested again before they
    // are used.
    if (!lateIoNode || !lateIoNode->ioIntScan)
        return;
    // The value changes from 3.5 to 8.5 without a put to PROC, so only the I/O scan can bring it
    // into the record.
    lateIoD = 8.5;
    scanIoRequest(*lateIoNode->ioIntScan);
    // The scan runs on callback threads; waiting for their queues keeps the get below from reading
    // the old value.
    testSyncCallback();
    testdbGetFieldEqual("late_io", DBR_DOUBLE, 8.5);
    expectSeverity("late_io", NO_ALARM, NO_ALARM, "");
}

} // namespace

MAIN(ndrBadLinkTest)
{
    // Zero means that the number of tests is not fixed in advance.
    testPlan(0);
    testdbPrepare();
    testdbReadDatabase("ndrTest.dbd", nullptr, nullptr);
    ndrTest_registerRecordDeviceDriver(pdbbase);
    const std::string macros = "LONG=" + std::string(130, 'n');
    testdbReadDatabase("ndrBadLinkTest.db", nullptr, macros.c_str());

    // These nodes must exist before iocInit, or the mismatched records would be reported as
    // waiting instead of disabled. The return codes are added up, each being 0 on success.
    int failed = node("AO_D", &aoD, 1, NDR_DOUBLE, NDR_AO) + node("AI_D", &aiD, 1, NDR_DOUBLE, NDR_AI) +
                 node("LO_L", &loL, 1, NDR_LONG, NDR_LO) + node("LI_L", &liL, 1, NDR_LONG, NDR_LI) +
                 node("WF_S", wfS, 8, NDR_SHORT, NDR_WFI) + node("AAO_D", aaoD, 8, NDR_DOUBLE, NDR_WFO);
    testOk(failed == 0, "nodes created");

    ErrlogCapture log;
    // A nonzero start value makes a stray write visible: bo_on_lo is later given 0, which would
    // replace the 42.
    loL = 42;
    testIocInitOk();
    testDisabled(log);
    testWaiting(log);

    testDiag("disabled records never reach a node; the others work");
    testOk(writes == 0 && loL == 42, "no PINI write of a disabled output (%d writes)", writes);
    testdbPutFieldOk("ao_on_ai", DBR_DOUBLE, 5.0);
    testdbPutFieldOk("bo_on_lo", DBR_LONG, 0);
    // The puts succeed because a field of an active record can still be set; what matters is that
    // aiD, loL and the counter stay as they were.
    testOk(writes == 0 && aiD == 0 && loL == 42, "a put to a disabled output stores nothing");
    testdbPutFieldOk("ao_ok", DBR_DOUBLE, 2.0);
    // A count of exactly 1 also shows that none of the earlier puts was delivered late.
    testOk(aoD == 2.0 && writes == 1, "a suitable record beside them works");
    wfS[7] = 77;
    testdbPutFieldOk("aai_ok.PROC", DBR_LONG, 1);
    testdbGetFieldEqual("aai_ok.NORD", DBR_LONG, 8);
    testdbGetFieldEqual("aai_ok.SEVR", DBR_USHORT, 0);

    testRevival();

    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
