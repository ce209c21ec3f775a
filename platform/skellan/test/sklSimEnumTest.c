/* The simulated boards' enum parameters as C callers pass them: any int is
 * legal from C, and the values outside the enumerators are refused without
 * changing the board. */
#include <limits.h>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Skellan_main.h"
#include "Skellan_sim.h"

/* Values tried by all three functions below. Each loop skips the ones that are real enumerators of
   its own type, so the same table serves enums of different size. 65536 is there because it
   becomes 0 when cut to 16 bits. */
static const int outsideValues[] = {-1, 2, 5, 7, 8, 255, 65536, INT_MAX, INT_MIN};
#define OUTSIDE_COUNT (int)(sizeof outsideValues / sizeof outsideValues[0])

static void testModes(void *board)
{
    int i;
    SKL_enum_simMode mode = SKL_SIM_FREE_RUNNING;
    for (i = 0; i < OUTSIDE_COUNT; ++i) {
        const int v = outsideValues[i];
        if (v == SKL_SIM_STEPPED || v == SKL_SIM_FREE_RUNNING)
            continue;
        testOk(SKL_sim_setMode(board, (SKL_enum_simMode)v) == -1, "mode %d refused", v);
    }
    /* mode starts as SKL_SIM_FREE_RUNNING, so the check passes only if the call really stores
       SKL_SIM_STEPPED. */
    testOk(SKL_sim_getMode(board, &mode) == 0 && mode == SKL_SIM_STEPPED,
           "the board stays stepped (mode %d)", (int)mode);
}

static void testFaults(void *board)
{
    int i;
    SKL_struc_simCounters counters;
    unsigned int value = 0;
    for (i = 0; i < OUTSIDE_COUNT; ++i) {
        const int v = outsideValues[i];
        if (v >= 0 && v < SKL_FAULT_COUNT)
            continue;
        testOk(SKL_sim_injectFault(board, (SKL_enum_fault)v, 3) == -1, "fault kind %d refused", v);
    }
    /* This must stay the first register read on the board, as the count has to be exactly 1. The
       read comes before the counters are fetched, and && keeps that order. */
    testOk(SKL_func_readRegister(board, 0x400, &value, 0) == 0 &&
               SKL_sim_getCounters(board, &counters) == 0 && counters.registerReads == 1,
           "no fault was armed: a register read succeeds");
    /* Comes after the clean read above, since it makes a read fail. It shows that the refusals
       depend on the kind and that injection itself works. */
    testOk(SKL_sim_injectFault(board, SKL_FAULT_READ_REGISTER, 1) == 0 &&
               SKL_func_readRegister(board, 0x400, &value, 0) != 0,
           "a known fault kind is still taken");
}

static void testSources(void *board)
{
    int i;
    for (i = 0; i < OUTSIDE_COUNT; ++i) {
        const int v = outsideValues[i];
        if (v == SKL_SIM_SOURCE_STATION || v == SKL_SIM_SOURCE_PATTERN)
            continue;
        testOk(SKL_sim_setSource(board, (SKL_enum_simSource)v) == -1, "acquisition source %d refused", v);
    }
}

MAIN(sklSimEnumTest)
{
    void *board;
    testPlan(0);
    testOk1(SKL_API_createSimModule("ENUMS", "SIS8300:STRUCK:IQFB") == 0);
    board = SKL_API_getModule("ENUMS");
    testOk1(board != NULL);
    /* All three functions share one board, so a register read added to testModes would upset the
       count in testFaults. */
    testModes(board);
    testFaults(board);
    testSources(board);
    SKL_sim_shutdown();
    return testDone();
}
