/* The eicsys node table: the 111 creation calls with every argument, the
 * rows the Struck table has and this one does not, the result when nodes
 * are refused, the withdrawal at deletion, and that the record template
 * agrees with the table node by node. Runs against the recording stand-in
 * for the data-node library. */

#include <epicsUnitTest.h>
#include <testMain.h>

#include "eicsysTestSupport.h"
#include "iqfbExpectedNodes.h"
#include "iqfbNodeChecks.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

namespace {

const NodeBuild<EicsysRecord> build = {newEicsysRecord, freeEicsysRecord,
                                       TVN_sis8300_eicsys_iqfb_func_createEpicsData,
                                       TVN_sis8300_eicsys_iqfb_func_deleteEpicsData, 111};

/* The platform description, after the platform firmware id. */
std::vector<ExpectedNode> eicsysPlatformNodes(EicsysRecord *r)
{
    return {
        ROW("B_FPGA_TYPE", board_FPGAType, 128, NDR_CHAR, "-", "-", NDR_WFI, NDR_10S),
        ROW("B_CMPL_TIME", board_platformCompileTime, 128, NDR_CHAR, "-", "-", NDR_WFI, NDR_10S),
        ROW("B_MAIN_CLK", board_clkMainFreq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_EXT0_CLK", board_clkExt0Freq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_EXT1_CLK", board_clkExt1Freq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_DDR00_CLK", board_clkDDR00Freq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_DDR90_CLK", board_clkDDR90Freq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_DDRDV_CLK", board_clkDDRDvFreq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_IDELAY_CLK", board_clkIDelayFreq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
        ROW("B_SPI_CLK", board_clkSPIFreq_MHz, 1, NDR_DOUBLE, "-", "-", NDR_AI, NDR_10S),
    };
}

std::vector<ExpectedNode> expectedNodes(EicsysRecord *r)
{
    return joinNodes({expectedIdentityNodes(r, "-"), eicsysPlatformNodes(r), expectedFlagNodes(r),
                      {ROW("B_DAQ_SEL", board_DAQShareSel, 1, NDR_USHORT, "-", "w_setBits", NDR_BO, NDR_PASSIVE)},
                      expectedSettingNodes(r, "w_setDAQ"), expectedWaveformNodes(r, 65536)});
}

void testCreation()
{
    testDiag("the 111 creation calls");
    EicsysRecord *r = newEicsysRecord();
    ndrCapture::clear();
    testEq(TVN_sis8300_eicsys_iqfb_func_createEpicsData(r, "m1"), 0);
    testEq(ndrCapture::nodes.size(), 111u);
    testEq(checkCreatedNodes(expectedNodes(r), r), 24u); /* 21 write and 3 read callbacks */
    for (const char *gone : {"B_BOARDSNO", "B_HLNKO", "B_LVDSO", "B_HLNKI", "B_LVDSI", "B_EXT_TRG_SRC"})
        testOk(!ndrCapture::find(gone), "no node %s", gone);
    freeEicsysRecord(r);
}

void testDeletion()
{
    testDiag("deleteEpicsData withdraws every node bound into the record");
    EicsysRecord *r = newEicsysRecord();
    ndrCapture::clear();
    testNullDeletion(build);
    TVN_sis8300_eicsys_iqfb_func_createEpicsData(r, "m1");
    testNodesInside(build, r);
    testRecordDeletion(build, r);
    std::free(r);
}

} // namespace

MAIN(testEicsysNodes)
{
    testPlan(0);
    testRefusedArguments(build);
    testCreation();
    testRefusedNodes(build, {{{"B_DAQ_SEL"}, -1}, {{"B_FPGA_TYPE", "WF_DAC_OUT_I", "WF_ADC9"}, -3}});
    testDeletion();
    testTemplateAgrees(build, std::string(QNV_TOP) + "/db/Quenvar_sis8300_eicsys_iqfb.template");
    return testDone();
}
