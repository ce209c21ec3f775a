/* The exported register functions both IQ-feedback builds serve, as one
 * table: each build defines its extern "C" entry points with one
 * TVN_IQFB_EXPORT line per function, naming the function in full (so a
 * search for the name finds its definition) and the shared register-layer
 * function it forwards to with the build's register map. The parameter list
 * comes from this table, so the two builds cannot differ in it, and
 * TVN_IQFB_REQUIRE_EVERY_EXPORT() after the lines fails the build when one
 * of the functions every build serves is missing.
 *
 * Use, in a build's register-layer file, with `registerMap` naming the
 * build's map at file scope:
 *   TVN_IQFB_EXPORT_BOARD_HANDLE(TVN_<build>_func_getBoardHandle)
 *   TVN_IQFB_EXPORT(TVN_<build>_func_setGain_I, setGain_I)
 *   ...
 *   TVN_IQFB_REQUIRE_EVERY_EXPORT()
 */
#ifndef TORVANE_IQFB_EXPORTED_FUNCTIONS_H
#define TORVANE_IQFB_EXPORTED_FUNCTIONS_H

#include <string_view>

#include "Torvane_iqfb_registerLayer.h"

/* The signature of each exported function: its parameters, then the
 * arguments it forwards after the register map. First those several
 * functions share. */
#define TVN_IQFB_NS_AT_FREQ (void *b, double value_ns, double freq_MHz), (b, value_ns, freq_MHz)
#define TVN_IQFB_MV_BY_FACTOR (void *b, double value_MV, double factor), (b, value_MV, factor)
#define TVN_IQFB_ROTATION (void *b, double scale, double rotAngle_deg), (b, scale, rotAngle_deg)
#define TVN_IQFB_OFFSET (void *b, unsigned int offset), (b, offset)
#define TVN_IQFB_LIMIT (void *b, unsigned int limit), (b, limit)
#define TVN_IQFB_VALUE (void *b, double value), (b, value)

#define TVN_IQFB_SIGNATURE_getBoardInfo \
    (void *b, char *deviceName, int *deviceOpened), \
    (b, deviceName, deviceOpened)
#define TVN_IQFB_SIGNATURE_getAppFwInfo \
    (void *b, unsigned int *firmwareName, \
     unsigned int *majorVer, unsigned int *minorVer, unsigned int *buildNum), \
    (b, firmwareName, majorVer, minorVer, buildNum)
#define TVN_IQFB_SIGNATURE_setBits (void *b, unsigned int data), (b, data)
#define TVN_IQFB_SIGNATURE_setIQSPTable \
    (void *b, unsigned int pno, double *ISPTable, double *QSPTable), \
    (b, pno, ISPTable, QSPTable)
#define TVN_IQFB_SIGNATURE_setDrvRotationTable \
    (void *b, unsigned int pno, double *scaleTable, double *rotAngleTable_deg), \
    (b, pno, scaleTable, rotAngleTable_deg)
#define TVN_IQFB_SIGNATURE_getWatchDogCnt (void *b, unsigned int *cnt), (b, cnt)
#define TVN_IQFB_SIGNATURE_getFwStatus \
    (void *b, unsigned int *platformStatus, unsigned int *RFCtrlStatus), \
    (b, platformStatus, RFCtrlStatus)
#define TVN_IQFB_SIGNATURE_setUsageStatus (void *b, unsigned int useStatus), (b, useStatus)
#define TVN_IQFB_SIGNATURE_getUsageStatus (void *b, unsigned int *useStatus), (b, useStatus)
#define TVN_IQFB_SIGNATURE_getRaceConditionFlags \
    (void *b, unsigned int *accFlags, unsigned int *stdbyFlags, unsigned int *spareFlags), \
    (b, accFlags, stdbyFlags, spareFlags)
#define TVN_IQFB_SIGNATURE_selectTrigMode (void *b, unsigned int trigMode), (b, trigMode)
#define TVN_IQFB_SIGNATURE_setExtTrigDelayAcc TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setExtTrigDelayStdby TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setExtTrigDelaySpare TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setTrigRateDiv (void *b, unsigned int trigRateDiv), (b, trigRateDiv)
#define TVN_IQFB_SIGNATURE_setIntTrigPeriod \
    (void *b, double value_ms, double freq_MHz), \
    (b, value_ms, freq_MHz)
#define TVN_IQFB_SIGNATURE_setRFPulseLength TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_getMeaTrigPeriod \
    (void *b, double *value_ms, double freq_MHz), \
    (b, value_ms, freq_MHz)
#define TVN_IQFB_SIGNATURE_getPulseCounter (void *b, unsigned int *pulseCnt), (b, pulseCnt)
#define TVN_IQFB_SIGNATURE_setDAQTrigDelay TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_getNonIQCoefCur (void *b, unsigned int *cur), (b, cur)
#define TVN_IQFB_SIGNATURE_selectRefFbkChannel \
    (void *b, unsigned int refCh, unsigned int fbkCh), \
    (b, refCh, fbkCh)
