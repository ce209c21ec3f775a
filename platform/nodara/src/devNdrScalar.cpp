/* Nodara device support "Nodara" for the scalar records: ao/ai on VAL as
 * double (OVAL for ao), bo/bi as 0 or 1, longout/longin as 32-bit integers,
 * mbbo/mbbi on VAL (the state index). Raw fields and conversions (RVAL,
 * LINR, ZRVL...) are not used: the node holds the engineering value.
 * Output records keep the database's value at init. */
#include <aiRecord.h>
#include <aoRecord.h>
#include <biRecord.h>
#include <boRecord.h>
#include <dbCommon.h>
#include <longinRecord.h>
#include <longoutRecord.h>
#include <mbbiRecord.h>
#include <mbboRecord.h>
#include <epicsExport.h>

#include "ndrDevice.h"
#include "ndrLink.h"

namespace {

using ndr::RecordSpec;

constexpr long noConvert = 2;

/* Binds a record whose link is `field`, as its RecordSpec says; init returns ok. */
template <typename Rec, DBLINK Rec::*field, const RecordSpec &spec, long ok>
long initRecord(dbCommon *prec)
{
    ndr::bindRecord(prec, reinterpret_cast<Rec *>(prec)->*field, spec);
    return ok;
}

constexpr RecordSpec aoSpec{NDR_AO, "ao", false};
constexpr RecordSpec aiSpec{NDR_AI, "ai", false};
constexpr RecordSpec boSpec{NDR_BO, "bo", false};
constexpr RecordSpec biSpec{NDR_BI, "bi", false};
constexpr RecordSpec loSpec{NDR_LO, "longout", false};
constexpr RecordSpec liSpec{NDR_LI, "longin", false};
constexpr RecordSpec mbboSpec{NDR_MBBO, "mbbo", false};
constexpr RecordSpec mbbiSpec{NDR_MBBI, "mbbi", false};

long writeAo(aoRecord *prec)
{
    return ndr::writeDouble(reinterpret_cast<dbCommon *>(prec), prec->oval);
}

long readAi(aiRecord *prec)
{
    if (ndr::readDouble(reinterpret_cast<dbCommon *>(prec), prec->val))
        return -1;
    return noConvert;
}

/* A bo has the states 0 and 1; any other VAL is refused. */
long writeBo(boRecord *prec)
{
    if (prec->val > 1)
        return ndr::refuseState(reinterpret_cast<dbCommon *>(prec), prec->val);
    return ndr::writeInteger(reinterpret_cast<dbCommon *>(prec), prec->val);
}

long readBi(biRecord *prec)
{
    if (ndr::readBit(reinterpret_cast<dbCommon *>(prec), prec->val))
        return -1;
    prec->rval = prec->val;
    prec->udf = FALSE;   /* the record clears UDF only when it converts */
    return noConvert;
}

long writeLongout(longoutRecord *prec)
{
    return ndr::writeInteger(reinterpret_cast<dbCommon *>(prec), prec->val);
}

long readLongin(longinRecord *prec)
{
    epicsInt64 v = 0;
    if (ndr::readInteger(reinterpret_cast<dbCommon *>(prec), -2147483647LL - 1, 2147483647LL, v))
        return -1;
    prec->val = static_cast<epicsInt32>(v);
    return 0;
}

/* The state strings of an mbbo, state 0 to 15. */
constexpr char (mbboRecord::*stateNames[])[26] = {
    &mbboRecord::zrst, &mbboRecord::onst, &mbboRecord::twst, &mbboRecord::thst,
    &mbboRecord::frst, &mbboRecord::fvst, &mbboRecord::sxst, &mbboRecord::svst,
    &mbboRecord::eist, &mbboRecord::nist, &mbboRecord::test, &mbboRecord::elst,
    &mbboRecord::tvst, &mbboRecord::ttst, &mbboRecord::ftst, &mbboRecord::ffst};

/* An mbbo whose states are named (SDEF) has those states only: a VAL
 * beyond 15, or of a state without a name, is refused. */
long writeMbbo(mbboRecord *prec)
{
    const bool defined = prec->val < 16 && (!prec->sdef || (prec->*stateNames[prec->val])[0]);
    if (!defined)
        return ndr::refuseState(reinterpret_cast<dbCommon *>(prec), prec->val);
    return ndr::writeInteger(reinterpret_cast<dbCommon *>(prec), prec->val);
}

long readMbbi(mbbiRecord *prec)
{
    epicsInt64 v = 0;
    if (ndr::readInteger(reinterpret_cast<dbCommon *>(prec), 0, 65535, v))
        return -1;
    prec->val = static_cast<epicsEnum16>(v);
    prec->udf = FALSE;   /* the record clears UDF only when it converts */
    return noConvert;
}

} // namespace

#define NDR_DSET_COMMON(number, rec, field, spec, ok) \
    {number, nullptr, ndr::initDevice, initRecord<rec, &rec::field, spec, ok>, ndr::ioScanInfo}

aodset devNdrAo = {NDR_DSET_COMMON(6, aoRecord, out, aoSpec, noConvert), writeAo, nullptr};
aidset devNdrAi = {NDR_DSET_COMMON(6, aiRecord, inp, aiSpec, 0), readAi, nullptr};
bodset devNdrBo = {NDR_DSET_COMMON(5, boRecord, out, boSpec, noConvert), writeBo};
bidset devNdrBi = {NDR_DSET_COMMON(5, biRecord, inp, biSpec, 0), readBi};
longoutdset devNdrLo = {NDR_DSET_COMMON(5, longoutRecord, out, loSpec, 0), writeLongout};
longindset devNdrLi = {NDR_DSET_COMMON(5, longinRecord, inp, liSpec, 0), readLongin};
mbbodset devNdrMbbo = {NDR_DSET_COMMON(5, mbboRecord, out, mbboSpec, noConvert), writeMbbo};
mbbidset devNdrMbbi = {NDR_DSET_COMMON(5, mbbiRecord, inp, mbbiSpec, 0), readMbbi};

extern "C" {
epicsExportAddress(dset, devNdrAo);
epicsExportAddress(dset, devNdrAi);
epicsExportAddress(dset, devNdrBo);
epicsExportAddress(dset, devNdrBi);
epicsExportAddress(dset, devNdrLo);
epicsExportAddress(dset, devNdrLi);
epicsExportAddress(dset, devNdrMbbo);
epicsExportAddress(dset, devNdrMbbi);
}
