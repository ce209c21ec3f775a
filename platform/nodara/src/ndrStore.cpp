/* Nodara: node creation, withdrawal and the accesses of records. */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <epicsGuard.h>
#include <epicsMutex.h>
#include <errlog.h>

#include "ndrCEnum.h"
#include "ndrScan.h"
#include "ndrStore.h"
#include "ndrValue.h"

namespace ndr {

struct Binding {
    std::string module;
    std::string node;
    Entry *current = nullptr;   /* the node served now, or null */
    Pulse *pulse = nullptr;     /* of the module: its I/O Intr scan list */
    std::atomic<unsigned> pulseCount{NDR_ALL_POINTS};   /* elements a pulse delivered */
    dbCommon *firstRecord = nullptr;
    std::vector<dbCommon *> outputs; /* output records bound, processed again
                                        when a node of these names is created
                                        again */
    std::vector<dbCommon *> records; /* every record bound, processed when the
                                        node is withdrawn */
};

struct Entry {
    NDR_struc_node pub;         /* handed to the callbacks */
    Binding *binding = nullptr;
    unsigned inFlight = 0;      /* Accesses on this node */
    bool withdrawn = false;
    bool orphan = false;        /* withdrawn from its own callback: the last
                                   Access frees it */
    std::atomic<int> valueState{NDR_VALUE_OK};   /* as its module reports it */
    std::atomic<bool> wholeArray{false};         /* writes define every element */
    bool ranged = false;        /* writes limited to [lo, hi]; store lock */
    double lo = 0, hi = 0;
    dbCommon *pendingWrite = nullptr;  /* the record whose write failed, to be
                                          processed again; store lock */
};

namespace {

thread_local const Access *threadTop = nullptr;

/* Nodes with a write pending, of every module: lets the common case (none)
 * skip the search. */
std::atomic<unsigned> g_pendingWrites{0};

struct Store {
    epicsMutex lock;   /* bindings, nodes, Accesses; inside a node lock or alone */
    std::condition_variable_any idle;   /* an Access on a withdrawn node ended */
    std::map<std::pair<std::string, std::string>, std::unique_ptr<Binding>> bindings;
    ELLLIST nodes = ELLLIST_INIT;       /* Entry::pub.node, creation order */
    /* The nodes by the start of their memory: a module states its values
     * per pulse by address, without a search of every node. */
    std::unordered_multimap<const void *, Entry *> byData;
};

/* Made on first use and never destroyed: records and drivers may use it
 * until the process ends. */
Store &store()
{
    static Store *s = new Store;
    return *s;
}

Entry *entryOf(ELLNODE *n)
{
    return reinterpret_cast<Entry *>(reinterpret_cast<char *>(n) -
                                     offsetof(Entry, pub) -
                                     offsetof(NDR_struc_node, node));
}

/* Name as shown in messages: never null, at most 127 characters. */
struct Shown {
    char text[NDR_NAME_SIZE + 4];
    explicit Shown(const char *s)
    {
        if (!s) {
            std::strcpy(text, "(null)");
        } else if (strnlen(s, NDR_NAME_SIZE) >= NDR_NAME_SIZE) {
            std::memcpy(text, s, NDR_NAME_SIZE - 1);
            std::strcpy(text + NDR_NAME_SIZE - 1, "...");
        } else {
            std::strcpy(text, s);
        }
    }
};

void refuse(const char *module, const char *node, const char *why)
{
    errlogPrintf("NDR_API_createDataNode: module %s node %s: %s\n",
                 Shown(module).text, Shown(node).text, why);
}

const char *nameProblem(const char *name, bool isModule)
{
    if (!name)
        return isModule ? "the module name is null" : "the node name is null";
    if (!*name)
        return isModule ? "the module name is empty" : "the node name is empty";
    if (strnlen(name, NDR_NAME_SIZE) >= NDR_NAME_SIZE)
        return isModule ? "the module name has 128 characters or more"
                        : "the node name has 128 characters or more";
    return nullptr;
}

std::uint64_t byteCount(const NDR_struc_node &n)
{
    return static_cast<std::uint64_t>(n.pno) * typeInfo(n.dataType)->size;
}

bool inside(const NDR_struc_node &n, std::uintptr_t start, std::uint64_t size)
{
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(n.dataPtr);
    if (p < start)
        return false;
    const std::uint64_t offset = p - start;
    return offset <= size && byteCount(n) <= size - offset;
}

/* The lasting binding of the names, made on first use; store lock held. */
Binding &bindingOf(Store &s, const char *moduleName, const char *dataName)
{
    auto key = std::make_pair(std::string(moduleName), std::string(dataName));
    std::unique_ptr<Binding> &slot = s.bindings[key];
    if (!slot) {
        slot.reset(new Binding);
        slot->module = moduleName;
        slot->node = dataName;
        slot->pulse = pulseNamed(moduleName);
    }
    return *slot;
}

/* Why the arguments of a creation are refused, or null. */
const char *argumentProblem(const char *moduleName, const char *dataName,
                            const void *dataPtr, unsigned int pno, int dataType,
                            int recordType, int scanType, char *text, std::size_t size)
{
    const char *why = nameProblem(moduleName, true);
    if (!why)
        why = nameProblem(dataName, false);
    if (why)
        return why;
    if (!dataPtr)
        return "the data pointer is null";
    if (pno == 0)
        return "the element count is 0";
    const TypeInfo *type = typeInfo(dataType);
    if (!type) {
        std::snprintf(text, size, "unknown data type %d", dataType);
        return text;
    }
    if (!kindName(recordType)) {
        std::snprintf(text, size, "unknown record type %d", recordType);
        return text;
    }
    if (!scanName(scanType)) {
        std::snprintf(text, size, "unknown scan type %d", scanType);
        return text;
    }
    if (static_cast<std::uint64_t>(pno) * type->size - 1 >
        UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(dataPtr))
        return "the bound memory runs past the end of the address space";
    return nullptr;
}

int create(const char *moduleName, const char *dataName, void *dataPtr,
           void *privateData, unsigned int pno, int dataType,
           NDR_CALLBACK readCallback, NDR_CALLBACK writeCallback,
           int recordType, int scanType)
{
    char text[80];
    const char *why = argumentProblem(moduleName, dataName, dataPtr, pno, dataType,
                                      recordType, scanType, text, sizeof text);
    if (why) {
        refuse(moduleName, dataName, why);
        return -1;
    }

    Store &s = store();
    std::vector<dbCommon *> revived;
    {
        epicsGuard<epicsMutex> guard(s.lock);
        Binding &b = bindingOf(s, moduleName, dataName);
        if (b.current) {
            why = "a node of this module and name already exists";
        } else {
            std::unique_ptr<Entry> e(new Entry);
            NDR_struc_node &n = e->pub;
            std::memset(&n, 0, sizeof n);
            std::strcpy(n.moduleName, moduleName);
            std::strcpy(n.dataName, dataName);
            n.dataPtr = dataPtr;
            n.privateData = privateData;
            n.pno = pno;
            n.ioIntScan = scanOf(*b.pulse);
            n.dataType = static_cast<NDR_enum_dataType>(dataType);
            n.readCallback = readCallback;
            n.writeCallback = writeCallback;
            n.epicsRecord = b.firstRecord;
            n.mutexId = nodeLockOf(*b.pulse);
            n.eventId = nullptr;
            n.recordType = static_cast<NDR_enum_recordType>(recordType);
            n.scanType = static_cast<NDR_enum_scanType>(scanType);
            e->binding = &b;
            s.byData.emplace(dataPtr, e.get());
            ellAdd(&s.nodes, &n.node);
            b.current = e.release();
            revived = b.outputs;
        }
    }
    if (why) {
        refuse(moduleName, dataName, why);
        return -1;
    }
    /* A node created again serves records that still hold their values:
     * the output records write theirs into it (and through its callback
     * to the module) once more. */
    for (dbCommon *record : revived)
        scanOnce(record);
    return 0;
}

/* Removes e from the index by memory; store lock held. */
void forgetData(Store &s, const Entry *e)
{
    auto range = s.byData.equal_range(e->pub.dataPtr);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == e) {
            s.byData.erase(it);
            return;
        }
}

int withdraw(const void *start, size_t size)
{
    if (size == 0)
        return 0;
    const auto from = reinterpret_cast<std::uintptr_t>(start);
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);

