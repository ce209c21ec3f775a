/* Small helpers shared by the Skellan tests. */
#ifndef SKL_TEST_UTIL_H
#define SKL_TEST_UTIL_H

#include <cstring>
#include <string>
#include <vector>

#include <epicsUnitTest.h>

#include "Skellan_main.h"
#include "Skellan_sim.h"

/* Lets a test create a board and look at its log, registers and counters through the simulator
   calls. The other helpers take the handle newBoard returns. A board that cannot be created aborts
   the test program. */
#define STRUCK "SIS8300:STRUCK:IQFB"
#define EICSYS "SIS8300:EICSYS:IQFB"

/* Creates a board (it must not exist yet) acquiring the test pattern and
 * returns its handle. */
inline void *newBoard(const char *name, const char *type)
{
    if (SKL_API_createSimModule(name, type) != 0)
        testAbort("cannot create board %s of type %s", name, type);
    void *board = SKL_API_getModule(name);
    SKL_sim_setSource(board, SKL_SIM_SOURCE_PATTERN);
    return board;
}

inline std::vector<SKL_struc_logEntry> logOf(void *board)
{
    std::vector<SKL_struc_logEntry> v(SKL_sim_logSize(board));
    for (size_t i = 0; i < v.size(); ++i)
        SKL_sim_logEntry(board, i, &v[i]);
    return v;
}

inline unsigned int reg(void *board, int dev, unsigned int r)
{
    /* A failed read that leaves v alone returns this filler, which stands out more than a stray 0. */
    unsigned int v = 0xDEADBEEF;
    if (SKL_sim_getRegister(board, dev, r, &v) != 0)
        testDiag("no register 0x%x on device %d", r, dev);
    return v;
}

inline SKL_struc_simCounters countersOf(void *board)
{
    SKL_struc_simCounters c;
    /* Cleared first because the call's result is not checked. */
    std::memset(&c, 0, sizeof c);
    SKL_sim_getCounters(board, &c);
    return c;
}

#endif
