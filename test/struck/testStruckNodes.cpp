/* The Struck node table: the 106 creation calls with every argument, the
 * result when nodes are refused, the waveform-pair names, the withdrawal at
 * deletion, what a readout tells the nodes from pulse to pulse, the
 * table-building helpers, and that the record template agrees with the
 * table node by node. Runs against a recording stand-in for the data-node
 * library. */
#include <cstring>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_nodeTable.h"
#include "Torvane_iqfb_operations.h"
#include "iqfbExpectedNodes.h"
#include "iqfbNodeChecks.h"
#include "struckTestSupport.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

namespace {

// One bundle for the shared checks: how to make and free a record, the create and delete calls
// under test, and the node count they expect. The checks on refused arguments, refused nodes,
// deletion and the template are handed it, so a node added to the table means a new count here as
// well as a new expected row.
const NodeBuild<StruckRecord> build = {newRecord, freeRecord,
                                       TVN_sis8300_struck_iqfb_func_createEpicsData,
                                       TVN_sis8300_struck_iqfb_func_deleteEpicsData, 106};

/* The serial number and the digital lines, after the platform firmware id. */
std::vector<ExpectedNode> struckPlatformNodes(StruckRecord *r)
{
    // Columns run: node name, record field, element count, data type, read callback, write
    // callback, record type, scan. "-" means no callback. Both inputs scan once a second, but only
    // B_HLNKI names a read callback.
    return {
        ROW("B_BOARDSNO", board_sno, 1, NDR_LONG, "-", "-", NDR_LI, NDR_10S),
        ROW("B_HLNKO", board_harlinkOut, 1, NDR_LONG, "-", "w_setDigitalOut", NDR_LO, NDR_PASSIVE),
        ROW("B_LVDSO", board_amcLVDSOut, 1, NDR_LONG, "-", "w_setDigitalOut", NDR_LO, NDR_PASSIVE),
        ROW("B_HLNKI", board_harlinkIn, 1, NDR_LONG, "r_getDigitalIn", "-", NDR_LI, NDR_1S),
        ROW("B_LVDSI", board_amcLVDSIn, 1, NDR_LONG, "-", "-", NDR_LI, NDR_1S),
        ROW("B_EXT_TRG_SRC", board_extTrigSrc, 1, NDR_LONG, "-", "w_setDigitalOut", NDR_LO, NDR_PASSIVE),
    };
}

std::vector<ExpectedNode> expectedNodes(StruckRecord *r)
{
    // The parts are joined in the order identity, platform, flags, settings, waveforms; 512 is the
    // point count expected of the waveform nodes.
    return joinNodes({expectedIdentityNodes(r, "r_getFwInfo"), struckPlatformNodes(r),
                      expectedFlagNodes(r), expectedSettingNodes(r, "-"),
                      expectedWaveformNodes(r, 512)});
}

void testCreation()
{
    testDiag("the 106 creation calls");
    StruckRecord *r = newRecord();
    // The capture adds up over calls, so it is emptied first; otherwise nodes of an earlier test
    // would be counted here.
    ndrCapture::clear();
    testEq(TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1"), 0);
    testEq(checkCreatedNodes(expectedNodes(r), r), 25u); /* 21 write and 4 read callbacks */
    freeRecord(r);
}

void testPairNames()
{
    testDiag("waveform-pair names fit their 64-character buffer");
    static ULMA_struc_RFWaveform wf;
    // 61 characters, the two of "_I" or "_Q" and the terminating null make exactly 64. Cutting the
    // name after adding the suffix would give both nodes of the pair the same name.
    const std::string longName(100, 'W');
    ndrCapture::clear();
    testEq(tvn_iqfb::createWaveformPair("m1", longName.c_str(), &wf, 512), 0);
    testOk(ndrCapture::nodes.size() == 2 &&
               ndrCapture::nodes[0].dataName == std::string(61, 'W') + "_I" &&
               ndrCapture::nodes[1].dataName == std::string(61, 'W') + "_Q",
           "a 100-character name is cut to 61 characters before the suffix");
    testEq(tvn_iqfb::createWaveformPair("m1", "", &wf, 512), -1);
    testEq(tvn_iqfb::createWaveformPair("", "WF", &wf, 512), -1);
    testEq(tvn_iqfb::createWaveformPair("m1", "WF", nullptr, 512), -1);
    // Still the two nodes of the first call: a refused pair creates neither of its halves.
    testEq(ndrCapture::nodes.size(), 2u);
}

void testDeletion()
{
    testDiag("deleteEpicsData withdraws every node bound into the record");
    StruckRecord *r = newRecord();
    ndrCapture::clear();
    testNullDeletion(build);
    testRecordDeletion(build, r);
    /* Every created node lies inside that range. */
    ndrCapture::clear();
    // testRecordDeletion leaves r allocated, so the nodes are made on it once more, this time to
    // see where each one points.
    TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1");
    testNodesInside(build, r);
    std::free(r);
}

/* What a readout tells the nodes (the ten ADC waveforms' points, the value
 * states of those and of the six I/Q pairs): told when it changes, also
 * back to what it was, never again for a pulse like the one before, and
 * told anew to nodes made again on the same record. */
void testReadoutTellsChanges()
{
    testDiag("a readout tells the nodes only what changed since the pulse before");
    SimBoard board("tellBoard");
    StruckRecord *r = newRecord();
    // Runs once before the table and again in the newNodes step, on the same record; clearing
    // first keeps the nodes of the first round out of the second.
    auto makeNodes = [&] {
        ndrCapture::clear();
        TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1");
    };
    makeNodes();
    // The only link between the record and the simulated board: the faults injected through
    // board.handle() reach the readouts of r because of it.
    TVN_sis8300_struck_iqfb_func_getBoard(r, board.name());
    enum Op { readout, failedReadout, failedLatency, newNodes };
    // Must differ from every NDR_VALUE_ state and point count in the table, since the checks
    // compare with it to mean "nothing told".
    constexpr int kNone = -1;
    struct Step {
        Op op;
        epicsInt32 samples;
        int state;  /* told to all 22 arrays, or kNone told to any */
        int points; /* told to the ten ADC waveforms, or kNone */
        const char *what;
    };
    // The order matters: each step expects only the difference from the steps above it. A readout
    // delivers no more than the previous one set up and no more than it asks for itself, so 64 to
    // 128 is told at the second readout, while 128 to 64 is told at once. The new nodes hear 64
    // points although the number has not changed.
    const Step steps[] = {
        {readout, 64, NDR_VALUE_OK, 64, "the first readout"},
        {readout, 64, kNone, kNone, "a pulse like the one before"},
        {failedReadout, 64, NDR_VALUE_READ_FAILED, kNone, "a readout whose register read fails"},
        {failedReadout, 64, kNone, kNone, "it fails again"},
        {readout, 64, NDR_VALUE_OK, kNone, "the next pulse goes through"},
        {readout, 128, kNone, kNone, "more samples, still as set up before"},
        {readout, 128, kNone, 128, "the samples set up"},
        {readout, 64, kNone, 64, "back to 64"},
        {failedLatency, 64, NDR_VALUE_READ_FAILED, kNone, "a latency measurement that fails"},
        {readout, 64, NDR_VALUE_OK, kNone, "the next pulse"},
        {failedReadout, 64, NDR_VALUE_READ_FAILED, kNone, "a failed readout"},
        {newNodes, 64, kNone, kNone, "the nodes made again"},
        {failedReadout, 64, NDR_VALUE_READ_FAILED, 64, "a failed readout, to the new nodes"},
        {readout, 64, NDR_VALUE_OK, kNone, "a good one"},
    };
    const auto raw = tvn_iqfb::rawArraysOf(*r);
    const auto wf = tvn_iqfb::waveformsOf(*r);
    for (const Step &s : steps) {
        r->board_ADCSamplePno = s.samples;
        // Both maps then hold only what this step tells.
        ndrCapture::valueStates.clear();
        ndrCapture::pointCounts.clear();
        if (s.op != readout && s.op != newNodes)
            SKL_sim_injectFault(board.handle(), SKL_FAULT_READ_REGISTER, 1);
        // Stays 0 in the newNodes step, which the check below counts as success.
        int result = 0;
        QNV_long latency = 0, pulses = 0;
        if (s.op == readout || s.op == failedReadout)
            result = TVN_sis8300_struck_iqfb_func_getDAQData(r);
        else if (s.op == failedLatency)
            result = TVN_sis8300_struck_iqfb_func_meaIntrLatency(r, &latency, &pulses);
        else
            makeNodes();
        // 22 is the ten ADC arrays plus two arrays for each of the six I/Q pairs. The size is
        // taken before the lookups, because operator[] adds a missing key to a map. With kNone the
        // lookups are skipped and the size alone must be 0.
        bool states = ndrCapture::valueStates.size() == (s.state == kNone ? 0u : 22u);
        for (short *a : raw)
            states = states && (s.state == kNone || ndrCapture::valueStates[a] == s.state);
        for (ULMA_struc_RFWaveform *w : wf)
            states = states && (s.state == kNone || (ndrCapture::valueStates[w->wfI] == s.state &&
                                                     ndrCapture::valueStates[w->wfQ] == s.state));
        // Point counts are keyed by node name, not by array: ten entries that all begin with
        // WF_ADC leave no room for an I/Q node.
        bool points = ndrCapture::pointCounts.size() == (s.points == kNone ? 0u : 10u);
        for (const auto &told : ndrCapture::pointCounts)
            points = points && told.first.compare(0, 6, "WF_ADC") == 0 &&
                     static_cast<int>(told.second) == s.points;
        const bool failed = s.op == failedReadout || s.op == failedLatency;
        testOk(states && points && result == (failed ? -1 : 0),
               "%s: %d states told (%d), %d point counts (%d)", s.what,
               static_cast<int>(ndrCapture::valueStates.size()), s.state,
               static_cast<int>(ndrCapture::pointCounts.size()), s.points);
    }
    freeRecord(r);
}

// Does nothing; only its address is compared.
void testTableHelperCallback(void *) {}

void testTableHelpers()
{
    testDiag("table building: concat and replaceRow");
    using tvn_iqfb::NodeRow;
    // Being constexpr, the tables also prove that the helpers work at compile time: one that could
    // not would stop the build.
    constexpr std::array<NodeRow, 2> a = {{{"A", 0, 1, NDR_LONG, nullptr, nullptr, NDR_LI, NDR_1S, tvn_iqfb::RowKind::field},
                                           {"B", 8, 1, NDR_LONG, nullptr, nullptr, NDR_LI, NDR_1S, tvn_iqfb::RowKind::field}}};
    constexpr std::array<NodeRow, 1> b = {{{"C", 16, 4, NDR_SHORT, nullptr, nullptr, NDR_WFI, NDR_1S, tvn_iqfb::RowKind::field}}};
    constexpr auto t = tvn_iqfb::replaceRow(
        tvn_iqfb::concat(a, b), NodeRow{"B", 8, 1, NDR_LONG, nullptr, nullptr, NDR_LO, NDR_PASSIVE, tvn_iqfb::RowKind::field});
    // Row C is copied out of t, given a write callback and put back by its name, so u differs from
    // t in that row alone.
    constexpr auto u = tvn_iqfb::replaceRow(
        t, tvn_iqfb::withCallbacks(tvn_iqfb::rowNamed(t, "C"), nullptr, testTableHelperCallback));
    testOk(t.size() == 3 && std::strcmp(t[0].name, "A") == 0 && std::strcmp(t[2].name, "C") == 0,
           "concat keeps the order of its parts");
    testOk(t[1].recordType == NDR_LO && t[1].scan == NDR_PASSIVE && t[0].recordType == NDR_LI,
           "replaceRow changes only the named row");
    testOk(u[2].writeCallback == testTableHelperCallback && u[2].count == 4 && !u[1].writeCallback,
           "withCallbacks on rowNamed keeps the rest of the row");
}

} // namespace

MAIN(testStruckNodes)
{
    // 0 tells the test library that the number of checks is not fixed in advance.
    testPlan(0);
    testRefusedArguments(build);
    testCreation();
    // The result counts the refusals as a negative number: one refused node gives -1, three give
    // -3.
    testRefusedNodes(build, {{{"B_GAIN_I"}, -1}, {{"B_DEV_NAME", "WF_ERR_Q", "WF_ADC9"}, -3}});
    testPairNames();
    testDeletion();
    testReadoutTellsChanges();
    testTableHelpers();
    testTemplateAgrees(build, std::string(QNV_TOP) + "/db/Quenvar_sis8300_struck_iqfb.template");
    return testDone();
}