    std::vector<Entry *> gone;
    gone.reserve(ellCount(&s.nodes));   /* nothing below may throw */
    for (ELLNODE *p = ellFirst(&s.nodes); p;) {
        ELLNODE *next = ellNext(p);
        Entry *e = entryOf(p);
        if (inside(e->pub, from, size)) {
            gone.push_back(e);
            ellDelete(&s.nodes, p);
            forgetData(s, e);
            e->withdrawn = true;
            e->binding->current = nullptr;
            if (e->pendingWrite)
                --g_pendingWrites;
        }
        p = next;
    }
    /* Every record of a withdrawn node shows it at once, not at its next
     * scan: scanOnce only queues, the records process after we return. */
    for (Entry *e : gone)
        for (dbCommon *record : e->binding->records)
            scanOnce(record);
    /* From here no new Access reaches these nodes; wait for those under way
     * in other threads. Accesses of this thread (a callback withdrawing its
     * own node) cannot end while we wait: the last of them frees the node. */
    for (Entry *e : gone) {
        const unsigned own = Access::heldByThisThread(e);
        while (e->inFlight > own) {
            if (s.idle.wait_for(s.lock, std::chrono::seconds(5)) ==
                    std::cv_status::timeout && e->inFlight > own)
                errlogPrintf("NDR_API_withdrawDataNodes: module %s node %s: "
                             "still waiting for a record to finish with it\n",
                             e->pub.moduleName, e->pub.dataName);
        }
        if (e->inFlight == 0)
            delete e;   /* nobody uses it any more */
        else
            e->orphan = true;
    }
    return static_cast<int>(gone.size());
}

} // namespace

