/* Every IQ-feedback build exports every shared register function under
 * its own prefix, with one signature: the table below does not compile
 * when a build lacks a declaration or the two differ, does not link when
 * one lacks a definition, and the test checks that each row holds two
 * functions of their own. */
#include <cstddef>
#include <set>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_sis8300_eicsys_iqfb_board.h"
#include "Torvane_sis8300_struck_iqfb_board.h"

namespace {

// Lists pairs of functions, one from each firmware build, and checks their addresses. Most of the
// work happens before the program runs: both() accepts a pair only if the types agree, and naming
// a function in the table makes the linker look for its definition. At run time the main function
// walks the rows, checks that the two addresses of a pair are set and differ, and collects them in
// a set. The size of that set then shows whether any address turned up twice in the whole table.
struct Row {
    const char *name;
    // Plain addresses, kept for comparison and never called through, so functions with different
    // signatures fit in one array and one set. The order, struck before eicsys, matches the
    // arguments of both().
    const void *struck, *eicsys;
};

/* The same function type on both sides, or the table does not compile. */
template <class F>
Row both(const char *name, F *struck, F *eicsys)
{
    // The casts drop the function type once the match has been made. Converting a function pointer
    // to an object pointer is conditionally supported in C++; POSIX systems allow it.
    return {name, reinterpret_cast<const void *>(struck), reinterpret_cast<const void *>(eicsys)};
}

// The checks reach just the functions listed here, so a function added to both builds needs its
// own row. The name is used in the test output alone and nothing ties it to the two pointers; keep
// the three in step when copying a row.
const Row rows[] = {
    both("getBoardHandle", TVN_sis8300_struck_iqfb_func_getBoardHandle, TVN_sis8300_eicsys_iqfb_func_getBoardHandle),
    both("getBoardInfo", TVN_sis8300_struck_iqfb_func_getBoardInfo, TVN_sis8300_eicsys_iqfb_func_getBoardInfo),
    both("getAppFwInfo", TVN_sis8300_struck_iqfb_func_getAppFwInfo, TVN_sis8300_eicsys_iqfb_func_getAppFwInfo),
    both("setBits", TVN_sis8300_struck_iqfb_func_setBits, TVN_sis8300_eicsys_iqfb_func_setBits),
    both("setIQSPTable", TVN_sis8300_struck_iqfb_func_setIQSPTable, TVN_sis8300_eicsys_iqfb_func_setIQSPTable),
    both("setDrvRotationTable", TVN_sis8300_struck_iqfb_func_setDrvRotationTable, TVN_sis8300_eicsys_iqfb_func_setDrvRotationTable),
    both("getWatchDogCnt", TVN_sis8300_struck_iqfb_func_getWatchDogCnt, TVN_sis8300_eicsys_iqfb_func_getWatchDogCnt),
    both("getFwStatus", TVN_sis8300_struck_iqfb_func_getFwStatus, TVN_sis8300_eicsys_iqfb_func_getFwStatus),
    both("setUsageStatus", TVN_sis8300_struck_iqfb_func_setUsageStatus, TVN_sis8300_eicsys_iqfb_func_setUsageStatus),
    both("getUsageStatus", TVN_sis8300_struck_iqfb_func_getUsageStatus, TVN_sis8300_eicsys_iqfb_func_getUsageStatus),
    both("getRaceConditionFlags", TVN_sis8300_struck_iqfb_func_getRaceConditionFlags, TVN_sis8300_eicsys_iqfb_func_getRaceConditionFlags),
    both("selectTrigMode", TVN_sis8300_struck_iqfb_func_selectTrigMode, TVN_sis8300_eicsys_iqfb_func_selectTrigMode),
    both("setExtTrigDelayAcc", TVN_sis8300_struck_iqfb_func_setExtTrigDelayAcc, TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayAcc),
    both("setExtTrigDelayStdby", TVN_sis8300_struck_iqfb_func_setExtTrigDelayStdby, TVN_sis8300_eicsys_iqfb_func_setExtTrigDelayStdby),
    both("setExtTrigDelaySpare", TVN_sis8300_struck_iqfb_func_setExtTrigDelaySpare, TVN_sis8300_eicsys_iqfb_func_setExtTrigDelaySpare),
    both("setTrigRateDiv", TVN_sis8300_struck_iqfb_func_setTrigRateDiv, TVN_sis8300_eicsys_iqfb_func_setTrigRateDiv),
    both("setIntTrigPeriod", TVN_sis8300_struck_iqfb_func_setIntTrigPeriod, TVN_sis8300_eicsys_iqfb_func_setIntTrigPeriod),
    both("setRFPulseLength", TVN_sis8300_struck_iqfb_func_setRFPulseLength, TVN_sis8300_eicsys_iqfb_func_setRFPulseLength),
    both("getMeaTrigPeriod", TVN_sis8300_struck_iqfb_func_getMeaTrigPeriod, TVN_sis8300_eicsys_iqfb_func_getMeaTrigPeriod),
    both("getPulseCounter", TVN_sis8300_struck_iqfb_func_getPulseCounter, TVN_sis8300_eicsys_iqfb_func_getPulseCounter),
    both("setDAQTrigDelay", TVN_sis8300_struck_iqfb_func_setDAQTrigDelay, TVN_sis8300_eicsys_iqfb_func_setDAQTrigDelay),
    both("getNonIQCoefCur", TVN_sis8300_struck_iqfb_func_getNonIQCoefCur, TVN_sis8300_eicsys_iqfb_func_getNonIQCoefCur),
    both("selectRefFbkChannel", TVN_sis8300_struck_iqfb_func_selectRefFbkChannel, TVN_sis8300_eicsys_iqfb_func_selectRefFbkChannel),
    both("setRefPhaSP", TVN_sis8300_struck_iqfb_func_setRefPhaSP, TVN_sis8300_eicsys_iqfb_func_setRefPhaSP),
    both("setFbkVectorRotation", TVN_sis8300_struck_iqfb_func_setFbkVectorRotation, TVN_sis8300_eicsys_iqfb_func_setFbkVectorRotation),
    both("setFeedforward_I", TVN_sis8300_struck_iqfb_func_setFeedforward_I, TVN_sis8300_eicsys_iqfb_func_setFeedforward_I),
    both("setFeedforward_Q", TVN_sis8300_struck_iqfb_func_setFeedforward_Q, TVN_sis8300_eicsys_iqfb_func_setFeedforward_Q),
    both("setGain_I", TVN_sis8300_struck_iqfb_func_setGain_I, TVN_sis8300_eicsys_iqfb_func_setGain_I),
    both("setGain_Q", TVN_sis8300_struck_iqfb_func_setGain_Q, TVN_sis8300_eicsys_iqfb_func_setGain_Q),
    both("setIntgStart", TVN_sis8300_struck_iqfb_func_setIntgStart, TVN_sis8300_eicsys_iqfb_func_setIntgStart),
    both("setIntgEnd", TVN_sis8300_struck_iqfb_func_setIntgEnd, TVN_sis8300_eicsys_iqfb_func_setIntgEnd),
    both("setApplStart", TVN_sis8300_struck_iqfb_func_setApplStart, TVN_sis8300_eicsys_iqfb_func_setApplStart),
    both("setApplEnd", TVN_sis8300_struck_iqfb_func_setApplEnd, TVN_sis8300_eicsys_iqfb_func_setApplEnd),
    both("setActVectorRotation", TVN_sis8300_struck_iqfb_func_setActVectorRotation, TVN_sis8300_eicsys_iqfb_func_setActVectorRotation),
    both("setDACOffset_I", TVN_sis8300_struck_iqfb_func_setDACOffset_I, TVN_sis8300_eicsys_iqfb_func_setDACOffset_I),
    both("setDACOffset_Q", TVN_sis8300_struck_iqfb_func_setDACOffset_Q, TVN_sis8300_eicsys_iqfb_func_setDACOffset_Q),
    both("setAmpLimitHi", TVN_sis8300_struck_iqfb_func_setAmpLimitHi, TVN_sis8300_eicsys_iqfb_func_setAmpLimitHi),
    both("setAmpLimitLo", TVN_sis8300_struck_iqfb_func_setAmpLimitLo, TVN_sis8300_eicsys_iqfb_func_setAmpLimitLo),
    both("setNonIQCoefOffset", TVN_sis8300_struck_iqfb_func_setNonIQCoefOffset, TVN_sis8300_eicsys_iqfb_func_setNonIQCoefOffset),
    both("setFeedbackCorrLimits", TVN_sis8300_struck_iqfb_func_setFeedbackCorrLimits, TVN_sis8300_eicsys_iqfb_func_setFeedbackCorrLimits),
    both("setImbalanceCorrMatrix", TVN_sis8300_struck_iqfb_func_setImbalanceCorrMatrix, TVN_sis8300_eicsys_iqfb_func_setImbalanceCorrMatrix),
};

} // namespace

MAIN(testExportedFunctions)
{
    // The number of tests follows the table, one for each row and one for the whole, so no fixed
    // count is planned.
    testPlan(0);
    // Holds each distinct address once. An address inserted a second time leaves the size as it
    // was, which the last test relies on.
    std::set<const void *> seen;
    for (const Row &r : rows) {
        // Catches a pair in which both names lead to the same function, for instance when one
        // build's name is an alias of the other's. Such a pair would compile and link without
        // complaint.
        testOk(r.struck && r.eicsys && r.struck != r.eicsys, "%s: one function per build", r.name);
        seen.insert(r.struck);
        seen.insert(r.eicsys);
    }
    // With 41 rows the set must hold 82 addresses. If setGain_I and setGain_Q of one build were
    // the same function, each row would still pass by itself, but the set would hold 81. A linker
    // told to fold identical functions into one could bring the number down too.
    testOk(seen.size() == 2 * (sizeof rows / sizeof rows[0]), "no function serves two rows");
    return testDone();
}
