/* What the data path asks of the registry: a module record stays allocated
 * while a data-path call runs on it, and deletion waits for such calls. */
#ifndef QUENVAR_REGISTRY_H
#define QUENVAR_REGISTRY_H

#include <cstddef>

#include "Quenvar_main.h"

/* Marks a registered module busy for one data-path call. False, and nothing
 * is marked, for a record that is not registered or is being deleted. */
bool QNV_registryEnterCall(const QNV_struc_moduleData *module);
/* Ends a call that QNV_registryEnterCall admitted. */
void QNV_registryLeaveCall(const QNV_struc_moduleData *module);

/* Copies the board module name of the first module of that name (empty
 * while it is unbound) into board; false when no such module exists. */
bool QNV_registryBoardOf(const char *moduleName, char *board, std::size_t size);

/* Holds a module busy for the scope of one data-path call. */
class QNV_DataPathCall {
public:
    explicit QNV_DataPathCall(const QNV_struc_moduleData *module)
        : module(module), admitted(module && QNV_registryEnterCall(module))
    {
    }
    ~QNV_DataPathCall()
    {
        if (admitted)
            QNV_registryLeaveCall(module);
    }
    QNV_DataPathCall(const QNV_DataPathCall &) = delete;
    QNV_DataPathCall &operator=(const QNV_DataPathCall &) = delete;
    explicit operator bool() const { return admitted; }

private:
    const QNV_struc_moduleData *module;
    bool admitted;
};

#endif /* QUENVAR_REGISTRY_H */
