/* Node-table checks both IQ-feedback builds share, run against the
 * recording stand-in for the data-node library: the expected creation
 * calls as a table, the bad-argument and refused-node results, the
 * withdrawal at deletion, and running a captured node's callback as the
 * data-node library does. Each build's test gives its record, driver
 * functions and expected table. */
#ifndef IQFB_NODE_CHECKS_H
#define IQFB_NODE_CHECKS_H

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <epicsUnitTest.h>

#include "iqfbTestSupport.h"
#include "ndrCapture.h"
#include "nodeTemplateCheck.h"

/* A build's record and the driver functions the node checks call. */
template <class Record>
struct NodeBuild {
    Record *(*newRecord)();
    void (*freeRecord)(Record *);
    int (*createEpicsData)(void *, const char *);
    int (*deleteEpicsData)(void *, const char *);
    std::size_t nodeCount; /* creation calls of one createEpicsData */
};

/* One expected creation call. */
struct ExpectedNode {
    const char *name;
    char *field; /* bound memory */
    unsigned int count;
    NDR_enum_dataType type;
    const char *read, *write; /* callback names, "-" for none */
    NDR_enum_recordType kind;
    NDR_enum_scanType scan;
    bool pair;
};

/* Rows of an expected table over the record r in scope. */
#define ROW(name, member, count, type, rd, wr, kind, scan)                                        \
    ExpectedNode{name, (char *)&r->member, count, type, rd, wr, kind, scan, false}
#define NODE_PAIR(name, member, points)                                                          \
    ExpectedNode{name, (char *)r->member, points, NDR_SHORT, "-", "-", NDR_WFI, NDR_1S, true}

/* The captured creations against the expected table, in order, one check a
 * node: every argument, no callback where none is named, one pointer per
 * callback name. The number of distinct callbacks. */
inline std::size_t checkCreatedNodes(const std::vector<ExpectedNode> &expected, void *record)
{
    const std::vector<CapturedNode> &got = ndrCapture::nodes;
    testEq(got.size(), expected.size());
    std::map<std::string, NDR_CALLBACK> callbackOf; /* callback name -> pointer */
    std::map<NDR_CALLBACK, std::string> nameOf;
    for (std::size_t i = 0; i < expected.size() && i < got.size(); i++) {
        const ExpectedNode &e = expected[i];
        const CapturedNode &g = got[i];
        bool same = g.dataName == e.name && g.moduleName == "m1" && g.dataPtr == e.field &&
                    g.privateData == (e.pair ? nullptr : record) && g.pno == e.count &&
                    g.dataType == e.type && g.recordType == e.kind && g.scanType == e.scan &&
                    !g.reserved6 && !g.reserved10 && !g.reserved11;
        const std::pair<const char *, NDR_CALLBACK> cbs[2] = {{e.read, g.readCallback},
                                                              {e.write, g.writeCallback}};
        for (const auto &cb : cbs) {
            if (std::strcmp(cb.first, "-") == 0) {
                same = same && !cb.second;
                continue;
            }
            same = same && cb.second;
            auto known = callbackOf.emplace(cb.first, cb.second).first;
            auto named = nameOf.emplace(cb.second, cb.first).first;
            same = same && known->second == cb.second && named->second == cb.first;
        }
        testOk(same, "node %zu \"%s\" (got \"%s\", count %u, type %d, kind %d, scan %d)", i + 1,
               e.name, g.dataName.c_str(), g.pno, g.dataType, g.recordType, g.scanType);
    }
    return callbackOf.size();
}

template <class Record>
void testRefusedArguments(const NodeBuild<Record> &b)
{
    testDiag("bad arguments create nothing");
    Record *r = b.newRecord();
    ndrCapture::clear();
    testEq(b.createEpicsData(nullptr, "m1"), -1);
    testEq(b.createEpicsData(r, nullptr), -1);
    testEq(b.createEpicsData(r, ""), -1);
    testEq(ndrCapture::nodes.size(), 0u);
    b.freeRecord(r);
}

struct RefusedCase {
    std::set<std::string> refused;
    int status;
};

/* Each case on a fresh record: every creation is attempted, the result
 * counts the refused ones. */
template <class Record>
void testRefusedNodes(const NodeBuild<Record> &b, std::initializer_list<RefusedCase> cases)
{
    testDiag("a refused node does not stop the others");
    for (const RefusedCase &c : cases) {
        Record *r = b.newRecord();
        ndrCapture::clear();
        ndrCapture::refused = c.refused;
        const int status = b.createEpicsData(r, "m1");
        testOk(status == c.status && ndrCapture::nodes.size() == b.nodeCount,
               "%zu refused: result %d, %zu creations attempted", c.refused.size(), status,
               ndrCapture::nodes.size());
        b.freeRecord(r);
    }
}

