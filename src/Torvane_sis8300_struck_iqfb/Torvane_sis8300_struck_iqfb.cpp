/* The firmware data record of a Struck IQ-feedback module and its module
 * operations: the data path that other IOC modules call once per pulse. */
#include <cstring>

#include "Orvak_math.h"
#include "Skellan_requiredInterface.h"
#include "Torvane_iqfb_moduleNodes.h"
#include "Torvane_iqfb_operations.h"
#include "Torvane_iqfb_readGroup.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_iqfb_registerWords.h"
#include "Torvane_sis8300_struck_iqfb.h"
#include "Torvane_sis8300_struck_iqfb_buildRegisters.h"
#include "Torvane_sis8300_struck_iqfb_registerMap.h"

using namespace tvn_iqfb;
using tvn_struck::registerMap;

namespace {

using Record = TVN_sis8300_struck_iqfb_struc_data;

/* DAQ channel ids of the six waveform records, in their fixed order. */
constexpr epicsUInt32 channelIds[6] = {0, 2, 4, 6, 8, 10};

constexpr std::size_t kDAQBlockWords = 1024;
constexpr std::size_t kDAQBlocks = 3;

/* The control word as the data path writes it: bit 5 and bit 6 as given,
 * the other flags from the record. */
epicsUInt32 dataPathControlWord(const Record &r, epicsUInt32 irq, epicsUInt32 bit6)
{
    ControlFlags f = controlFlagsOf(r);
    f.IRQEnabled = irq;
    f.bit6 = bit6;
    return controlWord(f);
}

/* One DAQ channel out of a block of 1024 words seen as 2048 16-bit values in
 * memory order: dataHi gets the upper halves (I), dataLo the lower halves
 * (Q) of the odd words (id mod 4 = 0) or even words (id mod 4 = 2). */
int TVN_sis8300_struck_iqfb_func_getDAQDoubleChannel(unsigned int *DAQData, int chId,
                                                      short *dataHi, short *dataLo)
{
    static const int idOffset[4] = {3, 2, 1, 0};
    const int lane = chId % 4;
    if (chId < 0 || lane + 1 >= 4)
        return -1;
    /* The block as 16-bit values, copied rather than aliased. */
    short values[2 * kDAQBlockWords];
    std::memcpy(values, DAQData, sizeof values);
    return ORVAK_getEveryNSubArray(values, 2 * kDAQBlockWords, dataHi, idOffset[lane], 4) +
           ORVAK_getEveryNSubArray(values, 2 * kDAQBlockWords, dataLo, idOffset[lane + 1], 4);
}

/* The ADC waveforms show the samples the firmware acquired: those the
 * acquisition was set up with at the last readout, where fewer than were
 * read now (the count was raised since; the rest is stale). Before the
 * first readout of a board its set-up is unknown: all that was read. The
 * I/Q pairs always hold the DAQ buffer's whole 512 points. */
void stateADCPoints(Record &r, unsigned int read)
{
    if (!read)
        return;
    const unsigned int armed = r.ADCSamplesArmed;
    statePointsOnChange(r, armed && armed < read ? armed : read, [&] { return rawArraysOf(r); });
    r.ADCSamplesArmed = read;
}

} // namespace

