/* Helpers of the eicsys driver tests: the shared helpers of both builds, a
 * simulated eicsys board (registers on device 1) with its access log, and
 * a firmware data record as the registry makes it. */
#ifndef EICSYS_TEST_SUPPORT_H
#define EICSYS_TEST_SUPPORT_H

#include <vector>

#include "Torvane_sis8300_eicsys_iqfb.h"
#include "iqfbTestSupport.h"

/* A simulated eicsys board of its own name; registers on device 1. */
class EicsysBoard : public IqfbSimBoard {
public:
    explicit EicsysBoard(const char *name) : IqfbSimBoard(name, "SIS8300:EICSYS:IQFB", 1) {}

    std::size_t count(SKL_enum_logFunc func) const
    {
        std::size_t n = 0;
        for (const SKL_struc_logEntry &e : log())
            n += e.func == func;
        return n;
    }
    unsigned int pulse() const { return reg(0x6C); }
};

using EicsysRecord = TVN_sis8300_eicsys_iqfb_struc_data;

inline EicsysRecord *newEicsysRecord()
{
    return newIqfbRecord<EicsysRecord>(TVN_sis8300_eicsys_iqfb_func_init);
}

inline void freeEicsysRecord(EicsysRecord *r)
{
    freeIqfbRecord(r, TVN_sis8300_eicsys_iqfb_func_deleteEpicsData);
}

/* The ten shared flags and the DAQ share selection, all set to v. */
inline void setAllFlags(EicsysRecord *r, unsigned short v)
{
    setControlFlags(r, v);
    r->board_DAQShareSel = v;
}

#endif /* EICSYS_TEST_SUPPORT_H */
