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
