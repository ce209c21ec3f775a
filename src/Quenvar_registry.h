/* What the data path asks of the registry: a module record stays allocated
 * while a data-path call runs on it, and deletion waits for such calls. */
#ifndef QUENVAR_REGISTRY_H
#define QUENVAR_REGISTRY_H

#include <cstddef>

#include "Nodara.h"
#include "Quenvar_main.h"

/* Marks a registered module busy for one data-path call and gives the
 * pulse of its data nodes (looked up once, when the module was registered)
 * in *nodes unless nodes is null. False, and nothing is marked, for a
 * record that is not registered or is being deleted. */
bool QNV_registryEnterCall(const QNV_struc_moduleData *module, NDR_struc_pulse **nodes = nullptr);
/* Ends a call that QNV_registryEnterCall admitted. */
void QNV_registryLeaveCall(const QNV_struc_moduleData *module);

/* Gives back, in every registered module's record, the pages its build
 * never writes (QNV_struc_driver); the bytes given back. */
std::size_t QNV_registryReleaseUnusedPages();

/* Copies the board module name of the first module of that name (empty
 * while it is unbound) into board; false when no such module exists. */
bool QNV_registryBoardOf(const char *moduleName, char *board, std::size_t size);

/* Holds the transfer lock of a module's data nodes (its pulse) for its
 * scope; nothing for null. A pulse loop that holds the nodes (NDR_API_lockPulse)
 * takes it again; it is recursive. Taken after the registry lock is let
 * go, never under it: a pulse loop holds it while its data-path calls enter
 * the registry. */
class QNV_NodesHeld {
public:
    explicit QNV_NodesHeld(NDR_struc_pulse *nodes) : held(nodes)
    {
        if (held)
            NDR_API_lockNodes(held);
    }
    ~QNV_NodesHeld()
    {
        if (held)
            NDR_API_unlockNodes(held);
    }
    QNV_NodesHeld(const QNV_NodesHeld &) = delete;
    QNV_NodesHeld &operator=(const QNV_NodesHeld &) = delete;

private:
    NDR_struc_pulse *held;
};

/* Holds a module busy (admitted by the registry) for its scope. */
class QNV_Admission {
public:
    explicit QNV_Admission(const QNV_struc_moduleData *module)
        : module(module), admitted(module && QNV_registryEnterCall(module, &nodes_))
    {
    }
    ~QNV_Admission()
    {
        if (admitted)
            QNV_registryLeaveCall(module);
    }
    QNV_Admission(const QNV_Admission &) = delete;
    QNV_Admission &operator=(const QNV_Admission &) = delete;
    explicit operator bool() const { return admitted; }
    /* The pulse of the module's nodes, while admitted. */
    NDR_struc_pulse *nodes() const { return admitted ? nodes_ : nullptr; }

private:
    const QNV_struc_moduleData *module;
    NDR_struc_pulse *nodes_ = nullptr;
    bool admitted;
};

/* Holds a module busy for the scope of one data-path call and, unless the
 * call waits (the interrupt wait), holds its nodes: the call reads the
 * settings records write and writes the memory records read, so no record
 * of the module moves a value meanwhile. The nodes are let go before the
 * module leaves the registry. */
class QNV_DataPathCall {
public:
    enum Nodes { lockNodes, waits };
    explicit QNV_DataPathCall(const QNV_struc_moduleData *module, Nodes nodes = lockNodes)
        : admission(module), nodesHeld(nodes == lockNodes ? admission.nodes() : nullptr)
    {
    }
    explicit operator bool() const { return static_cast<bool>(admission); }

private:
    QNV_Admission admission;
    QNV_NodesHeld nodesHeld;
};

#endif /* QUENVAR_REGISTRY_H */
