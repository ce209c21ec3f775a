/* Helpers the driver tests of both IQ-feedback builds share: comparisons
 * that print both sides, a simulated board with its access log, a firmware
 * data record as the registry makes it, and the record's waveforms and
 * control flags. Written once over the record type; each build's support
 * header names its own board type, record and driver functions. */
#ifndef IQFB_TEST_SUPPORT_H
#define IQFB_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <epicsUnitTest.h>

#include "Quenvar_fwAccessFunc.h"
#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Ulma_signalProcess.h"
#include "testEq.h"

/* One register write as the access log shows it. */
struct RegWrite {
    unsigned int reg;
    unsigned int value;
    bool operator==(const RegWrite &o) const { return reg == o.reg && value == o.value; }
};

/* Compares a write sequence, printing the first difference. */
inline void testWrites(const std::vector<RegWrite> &actual, const std::vector<RegWrite> &expected,
                       const char *what)
{
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        i++;
    if (i == actual.size() && i == expected.size()) {
        testPass("%s: %zu writes as expected", what, expected.size());
        return;
    }
    char got[64] = "none", want[64] = "none";
    if (i < actual.size())
        std::snprintf(got, sizeof got, "0x%x <- 0x%08x", actual[i].reg, actual[i].value);
    if (i < expected.size())
        std::snprintf(want, sizeof want, "0x%x <- 0x%08x", expected[i].reg, expected[i].value);
    testFail("%s: write %zu is %s, expected %s (%zu writes, expected %zu)", what, i, got, want,
             actual.size(), expected.size());
}

/* A simulated board of its own name and firmware type, with its registers
 * on device regDevice. */
class IqfbSimBoard {
public:
    IqfbSimBoard(const char *name, const char *firmwareType, unsigned int regDevice)
        : name_(name), regDevice_(regDevice)
    {
        if (SKL_API_createSimModule(name, firmwareType) != 0)
            testAbort("cannot create the simulated board %s", name);
        handle_ = SKL_API_getModule(name);
        if (!handle_)
            testAbort("simulated board %s not found", name);
        SKL_sim_setLogCapacity(handle_, 1u << 22);
        SKL_sim_setSource(handle_, SKL_SIM_SOURCE_PATTERN); /* exact values to compare */
        clear();
    }
    void *handle() const { return handle_; }
    const char *name() const { return name_.c_str(); }
    void clear() const { SKL_sim_clearLog(handle_); }

    std::vector<SKL_struc_logEntry> log() const
    {
        std::vector<SKL_struc_logEntry> out(SKL_sim_logSize(handle_));
        for (std::size_t i = 0; i < out.size(); i++)
            SKL_sim_logEntry(handle_, i, &out[i]);
        return out;
    }
    /* The register writes of the log; *others counts the other entries and
     * *offDevice the register accesses on any other device than the
     * board's register device. */
    std::vector<RegWrite> writes(std::size_t *others = nullptr,
                                 std::size_t *offDevice = nullptr) const
    {
        std::vector<RegWrite> out;
        std::size_t n = 0, off = 0;
        for (const SKL_struc_logEntry &e : log()) {
            const bool reg = e.func == SKL_LOG_WRITE_REGISTER || e.func == SKL_LOG_READ_REGISTER;
            off += reg && static_cast<unsigned int>(e.devIndex) != regDevice_;
            if (e.func == SKL_LOG_WRITE_REGISTER)
                out.push_back({e.address, e.value});
            else
                n++;
        }
        if (others)
            *others = n;
        if (offDevice)
            *offDevice = off;
        return out;
    }
    unsigned int reg(unsigned int r) const
    {
        unsigned int v = 0;
        SKL_sim_getRegister(handle_, regDevice_, r, &v);
        return v;
    }
    void preset(unsigned int r, unsigned int v) const
    {
        SKL_sim_presetRegister(handle_, regDevice_, r, v);
    }

private:
    std::string name_;
    unsigned int regDevice_;
    void *handle_ = nullptr;
};

/* A firmware data record as the registry makes it: zeroed, then init. */
template <class Record>
inline Record *newIqfbRecord(int (*init)(void *))
{
    Record *r = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    if (!r || init(r) != 0)
        testAbort("cannot make a firmware data record");
    return r;
}

/* Its data nodes deleted, then freed. */
template <class Record>
inline void freeIqfbRecord(Record *r, int (*deleteEpicsData)(void *, const char *))
{
    deleteEpicsData(r, "m");
    std::free(r);
}

/* The six waveform records in their fixed order. */
template <class Record>
inline std::vector<ULMA_struc_RFWaveform *> waveforms(Record *r)
{
    return {&r->rfData_refCh, &r->rfData_fbkCh, &r->rfData_tracked,
            &r->rfData_err,   &r->rfData_act,   &r->rfData_DACOut};
}

/* The ten control flags both records have, all set to v. */
template <class Record>
inline void setControlFlags(Record *r, unsigned short v)
{
    r->board_reset = r->board_triggerSource = r->board_refTrackEnabled = v;
    r->board_DACOutputEnabled = r->board_DACConOutputEnabled = r->board_IRQEnabled = v;
    r->board_DACOutSel = r->board_edgeSelAcc = r->board_edgeSelStdby = v;
    r->board_edgeSelSpare = v;
}

/* The timing fields as the timing-group checks of both builds set them. */
template <class Record>
inline void setTimingFields(Record *r)
{
    r->board_sampleFreq_MHz = 100;
    r->board_extTriggerDelayAcc_ns = 100;
    r->board_extTriggerDelayStdby_ns = 200;
    r->board_extTriggerDelaySpare_ns = 300;
    r->board_intTriggerPeriod_ms = 10;
    r->board_RFPulseLength_ns = 1000;
    r->board_DAQTriggerDelay_ns = 50;
    r->board_intgStart_ns = 60;
    r->board_intgEnd_ns = 70;
    r->board_applyStart_ns = 80;
    r->board_applyEnd_ns = 99;
}

/* Whether board_ADC_data[i] points at the raw array of channel i. */
template <class Record>
inline bool adcDataAtRawArrays(const Record *r)
{
    const short *const raw[] = {r->board_ADC0_raw, r->board_ADC1_raw, r->board_ADC2_raw,
                                r->board_ADC3_raw, r->board_ADC4_raw, r->board_ADC5_raw,
                                r->board_ADC6_raw, r->board_ADC7_raw, r->board_ADC8_raw,
                                r->board_ADC9_raw};
    bool pointers = true;
    for (int i = 0; i < 10; i++)
        pointers = pointers && r->board_ADC_data[i] == raw[i];
    return pointers;
}

/* meaIntrLatency refuses a null output or record without a board access. */
template <class Record, class Board>
inline void testLatencyRefusesNulls(int (*meaIntrLatency)(void *, QNV_long *, QNV_long *),
                                    Record *r, const Board &board)
{
    QNV_long v = 0;
    board.clear();
    testEq(meaIntrLatency(r, nullptr, &v), -1);
    testEq(meaIntrLatency(r, &v, nullptr), -1);
    testEq(meaIntrLatency(nullptr, &v, &v), -1);
    testEq(board.log().size(), 0u);
}

#endif /* IQFB_TEST_SUPPORT_H */
