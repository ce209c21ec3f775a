/* aSub functions that show pulse waveforms in engineering units beside the
 * register units, with the calibration as an input (INPB, FTB DOUBLE):
 *  - QNV_func_toUnits: INPA a waveform in counts (an amplitude), VALA the
 *    same in units (counts / counts per unit), VALB its peak;
 *  - QNV_func_ifPower: INPA the raw samples of an ADC channel sampled four
 *    times per IF period (I, -Q, -I, Q: IQ sampling), INPB the
 *    channel's counts at 1 kW, VALA the wave's power in kW per sample,
 *    (s[k]^2 + s[k+1]^2) / cal^2, VALB its peak.
 * FTA, FTB, FTVA and FTVB are DOUBLE (other types: -1, the BRSV alarm). A
 * calibration that is not a positive number writes NaN to the outputs with
 * a CALC alarm, INVALID, which MS output links carry to them. */
#include <algorithm>
#include <cmath>
#include <limits>

#include <aSubRecord.h>
#include <alarm.h>
#include <errlog.h>
#include <menuFtype.h>
#include <recGbl.h>
#include <registryFunction.h>
#include <epicsExport.h>

namespace {

bool typesFit(const aSubRecord *prec)
{
    return prec->fta == menuFtypeDOUBLE && prec->ftb == menuFtypeDOUBLE && prec->ftva == menuFtypeDOUBLE &&
           prec->ftvb == menuFtypeDOUBLE;
}

/* The calibration, or 0 when it cannot scale anything. */
double calibration(const aSubRecord *prec)
{
    const double cal = *static_cast<const double *>(prec->b);
    return cal > 0 && std::isfinite(cal) ? cal : 0.0;
}

/* No calibration: NaN out, INVALID. */
long uncalibrated(aSubRecord *prec)
{
    recGblSetSevr(prec, CALC_ALARM, INVALID_ALARM);
    double *out = static_cast<double *>(prec->vala);
    const epicsUInt32 n = std::min(prec->nea, prec->nova);
    std::fill(out, out + n, std::numeric_limits<double>::quiet_NaN());
    prec->neva = n;
    *static_cast<double *>(prec->valb) = std::numeric_limits<double>::quiet_NaN();
    prec->nevb = 1;
    return 0;
}

/* Both functions' outputs: n values of VALA, their peak in VALB. */
void publish(aSubRecord *prec, epicsUInt32 n)
{
    const double *v = static_cast<const double *>(prec->vala);
    *static_cast<double *>(prec->valb) = n ? *std::max_element(v, v + n) : 0.0;
    prec->neva = n;
    prec->nevb = 1;
}

} // namespace

extern "C" {

long QNV_func_unitsInit(aSubRecord *prec)
{
    if (!typesFit(prec)) {
        errlogPrintf("%s: FTA, FTB, FTVA and FTVB must be DOUBLE\n", prec->name);
        return -1;
    }
    return 0;
}

long QNV_func_toUnits(aSubRecord *prec)
{
    if (!typesFit(prec))
        return -1;
    const double cal = calibration(prec);
    if (cal == 0.0)
        return uncalibrated(prec);
    const double *in = static_cast<const double *>(prec->a);
    double *out = static_cast<double *>(prec->vala);
    const epicsUInt32 n = std::min(prec->nea, prec->nova);
    for (epicsUInt32 k = 0; k < n; ++k)
        out[k] = in[k] / cal;
    publish(prec, n);
    return 0;
}

long QNV_func_ifPower(aSubRecord *prec)
{
    if (!typesFit(prec))
        return -1;
    const double cal = calibration(prec);
    if (cal == 0.0)
        return uncalibrated(prec);
    const double *s = static_cast<const double *>(prec->a);
    double *kW = static_cast<double *>(prec->vala);
    const epicsUInt32 n = std::min(prec->nea, prec->nova);
    const double perCount2 = 1.0 / (cal * cal);
    for (epicsUInt32 k = 0; k + 1 < n; ++k)
        kW[k] = (s[k] * s[k] + s[k + 1] * s[k + 1]) * perCount2;
    if (n > 1)
        kW[n - 1] = kW[n - 2];
    else if (n == 1)
        kW[0] = s[0] * s[0] * perCount2;
    publish(prec, n);
    return 0;
}

epicsRegisterFunction(QNV_func_unitsInit);
epicsRegisterFunction(QNV_func_toUnits);
epicsRegisterFunction(QNV_func_ifPower);

} // extern "C"