extern "C" {

const QNV_struc_driver TVN_sis8300_struck_iqfb_driver = {
    TVN_SIS8300_STRUCK_IQFB_FIRMWARE_TYPE,
    {
        TVN_sis8300_struck_iqfb_func_init,
        TVN_sis8300_struck_iqfb_func_createEpicsData,
        TVN_sis8300_struck_iqfb_func_deleteEpicsData,
        TVN_sis8300_struck_iqfb_func_getBoard,
        TVN_sis8300_struck_iqfb_func_getDAQData,
        TVN_sis8300_struck_iqfb_func_getADCData,
        TVN_sis8300_struck_iqfb_func_getIQData,
        TVN_sis8300_struck_iqfb_func_setPha_deg,
        TVN_sis8300_struck_iqfb_func_setAmp,
        TVN_sis8300_struck_iqfb_func_waitIntr,
        TVN_sis8300_struck_iqfb_func_meaIntrLatency,
    },
    sizeof(TVN_sis8300_struck_iqfb_struc_data),
    releaseUnusedPages<TVN_sis8300_struck_iqfb_struc_data, TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS>,
};

int TVN_sis8300_struck_iqfb_func_init(void *module)
{
    /* The Struck set-up step: the DAQ channel ids of the waveform records. */
    return initRecord<Record>(module, TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS, [](Record &r) {
        const auto wf = waveformsOf(r);
        for (std::size_t i = 0; i < wf.size(); i++)
            wf[i]->chId = channelIds[i];
    });
}

int TVN_sis8300_struck_iqfb_func_getBoard(void *module, const char *boardModuleName)
{
    const int status = bindBoard<Record>(module, boardModuleName);
    if (status == 0)   /* a board whose acquisition this module did not set up */
        static_cast<Record *>(module)->ADCSamplesArmed = 0;
    return status;
}

int TVN_sis8300_struck_iqfb_func_getDAQData(void *module)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    if (!boardOf(*r))
        return 0;
    const ReadGroup reads;
    tvn_struck::getAllDAQData(boardOf(*r), r->board_bufDAQ);
    const auto channels = rawArraysOf(*r);
    const unsigned int read = tvn_struck::getAllADCData(
        boardOf(*r), static_cast<unsigned int>(r->board_ADCSamplePno), channels.data());
    stateADCPoints(*r, read);
    unsigned int cur = 0;
    getNonIQCoefCur(registerMap, boardOf(*r), &cur);
    r->board_coefIdCur = static_cast<epicsInt32>(cur);
    if (!reads.ok()) {
        stateWaveformsFailed(*r);
        return -1;
    }
    /* The I/Q pairs of all six waveform records come from the DAQ buffer. */
    stateWaveformsOfPulse(*r, waveformsOf(*r));
    return 0;
}

int TVN_sis8300_struck_iqfb_func_getADCData(void *module, QNV_ulong channel, short *data,
                                            double *sampleFreq_MHz, double *sampleDelay_ns,
                                            QNV_long *pno, QNV_long *coefIdCur)
{
    return copyADCData<Record>(module, channel, data, sampleFreq_MHz, sampleDelay_ns, pno,
                               coefIdCur);
}

int TVN_sis8300_struck_iqfb_func_getIQData(void *module)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    if (!boardOf(*r))
        return 0;
    int status = 0;
    for (ULMA_struc_RFWaveform *wf : waveformsOf(*r)) {
        const epicsUInt32 id = wf->chId;
        const epicsUInt32 block = id / 4;
        if (block >= kDAQBlocks) {
            status += -1;
            continue;
        }
        status += TVN_sis8300_struck_iqfb_func_getDAQDoubleChannel(
            r->board_bufDAQ + block * kDAQBlockWords, static_cast<int>(id), wf->wfI, wf->wfQ);
    }
    return status;
}

int TVN_sis8300_struck_iqfb_func_setPha_deg(void *module, double pha_deg)
{
    return stepPhase<Record>(registerMap, module, pha_deg, true);
}

int TVN_sis8300_struck_iqfb_func_setAmp(void *, double)
{
    return 0;
}

int TVN_sis8300_struck_iqfb_func_waitIntr(void *module)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    if (!boardOf(*r))
        return 0;
    const int status = SKL_func_pullInterrupt(boardOf(*r), registerMap.interruptDevice);
    ModuleGuard lock(r->moduleNodes);
    setBits(registerMap, boardOf(*r), dataPathControlWord(*r, 0, 1));
    return status;
}

int TVN_sis8300_struck_iqfb_func_meaIntrLatency(void *module, QNV_long *latencyCnt,
                                                QNV_long *pulseCnt)
{
    Record *r = static_cast<Record *>(module);
    if (!r || !latencyCnt || !pulseCnt)
        return -1;
    if (!boardOf(*r))
        return 0;
    /* -1 when an access failed: the counters read are not the board's. */
    const ReadGroup accesses;
    ModuleGuard lock(r->moduleNodes);
    setBits(registerMap, boardOf(*r), dataPathControlWord(*r, r->board_IRQEnabled, 0));
    const epicsUInt32 latency = readRegister(registerMap, boardOf(*r), registerMap.interruptLatency);
    const epicsUInt32 pulses = readRegister(registerMap, boardOf(*r), registerMap.pulseCounter);
    *latencyCnt = static_cast<epicsInt32>(latency);
    *pulseCnt = static_cast<epicsInt32>(pulses);
    setBits(registerMap, boardOf(*r), dataPathControlWord(*r, r->board_IRQEnabled, 1));
    if (!accesses.ok()) {
        stateWaveformsFailed(*r);
        return -1;
    }
    return 0;
}

} // extern "C"