Binding *findBinding(const char *module, const char *node, dbCommon *record)
{
    if (!module || !node)
        return nullptr;
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    auto found = s.bindings.find(std::make_pair(std::string(module), std::string(node)));
    if (found == s.bindings.end() || !found->second->current)
        return nullptr;
    Binding &b = *found->second;
    if (!b.firstRecord) {
        b.firstRecord = record;
        b.current->pub.epicsRecord = record;
    }
    return &b;
}

void noteRecord(Binding &b, dbCommon *record, bool output)
{
    epicsGuard<epicsMutex> guard(store().lock);
    b.records.push_back(record);
    if (output)
        b.outputs.push_back(record);
}

int valueStateOf(const Access &a)
{
    const NDR_struc_node *n = a.node();
    return n ? a.entry()->valueState.load(std::memory_order_relaxed) : NDR_VALUE_OK;
}

void noteWriteOutcome(const Access &a, dbCommon *record, bool failed)
{
    Entry *e = a.entry();
    if (!e)
        return;
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    if (failed && !e->pendingWrite)
        ++g_pendingWrites;
    else if (!failed && e->pendingWrite)
        --g_pendingWrites;
    e->pendingWrite = failed ? record : nullptr;
}

int retryPendingWrites(const char *module)
{
    if (g_pendingWrites.load() == 0)
        return 0;
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    int queued = 0;
    for (ELLNODE *p = ellFirst(&s.nodes); p; p = ellNext(p)) {
        Entry *e = entryOf(p);
        if (e->pendingWrite && std::strcmp(e->pub.moduleName, module) == 0) {
            scanOnce(e->pendingWrite);   /* the record stays pending until it succeeds */
            ++queued;
        }
    }
    return queued;
}

namespace {

/* Calls mark for every node bound at dataPtr, under the store lock; how many. */
template <class Mark>
int markNodesAt(const void *dataPtr, Mark mark)
{
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    int set = 0;
    auto range = s.byData.equal_range(dataPtr);
    for (auto it = range.first; it != range.second; ++it) {
        mark(*it->second);
        ++set;
    }
    return set;
}

} // namespace

int setValueState(const void *dataPtr, int state)
{
    return markNodesAt(dataPtr, [&](Entry &e) { e.valueState.store(state, std::memory_order_relaxed); });
}

int setWholeArray(const void *dataPtr)
{
    return markNodesAt(dataPtr, [](Entry &e) { e.wholeArray.store(true); });
}

int setNodeRange(const void *dataPtr, double lo, double hi)
{
    return markNodesAt(dataPtr, [&](Entry &e) {
        e.ranged = true;
        e.lo = lo;
        e.hi = hi;
    });
}

bool rangeOf(const Access &a, double &lo, double &hi)
{
    Entry *e = a.entry();
    if (!e)
        return false;
    epicsGuard<epicsMutex> guard(store().lock);
    lo = e->lo;
    hi = e->hi;
    return e->ranged;
}

bool wholeArrayOf(const Access &a)
{
    return a.entry() && a.entry()->wholeArray.load();
}

Binding *bindingFor(const char *module, const char *node, dbCommon *record)
{
    if (!module || !node)
        return nullptr;
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    Binding &b = bindingOf(s, module, node);
    if (!b.firstRecord) {
        b.firstRecord = record;
        if (b.current)
            b.current->pub.epicsRecord = record;
    }
    return &b;
}

