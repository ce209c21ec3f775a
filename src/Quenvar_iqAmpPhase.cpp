/* Amplitude and phase of an I/Q waveform pair, as the subroutine of an aSub
 * record: INPA the I waveform, INPB the Q waveform (FTA and FTB both SHORT,
 * the samples as the waveforms hold them, or both DOUBLE: the link then
 * converts the waveforms' own type), VALA the amplitude sqrt(I^2+Q^2) in
 * the units of I and Q, VALB the phase atan2(Q, I) in degrees (FTVA, FTVB
 * DOUBLE), as many points as both inputs hold now. The record templates
 * compute the pulse's amplitude and phase with it, on the pulse's own
 * scan, at the widest vector path of the host (Quenvar_iqAmpPhaseKernel.h). */
#include <algorithm>

#include <aSubRecord.h>
#include <errlog.h>
#include <menuFtype.h>
#include <registryFunction.h>
#include <epicsExport.h>

#include "Quenvar_iqAmpPhaseKernel.h"

namespace {

bool typesFit(const aSubRecord *prec)
{
    const bool inputsFit = prec->fta == prec->ftb &&
                           (prec->fta == menuFtypeDOUBLE || prec->fta == menuFtypeSHORT);
    return inputsFit && prec->ftva == menuFtypeDOUBLE && prec->ftvb == menuFtypeDOUBLE;
}

} // namespace

extern "C" {

long QNV_func_iqToAmpPhaseInit(aSubRecord *prec)
{
    if (!typesFit(prec)) {
        errlogPrintf("QNV_func_iqToAmpPhase: record %s: FTA and FTB must be both SHORT or "
                     "both DOUBLE, FTVA and FTVB DOUBLE\n",
                     prec->name);
        return -1;
    }
    /* Nothing computed yet; and so the record's copy of its outputs for
     * monitors, made after this at start-up, writes none of its buffers. */
    prec->neva = prec->nevb = 0;
    return 0;
}

/* -1 (the record's BRSV alarm, outputs left alone) for fields of another type. */
long QNV_func_iqToAmpPhase(aSubRecord *prec)
{
    if (!typesFit(prec))
        return -1;
    double *amplitude = static_cast<double *>(prec->vala);
    double *phase_deg = static_cast<double *>(prec->valb);
    const epicsUInt32 points = std::min({prec->nea, prec->neb, prec->nova, prec->novb});
    if (prec->fta == menuFtypeSHORT)
        qnv_iq::ampPhase(static_cast<const short *>(prec->a), static_cast<const short *>(prec->b),
                         amplitude, phase_deg, points);
    else
        qnv_iq::ampPhase(static_cast<const double *>(prec->a),
                         static_cast<const double *>(prec->b), amplitude, phase_deg, points);
    prec->neva = prec->nevb = points;
    return 0;
}

epicsRegisterFunction(QNV_func_iqToAmpPhaseInit);
epicsRegisterFunction(QNV_func_iqToAmpPhase);

} // extern "C"
