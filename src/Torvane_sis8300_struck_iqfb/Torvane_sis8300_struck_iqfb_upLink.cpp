/* The data nodes of a Struck IQ-feedback module: the node table, the
 * waveform-pair creator and the node callbacks. */
#include "Nodara.h"
#include "Torvane_iqfb_callbacks.h"
#include "Torvane_iqfb_nodeRows.h"
#include "Torvane_iqfb_nodeTable.h"
#include "Torvane_iqfb_operations.h"
#include "Torvane_sis8300_struck_iqfb.h"
#include "Torvane_sis8300_struck_iqfb_buildRegisters.h"
#include "Torvane_sis8300_struck_iqfb_registerMap.h"

using namespace tvn_iqfb;

namespace {

using Record = TVN_sis8300_struck_iqfb_struc_data;

using StruckBuild = BuildTraits<Record, tvn_struck::registerMap, TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS,
                                 tvn_struck::setSPI, tvn_struck::setADCClockSource>;

/* The shared callbacks, and those only the Struck build has. */
struct Struck : SharedCallbacks<StruckBuild> {
    /* Control word from the ten flags; bit 6 belongs to the data path. */
    static void w_setBits(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        // Held until the callback returns, so that collecting the flags and writing the word are
        // one step for whoever takes the same guard. Without it, a word built from older flags
        // could reach the board after a newer one.
        ModuleGuard lock(r->moduleNodes);
        ControlFlags f = controlFlagsOf(*r);
        // Cleared in the local copy only: the record keeps its own flag, while the word written
        // from here carries 0 in this place.
        f.bit6 = 0;
        setBits(tvn_struck::registerMap, boardOf(*r), controlWord(f));
    }

    /* The external trigger source shares the Harlink and AMC LVDS words
     * with the digital outputs. */
    static void w_setDigitalOut(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        const epicsUInt32 trigSrc = bits(r->board_extTrigSrc);
        // The low four source bits go to bits 8 to 11 and the four outputs to bits 16 to 19. With
        // source 0x125 and outputs 0x3 the word is 0x500 | 0x30000 = 0x30500.
        const epicsUInt32 harlinkOutData = ((trigSrc & 0xFu) << 8) |
                                           ((bits(r->board_harlinkOut) & 0xFu) << 16);
        // The next eight source bits go to bits 8 to 15 and the sixteen outputs to bits 16 to 31.
        // Source 0x125 gives 0x12 here, so with outputs 0x00FF the word is 0xFF1200. Source bits
        // from 12 up reach neither word.
        const epicsUInt32 amcLVDSOutData = (((trigSrc >> 4) & 0xFFu) << 8) |
                                           ((bits(r->board_amcLVDSOut) & 0xFFFFu) << 16);
        // Both words are written whichever of the three output nodes changed, because the trigger
        // source is split across them and each write must carry the outputs as well.
        tvn_struck::setHarlink(boardOf(*r), harlinkOutData);
        tvn_struck::setAMCLVDS(boardOf(*r), amcLVDSOutData);
    }

    // One callback fills seven fields, among them the serial number, whose own row therefore has
    // no read callback. The values are gathered in locals and copied to the record only after the
    // whole group has reported success.
    static void r_getFwInfo(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        unsigned int platformFwId = 0, sno = 0, firmwareName = 0, majorVer = 0, minorVer = 0,
                     buildNum = 0;
        int deviceOpened = 0;
        // Declared ahead of the board reads it covers and asked for their outcome once they are
        // done; keep new reads between the two.
        ReadGroup reads;
        tvn_struck::getPlatformInfo(boardOf(*r), &platformFwId, &sno);
        getAppFwInfo(tvn_struck::registerMap, boardOf(*r), &firmwareName, &majorVer, &minorVer,
                     &buildNum);
        getBoardInfo(tvn_struck::registerMap, boardOf(*r), r->board_deviceName, &deviceOpened);
        if (!reads.report(r->board_deviceName, r->board_platformFwId, r->board_sno,
                          r->board_firmwareName, r->board_majorVer, r->board_minorVer,
                          r->board_buildNum, r->board_deviceOpened))
            return;
        // The casts keep the bit pattern, so a value from 0x80000000 up shows as negative in its
        // node.
        r->board_platformFwId = static_cast<epicsInt32>(platformFwId);
        r->board_sno = static_cast<epicsInt32>(sno);
        r->board_firmwareName = static_cast<epicsInt32>(firmwareName);
        r->board_majorVer = static_cast<epicsInt32>(majorVer);
        r->board_minorVer = static_cast<epicsInt32>(minorVer);
        r->board_buildNum = static_cast<epicsInt32>(buildNum);
        r->board_deviceOpened = deviceOpened;
    }

