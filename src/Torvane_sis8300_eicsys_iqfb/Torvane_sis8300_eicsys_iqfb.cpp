/* The firmware data record of an eicsys IQ-feedback module and its module
 * operations. What differs from the Struck build: the DMA readout fills the
 * raw arrays and three waveform records in one pass (so getIQData has
 * nothing left to do), the interrupt wait leaves the control word alone,
 * the latency measurement changes only bit 6 of the word read back, and
 * the phase step keeps the feedback rotation gain. */

#include "Nodara.h"
#include "Skellan_requiredInterface.h"
#include "Torvane_iqfb_moduleNodes.h"
#include "Torvane_iqfb_operations.h"
#include "Torvane_iqfb_readGroup.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_iqfb_registerWords.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "Torvane_sis8300_eicsys_iqfb_buildRegisters.h"
#include "Torvane_sis8300_eicsys_iqfb_registerMap.h"

using namespace tvn_iqfb;
using tvn_eicsys::registerMap;

namespace {

using Record = TVN_sis8300_eicsys_iqfb_struc_data;

/* The three waveform records that DAQ channels 10 to 15 fill (I, Q each),
 * chosen by the DAQ share selection. */
std::array<ULMA_struc_RFWaveform *, 3> sharedWaveforms(Record &r)
{
    if (r.board_DAQShareSel)
        return {{&r.rfData_err, &r.rfData_act, &r.rfData_DACOut}};
    return {{&r.rfData_refCh, &r.rfData_fbkCh, &r.rfData_tracked}};
}

/* The waveforms show the points the DMA delivered: the ten ADC waveforms
 * and the I/Q pairs of all six waveform records alike, whichever three
 * the share selection filled. */
void stateDAQPoints(Record &r, unsigned int delivered)
{
    statePointsOnChange(r, delivered, [&] {
        std::array<short *, 22> arrays{};
        std::size_t n = 0;
        for (short *a : rawArraysOf(r))
            arrays[n++] = a;
        for (ULMA_struc_RFWaveform *wf : waveformsOf(r)) {
            arrays[n++] = wf->wfI;
            arrays[n++] = wf->wfQ;
        }
        return arrays;
    });
}

} // namespace

extern "C" {

const QNV_struc_driver TVN_sis8300_eicsys_iqfb_driver = {
    TVN_SIS8300_EICSYS_IQFB_FIRMWARE_TYPE,
    {
        TVN_sis8300_eicsys_iqfb_func_init,
        TVN_sis8300_eicsys_iqfb_func_createEpicsData,
        TVN_sis8300_eicsys_iqfb_func_deleteEpicsData,
        TVN_sis8300_eicsys_iqfb_func_getBoard,
        TVN_sis8300_eicsys_iqfb_func_getDAQData,
        TVN_sis8300_eicsys_iqfb_func_getADCData,
        TVN_sis8300_eicsys_iqfb_func_getIQData,
        TVN_sis8300_eicsys_iqfb_func_setPha_deg,
        TVN_sis8300_eicsys_iqfb_func_setAmp,
        TVN_sis8300_eicsys_iqfb_func_waitIntr,
        TVN_sis8300_eicsys_iqfb_func_meaIntrLatency,
    },
    sizeof(TVN_sis8300_eicsys_iqfb_struc_data),
    releaseUnusedPages<TVN_sis8300_eicsys_iqfb_struc_data, TVN_SIS8300_EICSYS_IQFB_DAQ_POINTS>,
};

int TVN_sis8300_eicsys_iqfb_func_init(void *module)
{
    return initRecord<Record>(module, TVN_SIS8300_EICSYS_IQFB_DAQ_POINTS);
}

int TVN_sis8300_eicsys_iqfb_func_getBoard(void *module, const char *boardModuleName)
{
    return bindBoard<Record>(module, boardModuleName);
}

int TVN_sis8300_eicsys_iqfb_func_getDAQData(void *module)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    if (!boardOf(*r))
        return 0;
    /* Read once: the count passed on is the count the next call sees as
     * the one the transfer was armed with. */
    const epicsInt32 pno = r->board_ADCSamplePno;
    const ReadGroup reads;
    const auto wf = sharedWaveforms(*r);
    const auto raw = rawArraysOf(*r);
    short *const channels[16] = {raw[0],      raw[1],      raw[2],      raw[3],
                                 raw[4],      raw[5],      raw[6],      raw[7],
                                 raw[8],      raw[9],      wf[0]->wfI,  wf[0]->wfQ,
                                 wf[1]->wfI,  wf[1]->wfQ,  wf[2]->wfI,  wf[2]->wfQ};
    const unsigned int delivered =
        tvn_eicsys::readDAQ(boardOf(*r), static_cast<unsigned int>(pno),
                            static_cast<unsigned int>(r->board_ADCSamplePno_old), channels);
    r->board_ADCSamplePno_old = pno;
    stateDAQPoints(*r, delivered);
    unsigned int cur = 0;
    getNonIQCoefCur(registerMap, boardOf(*r), &cur);
    r->board_coefIdCur = static_cast<epicsInt32>(cur);
    if (!reads.ok()) {
        stateWaveformsFailed(*r);
        return -1;
    }
    stateWaveformsOfPulse(*r, wf);
    return 0;
}

