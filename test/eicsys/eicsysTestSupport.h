/* Helpers of the eicsys driver tests: the comparisons of the Struck tests,
 * a simulated eicsys board with its access log, and a firmware data record
 * as the registry makes it. */
#ifndef EICSYS_TEST_SUPPORT_H
#define EICSYS_TEST_SUPPORT_H

#include <cstdlib>
#include <string>
#include <vector>

#include <epicsUnitTest.h>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "struckTestSupport.h" /* testEq, RegWrite, testWrites */

/* A simulated eicsys board of its own name; registers on device 1. */
class EicsysBoard {
public:
    explicit EicsysBoard(const char *name) : name_(name)
    {
        if (SKL_API_createSimModule(name, "SIS8300:EICSYS:IQFB") != 0)
            testAbort("cannot create the simulated board %s", name);
        handle_ = SKL_API_getModule(name);
        if (!handle_)
            testAbort("simulated board %s not found", name);
        SKL_sim_setLogCapacity(handle_, 1u << 22);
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
     * *offDevice1 the register accesses on any other device. */
    std::vector<RegWrite> writes(std::size_t *others = nullptr,
                                 std::size_t *offDevice1 = nullptr) const
    {
        std::vector<RegWrite> out;
        std::size_t n = 0, off = 0;
        for (const SKL_struc_logEntry &e : log()) {
            const bool reg = e.func == SKL_LOG_WRITE_REGISTER || e.func == SKL_LOG_READ_REGISTER;
            off += reg && e.devIndex != 1;
            if (e.func == SKL_LOG_WRITE_REGISTER)
                out.push_back({e.address, e.value});
            else
                n++;
        }
        if (others)
            *others = n;
        if (offDevice1)
            *offDevice1 = off;
        return out;
    }
    std::size_t count(SKL_enum_logFunc func) const
    {
        std::size_t n = 0;
        for (const SKL_struc_logEntry &e : log())
            n += e.func == func;
        return n;
    }
    unsigned int reg(unsigned int r) const
    {
        unsigned int v = 0;
        SKL_sim_getRegister(handle_, 1, r, &v);
        return v;
    }
    void preset(unsigned int r, unsigned int v) const { SKL_sim_presetRegister(handle_, 1, r, v); }
    unsigned int pulse() const { return reg(0x6C); }

private:
    std::string name_;
    void *handle_ = nullptr;
};

using EicsysRecord = TVN_sis8300_eicsys_iqfb_struc_data;

/* Zeroed, then init, as the registry makes it. */
inline EicsysRecord *newEicsysRecord()
{
    EicsysRecord *r = static_cast<EicsysRecord *>(std::calloc(1, sizeof(EicsysRecord)));
    if (!r || TVN_sis8300_eicsys_iqfb_func_init(r) != 0)
        testAbort("cannot make a firmware data record");
    return r;
}

inline void freeEicsysRecord(EicsysRecord *r)
{
    TVN_sis8300_eicsys_iqfb_func_deleteEpicsData(r, "m");
    std::free(r);
}

/* The six waveform records in their fixed order. */
inline std::vector<ULMA_struc_RFWaveform *> waveforms(EicsysRecord *r)
{
    return {&r->rfData_refCh, &r->rfData_fbkCh, &r->rfData_tracked,
            &r->rfData_err,   &r->rfData_act,   &r->rfData_DACOut};
}

inline void setAllFlags(EicsysRecord *r, unsigned short v)
{
    r->board_reset = r->board_triggerSource = r->board_refTrackEnabled = v;
    r->board_DACOutputEnabled = r->board_DACConOutputEnabled = r->board_IRQEnabled = v;
    r->board_DACOutSel = r->board_edgeSelAcc = r->board_edgeSelStdby = v;
    r->board_edgeSelSpare = r->board_DAQShareSel = v;
}

#endif /* EICSYS_TEST_SUPPORT_H */
