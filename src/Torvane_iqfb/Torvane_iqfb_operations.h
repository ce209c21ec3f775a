/* Module operations that the IQ-feedback firmware drivers share, written
 * once over the firmware data record type (both records use the same field
 * names) and the build's register map. */
#ifndef TORVANE_IQFB_OPERATIONS_H
#define TORVANE_IQFB_OPERATIONS_H

#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include <epicsTypes.h>

#include "Quenvar_fwAccessFunc.h"
#include "Torvane_iqfb_boardHandle.h"
#include "Torvane_iqfb_moduleNodes.h"
#include "Torvane_iqfb_nodeTable.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_iqfb_unusedPages.h"
#include "Ulma_signalProcess.h"

namespace tvn_iqfb {

/* The six waveform records of a firmware data record, in their fixed order:
 * reference, feedback, tracked, error, actuator, DAC output. */
template <class Record>
std::array<ULMA_struc_RFWaveform *, 6> waveformsOf(Record &r)
{
    return {{&r.rfData_refCh, &r.rfData_fbkCh, &r.rfData_tracked, &r.rfData_err, &r.rfData_act,
             &r.rfData_DACOut}};
}

/* The ten raw ADC arrays of a firmware data record, channel 0 to 9. */
template <class Record>
std::array<short *, 10> rawArraysOf(Record &r)
{
    return {{r.board_ADC0_raw, r.board_ADC1_raw, r.board_ADC2_raw, r.board_ADC3_raw,
             r.board_ADC4_raw, r.board_ADC5_raw, r.board_ADC6_raw, r.board_ADC7_raw,
             r.board_ADC8_raw, r.board_ADC9_raw}};
}

/* A readout states what it delivered: the record's nodes on the given
 * arrays show count points from now on (statePoints). */
template <class Record, std::size_t N>
void statePoints(Record &r, const std::array<short *, N> &arrays, unsigned int count)
{
    statePoints(r.moduleNodes, &r, arrays.data(), N, count);
}

/* The state of a pulse's waveforms (the raw ADC arrays and the I/Q pairs)
 * as the data path left them: NDR_VALUE_READ_FAILED after a readout or a
 * latency measurement that the board failed, so that their records show
 * the failure and keep their last pulse; NDR_VALUE_OK after a readout that
 * went through. */
template <class Record>
void stateWaveforms(Record &r, NDR_enum_valueState state)
{
    for (short *a : rawArraysOf(r))
        NDR_API_setValueState(a, state);
    for (ULMA_struc_RFWaveform *wf : waveformsOf(r)) {
        NDR_API_setValueState(wf->wfI, state);
        NDR_API_setValueState(wf->wfQ, state);
    }
}

/* What a readout tells the module's nodes about its arrays (point counts,
 * value states) stays true until something changes, and the nodes' look-ups
 * by name and address cost more than a small pulse's data: told holds a
 * code of what was told last (0: nothing since the nodes were attached),
 * and tell runs only for a code that differs. Every path that tells the
 * nodes about these arrays goes through here, so that the code stays what
 * the nodes show. */
template <class Tell>
void tellOnChange(int &told, int code, Tell tell)
{
    if (told == code)
        return;
    tell();
    told = code;
}

/* statePoints on the arrays that arraysOf() gives (made only when told),
 * when count differs from the count told last (the record's toldPoints,
 * the count plus one). */
template <class Record, class Arrays>
void statePointsOnChange(Record &r, unsigned int count, Arrays arraysOf)
{
    tellOnChange(r.toldPoints, static_cast<int>(count) + 1,
                 [&] { statePoints(r, arraysOf(), count); });
}

/* The waveforms' value states as the record's toldWaveforms codes them:
 * all failed, or after a good readout kPulseStates plus a bit for each
 * waveform record (in waveformsOf order) the pulse did not fill. */
constexpr int kWaveformsFailed = 1;
constexpr int kPulseStates = 2;

/* After a readout or latency measurement the board failed: all
 * NDR_VALUE_READ_FAILED (stateWaveforms). */
template <class Record>
void stateWaveformsFailed(Record &r)
{
    tellOnChange(r.toldWaveforms, kWaveformsFailed,
                 [&] { stateWaveforms(r, NDR_VALUE_READ_FAILED); });
}

/* After a readout that went through, into the waveform records carried:
 * all NDR_VALUE_OK, and NDR_VALUE_NOT_OF_PULSE on the I/Q pairs of the
 * waveform records the pulse did not fill (they keep what an earlier pulse
 * brought, and say so). */
template <class Record, std::size_t N>
void stateWaveformsOfPulse(Record &r, const std::array<ULMA_struc_RFWaveform *, N> &carried)
{
    const auto all = waveformsOf(r);
    int notCarried = 0;
    for (std::size_t i = 0; i < all.size(); i++) {
        bool found = false;
        for (ULMA_struc_RFWaveform *c : carried)
            found = found || c == all[i];
        if (!found)
            notCarried |= 1 << i;
    }
    tellOnChange(r.toldWaveforms, kPulseStates + notCarried, [&] {
        stateWaveforms(r, NDR_VALUE_OK);
        for (std::size_t i = 0; i < all.size(); i++)
            if (notCarried & (1 << i)) {
                NDR_API_setValueState(all[i]->wfI, NDR_VALUE_NOT_OF_PULSE);
                NDR_API_setValueState(all[i]->wfQ, NDR_VALUE_NOT_OF_PULSE);
            }
    });
}

/* Nodes created or withdrawn know nothing of the readout yet: the next
 * readout tells them its points and value states again. */
template <class Record>
void forgetToldStates(Record &r)
{
    r.toldPoints = 0;
    r.toldWaveforms = 0;
}

/* A build's own set-up step of init: nothing. */
struct NoRecordSetUp {
    template <class Record>
    void operator()(Record &) const
    {
    }
};

/* Zeroes bytes at p, writing only the pieces of a page that hold something:
 * a record the framework allocated zeroed keeps the pages nothing has
 * written out of the resident set (most of an eicsys record's 11 MiB are
 * arrays a build never fills), and a record used before is cleared all
 * the same. */
inline void zeroWrittenPages(void *p, std::size_t bytes)
{
    constexpr std::size_t kPage = 4096;
    unsigned char *c = static_cast<unsigned char *>(p);
    for (std::size_t at = 0; at < bytes; at += kPage) {
        const std::size_t n = bytes - at < kPage ? bytes - at : kPage;
        /* all n bytes equal to the first, and the first zero */
        if (c[at] != 0 || std::memcmp(c + at, c + at + 1, n - 1) != 0)
            std::memset(c + at, 0, n);
    }
}

/* The pages of the six waveform records outside the first daqPoints
 * points of their I/Q arrays, given back (Torvane_iqfb_unusedPages.h);
 * the bytes given back. */
template <class Record>
std::size_t releaseUnusedWaveformPages(Record &r, std::size_t daqPoints)
{
    std::size_t released = 0;
    for (ULMA_struc_RFWaveform *wf : waveformsOf(r)) {
        released += releaseZeroPages(wf->wfRaw, wf->wfI);
        released += releaseZeroPages(wf->wfI + daqPoints, wf->wfQ);
        released += releaseZeroPages(wf->wfQ + daqPoints, wf->wfPha_deg + ULMA_WF_MAX_POINTS);
    }
    return released;
}

/* A driver row's releaseUnusedPages: the record's waveform pages beyond
 * the build's DAQ points; 0 for a null record. */
template <class Record, std::size_t DaqPoints>
std::size_t releaseUnusedPages(void *module)
{
    return module ? releaseUnusedWaveformPages(*static_cast<Record *>(module), DaqPoints) : 0;
}

/* init: the record zeroed but for the module's nodes (published before, if
 * this is a second init) and its unused pages given back, the six waveform
 * records initialised with daqPoints points, board_ADC_data pointed at the ten raw arrays, then the
 * build's set-up step. -1 for a null record. */
template <class Record, class SetUp = NoRecordSetUp>
int initRecord(void *module, epicsInt32 daqPoints, SetUp setUp = {})
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    NDR_struc_pulse *const nodes = r->moduleNodes;
    zeroWrittenPages(r, sizeof *r);
    r->moduleNodes = nodes;
    releaseUnusedWaveformPages(*r, static_cast<std::size_t>(daqPoints));
    for (ULMA_struc_RFWaveform *wf : waveformsOf(*r))
        ULMA_initRFWaveform(wf, daqPoints);
    const auto raw = rawArraysOf(*r);
    static_assert(std::tuple_size<decltype(raw)>::value ==
                      std::extent<decltype(Record::board_ADC_data)>::value,
                  "one raw array per ADC channel");
    for (std::size_t i = 0; i < raw.size(); i++)
        r->board_ADC_data[i] = raw[i];
    setUp(*r);
    return 0;
}

