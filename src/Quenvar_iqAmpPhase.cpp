/* Amplitude and phase of an I/Q waveform pair, as the subroutine of an aSub
 * record: INPA the I waveform, INPB the Q waveform (FTA, FTB DOUBLE: the
 * link converts the waveforms' own type), VALA the amplitude sqrt(I^2+Q^2)
 * in the units of I and Q, VALB the phase atan2(Q, I) in degrees, as many
 * points as both inputs hold now. The record templates compute the pulse's
 * amplitude and phase with it. */
#include <algorithm>
#include <cmath>

#include <aSubRecord.h>
#include <errlog.h>
#include <menuFtype.h>
#include <registryFunction.h>
#include <epicsExport.h>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

bool typesFit(const aSubRecord *prec)
{
    return prec->fta == menuFtypeDOUBLE && prec->ftb == menuFtypeDOUBLE &&
           prec->ftva == menuFtypeDOUBLE && prec->ftvb == menuFtypeDOUBLE;
}

} // namespace

extern "C" {

long QNV_func_iqToAmpPhaseInit(aSubRecord *prec)
{
    if (!typesFit(prec)) {
        errlogPrintf("QNV_func_iqToAmpPhase: record %s: FTA, FTB, FTVA and FTVB must be DOUBLE\n",
                     prec->name);
        return -1;
    }
    return 0;
}

/* -1 (the record's BRSV alarm, outputs left alone) for fields of another type. */
long QNV_func_iqToAmpPhase(aSubRecord *prec)
{
    if (!typesFit(prec))
        return -1;
    const double *in_I = static_cast<const double *>(prec->a);
    const double *in_Q = static_cast<const double *>(prec->b);
    double *amplitude = static_cast<double *>(prec->vala);
    double *phase_deg = static_cast<double *>(prec->valb);
    const epicsUInt32 points = std::min({prec->nea, prec->neb, prec->nova, prec->novb});
    for (epicsUInt32 i = 0; i < points; ++i) {
        amplitude[i] = std::hypot(in_I[i], in_Q[i]);
        phase_deg[i] = std::atan2(in_Q[i], in_I[i]) * kDegreesPerRadian;
    }
    prec->neva = prec->nevb = points;
    return 0;
}

epicsRegisterFunction(QNV_func_iqToAmpPhaseInit);
epicsRegisterFunction(QNV_func_iqToAmpPhase);

} // extern "C"
