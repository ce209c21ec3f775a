/* Publishing the data-node tables of the IQ-feedback firmware drivers. */
#include <cstring>

#include "Torvane_iqfb_nodeTable.h"

namespace tvn_iqfb {

namespace {

constexpr std::size_t kPairNameSize = 64;

bool isEmpty(const char *s)
{
    return !s || !*s;
}

int createPairNode(const char *moduleName, const char *wfName, const char *suffix, short *data,
                   unsigned int points)
{
    char var_dataName[kPairNameSize];
    const std::size_t suffixLen = std::strlen(suffix);
    std::size_t len = std::strlen(wfName);
    if (len > kPairNameSize - 1 - suffixLen)
        len = kPairNameSize - 1 - suffixLen;
    std::memcpy(var_dataName, wfName, len);
    std::memcpy(var_dataName + len, suffix, suffixLen + 1);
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
        status += NDR_API_createDataNode(moduleName, row.name, base + row.offset, record,
                                         row.count, nullptr, row.dataType, row.readCallback,
                                         row.writeCallback, nullptr, nullptr, row.recordType,
                                         row.scan);
    }
    return status;
}

void withdrawNodes(void *record, std::size_t size)
{
    if (record)
        NDR_API_withdrawDataNodes(record, size);
}

} // namespace tvn_iqfb
