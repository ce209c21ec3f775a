/* Nodara: what the device supports of all record types share: binding a
 * record to its node at init, and serving a processing (alarms, transfers,
 * callbacks). */
#ifndef NDR_DEVICE_H
#define NDR_DEVICE_H

#include <dbScan.h>
#include <link.h>

#include "Nodara.h"
#include "ndrValue.h"

struct dbCommon;

namespace ndr {

/* What a record type needs of the nodes it serves. */
struct RecordSpec {
    NDR_enum_recordType kind;
    const char *recordType;    /* "ao" */
    bool array;
};

/* Binds prec to the node named by its link (dpvt). On failure it reports
 * once, naming the record, module and node, disables the record (PACT stays
 * set) and returns false. A link naming a node that does not exist yet binds
 * the record all the same (reported once): it is in alarm until the node
 * appears, then served like any other. Array records also give FTVL and NELM. */
bool bindRecord(dbCommon *prec, const DBLINK &link, const RecordSpec &spec,
                epicsEnum16 ftvl = 0, epicsUInt32 nelm = 0);

/* Output: converts the value to the node's element type, stores it into
 * element 0, then calls the write callback. 0, or -1 with an INVALID alarm
 * (the value does not fit, the node is withdrawn or does not suit). */
long writeDouble(dbCommon *prec, double value);
long writeInteger(dbCommon *prec, epicsInt64 value);

/* Output of a state the record does not define: refused with an INVALID
 * WRITE alarm, the node and its callback untouched; -1. */
long refuseState(dbCommon *prec, unsigned state);

void setFailureProbe(NDR_FAILURE_PROBE probe);

/* Input: calls the read callback, then reads element 0 and converts it for
 * the record: a double (ai), an integer in [lo, hi] (longin, mbbi), or a
 * bit, 1 for any non-zero value (bi). 0, or -1 with an INVALID alarm: READ
 * when the record cannot hold the value (NaN or out of range). */
long readDouble(dbCommon *prec, double &value);
long readInteger(dbCommon *prec, epicsInt64 lo, epicsInt64 hi, epicsInt64 &value);
long readBit(dbCommon *prec, epicsUInt16 &value);

/* Arrays: reads min(count, nelm) elements into buf, setting nord; writes
 * nord elements from buf. The FTVL matches the node, so no conversion. */
long readArray(dbCommon *prec, void *buf, epicsUInt32 nelm, epicsUInt32 &nord);
/* A node its module marked for whole-array writes (NDR_API_setWholeArray)
 * takes the last element written for the rest of its elements, and after
 * the callback buf and nord show what the node holds. */
long writeArray(dbCommon *prec, void *buf, epicsUInt32 &nord);

/* How many processings ended INVALID because the node was withdrawn or
 * does not suit (unserved), because a written or read value did not fit,
 * and how many records were disabled at init. */
struct FailureCounts {
    unsigned long unserved, writesRefused, readsRefused, recordsDisabled;
};
FailureCounts failureCounts();

/* get_ioint_info of every record type. */
long ioScanInfo(int cmd, dbCommon *prec, IOSCANPVT *scan);

} // namespace ndr

#endif /* NDR_DEVICE_H */
