/* Nodara: the pulse of a module: its one I/O Intr scan list, the time of
 * its last pulse, and the hold of its nodes while a data path writes them. */
#ifndef NDR_SCAN_H
#define NDR_SCAN_H

#include <dbScan.h>
#include <epicsTime.h>

namespace ndr {

struct Pulse;

/* The lasting pulse of a module name (store lock may be held). */
Pulse *pulseNamed(const char *module);
/* Where the module's scan list lives; nodes point their ioIntScan here. */
IOSCANPVT *scanOf(Pulse &p);
/* The time of the last pulse, or the current time if none came yet. Call
 * under the transfer lock of one of the module's nodes, so that the time
 * belongs to the data read under that lock. */
void pulseTime(Pulse &p, epicsTimeStamp &stamp);

} // namespace ndr

#endif /* NDR_SCAN_H */
