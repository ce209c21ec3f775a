/* Nodara device support "Nodara" for the array records: waveform and aai
 * read a node (min(count, NELM) elements), aao writes NORD elements. FTVL
 * must match the node's element type and NELM must not exceed its count. */
#include <aaiRecord.h>
#include <aaoRecord.h>
#include <dbCommon.h>
#include <caeventmask.h>
#include <dbEvent.h>
#include <waveformRecord.h>
#include <epicsExport.h>

#include "ndrDevice.h"
#include "ndrLink.h"

namespace {

using ndr::RecordSpec;

constexpr RecordSpec wfSpec{NDR_WFI, "waveform", true};
constexpr RecordSpec aaiSpec{NDR_WFI, "aai", true};
constexpr RecordSpec aaoSpec{NDR_WFO, "aao", true};

template <typename Rec, DBLINK Rec::*field, const RecordSpec &spec>
long initArray(dbCommon *prec)
{
    Rec *r = reinterpret_cast<Rec *>(prec);
    ndr::bindRecord(prec, r->*field, spec, r->ftvl, r->nelm);
    return 0;
}

/* The waveform record posts NORD itself. */
long readWf(waveformRecord *prec)
{
    epicsUInt32 nord = prec->nord;
    long status = ndr::readArray(reinterpret_cast<dbCommon *>(prec), prec->bptr,
                                 prec->nelm, nord);
    prec->nord = nord;
    return status;
}

/* The aai record leaves posting NORD to device support. */
long readAai(aaiRecord *prec)
{
    epicsUInt32 nord = prec->nord;
    long status = ndr::readArray(reinterpret_cast<dbCommon *>(prec), prec->bptr,
                                 prec->nelm, nord);
    if (nord != prec->nord) {
        prec->nord = nord;
        db_post_events(prec, &prec->nord, DBE_VALUE | DBE_LOG);
    }
    return status;
}

/* A node that takes whole arrays gives back what it holds: NORD may change. */
long writeAao(aaoRecord *prec)
{
    epicsUInt32 nord = prec->nord;
    long status = ndr::writeArray(reinterpret_cast<dbCommon *>(prec), prec->bptr, nord);
    if (nord != prec->nord) {
        prec->nord = nord;
        db_post_events(prec, &prec->nord, DBE_VALUE | DBE_LOG);
    }
    return status;
}

} // namespace

#define NDR_ARRAY_COMMON(rec, field, spec) \
    {5, nullptr, ndr::initDevice, initArray<rec, &rec::field, spec>, ndr::ioScanInfo}

wfdset devNdrWf = {NDR_ARRAY_COMMON(waveformRecord, inp, wfSpec), readWf};
aaidset devNdrAai = {NDR_ARRAY_COMMON(aaiRecord, inp, aaiSpec), readAai};
aaodset devNdrAao = {NDR_ARRAY_COMMON(aaoRecord, out, aaoSpec), writeAao};

extern "C" {
epicsExportAddress(dset, devNdrWf);
epicsExportAddress(dset, devNdrAai);
epicsExportAddress(dset, devNdrAao);
}
