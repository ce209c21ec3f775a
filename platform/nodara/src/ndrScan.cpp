/* Nodara: per-pulse updates of a module's records. One scan list per module
 * name, whose records are processed once per pulse; a hold of every node of
 * the module while a data path writes their memory; the time of the pulse
 * for records with TSE -2. */
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <epicsGuard.h>
#include <epicsMutex.h>
#include <errlog.h>

#include "ndrScan.h"
#include "ndrStore.h"
#include "ndrValue.h"

namespace ndr {

struct Pulse {
    std::string module;
    IOSCANPVT scan = nullptr;
    /* Every node's transfer lock, the module's lock: the nodes' memory
     * while a record or a data path moves it, and what the drivers need
     * unbroken (docs/architecture.md). Recursive. */
    epicsMutexId nodeLock = nullptr;

    epicsMutex timeLock;             /* time and timed; taken inside the node lock */
    epicsTimeStamp time{};
    bool timed = false;

    std::mutex doneLock;             /* pending; taken alone */
    std::condition_variable done;
    unsigned pending = 0;            /* scan priorities queued, not yet done */

    std::atomic<bool> locked{false}; /* by NDR_API_lockPulse; node lock held */
    NodeHold hold;
};

namespace {

struct Pulses {
    std::mutex lock;   /* byModule, held briefly */
    std::map<std::string, Pulse *> byModule;
};

/* Never destroyed: records and data paths use pulses until the process ends. */
Pulses &pulses()
{
    static Pulses *p = new Pulses;
    return *p;
}

void scanDone(void *usr, IOSCANPVT, int)
{
    Pulse *p = static_cast<Pulse *>(usr);
    {
        std::lock_guard<std::mutex> g(p->doneLock);
        if (p->pending)
            --p->pending;
    }
    p->done.notify_all();
}

unsigned bitCount(unsigned mask)
{
    unsigned n = 0;
    for (; mask; mask &= mask - 1)
        ++n;
    return n;
}

} // namespace

Pulse *pulseNamed(const char *module)
{
    Pulses &all = pulses();
    std::lock_guard<std::mutex> g(all.lock);
    Pulse *&p = all.byModule[module];
    if (!p) {
        std::unique_ptr<Pulse> made(new Pulse);
        made->nodeLock = epicsMutexCreate();
        if (!made->nodeLock)
            throw std::bad_alloc();
        p = made.release();
        p->module = module;
        scanIoInit(&p->scan);
        scanIoSetComplete(p->scan, scanDone, p);
    }
    return p;
}

epicsMutexId nodeLockOf(Pulse &p)
{
    return p.nodeLock;
}

IOSCANPVT *scanOf(Pulse &p)
{
    return &p.scan;
}

void pulseTime(Pulse &p, epicsTimeStamp &stamp)
{
    epicsGuard<epicsMutex> g(p.timeLock);
    if (p.timed)
        stamp = p.time;
    else
        epicsTimeGetCurrent(&stamp);
}

} // namespace ndr

using ndr::Pulse;

namespace {

/* NDR_struc_pulse is opaque to callers: it is a Pulse. */
Pulse *P(NDR_struc_pulse *p)
{
    return reinterpret_cast<Pulse *>(p);
}

} // namespace

extern "C" NDR_struc_pulse *NDR_API_getPulse(const char *moduleName)
{
    if (!moduleName || !*moduleName || strnlen(moduleName, NDR_NAME_SIZE) >= NDR_NAME_SIZE)
        return nullptr;
    try {
        return reinterpret_cast<NDR_struc_pulse *>(ndr::pulseNamed(moduleName));
    } catch (...) {
        errlogPrintf("NDR_API_getPulse: module %s: out of memory\n", moduleName);
        return nullptr;
    }
}

extern "C" int NDR_API_waitPulseDone(NDR_struc_pulse *handle, double timeout)
{
    Pulse *pulse = P(handle);
    if (!pulse)
        return 0;
    std::unique_lock<std::mutex> g(pulse->doneLock);
    const auto limit = std::chrono::duration<double>(timeout > 0 ? timeout : 0);
    return pulse->done.wait_for(g, limit, [pulse] { return pulse->pending == 0; }) ? 0 : 1;
}

extern "C" int NDR_API_lockPulse(NDR_struc_pulse *handle, const epicsTimeStamp *taken)
{
    Pulse *pulse = P(handle);
    if (!pulse)
        return -1;
    epicsMutexMustLock(pulse->nodeLock);
    if (pulse->locked) {
        epicsMutexUnlock(pulse->nodeLock);   /* the holder locked twice */
        return -1;
    }
    try {
        ndr::holdNodes(pulse->module.c_str(), pulse->hold);
    } catch (...) {
        epicsMutexUnlock(pulse->nodeLock);
        errlogPrintf("NDR_API_lockPulse: module %s: out of memory\n", pulse->module.c_str());
        return -1;
    }
    if (taken) {
        epicsGuard<epicsMutex> g(pulse->timeLock);
        pulse->time = *taken;
        pulse->timed = true;
    }
    pulse->locked = true;
    return 0;
}

extern "C" int NDR_API_setPulseCount(NDR_struc_pulse *handle, const char *dataName,
                                     unsigned int count)
{
    Pulse *pulse = P(handle);
    if (!pulse)
        return -1;
    ndr::NodeLockGuard guard(*pulse);
    ndr::Binding *b = ndr::findBinding(pulse->module.c_str(), dataName, nullptr);
    if (!b)
        return -1;
    ndr::setPulseCount(*b, count);
    return 0;
}

extern "C" void NDR_API_unlockPulse(NDR_struc_pulse *handle)
{
    Pulse *pulse = P(handle);
    if (!pulse || !pulse->locked)
        return;
    ndr::releaseNodes(pulse->hold);
    pulse->locked = false;
    epicsMutexUnlock(pulse->nodeLock);
}

extern "C" void NDR_API_lockNodes(NDR_struc_pulse *handle)
{
    if (Pulse *pulse = P(handle))
        epicsMutexMustLock(pulse->nodeLock);
}

extern "C" void NDR_API_unlockNodes(NDR_struc_pulse *handle)
{
    if (Pulse *pulse = P(handle))
        epicsMutexUnlock(pulse->nodeLock);
}

extern "C" int NDR_API_publishPulse(NDR_struc_pulse *handle)
{
    Pulse *pulse = P(handle);
    if (!pulse)
        return 0;
    std::lock_guard<std::mutex> g(pulse->doneLock);
    const unsigned queued = ndr::bitCount(scanIoRequest(pulse->scan));
    pulse->pending += queued;
    return static_cast<int>(queued);
}

extern "C" int NDR_API_readNodeDouble(const char *moduleName, const char *dataName,
                                      double *value)
{
    if (!value)
        return -1;
    ndr::Binding *b = ndr::findBinding(moduleName, dataName, nullptr);
    if (!b)
        return -1;
    ndr::Element e;
    const ndr::TypeInfo *t = nullptr;
    {
        ndr::NodeLockGuard guard(ndr::pulseOf(*b));
        ndr::Access access(*b);
        NDR_struc_node *n = access.node();
        if (!n)
            return -1;
        t = ndr::typeInfo(n->dataType);
        std::memcpy(e.bytes, n->dataPtr, t->size);
    }
    *value = ndr::toDouble(ndr::decode(e, *t));
    return 0;
}
