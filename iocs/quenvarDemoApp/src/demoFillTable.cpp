/* aSub routine of the demo's start-up settings: fills its output array
 * (NOVA elements of FTVA DOUBLE) with the one value of input A, so that a
 * record can load a constant firmware table such as a flat set point. */
#include <aSubRecord.h>
#include <menuFtype.h>
#include <registryFunction.h>
#include <epicsExport.h>

namespace {

long demoFillTable(aSubRecord *prec)
{
    if (prec->fta != menuFtypeDOUBLE || prec->ftva != menuFtypeDOUBLE)
        return -1;
    const double value = *static_cast<const double *>(prec->a);
    double *out = static_cast<double *>(prec->vala);
    for (epicsUInt32 i = 0; i < prec->nova; ++i)
        out[i] = value;
    prec->neva = prec->nova;
    return 0;
}

} // namespace

extern "C" {
epicsRegisterFunction(demoFillTable);
}