int TVN_sis8300_eicsys_iqfb_func_getADCData(void *module, QNV_ulong channel, short *data,
                                            double *sampleFreq_MHz, double *sampleDelay_ns,
                                            QNV_long *pno, QNV_long *coefIdCur)
{
    return copyADCData<Record>(module, channel, data, sampleFreq_MHz, sampleDelay_ns, pno,
                               coefIdCur);
}

int TVN_sis8300_eicsys_iqfb_func_getIQData(void *)
{
    return 0;
}

int TVN_sis8300_eicsys_iqfb_func_setPha_deg(void *module, double pha_deg)
{
    return stepPhase<Record>(registerMap, module, pha_deg, false);
}

int TVN_sis8300_eicsys_iqfb_func_setAmp(void *, double)
{
    return 0;
}

int TVN_sis8300_eicsys_iqfb_func_waitIntr(void *module)
{
    Record *r = static_cast<Record *>(module);
    if (!r || !boardOf(*r))
        return -1;
    return SKL_func_pullInterrupt(boardOf(*r), registerMap.interruptDevice);
}

int TVN_sis8300_eicsys_iqfb_func_meaIntrLatency(void *module, QNV_long *latencyCnt,
                                                QNV_long *pulseCnt)
{
    Record *r = static_cast<Record *>(module);
    if (!r || !latencyCnt || !pulseCnt)
        return -1;
    if (!boardOf(*r))
        return 0;
    /* -1 when an access failed: the counters read are not the board's. */
    const ReadGroup accesses;
    /* One read-modify-write from the read-back to the last write: bit 6
     * low around the counter reads, every other bit as read. */
    ModuleGuard lock(r->moduleNodes);
    unsigned int word = 0;
    getBits(registerMap, boardOf(*r), &word);
    /* A word that could not be read is not written back: its zeros would
     * clear every other control bit (RF output, feedback, the interrupt
     * enable). The counters are then left unread and the outputs as they
     * were. */
    if (!accesses.ok()) {
        stateWaveformsFailed(*r);
        return -1;
    }
    setBits(registerMap, boardOf(*r), word & ~kControlBit6);
    const epicsUInt32 latency = readRegister(registerMap, boardOf(*r), registerMap.interruptLatency);
    const epicsUInt32 pulses = readRegister(registerMap, boardOf(*r), registerMap.pulseCounter);
    *latencyCnt = static_cast<epicsInt32>(latency);
    *pulseCnt = static_cast<epicsInt32>(pulses);
    setBits(registerMap, boardOf(*r), word | kControlBit6);
    if (!accesses.ok()) {
        stateWaveformsFailed(*r);
        return -1;
    }
    return 0;
}

} // extern "C"
