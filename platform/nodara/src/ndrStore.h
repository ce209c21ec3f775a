/* Nodara: the store of nodes, known to records through bindings.
 *
 * A binding is the lasting slot of one (module, node) name pair. A record
 * holds a binding, never a node: a node can be withdrawn (its memory is about
 * to be freed) and a node of the same names created later takes the same
 * binding. Bindings live as long as the process.
 *
 * A record reaches its node through an Access, which counts as in flight
 * while it exists; withdrawal waits until no other thread has an Access on a
 * withdrawn node, so when it returns nobody touches that node's memory any
 * more. No lock of the store is held while an Access exists; records make
 * theirs while holding their module's node lock (ndrScan.h). */
#ifndef NDR_STORE_H
#define NDR_STORE_H

#include <functional>
#include <vector>

#include "Nodara.h"

struct dbCommon;

namespace ndr {

struct Binding;
struct Entry;

/* The binding of (module, node) when a node of these names exists now, else
 * null. The first record found this way is noted in the node's epicsRecord. */
Binding *findBinding(const char *module, const char *node, dbCommon *record);

/* A record bound to b. It is processed when b's node is withdrawn, so that
 * it shows the loss at once. An output record is also processed when a
 * node of b's names is created again (its module was deleted and created
 * anew), so that the new node receives the value the record holds. */
void noteRecord(Binding &b, dbCommon *record, bool output);

/* The binding of (module, node), made when there is none yet, so that a
 * record can wait for a node that appears later; null only for a null name.
 * The first record bound this way is noted in the node's epicsRecord. */
Binding *bindingFor(const char *module, const char *node, dbCommon *record);

const char *moduleOf(const Binding &b);
const char *nodeOf(const Binding &b);
struct Pulse;

/* Lasting I/O Intr scan list of the binding: that of its module, where
 * every node of the module points its ioIntScan. */
IOSCANPVT ioScanOf(const Binding &b);
Pulse &pulseOf(const Binding &b);
/* Elements the last pulse delivered to the node (NDR_ALL_POINTS: all). */
unsigned pulseCountOf(const Binding &b);
void setPulseCount(Binding &b, unsigned count);

/* Nodes held so that withdrawal waits for their release. */
struct NodeHold {
    std::vector<Entry *> entries;
};
/* Holds every node of the module served now; the caller holds the
 * module's node lock. */
void holdNodes(const char *module, NodeHold &hold);
void releaseNodes(NodeHold &hold);

class Access {
public:
    explicit Access(Binding &b);
    ~Access();
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;

    /* The node served when the Access began, or null if there was none. */
    NDR_struc_node *node() const;
    Entry *entry() const;
    /* False once the node has been withdrawn (a callback may withdraw it). */
    bool served() const;

    /* How many Accesses of the calling thread are on e. */
    static unsigned heldByThisThread(const Entry *e);

private:
    Entry *entry_;
    const Access *prev_;
};

/* The NDR_enum_valueState its module last set on the Access's node. */
int valueStateOf(const Access &a);
/* After a write callback: a failed write stays pending on the node, with
 * the record to process again; a write that went through ends it. */
void noteWriteOutcome(const Access &a, dbCommon *record, bool failed);
/* Queues the records of every write pending on a node of module; how many. */
int retryPendingWrites(const char *module);
/* Sets the value state of every node bound at dataPtr; how many. */
int setValueState(const void *dataPtr, int state);
/* Marks the nodes at dataPtr for whole-array writes; how many. */
int setWholeArray(const void *dataPtr);
bool wholeArrayOf(const Access &a);
int setNodeRange(const void *dataPtr, double lo, double hi);
/* The range of the Access's node; false when it has none. */
bool rangeOf(const Access &a, double &lo, double &hi);

/* Calls visit for every node in creation order, under the store lock: visit
 * must not call into the library. */
void forEachNode(const std::function<void(const NDR_struc_node &)> &visit);

} // namespace ndr

#endif /* NDR_STORE_H */