/* createEpicsData: the record's nodes published under moduleName from
 * table; see createNodes for the result. */
template <class Record, std::size_t N>
int createRecordNodes(const std::array<NodeRow, N> &table, void *module, const char *moduleName,
                      PairCreator pairCreator)
{
    if (Record *r = static_cast<Record *>(module)) {
        forgetToldStates(*r);
        attachNodes(*r, moduleName);
    }
    return createNodes(table, module, moduleName, pairCreator);
}

/* deleteEpicsData: every node bound into the record withdrawn, and the
 * record let go of them; 0, also for a null record. */
template <class Record>
int deleteRecordNodes(void *module)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return 0;
    withdrawNodes(r, sizeof *r);
    detachNodes(*r);
    forgetToldStates(*r);
    return 0;
}

constexpr epicsInt32 kADCDataPoints = 1024;

/* getADCData: 1024 raw samples of one channel of the last readout, with the
 * sample frequency, delay, point count and coefficient index. */
template <class Record>
int copyADCData(void *module, QNV_ulong channel, short *data, double *sampleFreq_MHz,
                double *sampleDelay_ns, QNV_long *pno, QNV_long *coefIdCur)
{
    Record *r = static_cast<Record *>(module);
    if (!r || !data || channel >= std::size(r->board_ADC_data) || !sampleFreq_MHz ||
        !sampleDelay_ns || !pno || !coefIdCur)
        return -1;
    if (const short *src = r->board_ADC_data[channel])
        std::memcpy(data, src, kADCDataPoints * sizeof(short));
    *sampleFreq_MHz = r->board_sampleFreq_MHz;
    *sampleDelay_ns = r->board_DAQTriggerDelay_ns;
    *pno = kADCDataPoints;
    *coefIdCur = r->board_coefIdCur;
    return 0;
}