const char *moduleOf(const Binding &b) { return b.module.c_str(); }
const char *nodeOf(const Binding &b) { return b.node.c_str(); }
IOSCANPVT ioScanOf(const Binding &b) { return *scanOf(*b.pulse); }
Pulse &pulseOf(const Binding &b) { return *b.pulse; }
unsigned pulseCountOf(const Binding &b) { return b.pulseCount.load(std::memory_order_relaxed); }
void setPulseCount(Binding &b, unsigned count) { b.pulseCount.store(count, std::memory_order_relaxed); }

Access::Access(Binding &b) : entry_(nullptr), prev_(threadTop)
{
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    entry_ = b.current;
    if (entry_)
        ++entry_->inFlight;
    threadTop = this;
}

namespace {

/* Ends one use of e (an Access or a hold); store lock held. */
void endUse(Store &s, Entry *e)
{
    --e->inFlight;
    if (e->withdrawn) {
        if (e->orphan && e->inFlight == 0)
            delete e;   /* nobody uses it any more */
        else
            s.idle.notify_all();
    }
}

} // namespace

Access::~Access()
{
    threadTop = prev_;
    if (!entry_)
        return;
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    endUse(s, entry_);
}

Entry *Access::entry() const
{
    return entry_;
}

NDR_struc_node *Access::node() const
{
    return entry_ ? &entry_->pub : nullptr;
}

bool Access::served() const
{
    if (!entry_)
        return false;
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    return !entry_->withdrawn;
}

unsigned Access::heldByThisThread(const Entry *e)
{
    unsigned count = 0;
    for (const Access *a = threadTop; a; a = a->prev_)
        if (a->entry_ == e)
            ++count;
    return count;
}

void holdNodes(const char *module, NodeHold &hold)
{
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    hold.entries.clear();
    for (ELLNODE *p = ellFirst(&s.nodes); p; p = ellNext(p)) {
        Entry *e = entryOf(p);
        if (std::strcmp(e->pub.moduleName, module) != 0)
            continue;
        ++e->inFlight;
        hold.entries.push_back(e);
    }
}

void releaseNodes(NodeHold &hold)
{
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    for (Entry *e : hold.entries)
        endUse(s, e);
    hold.entries.clear();
}

void forEachNode(const std::function<void(const NDR_struc_node &)> &visit)
{
    Store &s = store();
    epicsGuard<epicsMutex> guard(s.lock);
    for (ELLNODE *p = ellFirst(&s.nodes); p; p = ellNext(p))
        visit(entryOf(p)->pub);
}

} // namespace ndr

extern "C" int NDR_API_createDataNode(const char *moduleName, const char *dataName,
                                      void *dataPtr, void *privateData, unsigned int pno,
                                      void *, NDR_enum_dataType dataType,
                                      NDR_CALLBACK readCallback, NDR_CALLBACK writeCallback,
                                      void *, void *, NDR_enum_recordType recordType,
                                      NDR_enum_scanType scanType)
{
    try {
        /* From C any int may come for the enums: checked as ints. */
        return ndr::create(moduleName, dataName, dataPtr, privateData, pno,
                           ndr::passedAsInt(dataType), readCallback, writeCallback,
                           ndr::passedAsInt(recordType), ndr::passedAsInt(scanType));
    } catch (...) {
        ndr::refuse(moduleName, dataName, "out of memory");
        return -1;
    }
}

extern "C" int NDR_API_withdrawDataNodes(const void *start, size_t size)
{
    try {
        return ndr::withdraw(start, size);
    } catch (...) {
        errlogPrintf("NDR_API_withdrawDataNodes: failed\n");
        return -1;
    }
}

extern "C" int NDR_API_setValueState(const void *dataPtr, NDR_enum_valueState state)
{
    const int s = ndr::passedAsInt(state);
    if (s < NDR_VALUE_OK || s > NDR_VALUE_INPUT_INVALID)
        return -1;
    return ndr::setValueState(dataPtr, s);
}

extern "C" int NDR_API_setWholeArray(const void *dataPtr)
{
    return ndr::setWholeArray(dataPtr);
}

extern "C" int NDR_API_setNodeRange(const void *dataPtr, double lo, double hi)
{
    if (!(lo <= hi))
        return -1;
    return ndr::setNodeRange(dataPtr, lo, hi);
}
