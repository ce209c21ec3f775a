/* The recording stand-in for the data-node library. */
#include <mutex>

#include "ndrCapture.h"

namespace ndrCapture {
std::vector<CapturedNode> nodes;
std::vector<Withdrawal> withdrawals;
std::set<std::string> refused;
std::map<const void *, int> valueStates;
NDR_FAILURE_PROBE probe = nullptr;
std::map<std::string, unsigned int> pointCounts;

// The probe outlives this call: only the recorded calls and the refusals are emptied, so names to
// refuse must be inserted again afterwards.
void clear()
{
    nodes.clear();
    withdrawals.clear();
    refused.clear();
    valueStates.clear();
    pointCounts.clear();
}

// Searches in creation order, so of two nodes with one name the first is returned. The pointer is
// into the vector: a later creation may reallocate it and clear() ends it.
const CapturedNode *find(const std::string &name)
{
    for (const CapturedNode &n : nodes)
        if (n.dataName == name)
            return &n;
    return nullptr;
}
} // namespace ndrCapture

extern "C" int NDR_API_createDataNode(const char *moduleName, const char *dataName, void *dataPtr,
                                      void *privateData, unsigned int pno, void *reserved6,
                                      NDR_enum_dataType dataType, NDR_CALLBACK readCallback,
                                      NDR_CALLBACK writeCallback, void *reserved10,
                                      void *reserved11, NDR_enum_recordType recordType,
                                      NDR_enum_scanType scanType)
{
    // Recorded before the refusal is looked up, so a refused node is captured too and find()
    // returns it.
    ndrCapture::nodes.push_back({moduleName, dataName, dataPtr, privateData, pno, reserved6,
                                 dataType, readCallback, writeCallback, reserved10, reserved11,
                                 recordType, scanType});
    return ndrCapture::refused.count(dataName) ? -1 : 0;
}

extern "C" int NDR_API_withdrawDataNodes(const void *start, size_t size)
{
    // Only noted: the nodes in the range stay in the capture, and find() still returns them.
    ndrCapture::withdrawals.push_back({start, size});
    return 0;
}

/* One pulse stands for every module's. */
struct NDR_struc_pulse {
    // Recursive, so a thread that holds it may lock again, but must unlock as many times.
    std::recursive_mutex nodeLock;
};

namespace {
NDR_struc_pulse thePulse;
}

extern "C" NDR_struc_pulse *NDR_API_getPulse(const char *moduleName)
{
    // A null or empty name gives null, which lock and unlock ignore and NDR_API_setPulseCount
    // answers with -1.
    return moduleName && *moduleName ? &thePulse : nullptr;
}

extern "C" void NDR_API_lockNodes(NDR_struc_pulse *pulse)
{
    if (pulse)
        pulse->nodeLock.lock();
}

extern "C" void NDR_API_unlockNodes(NDR_struc_pulse *pulse)
{
    if (pulse)
        pulse->nodeLock.unlock();
}

extern "C" int NDR_API_setPulseCount(NDR_struc_pulse *pulse, const char *dataName,
                                     unsigned int count)
{
    // The node must have been created first; a refused one passes as well.
    if (!pulse || !ndrCapture::find(dataName))
        return -1;
    ndrCapture::pointCounts[dataName] = count;
    return 0;
}

extern "C" void NDR_API_setFailureProbe(NDR_FAILURE_PROBE probe)
{
    ndrCapture::probe = probe;
}

extern "C" int NDR_API_setValueState(const void *dataPtr, NDR_enum_valueState state)
{
    // Keyed by the field's address, whether or not a node has it; a later state replaces the
    // earlier.
    ndrCapture::valueStates[dataPtr] = state;
    return 1;
}

extern "C" int NDR_API_setNodeRange(const void *, double, double)
{
    // Accepted but not recorded, so a test cannot see the range.
    return 1;
}

extern "C" int NDR_API_setWholeArray(const void *)
{
    return 1;
}
