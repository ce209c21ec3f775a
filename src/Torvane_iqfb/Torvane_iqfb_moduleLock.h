/* The per-module lock of the IQ-feedback firmware drivers: one epicsMutexId
 * in the firmware data record (field moduleLock, after the documented
 * fields), created by the driver's init and destroyed by its data-node
 * deletion. It serialises the sequences the firmware needs unbroken:
 * control-word writes, table loads over the address/data register pair and
 * the SPI set-up. It is never held across the interrupt wait. */
#ifndef TORVANE_IQFB_MODULE_LOCK_H
#define TORVANE_IQFB_MODULE_LOCK_H

#include <epicsMutex.h>

namespace tvn_iqfb {

/* Holds a module lock for its scope. A record that was never initialised
 * has no lock; then nothing is locked. */
class ModuleGuard {
public:
    explicit ModuleGuard(epicsMutexId lock) : lock_(lock)
    {
        if (lock_)
            epicsMutexMustLock(lock_);
    }
    ~ModuleGuard()
    {
        if (lock_)
            epicsMutexUnlock(lock_);
    }
    ModuleGuard(const ModuleGuard &) = delete;
    ModuleGuard &operator=(const ModuleGuard &) = delete;

private:
    epicsMutexId lock_;
};

/* Creates the record's lock unless it has one; false if none could be made. */
template <class Record>
bool createModuleLock(Record &r)
{
    if (!r.moduleLock)
        r.moduleLock = epicsMutexCreate();
    return r.moduleLock != nullptr;
}

template <class Record>
void destroyModuleLock(Record &r)
{
    if (r.moduleLock) {
        epicsMutexDestroy(r.moduleLock);
        r.moduleLock = nullptr;
    }
}

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_MODULE_LOCK_H */
