/* Publishing the data-node tables of the IQ-feedback firmware drivers. */
#include <cstring>
#include <map>
#include <utility>

#include <epicsGuard.h>
#include <epicsMutex.h>

#include "Skellan_main.h"
#include "Torvane_iqfb_nodeTable.h"

namespace tvn_iqfb {

namespace {

constexpr std::size_t kPairNameSize = 64;

/* The table each record's nodes were published from, until they are
 * withdrawn, so that the settings the record holds can be written again. */
struct Published {
    epicsMutex lock;   /* tables; held briefly, never while a callback runs */
    std::map<const void *, std::pair<const NodeRow *, std::size_t>> tables;
};

Published &published()
{
    static Published *p = new Published; /* used until the process ends */
    return *p;
}

using PublishedTable = std::pair<const NodeRow *, std::size_t>;

/* The table record's nodes were published from; no rows if none. The
 * lock is let go before the rows are used. */
PublishedTable publishedTable(const void *record)
{
    epicsGuard<epicsMutex> guard(published().lock);
    auto found = published().tables.find(record);
    return found == published().tables.end() ? PublishedTable{nullptr, 0} : found->second;
}

bool isEmpty(const char *s)
{
    return !s || !*s;
}

/* Settings whose register means less than its 32-bit word: the output and
 * correction limits are amplitudes from 0 to full scale (32767), and a
 * negative word means no limit to the firmware. A record's value outside
 * is refused, never reinterpreted. */
struct NodeRange {
    const char *name;
    double lo, hi;
};
constexpr NodeRange nodeRanges[] = {
    {"B_LIMIT_HI", 0, 32767},
    {"B_LIMIT_LO", 0, 32767},
    {"B_CORR_LIMIT_I", 0, 32767},
    {"B_CORR_LIMIT_Q", 0, 32767},
};

/* What the node library is to know of a row's node beyond its creation:
 * its range, and for a table that a write defines it whole. */
void describeNode(const NodeRow &row, void *field)
{
    for (const NodeRange &r : nodeRanges)
        if (std::strcmp(r.name, row.name) == 0)
            NDR_API_setNodeRange(field, r.lo, r.hi);
    if (row.recordType == NDR_WFO)
        NDR_API_setWholeArray(field);
}

/* "<wfName><suffix>", wfName cut to fit the buffer with the suffix. */
void pairNodeName(char (&name)[kPairNameSize], const char *wfName, const char *suffix)
{
    const std::size_t suffixLen = std::strlen(suffix);
    std::size_t len = std::strlen(wfName);
    if (len > kPairNameSize - 1 - suffixLen)
        len = kPairNameSize - 1 - suffixLen;
    std::memcpy(name, wfName, len);
    std::memcpy(name + len, suffix, suffixLen + 1);
}

int createPairNode(const char *moduleName, const char *wfName, const char *suffix, short *data,
                   unsigned int points)
{
    char var_dataName[kPairNameSize];
    pairNodeName(var_dataName, wfName, suffix);
    return NDR_API_createDataNode(moduleName, var_dataName, data, nullptr, points, nullptr, NDR_SHORT,
                                  nullptr, nullptr, nullptr, nullptr, NDR_WFI, NDR_1S);
}

} // namespace

int createWaveformPair(const char *moduleName, const char *wfName, ULMA_struc_RFWaveform *wf,
                       unsigned int points)
{
    if (isEmpty(moduleName) || isEmpty(wfName) || !wf)
        return -1;
    return createPairNode(moduleName, wfName, "_I", wf->wfI, points) +
           createPairNode(moduleName, wfName, "_Q", wf->wfQ, points);
}

int createNodes(const NodeRow *rows, std::size_t n, void *record, const char *moduleName,
                PairCreator pairCreator)
{
    if (!record || isEmpty(moduleName))
        return -1;
    /* The node library tells a callback's failed board accesses by the
     * board library's count of this thread's failures. */
    NDR_API_setFailureProbe(SKL_API_threadFailures);
    char *const base = static_cast<char *>(record);
    int status = 0;
    for (std::size_t i = 0; i < n; i++) {
        const NodeRow &row = rows[i];
        if (row.kind == RowKind::waveformPair) {
            status += pairCreator
                          ? pairCreator(moduleName, row.name,
                                        reinterpret_cast<ULMA_struc_RFWaveform *>(base + row.offset))
                          : -1;
            continue;
        }
        const int created = NDR_API_createDataNode(moduleName, row.name, base + row.offset, record,
                                                   row.count, nullptr, row.dataType, row.readCallback,
                                                   row.writeCallback, nullptr, nullptr, row.recordType,
                                                   row.scan);
        if (created == 0)
            describeNode(row, base + row.offset);
        status += created;
    }
    try {
        epicsGuard<epicsMutex> guard(published().lock);
        published().tables[record] = {rows, n};
    } catch (...) {
        return status - 1;
    }
    return status;
}

void statePoints(NDR_struc_pulse *nodes, const void *record, const short *const *arrays,
                 std::size_t n, unsigned int count)
{
    if (!nodes || !record)
        return;
    const PublishedTable table = publishedTable(record);
    if (!table.first)
        return;
    const char *const base = static_cast<const char *>(record);
    auto carried = [&](const void *array) {
        for (std::size_t k = 0; k < n; k++)
            if (arrays[k] == array)
                return true;
        return false;
    };
    for (std::size_t i = 0; i < table.second; i++) {
        const NodeRow &row = table.first[i];
        if (row.kind == RowKind::field) {
            if (carried(base + row.offset))
                NDR_API_setPulseCount(nodes, row.name, count);
            continue;
        }
        const auto *wf = reinterpret_cast<const ULMA_struc_RFWaveform *>(base + row.offset);
        char name[kPairNameSize];
        if (carried(wf->wfI)) {
            pairNodeName(name, row.name, "_I");
            NDR_API_setPulseCount(nodes, name, count);
        }
        if (carried(wf->wfQ)) {
            pairNodeName(name, row.name, "_Q");
            NDR_API_setPulseCount(nodes, name, count);
        }
    }
}

void withdrawNodes(void *record, std::size_t size)
{
    if (!record)
        return;
    NDR_API_withdrawDataNodes(record, size);
    epicsGuard<epicsMutex> guard(published().lock);
    published().tables.erase(record);
}

void writeSettings(void *record)
{
    const PublishedTable table = publishedTable(record);
    if (!table.first)
        return;
    /* The callbacks read only the node's private data. */
    NDR_struc_node node;
    std::memset(&node, 0, sizeof node);
    node.privateData = record;
    for (std::size_t i = 0; i < table.second; i++) {
        const NDR_CALLBACK callback = table.first[i].writeCallback;
        bool seen = false;
        for (std::size_t k = 0; k < i && !seen; k++)
            seen = table.first[k].writeCallback == callback;
        if (callback && !seen)
            callback(&node);
    }
}

} // namespace tvn_iqfb
