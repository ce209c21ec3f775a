/* Helpers of the Struck driver tests: comparisons that print both sides, a
 * simulated Struck board with its access log, and a zeroed firmware data
 * record. */
#ifndef STRUCK_TEST_SUPPORT_H
#define STRUCK_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <epicsUnitTest.h>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_struck_iqfb.h"

template <class A, class B>
inline int testEqual(const A &actual, const B &expected, const char *what)
{
    return testOk(actual == expected, "%s: got 0x%llx, expected 0x%llx", what,
                  (unsigned long long)actual, (unsigned long long)expected);
}
#define testEq(actual, expected) testEqual((actual), (expected), #actual)

/* One register write as the access log shows it. */
struct RegWrite {
    unsigned int reg;
    unsigned int value;
    bool operator==(const RegWrite &o) const { return reg == o.reg && value == o.value; }
};

/* A simulated Struck board of its own name. */
class SimBoard {
public:
    explicit SimBoard(const char *name) : name_(name)
    {
        if (SKL_API_createSimModule(name, "SIS8300:STRUCK:IQFB") != 0)
            testAbort("cannot create the simulated board %s", name);
        handle_ = SKL_API_getModule(name);
        if (!handle_)
            testAbort("simulated board %s not found", name);
        SKL_sim_setLogCapacity(handle_, 1u << 22);
        clear();
    }
    void *handle() const { return handle_; }
    const char *name() const { return name_.c_str(); }
    void clear() { SKL_sim_clearLog(handle_); }

    std::vector<SKL_struc_logEntry> log() const
    {
        std::vector<SKL_struc_logEntry> out(SKL_sim_logSize(handle_));
        for (std::size_t i = 0; i < out.size(); i++)
            SKL_sim_logEntry(handle_, i, &out[i]);
        return out;
    }
    /* The register writes of the log, with a count of other entries. */
    std::vector<RegWrite> writes(std::size_t *others = nullptr, bool *allDevice0 = nullptr) const
    {
        std::vector<RegWrite> out;
        std::size_t n = 0;
        bool dev0 = true;
        for (const SKL_struc_logEntry &e : log()) {
            if (e.devIndex != 0)
                dev0 = false;
            if (e.func == SKL_LOG_WRITE_REGISTER)
                out.push_back({e.address, e.value});
            else
                n++;
        }
        if (others)
            *others = n;
        if (allDevice0)
            *allDevice0 = dev0;
        return out;
    }
    unsigned int reg(unsigned int r) const
    {
        unsigned int v = 0;
        SKL_sim_getRegister(handle_, 0, r, &v);
        return v;
    }
    void preset(unsigned int r, unsigned int v) const { SKL_sim_presetRegister(handle_, 0, r, v); }

private:
    std::string name_;
    void *handle_ = nullptr;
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

using StruckRecord = TVN_sis8300_struck_iqfb_struc_data;

/* A firmware data record as the registry makes it: zeroed, then init. */
inline StruckRecord *newRecord()
{
    StruckRecord *r = static_cast<StruckRecord *>(std::calloc(1, sizeof(StruckRecord)));
    if (!r || TVN_sis8300_struck_iqfb_func_init(r) != 0)
        testAbort("cannot make a firmware data record");
    return r;
}

inline void freeRecord(StruckRecord *r)
{
    TVN_sis8300_struck_iqfb_func_deleteEpicsData(r, "m");
    std::free(r);
}

#endif /* STRUCK_TEST_SUPPORT_H */