#define TVN_IQFB_SIGNATURE_setRefPhaSP (void *b, double phaSP_deg), (b, phaSP_deg)
#define TVN_IQFB_SIGNATURE_setFbkVectorRotation TVN_IQFB_ROTATION
#define TVN_IQFB_SIGNATURE_setFeedforward_I TVN_IQFB_MV_BY_FACTOR
#define TVN_IQFB_SIGNATURE_setFeedforward_Q TVN_IQFB_MV_BY_FACTOR
#define TVN_IQFB_SIGNATURE_setGain_I TVN_IQFB_VALUE
#define TVN_IQFB_SIGNATURE_setGain_Q TVN_IQFB_VALUE
#define TVN_IQFB_SIGNATURE_setIntgStart TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setIntgEnd TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setApplStart TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setApplEnd TVN_IQFB_NS_AT_FREQ
#define TVN_IQFB_SIGNATURE_setActVectorRotation TVN_IQFB_ROTATION
#define TVN_IQFB_SIGNATURE_setDACOffset_I TVN_IQFB_OFFSET
#define TVN_IQFB_SIGNATURE_setDACOffset_Q TVN_IQFB_OFFSET
#define TVN_IQFB_SIGNATURE_setAmpLimitHi TVN_IQFB_LIMIT
#define TVN_IQFB_SIGNATURE_setAmpLimitLo TVN_IQFB_LIMIT
#define TVN_IQFB_SIGNATURE_setNonIQCoefOffset TVN_IQFB_OFFSET
#define TVN_IQFB_SIGNATURE_setFeedbackCorrLimits \
    (void *b, unsigned int limit_i, unsigned int limit_q), \
    (b, limit_i, limit_q)
#define TVN_IQFB_SIGNATURE_setImbalanceCorrMatrix \
    (void *b, double a11, double a12, double a21, double a22), \
    (b, a11, a12, a21, a22)
#define TVN_IQFB_SIGNATURE_getBits (void *b, unsigned int *data), (b, data)

/* The functions every build exports; getBits only where the control word
 * reads back (eicsys). */
#define TVN_IQFB_EVERY_BUILD(X) \
    X(getBoardHandle) X(getBoardInfo) X(getAppFwInfo) X(setBits) X(setIQSPTable) \
    X(setDrvRotationTable) X(getWatchDogCnt) X(getFwStatus) X(setUsageStatus) X(getUsageStatus) \
    X(getRaceConditionFlags) X(selectTrigMode) X(setExtTrigDelayAcc) X(setExtTrigDelayStdby) \
    X(setExtTrigDelaySpare) X(setTrigRateDiv) X(setIntTrigPeriod) X(setRFPulseLength) \
    X(getMeaTrigPeriod) X(getPulseCounter) X(setDAQTrigDelay) X(getNonIQCoefCur) \
    X(selectRefFbkChannel) X(setRefPhaSP) X(setFbkVectorRotation) X(setFeedforward_I) \
    X(setFeedforward_Q) X(setGain_I) X(setGain_Q) X(setIntgStart) X(setIntgEnd) X(setApplStart) \
    X(setApplEnd) X(setActVectorRotation) X(setDACOffset_I) X(setDACOffset_Q) X(setAmpLimitHi) \
    X(setAmpLimitLo) X(setNonIQCoefOffset) X(setFeedbackCorrLimits) X(setImbalanceCorrMatrix)

namespace tvn_iqfb {

constexpr bool exportNameEndsWith(std::string_view exported, std::string_view suffix)
{
    return exported.size() > suffix.size() &&
           exported.substr(exported.size() - suffix.size()) == suffix;
}

} // namespace tvn_iqfb

#define TVN_IQFB_UNPAREN(...) __VA_ARGS__
#define TVN_IQFB_APPLY(macro, arguments) macro arguments
#define TVN_IQFB_DEFINE_EXPORT(exported, op, params, arguments) \
    static_assert(tvn_iqfb::exportNameEndsWith(#exported, "_func_" #op), \
                  #exported " must forward to " #op); \
    namespace tvn_iqfb_exported { constexpr bool op = true; } \
    extern "C" void exported params { tvn_iqfb::op(registerMap, TVN_IQFB_UNPAREN arguments); }

/* The board handle of a board module, the one exported function that
 * needs no register map. */
#define TVN_IQFB_EXPORT_BOARD_HANDLE(exported) \
    static_assert(tvn_iqfb::exportNameEndsWith(#exported, "_func_getBoardHandle"), \
                  #exported " must forward to getBoardHandle"); \
    namespace tvn_iqfb_exported { constexpr bool getBoardHandle = true; } \
    extern "C" void *exported(const char *name) { return tvn_iqfb::getBoardHandle(name); }

/* One exported function of a build over the shared register layer. */
#define TVN_IQFB_EXPORT(exported, op) \
    TVN_IQFB_APPLY(TVN_IQFB_DEFINE_EXPORT, (exported, op, TVN_IQFB_SIGNATURE_##op))

#define TVN_IQFB_REQUIRE_EXPORT(op) \
    static_assert(tvn_iqfb_exported::op, "every IQ-feedback build exports " #op);
#define TVN_IQFB_REQUIRE_EVERY_EXPORT() TVN_IQFB_EVERY_BUILD(TVN_IQFB_REQUIRE_EXPORT)

#endif /* TORVANE_IQFB_EXPORTED_FUNCTIONS_H */
