/* The Struck node table: the 106 creation calls with every argument, the
 * result when nodes are refused, the waveform-pair names, the withdrawal at
 * deletion, the table-building helpers, and that the record template agrees
 * with the table node by node. Runs against a recording stand-in for the
 * data-node library. */
#include <cstring>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_nodeTable.h"
#include "iqfbExpectedNodes.h"
#include "iqfbNodeChecks.h"
#include "struckTestSupport.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

namespace {

const NodeBuild<StruckRecord> build = {newRecord, freeRecord,
                                       TVN_sis8300_struck_iqfb_func_createEpicsData,
                                       TVN_sis8300_struck_iqfb_func_deleteEpicsData, 106};

/* The serial number and the digital lines, after the platform firmware id. */
std::vector<ExpectedNode> struckPlatformNodes(StruckRecord *r)
{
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
    return joinNodes({expectedIdentityNodes(r, "r_getFwInfo"), struckPlatformNodes(r),
                      expectedFlagNodes(r), expectedSettingNodes(r, "-"),
                      expectedWaveformNodes(r, 512)});
}

void testCreation()
{
    testDiag("the 106 creation calls");
    StruckRecord *r = newRecord();
    ndrCapture::clear();
    testEq(TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1"), 0);
    testEq(checkCreatedNodes(expectedNodes(r), r), 25u); /* 21 write and 4 read callbacks */
    freeRecord(r);
}

void testPairNames()
{
    testDiag("waveform-pair names fit their 64-character buffer");
    static ULMA_struc_RFWaveform wf;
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
    TVN_sis8300_struck_iqfb_func_createEpicsData(r, "m1");
    testNodesInside(build, r);
    std::free(r);
}

void testTableHelperCallback(void *) {}

void testTableHelpers()
{
    testDiag("table building: concat and replaceRow");
    using tvn_iqfb::NodeRow;
    constexpr std::array<NodeRow, 2> a = {{{"A", 0, 1, NDR_LONG, nullptr, nullptr, NDR_LI, NDR_1S, tvn_iqfb::RowKind::field},
                                           {"B", 8, 1, NDR_LONG, nullptr, nullptr, NDR_LI, NDR_1S, tvn_iqfb::RowKind::field}}};
    constexpr std::array<NodeRow, 1> b = {{{"C", 16, 4, NDR_SHORT, nullptr, nullptr, NDR_WFI, NDR_1S, tvn_iqfb::RowKind::field}}};
    constexpr auto t = tvn_iqfb::replaceRow(
        tvn_iqfb::concat(a, b), NodeRow{"B", 8, 1, NDR_LONG, nullptr, nullptr, NDR_LO, NDR_PASSIVE, tvn_iqfb::RowKind::field});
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
    testPlan(0);
    testRefusedArguments(build);
    testCreation();
    testRefusedNodes(build, {{{"B_GAIN_I"}, -1}, {{"B_DEV_NAME", "WF_ERR_Q", "WF_ADC9"}, -3}});
    testPairNames();
    testDeletion();
    testTableHelpers();
    testTemplateAgrees(build, std::string(QNV_TOP) + "/db/Quenvar_sis8300_struck_iqfb.template");
    return testDone();
}
