/* Amplitude and phase of an I/Q waveform pair, as the subroutine of an aSub
 * record: INPA the I waveform, INPB the Q waveform (FTA and FTB both SHORT,
 * the samples as the waveforms hold them, or both DOUBLE: the link then
 * converts the waveforms' own type); the amplitude sqrt(I^2+Q^2) in the
 * units of I and Q and the phase atan2(Q, I) in degrees, as many points as
 * both inputs hold now, at the widest vector path of the host
 * (Quenvar_iqAmpPhaseKernel.h). The inputs are read
 *   - where INPA and INPB are links within the IOC to array records
 *     (waveform, aai, aao) of FTVL the type of FTA and FTB: in those
 *     records, as many points as they hold, without a copy in A and B
 *     (which need hold no more than the one element their links fetch for
 *     the alarm: NOA, NOB 1). The links put the records into the aSub's
 *     lock set, so they hold still while it runs. The record templates do
 *     it this way;
 *   - otherwise from A and B, as their links fetched them.
 * The results go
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
#include <aaiRecord.h>
#include <aaoRecord.h>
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

/* An array record read in place: its buffer and its element count. */
struct ArrayInPlace {
    void *const *buffer = nullptr; /* the record's bptr */
    const epicsUInt32 *count = nullptr; /* its nord */
};

/* The records the inputs are read in and the results go into, when the
 * links name them (else null). */
struct Targets {
    ArrayInPlace i, q;
    waveformRecord *amplitude = nullptr, *phase = nullptr;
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

/* The record of type recordType whose VAL field (the array, whose buffer
 * is bptr) a link within the IOC names, if its FTVL is ftype; or null. */
template <class Record>
Record *arrayRecordOf(const DBLINK &link, const char *recordType, epicsEnum16 ftype)
{
    if (link.type != DB_LINK || !link.value.pv_link.pvname)
        return nullptr;
    DBADDR addr;
    if (dbNameToAddr(link.value.pv_link.pvname, &addr) != 0 ||
        std::strcmp(addr.precord->rdes->name, recordType) != 0)
        return nullptr;
    Record *r = reinterpret_cast<Record *>(addr.precord);
    return r->ftvl == ftype && addr.pfield == static_cast<void *>(&r->val) ? r : nullptr;
}

template <class Record>
bool inPlace(const DBLINK &link, const char *recordType, epicsEnum16 ftype, ArrayInPlace &array)
{
    Record *r = arrayRecordOf<Record>(link, recordType, ftype);
    if (r)
        array = {&r->bptr, &r->nord};
    return r != nullptr;
}

/* The array record of FTVL ftype that an input link names, read in place. */
ArrayInPlace inputInPlace(const DBLINK &link, epicsEnum16 ftype)
{
    ArrayInPlace array;
    inPlace<waveformRecord>(link, "waveform", ftype, array) ||
        inPlace<aaiRecord>(link, "aai", ftype, array) ||
        inPlace<aaoRecord>(link, "aao", ftype, array);
    return array;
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

/* The I and Q samples and how many points both hold now. */
struct Inputs {
    const void *i, *q;
    epicsUInt32 points;
};

Inputs inputsOf(const aSubRecord *prec)
{
    const Targets *t = static_cast<const Targets *>(prec->dpvt);
    if (t && t->i.buffer && t->q.buffer)
        return {*t->i.buffer, *t->q.buffer, std::min(*t->i.count, *t->q.count)};
    return {prec->a, prec->b, std::min(prec->nea, prec->neb)};
}

template <class T>
void compute(const Inputs &in, double *amplitude, double *phase_deg, epicsUInt32 points)
{
    qnv_iq::ampPhase(static_cast<const T *>(in.i), static_cast<const T *>(in.q), amplitude,
                     phase_deg, points);
}

void computeInto(const aSubRecord *prec, const Inputs &in, double *amplitude, double *phase_deg,
                 epicsUInt32 points)
{
    if (prec->fta == menuFtypeSHORT)
        compute<short>(in, amplitude, phase_deg, points);
    else
        compute<double>(in, amplitude, phase_deg, points);
}

} // namespace

extern "C" {

long QNV_func_iqToAmpPhaseInit(aSubRecord *prec)
{
    Targets found;
    found.amplitude = arrayRecordOf<waveformRecord>(prec->inpc, "waveform", menuFtypeDOUBLE);
    found.phase = arrayRecordOf<waveformRecord>(prec->inpd, "waveform", menuFtypeDOUBLE);
    if (!found.amplitude || !found.phase)
        found.amplitude = found.phase = nullptr;
    if (inputsFit(prec)) {
        found.i = inputInPlace(prec->inpa, prec->fta);
        found.q = inputInPlace(prec->inpb, prec->ftb);
    }
    if (found.amplitude || (found.i.buffer && found.q.buffer)) {
        prec->dpvt = callocMustSucceed(1, sizeof(Targets), "QNV_func_iqToAmpPhaseInit");
        *static_cast<Targets *>(prec->dpvt) = found;
    }
    const Targets *t = static_cast<const Targets *>(prec->dpvt);
    if (!inputsFit(prec) || (!(t && t->amplitude) && !outputsFit(prec))) {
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
    const Inputs in = inputsOf(prec);
    const Targets *t = static_cast<const Targets *>(prec->dpvt);
    if (t && t->amplitude) {
        const epicsUInt32 points = std::min({in.points, t->amplitude->nelm, t->phase->nelm});
        computeInto(prec, in, static_cast<double *>(t->amplitude->bptr),
                    static_cast<double *>(t->phase->bptr), points);
        recGblGetTimeStamp(prec);
        publish(prec, t->amplitude, points);
        publish(prec, t->phase, points);
        return 0;
    }
    if (!outputsFit(prec))
        return -1;
    const epicsUInt32 points = std::min({in.points, prec->nova, prec->novb});
    computeInto(prec, in, static_cast<double *>(prec->vala), static_cast<double *>(prec->valb),
                points);
    prec->neva = prec->nevb = points;
    return 0;
}

epicsRegisterFunction(QNV_func_iqToAmpPhaseInit);
epicsRegisterFunction(QNV_func_iqToAmpPhase);

} // extern "C"
