/* A stand-in for the data-node library that records every node creation,
 * withdrawal and point count a readout states, so that a test sees the
 * exact arguments of each call and can run a node's callbacks itself. The
 * module's node lock is a recursive mutex. */
#ifndef NDR_CAPTURE_H
#define NDR_CAPTURE_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Nodara.h"

struct CapturedNode {
    std::string moduleName, dataName;
    void *dataPtr, *privateData;
    unsigned int pno;
    void *reserved6;
    NDR_enum_dataType dataType;
    NDR_CALLBACK readCallback, writeCallback;
    void *reserved10, *reserved11;
    NDR_enum_recordType recordType;
    NDR_enum_scanType scanType;
};

struct Withdrawal {
    const void *start;
    std::size_t size;
};

namespace ndrCapture {
extern std::vector<CapturedNode> nodes;
extern std::vector<Withdrawal> withdrawals;
extern std::set<std::string> refused; /* node names answered with -1 */
extern std::map<const void *, int> valueStates; /* last state set per field */
extern NDR_FAILURE_PROBE probe;               /* as the driver registered it */
extern std::map<std::string, unsigned int> pointCounts; /* by node name */
void clear();
/* The captured node of that name, or null. */
const CapturedNode *find(const std::string &name);
} // namespace ndrCapture

#endif /* NDR_CAPTURE_H */
