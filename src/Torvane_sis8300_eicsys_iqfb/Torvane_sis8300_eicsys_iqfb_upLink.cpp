/* The data nodes of an eicsys IQ-feedback module: the node table, the
 * waveform-pair creator and the node callbacks, told as their differences
 * from the Struck build. */
#include "Nodara.h"
#include "Torvane_iqfb_callbacks.h"
#include "Torvane_iqfb_nodeRows.h"
#include "Torvane_iqfb_nodeTable.h"
#include "Torvane_iqfb_operations.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_buildRegisters.h"
#include "Torvane_sis8300_eicsys_iqfb_registerMap.h"

using namespace tvn_iqfb;

namespace {

using Record = TVN_sis8300_eicsys_iqfb_struc_data;

using EicsysBuild = BuildTraits<Record, tvn_eicsys::registerMap, TVN_SIS8300_EICSYS_IQFB_DAQ_POINTS,
                                 tvn_eicsys::setSPI, tvn_eicsys::setADCClockSource>;

using Shared = SharedCallbacks<EicsysBuild>;

/* The shared callbacks, those only the eicsys build has, and those it does
 * differently. The three read-modify-writes of the control word hold the
 * module lock from the read-back to the write. */
struct Eicsys : Shared {
    /* The eleven flags over bits 6 and 9 of the word read back. */
    static void w_setBits(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        ModuleGuard lock(r->moduleNodes);
        unsigned int word = 0;
        getBits(registerMap, boardOf(*r), &word);
        ControlFlags f = controlFlagsOf(*r);
        f.DAQShareSel = r->board_DAQShareSel;
        setBits(registerMap, boardOf(*r), (word & tvn_eicsys::kControlKeptBits) + controlWord(f));
    }

    /* The status group as in the Struck build, then bit 9 of the control
     * word inverted. */
    static void r_getFwStatus(void *node)
    {
        Shared::r_getFwStatus(node);
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        ModuleGuard lock(r->moduleNodes);
        unsigned int word = 0;
        getBits(registerMap, boardOf(*r), &word);
        setBits(registerMap, boardOf(*r), word ^ tvn_eicsys::kControlStatusToggle);
    }

    /* Application firmware and device. The platform description is not
     * delivered by this firmware: the platform id stays 0 and the
     * description fields keep their contents. */
    static void r_getFwInfo(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        unsigned int firmwareName = 0, majorVer = 0, minorVer = 0, buildNum = 0;
        int deviceOpened = 0;
        ReadGroup reads;
        getAppFwInfo(registerMap, boardOf(*r), &firmwareName, &majorVer, &minorVer,
                     &buildNum);
        getBoardInfo(registerMap, boardOf(*r), r->board_deviceName, &deviceOpened);
        if (!reads.report(r->board_deviceName, r->board_firmwareName, r->board_majorVer,
                          r->board_minorVer, r->board_buildNum, r->board_deviceOpened))
            return;
        r->board_firmwareName = static_cast<epicsInt32>(firmwareName);
        r->board_majorVer = static_cast<epicsInt32>(majorVer);
        r->board_minorVer = static_cast<epicsInt32>(minorVer);
        r->board_buildNum = static_cast<epicsInt32>(buildNum);
        r->board_deviceOpened = deviceOpened;
        r->board_platformFwId = 0;
    }

    /* The DAQ point count into the firmware, offset 0. */
    static void w_setDAQ(void *node)
    {
        if (Record *r = guardedRecord<Record>(node))
            tvn_eicsys::setDAQ(boardOf(*r), 0, bits(r->board_ADCSamplePno));
    }
};

using Rows = IqfbRows<Eicsys>;

/* The platform description, after the platform firmware id. */
constexpr std::array<NodeRow, 10> eicsysPlatformRows = {{
    TVN_IQFB_NODE(Record, "B_FPGA_TYPE", board_FPGAType, nullptr, nullptr, NDR_WFI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_CMPL_TIME", board_platformCompileTime, nullptr, nullptr, NDR_WFI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_MAIN_CLK", board_clkMainFreq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_EXT0_CLK", board_clkExt0Freq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_EXT1_CLK", board_clkExt1Freq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_DDR00_CLK", board_clkDDR00Freq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_DDR90_CLK", board_clkDDR90Freq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_DDRDV_CLK", board_clkDDRDvFreq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_IDELAY_CLK", board_clkIDelayFreq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_SPI_CLK", board_clkSPIFreq_MHz, nullptr, nullptr, NDR_AI, NDR_10S),
}};

/* The DAQ share selection, after the Struck flags. */
constexpr std::array<NodeRow, 1> eicsysFlagRows = {{
    TVN_IQFB_NODE(Record, "B_DAQ_SEL", board_DAQShareSel, nullptr, Eicsys::w_setBits, NDR_BO, NDR_PASSIVE),
}};

/* "B_PLFWID" has no read callback here; "B_ADCS_PNO" loads the DAQ point
 * count. "WF_DAQX" and the pairs publish 65536 points, the lengths of this
 * record's arrays. */
constexpr auto identityRows =
    replaceRow(Rows::identity, withCallbacks(rowNamed(Rows::identity, "B_PLFWID"), nullptr, nullptr));
constexpr auto settingRows = replaceRow(
    Rows::settings, withCallbacks(rowNamed(Rows::settings, "B_ADCS_PNO"), nullptr, Eicsys::w_setDAQ));

/* 99 node rows and 6 waveform pairs: 111 nodes, in creation order. */
constexpr auto nodeTable = concat(identityRows, eicsysPlatformRows, Rows::controlFlags, eicsysFlagRows,
                                  settingRows, Rows::waveformPairs, Rows::waveforms);
static_assert(nodeTable.size() == 105, "99 rows and 6 waveform pairs");
static_assert(doublesNaturallyAligned<TVN_sis8300_eicsys_iqfb_struc_data>(nodeTable), "shared doubles naturally aligned");

/* The two nodes "<wfName>_I" and "<wfName>_Q" of one waveform pair. */
int TVN_sis8300_eicsys_iqfb_func_rfWfCreateData(const char *moduleName, const char *wfName,
                                                ULMA_struc_RFWaveform *wf)
{
    return createWaveformPair(moduleName, wfName, wf, EicsysBuild::waveformPoints);
}

} // namespace

int TVN_sis8300_eicsys_iqfb_func_createEpicsData(void *module, const char *moduleName)
{
    return createRecordNodes<Record>(nodeTable, module, moduleName, TVN_sis8300_eicsys_iqfb_func_rfWfCreateData);
}

int TVN_sis8300_eicsys_iqfb_func_deleteEpicsData(void *module, const char *)
{
    return deleteRecordNodes<Record>(module);
}