/* getBoard: a board module the library does not know is refused and leaves
 * the module bound as it was (or unbound), so a mistyped re-binding never
 * cuts a working module off its board. Settings written to the record while
 * it had no board (a module created again, whose records wrote their
 * values into it) go to the board now. */
template <class Record>
int bindBoard(void *module, const char *boardModuleName)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    void *const board = boardModuleName ? getBoardHandle(boardModuleName) : nullptr;
    if (!board)
        return -1;
    storeBoard(*r, board);
    if (takeSettingsPending(*r))
        writeSettings(r);
    return 0;
}

/* setPha_deg: feedback rotated by minus the step, actuator by plus it; the
 * record changes also without a board. resetFbkGain is the Struck rule
 * (both gains to 1.0); the eicsys build resets only the actuator gain. */
template <class Record>
int stepPhase(const RegisterMap &registerMap, void *module, double pha_deg, bool resetFbkGain)
{
    Record *r = static_cast<Record *>(module);
    if (!r)
        return -1;
    r->board_fbkRotationAngle_deg = r->board_fbkRotationAngle_deg - pha_deg;
    r->board_actRotationAngle_deg = r->board_actRotationAngle_deg + pha_deg;
    if (resetFbkGain)
        r->board_fbkRotationGain = 1.0;
    r->board_actRotationGain = 1.0;
    if (boardOf(*r)) {
        setFbkVectorRotation(registerMap, boardOf(*r), r->board_fbkRotationGain,
                             r->board_fbkRotationAngle_deg);
        setActVectorRotation(registerMap, boardOf(*r), r->board_actRotationGain,
                             r->board_actRotationAngle_deg);
    }
    return 0;
}

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_OPERATIONS_H */
