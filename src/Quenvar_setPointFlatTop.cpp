/* The set-point table as a flat top, for the aSub records of the set-point
 * template (Db/Quenvar_sis8300_iqfb_setPoint.template).
 *
 * QNV_func_flatTop: INPA the amplitude (register units), INPB the phase
 * (degrees), INPC the rise time (ns), INPD the RF pulse length (ns); VALA
 * and VALB the I and Q tables, NOVA and NOVB entries each. The firmware
 * spreads the table's entries evenly over the RF pulse, so entry k stands
 * for the time (k + 1/2) L / N of a pulse of length L: the amplitude rises
 * linearly from 0 at the start of the pulse to its full value at the rise
 * time and stays there (no rise time, or no pulse length: flat from the
 * first entry). Entries are rounded to the integers the firmware holds.
 * VALC is 1 once a flat top was written. While the IOC initialises (the
 * scalars' PINI) nothing is written, so that tables restored at start-up
 * stay as they are.
 *
 * QNV_func_flatTopHeld: INPA, INPB the tables as they are now, INPC, INPD
 * the tables the flat top last wrote (VALA, VALB of the QNV_func_flatTop
 * record), INPE that record's VALC. Returns 0 (the record's outputs are
 * written) while the tables still hold that flat top, 1 (nothing written,
 * no alarm) once a shaped table replaced it, and before a flat top was
 * written since the IOC started (tables restored at start-up are left as
 * they are). */
#include <algorithm>
#include <cmath>

#include <aSubRecord.h>
#include <dbAccess.h>
#include <errlog.h>
#include <menuFtype.h>
#include <registryFunction.h>
#include <epicsExport.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool allDouble(const aSubRecord *prec, int inputs, int outputs)
{
    const epicsEnum16 *in = &prec->fta, *out = &prec->ftva;
    for (int i = 0; i < inputs; ++i)
        if (in[i] != menuFtypeDOUBLE)
            return false;
    for (int i = 0; i < outputs; ++i)
        if (out[i] != menuFtypeDOUBLE)
            return false;
    return true;
}

double input(const aSubRecord *prec, int which)
{
    return *static_cast<const double *>((&prec->a)[which]);
}

long refuseTypes(const aSubRecord *prec, const char *function, const char *fields)
{
    errlogPrintf("%s: record %s: %s must be DOUBLE\n", function, prec->name, fields);
    return -1;
}

} // namespace

extern "C" {

long QNV_func_flatTopInit(aSubRecord *prec)
{
    return allDouble(prec, 4, 3) ? 0 : refuseTypes(prec, "QNV_func_flatTop", "FTA to FTD, FTVA to FTVC");
}

/* -1 (the record's BRSV alarm, tables left alone) for fields of another
 * type or an amplitude, phase or time that is not a number. */
long QNV_func_flatTop(aSubRecord *prec)
{
    if (!allDouble(prec, 4, 3))
        return -1;
    if (!interruptAccept)
        return 1;
    const double amplitude = input(prec, 0), phase_rad = input(prec, 1) * kPi / 180.0;
    const double rise_ns = input(prec, 2), pulse_ns = input(prec, 3);
    if (!std::isfinite(amplitude) || !std::isfinite(phase_rad) || !std::isfinite(rise_ns) ||
        !std::isfinite(pulse_ns))
        return -1;
    double *tableI = static_cast<double *>(prec->vala);
    double *tableQ = static_cast<double *>(prec->valb);
    const epicsUInt32 entries = std::min(prec->nova, prec->novb);
    const bool ramp = rise_ns > 0 && pulse_ns > 0;
    for (epicsUInt32 k = 0; k < entries; ++k) {
        const double t_ns = (k + 0.5) * pulse_ns / entries;
        const double a = ramp ? amplitude * std::min(1.0, t_ns / rise_ns) : amplitude;
        tableI[k] = std::nearbyint(a * std::cos(phase_rad));
        tableQ[k] = std::nearbyint(a * std::sin(phase_rad));
    }
    prec->neva = prec->nevb = entries;
    *static_cast<double *>(prec->valc) = 1;
    return 0;
}

long QNV_func_flatTopHeldInit(aSubRecord *prec)
{
    return allDouble(prec, 5, 0) ? 0 : refuseTypes(prec, "QNV_func_flatTopHeld", "FTA to FTE");
}

long QNV_func_flatTopHeld(aSubRecord *prec)
{
    if (!allDouble(prec, 5, 0))
        return -1;
    if (input(prec, 4) != 1)
        return 1;
    const double *nowI = static_cast<const double *>(prec->a), *nowQ = static_cast<const double *>(prec->b);
    const double *flatI = static_cast<const double *>(prec->c), *flatQ = static_cast<const double *>(prec->d);
    if (prec->nec == 0 || prec->nea != prec->nec || prec->neb != prec->ned || prec->nec != prec->ned)
        return 1;
    return std::equal(nowI, nowI + prec->nea, flatI) && std::equal(nowQ, nowQ + prec->neb, flatQ) ? 0 : 1;
}

epicsRegisterFunction(QNV_func_flatTopInit);
epicsRegisterFunction(QNV_func_flatTop);
epicsRegisterFunction(QNV_func_flatTopHeldInit);
epicsRegisterFunction(QNV_func_flatTopHeld);

} // extern "C"