    // Serves both input nodes: only the B_HLNKI row names this callback, and B_LVDSI, scanned at
    // the same rate, shows what it left in the record. If the reads fail, both fields keep their
    // previous values.
    static void r_getDigitalIn(void *node)
    {
        Record *r = guardedRecord<Record>(node);
        if (!r)
            return;
        unsigned int harlinkIn = 0, amcLVDSIn = 0;
        ReadGroup reads;
        tvn_struck::getHarlink(boardOf(*r), &harlinkIn);
        tvn_struck::getAMCLVDS(boardOf(*r), &amcLVDSIn);
        if (!reads.report(r->board_harlinkIn, r->board_amcLVDSIn))
            return;
        r->board_harlinkIn = static_cast<epicsInt32>(harlinkIn);
        r->board_amcLVDSIn = static_cast<epicsInt32>(amcLVDSIn);
    }
};

using Rows = IqfbRows<Struck>;

/* Serial number and the digital lines, after the platform firmware id. */
constexpr std::array<NodeRow, 6> struckPlatformRows = {{
    TVN_IQFB_NODE(Record, "B_BOARDSNO", board_sno, nullptr, nullptr, NDR_LI, NDR_10S),
    TVN_IQFB_NODE(Record, "B_HLNKO", board_harlinkOut, nullptr, Struck::w_setDigitalOut, NDR_LO, NDR_PASSIVE),
    TVN_IQFB_NODE(Record, "B_LVDSO", board_amcLVDSOut, nullptr, Struck::w_setDigitalOut, NDR_LO, NDR_PASSIVE),
    TVN_IQFB_NODE(Record, "B_HLNKI", board_harlinkIn, Struck::r_getDigitalIn, nullptr, NDR_LI, NDR_1S),
    TVN_IQFB_NODE(Record, "B_LVDSI", board_amcLVDSIn, nullptr, nullptr, NDR_LI, NDR_1S),
    TVN_IQFB_NODE(Record, "B_EXT_TRG_SRC", board_extTrigSrc, nullptr, Struck::w_setDigitalOut, NDR_LO, NDR_PASSIVE),
}};

/* 94 node rows and 6 waveform pairs: 106 nodes, in creation order. */
constexpr auto nodeTable = concat(Rows::identity, struckPlatformRows, Rows::controlFlags,
                                  Rows::settings, Rows::waveformPairs, Rows::waveforms);
// A waveform pair is one entry here but creates two nodes, hence 94 + 6 = 100 entries and 94 + 12
// = 106 nodes. Adding or removing a row stops the build until this count is updated.
static_assert(nodeTable.size() == 100, "94 rows and 6 waveform pairs");
static_assert(doublesNaturallyAligned<TVN_sis8300_struck_iqfb_struc_data>(nodeTable), "shared doubles naturally aligned");

/* The two nodes "<wfName>_I" and "<wfName>_Q" of one waveform pair. */
int TVN_sis8300_struck_iqfb_func_rfWfCreateData(const char *moduleName, const char *wfName,
                                                ULMA_struc_RFWaveform *wf)
{
    // The length comes from the build traits, so the pairs made through this function all have the
    // same number of points.
    return createWaveformPair(moduleName, wfName, wf, StruckBuild::waveformPoints);
}

} // namespace

// The pair creator is handed over as a function because a pair entry needs two named nodes, which
// a plain row cannot describe.
int TVN_sis8300_struck_iqfb_func_createEpicsData(void *module, const char *moduleName)
{
    return createRecordNodes<Record>(nodeTable, module, moduleName, TVN_sis8300_struck_iqfb_func_rfWfCreateData);
}

// The module name is accepted but ignored, as the deletion works from the record alone.
int TVN_sis8300_struck_iqfb_func_deleteEpicsData(void *module, const char *)
{
    return deleteRecordNodes<Record>(module);
}
