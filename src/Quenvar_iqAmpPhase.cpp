/* Amplitude and phase of an I/Q waveform pair, as the subroutine of an aSub
 * record: INPA the I waveform, INPB the Q waveform (FTA and FTB both SHORT,
 * the samples as the waveforms hold them, or both DOUBLE: the link then
 * converts the waveforms' own type); the amplitude sqrt(I^2+Q^2) in the
 * units of I and Q and the phase atan2(Q, I) in degrees, as many points as
 * both inputs hold now, at the widest vector path of the host
 * (Quenvar_iqAmpPhaseKernel.h). The results go
 *   - where INPC and INPD are links within the IOC to waveform records of
 *     FTVL DOUBLE: straight into those two records, which are then
 *     processed, as output links PP MSS would do (the aSub's time stamp
 *     first, then its severity and status given on). The record keeps
 *     no copy of them, and no buffer of them (NOVA, NOVB 1). The record
 *     templates do it this way, on the pulse's own scan;
 *   - otherwise into VALA and VALB (FTVA, FTVB DOUBLE), for OUTA and OUTB. */
#include <algorithm>
#include <cstring>

#include <aSubRecord.h>
#include <alarm.h>
#include <cantProceed.h>
#include <dbAccess.h>
#include <dbBase.h>
#include <dbEvent.h>
#include <dbLink.h>
#include <errlog.h>
#include <menuFtype.h>
#include <recGbl.h>
#include <registryFunction.h>
#include <waveformRecord.h>
#include <epicsExport.h>

#include "Quenvar_iqAmpPhaseKernel.h"

namespace {

/* The two records the results go into, when INPC and INPD name them. */
struct Targets {
    waveformRecord *amplitude, *phase;
};

bool inputsFit(const aSubRecord *prec)
{
    return prec->fta == prec->ftb &&
           (prec->fta == menuFtypeDOUBLE || prec->fta == menuFtypeSHORT);
}

bool outputsFit(const aSubRecord *prec)
{
    return prec->ftva == menuFtypeDOUBLE && prec->ftvb == menuFtypeDOUBLE;
}

/* The waveform record of FTVL DOUBLE that a link within the IOC names, or
 * nullptr. */
waveformRecord *doubleWaveformOf(const DBLINK &link)
{
    if (link.type != DB_LINK || !link.value.pv_link.pvname)
        return nullptr;
    DBADDR addr;
    if (dbNameToAddr(link.value.pv_link.pvname, &addr) != 0 ||
        std::strcmp(addr.precord->rdes->name, "waveform") != 0)
        return nullptr;
    waveformRecord *wf = reinterpret_cast<waveformRecord *>(addr.precord);
    /* its VAL field: the array, whose buffer is bptr */
    return wf->ftvl == menuFtypeDOUBLE && addr.pfield == static_cast<void *>(&wf->val) ? wf
                                                                                     : nullptr;
}

/* Points into wf, then wf processed with the aSub's time and severity. */
void publish(aSubRecord *prec, waveformRecord *wf, epicsUInt32 points)
{
    const epicsUInt32 before = wf->nord;
    wf->nord = points;
    wf->udf = FALSE;
    if (before != points)
        db_post_events(wf, &wf->nord, DBE_VALUE | DBE_LOG);
    if (prec->nsev > NO_ALARM)
        recGblSetSevr(wf, prec->nsta, prec->nsev);
    dbProcess(reinterpret_cast<dbCommon *>(wf));
}

template <class T>
void compute(aSubRecord *prec, double *amplitude, double *phase_deg, epicsUInt32 points)
{
    qnv_iq::ampPhase(static_cast<const T *>(prec->a), static_cast<const T *>(prec->b), amplitude,
                     phase_deg, points);
}

void computeInto(aSubRecord *prec, double *amplitude, double *phase_deg, epicsUInt32 points)
{
    if (prec->fta == menuFtypeSHORT)
        compute<short>(prec, amplitude, phase_deg, points);
    else
        compute<double>(prec, amplitude, phase_deg, points);
}

} // namespace

extern "C" {

long QNV_func_iqToAmpPhaseInit(aSubRecord *prec)
{
    waveformRecord *amplitude = doubleWaveformOf(prec->inpc);
    waveformRecord *phase = doubleWaveformOf(prec->inpd);
    if (amplitude && phase) {
        prec->dpvt = callocMustSucceed(1, sizeof(Targets), "QNV_func_iqToAmpPhaseInit");
        *static_cast<Targets *>(prec->dpvt) = {amplitude, phase};
    }
    if (!inputsFit(prec) || (!prec->dpvt && !outputsFit(prec))) {
        errlogPrintf("QNV_func_iqToAmpPhase: record %s: FTA and FTB must be both SHORT or "
                     "both DOUBLE, and INPC and INPD name waveform records of FTVL DOUBLE "
                     "or FTVA and FTVB be DOUBLE\n",
                     prec->name);
        return -1;
    }
    /* Nothing computed yet; and so the record's copy of its outputs for
     * monitors, made after this at start-up, writes none of its buffers. */
    prec->neva = prec->nevb = 0;
    return 0;
}

/* -1 (the record's BRSV alarm, nothing written) for fields of another type. */
long QNV_func_iqToAmpPhase(aSubRecord *prec)
{
    if (!inputsFit(prec))
        return -1;
    const epicsUInt32 inputs = std::min(prec->nea, prec->neb);
    if (Targets *t = static_cast<Targets *>(prec->dpvt)) {
        const epicsUInt32 points = std::min({inputs, t->amplitude->nelm, t->phase->nelm});
        computeInto(prec, static_cast<double *>(t->amplitude->bptr),
                    static_cast<double *>(t->phase->bptr), points);
        recGblGetTimeStamp(prec);
        publish(prec, t->amplitude, points);
        publish(prec, t->phase, points);
        return 0;
    }
    if (!outputsFit(prec))
        return -1;
    const epicsUInt32 points = std::min({inputs, prec->nova, prec->novb});
    computeInto(prec, static_cast<double *>(prec->vala), static_cast<double *>(prec->valb), points);
    prec->neva = prec->nevb = points;
    return 0;
}

epicsRegisterFunction(QNV_func_iqToAmpPhaseInit);
epicsRegisterFunction(QNV_func_iqToAmpPhase);

} // extern "C"
