/* The module's data nodes as the IQ-feedback drivers use them beyond the
 * node table: the module's one lock, and the point counts a readout states.
 *
 * The firmware data record keeps the pulse of its module's nodes (field
 * moduleNodes, after the documented fields), looked up when its nodes are
 * created. The transfer lock of those nodes (the data-node library's
 * recursive lock per module) is the module's only lock: records hold it
 * while they move a value and run a node callback, the framework holds it
 * around every data-path call but the interrupt wait, and the driver takes
 * it again (cheaply, it is recursive) around the sequences the firmware
 * needs unbroken, so that they hold also where a caller did not lock:
 * control-word writes and read-modify-writes, table loads over an
 * address/data register pair, the SPI set-up. It is never held across the
 * interrupt wait. */
#ifndef TORVANE_IQFB_MODULE_NODES_H
#define TORVANE_IQFB_MODULE_NODES_H

#include "Nodara.h"

namespace tvn_iqfb {

/* Holds the module's lock for its scope. A record whose nodes were never
 * created has none; then nothing is locked. */
class ModuleGuard {
public:
    explicit ModuleGuard(NDR_struc_pulse *nodes) : nodes_(nodes)
    {
        if (nodes_)
            NDR_API_lockNodes(nodes_);
    }
    ~ModuleGuard()
    {
        if (nodes_)
            NDR_API_unlockNodes(nodes_);
    }
    ModuleGuard(const ModuleGuard &) = delete;
    ModuleGuard &operator=(const ModuleGuard &) = delete;

private:
    NDR_struc_pulse *nodes_;
};

/* The record's nodes are those of moduleName from now on. */
template <class Record>
void attachNodes(Record &r, const char *moduleName)
{
    r.moduleNodes = moduleName && *moduleName ? NDR_API_getPulse(moduleName) : nullptr;
}

template <class Record>
void detachNodes(Record &r)
{
    r.moduleNodes = nullptr;
}

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_MODULE_NODES_H */
