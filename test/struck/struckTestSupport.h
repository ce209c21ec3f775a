/* Helpers of the Struck driver tests: the shared helpers of both builds, a
 * simulated Struck board (registers on device 0) and a firmware data record
 * as the registry makes it. */
#ifndef STRUCK_TEST_SUPPORT_H
#define STRUCK_TEST_SUPPORT_H

#include <vector>

#include "Torvane_sis8300_struck_iqfb.h"
#include "iqfbTestSupport.h"

/* A simulated Struck board of its own name. */
class SimBoard : public IqfbSimBoard {
public:
    explicit SimBoard(const char *name) : IqfbSimBoard(name, "SIS8300:STRUCK:IQFB", 0) {}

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
};

using StruckRecord = TVN_sis8300_struck_iqfb_struc_data;

inline StruckRecord *newRecord()
{
    return newIqfbRecord<StruckRecord>(TVN_sis8300_struck_iqfb_func_init);
}

inline void freeRecord(StruckRecord *r)
{
    freeIqfbRecord(r, TVN_sis8300_struck_iqfb_func_deleteEpicsData);
}

#endif /* STRUCK_TEST_SUPPORT_H */
