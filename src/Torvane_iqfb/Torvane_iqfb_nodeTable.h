/* Data-node tables of the IQ-feedback firmware drivers, as data.
 *
 * A table is a constexpr array of NodeRow: the node name, the bound field of
 * the firmware data record (offset and element count), the element type,
 * the callbacks, the record kind and the scan. Waveform-pair rows stand for
 * the two nodes "<name>_I" and "<name>_Q" on one RF waveform record. One
 * routine, createNodes, publishes a table for one record.
 *
 * How a second firmware build plugs in: its table is the shared row
 * segments of Torvane_iqfb_nodeRows.h instantiated with its own driver
 * traits (its record type and its callbacks), concatenated with concat()
 * around its own rows, with replaceRow() for the rows that differ. */
#ifndef TORVANE_IQFB_NODE_TABLE_H
#define TORVANE_IQFB_NODE_TABLE_H

#include <array>
#include <cstddef>
#include <type_traits>

#include <epicsTypes.h>

#include "Nodara.h"
#include "Ulma_signalProcess.h"

namespace tvn_iqfb {

enum class RowKind { field, waveformPair };

struct NodeRow {
    const char *name;
    std::size_t offset; /* of the bound field in the firmware data record */
    unsigned int count; /* elements bound */
    NDR_enum_dataType dataType;
    NDR_CALLBACK readCallback;
    NDR_CALLBACK writeCallback;
    NDR_enum_recordType recordType;
    NDR_enum_scanType scan;
    RowKind kind;
};

/* The node element type of a record field's element type. 32-bit integers
 * are the records' long and unsigned long. */
template <class T>
constexpr NDR_enum_dataType ndrTypeOf()
{
    using E = std::remove_cv_t<std::remove_all_extents_t<T>>;
    static_assert(std::is_same<E, char>::value || std::is_same<E, short>::value ||
                      std::is_same<E, unsigned short>::value ||
                      std::is_same<E, epicsInt32>::value ||
                      std::is_same<E, epicsUInt32>::value || std::is_same<E, double>::value,
                  "no node type for this field");
    return std::is_same<E, char>::value             ? NDR_CHAR
           : std::is_same<E, short>::value          ? NDR_SHORT
           : std::is_same<E, unsigned short>::value ? NDR_USHORT
           : std::is_same<E, epicsInt32>::value     ? NDR_LONG
           : std::is_same<E, epicsUInt32>::value    ? NDR_ULONG
                                                    : NDR_DOUBLE;
}

/* Elements of a whole field: 1 for a scalar, the length of an array. */
template <class T>
constexpr unsigned int elementCount()
{
    return static_cast<unsigned int>(sizeof(T) / sizeof(std::remove_all_extents_t<T>));
}

/* A row bound to a whole field of Record; count and type follow the field. */
#define TVN_IQFB_NODE(Record, nodeName, member, readCb, writeCb, recType, scanType)              \
    ::tvn_iqfb::NodeRow                                                                          \
    {                                                                                            \
        nodeName, offsetof(Record, member), ::tvn_iqfb::elementCount<decltype(Record::member)>(), \
            ::tvn_iqfb::ndrTypeOf<decltype(Record::member)>(), readCb, writeCb, recType,         \
            scanType, ::tvn_iqfb::RowKind::field                                                 \
    }

/* A waveform pair on the RF waveform record member; points per node. */
#define TVN_IQFB_PAIR(Record, wfName, member, points)                                            \
    ::tvn_iqfb::NodeRow                                                                          \
    {                                                                                            \
        wfName, offsetof(Record, member), points, NDR_SHORT, nullptr, nullptr, NDR_WFI, NDR_1S,  \
            ::tvn_iqfb::RowKind::waveformPair                                                    \
    }

/* ---- building tables ---- */

template <std::size_t... N>
constexpr std::array<NodeRow, (N + ...)> concat(const std::array<NodeRow, N> &...parts)
{
    std::array<NodeRow, (N + ...)> out{};
    std::size_t n = 0;
    (
        [&](const auto &part) {
            for (const NodeRow &row : part)
                out[n++] = row;
        }(parts),
        ...);
    return out;
}

constexpr bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

/* The index of the row named name; a constant expression only if it exists. */
template <std::size_t N>
constexpr std::size_t rowIndex(const std::array<NodeRow, N> &rows, const char *name)
{
    for (std::size_t i = 0; i < N; i++)
        if (sameName(rows[i].name, name))
            return i;
    throw "no row of that name"; /* not a constant expression: stops the build */
}

/* The row named name. */
template <std::size_t N>
constexpr NodeRow rowNamed(const std::array<NodeRow, N> &rows, const char *name)
{
    return rows[rowIndex(rows, name)];
}

/* rows with the row of row.name replaced by row, e.g.
 *   replaceRow(rows, withCallbacks(rowNamed(rows, "B_PLFWID"), nullptr, nullptr)) */
template <std::size_t N>
constexpr std::array<NodeRow, N> replaceRow(std::array<NodeRow, N> rows, const NodeRow &row)
{
    rows[rowIndex(rows, row.name)] = row;
    return rows;
}

/* The same row with other callbacks. */
constexpr NodeRow withCallbacks(NodeRow row, NDR_CALLBACK readCb, NDR_CALLBACK writeCb)
{
    row.readCallback = readCb;
    row.writeCallback = writeCb;
    return row;
}

/* Whether every double a table binds, and every RF waveform record of its
 * pairs, sits at its natural 8-byte alignment in a Record, as
 * QNV_NATURAL_ALIGN places them on every target: shared doubles at 4-byte
 * boundaries (the 32-bit x86 ABI) can be read torn. */
template <class Record, std::size_t N>
constexpr bool doublesNaturallyAligned(const std::array<NodeRow, N> &rows)
{
    if (alignof(Record) % 8 != 0)
        return false;
    for (const NodeRow &row : rows)
        if ((row.dataType == NDR_DOUBLE || row.kind == RowKind::waveformPair) && row.offset % 8 != 0)
            return false;
    return true;
}
static_assert(alignof(ULMA_struc_RFWaveform) % 8 == 0 &&
                  offsetof(ULMA_struc_RFWaveform, sampleFreq_MHz) % 8 == 0 &&
                  offsetof(ULMA_struc_RFWaveform, ampScale) % 8 == 0,
              "the doubles of the RF waveform record are naturally aligned");

/* ---- publishing ---- */

/* Creates the nodes of a waveform pair: "<wfName>_I" on wf->wfI and
 * "<wfName>_Q" on wf->wfQ, points elements each, no callbacks, no private
 * data. The name is cut to fit its 64-character buffer with the suffix.
 * -1 for a null or empty name or a null record, else the sum of the two
 * creation results. */
int createWaveformPair(const char *moduleName, const char *wfName, ULMA_struc_RFWaveform *wf,
                       unsigned int points);

typedef int (*PairCreator)(const char *moduleName, const char *wfName, ULMA_struc_RFWaveform *wf);

/* Publishes every row of a table for record, in table order, with record as
 * the private data of field rows; pair rows go to pairCreator. Every
 * creation is attempted; the result is the sum of all creation results (0
 * when every node was created), -1 for a null record or module name. */
int createNodes(const NodeRow *rows, std::size_t n, void *record, const char *moduleName,
                PairCreator pairCreator);

template <std::size_t N>
int createNodes(const std::array<NodeRow, N> &rows, void *record, const char *moduleName,
                PairCreator pairCreator)
{
    return createNodes(rows.data(), N, record, moduleName, pairCreator);
}

/* A readout states the points it delivered: every node of the record bound
 * to one of the n arrays (the field of a row, or the I or Q array of a
 * waveform pair) shows count elements from now on, through the module's
 * nodes. Nothing for a record without published nodes. */
void statePoints(NDR_struc_pulse *nodes, const void *record, const short *const *arrays,
                 std::size_t n, unsigned int count);

/* Withdraws every node bound into [record, record + size). */
void withdrawNodes(void *record, std::size_t size);

/* Runs each write callback of the table the record's nodes were published
 * from once, in table order, so that the board receives every setting the
 * record holds. Nothing for a record without published nodes. */
void writeSettings(void *record);

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_NODE_TABLE_H */
