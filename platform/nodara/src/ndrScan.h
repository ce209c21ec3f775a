/* Nodara: the pulse of a module: its one I/O Intr scan list, the one
 * transfer lock of all its nodes, the time of its last pulse, and the hold
 * of its nodes while a data path writes them. */
#ifndef NDR_SCAN_H
#define NDR_SCAN_H

#include <dbScan.h>
#include <epicsMutex.h>
#include <epicsTime.h>

namespace ndr {

struct Pulse;

/* The lasting pulse of a module name (store lock may be held). */
Pulse *pulseNamed(const char *module);
/* Where the module's scan list lives; nodes point their ioIntScan here. */
IOSCANPVT *scanOf(Pulse &p);
/* The transfer lock of every node of the module (recursive, lasting). A
 * record holds it while it moves values and runs its node's callback, a
 * data path while it writes the nodes' memory: callbacks read and write
 * fields of other nodes of their module, so one lock serves them all. It
 * is taken before an Access is made, never after: a callback may withdraw
 * nodes, and withdrawal waits for other threads' Accesses. */
epicsMutexId nodeLockOf(Pulse &p);

/* Holds the module's node lock for its scope. */
class NodeLockGuard {
public:
    explicit NodeLockGuard(Pulse &p) : id_(nodeLockOf(p)) { epicsMutexMustLock(id_); }
    ~NodeLockGuard() { epicsMutexUnlock(id_); }
    NodeLockGuard(const NodeLockGuard &) = delete;
    NodeLockGuard &operator=(const NodeLockGuard &) = delete;

private:
    epicsMutexId id_;
};
/* The time of the last pulse, or the current time if none came yet. Call
 * under the module's node lock, so that the time
 * belongs to the data read under that lock. */
void pulseTime(Pulse &p, epicsTimeStamp &stamp);

} // namespace ndr

#endif /* NDR_SCAN_H */