/* Deleting the data of no record withdraws nothing. */
template <class Record>
void testNullDeletion(const NodeBuild<Record> &b)
{
    testEq(b.deleteEpicsData(nullptr, nullptr), 0);
    testEq(ndrCapture::withdrawals.size(), 0u);
}

/* Deleting r's data: one withdrawal over the whole record, which then no
 * longer holds its module's nodes. */
template <class Record>
void testRecordDeletion(const NodeBuild<Record> &b, Record *r)
{
    testEq(b.deleteEpicsData(r, nullptr), 0);
    testOk(ndrCapture::withdrawals.size() == 1 && ndrCapture::withdrawals[0].start == r &&
               ndrCapture::withdrawals[0].size == sizeof *r,
           "one withdrawal over the whole record");
    testOk(!r->moduleNodes, "the record let go of its module's nodes");
}

/* Every captured node is bound inside r. */
template <class Record>
void testNodesInside(const NodeBuild<Record> &b, const Record *r)
{
    bool inside = true;
    for (const CapturedNode &n : ndrCapture::nodes)
        inside = inside && static_cast<char *>(n.dataPtr) >= reinterpret_cast<const char *>(r) &&
                 static_cast<char *>(n.dataPtr) < reinterpret_cast<const char *>(r + 1);
    testOk(inside, "all %zu nodes are bound inside the record", b.nodeCount);
}

/* The record template at templatePath against the nodes of one record. */
template <class Record>
void testTemplateAgrees(const NodeBuild<Record> &b, const std::string &templatePath)
{
    testDiag("the record template agrees with the node table");
    Record *r = b.newRecord();
    ndrCapture::clear();
    b.createEpicsData(r, "m1");
    checkTemplate(templatePath, ndrCapture::nodes);
    b.freeRecord(r);
}

/* Runs the callback of node name as the data-node library does. */
inline void runNode(const char *name, bool read = false)
{
    const CapturedNode *n = ndrCapture::find(name);
    if (!n)
        testAbort("no node %s", name);
    NDR_CALLBACK cb = read ? n->readCallback : n->writeCallback;
    if (!cb)
        testAbort("node %s has no %s callback", name, read ? "read" : "write");
    NDR_struc_node node{};
    node.privateData = n->privateData;
    node.dataPtr = n->dataPtr;
    cb(&node);
}

/* A write callback case: the fields set, the node whose write callback
 * runs, and the register writes expected of it. */
struct WriteCase {
    const char *what;
    const char *node;
    std::function<void()> setup;
    std::vector<RegWrite> writes;
};

/* The distinct callbacks of the captured nodes. */
inline std::set<NDR_CALLBACK> capturedCallbacks()
{
    std::set<NDR_CALLBACK> callbacks;
    for (const CapturedNode &n : ndrCapture::nodes) {
        if (n.readCallback)
            callbacks.insert(n.readCallback);
        if (n.writeCallback)
            callbacks.insert(n.writeCallback);
    }
    return callbacks;
}

/* The common guard of every callback: a null node, a null private data or
 * a null board handle ends it with no register access and no change to the
 * record's documented fields; without a board it notes that the record
 * holds settings for the next binding. rec is bound to board and has
 * w_setSPI's trigger set. */
template <class Record, class Board>
void testCallbackGuard(const std::set<NDR_CALLBACK> &callbacks, Record *rec, const Board &board)
{
    static Record before;
    void *const handle = rec->board_handle;
    for (NDR_CALLBACK cb : callbacks) {
        NDR_struc_node noData{};
        NDR_struc_node unbound{};
        unbound.privateData = rec;
        board.clear();
        rec->board_handle = handle;
        std::memcpy(static_cast<void *>(&before), rec, sizeof before);
        cb(nullptr);
        cb(&noData);
        rec->board_handle = nullptr;
        cb(&unbound);
        rec->board_handle = handle;
        /* The unbound call notes that the next binding writes the settings. */
        const bool noted = rec->settingsPending == 1;
        rec->settingsPending = before.settingsPending;
        testOk(board.log().empty() && noted &&
                   std::memcmp(static_cast<void *>(&before), rec, sizeof before) == 0,
               "callback %p: no register access, record unchanged but for the note of settings "
               "to write at the next binding",
               reinterpret_cast<void *>(cb));
    }
}

#endif /* IQFB_NODE_CHECKS_H */
