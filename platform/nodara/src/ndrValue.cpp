/* Nodara: element types and value conversions. */
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <menuFtype.h>

#include "ndrValue.h"

namespace ndr {
namespace {

template <typename T> constexpr epicsInt64 lowest()
{
    return static_cast<epicsInt64>(std::numeric_limits<T>::lowest());
}
template <typename T> constexpr epicsInt64 highest()
{
    return static_cast<epicsInt64>(std::numeric_limits<T>::max());
}

/* Indexed by NDR_enum_dataType. NDR_CHAR is a signed byte like DBF_CHAR. */
constexpr TypeInfo types[] = {
    {"char", "a signed 8-bit", "int8", sizeof(epicsInt8), false,
     lowest<epicsInt8>(), highest<epicsInt8>(), menuFtypeCHAR},
    {"uchar", "an unsigned 8-bit", "uint8", sizeof(epicsUInt8), false,
     lowest<epicsUInt8>(), highest<epicsUInt8>(), menuFtypeUCHAR},
    {"short", "a signed 16-bit", "int16", sizeof(epicsInt16), false,
     lowest<epicsInt16>(), highest<epicsInt16>(), menuFtypeSHORT},
    {"ushort", "an unsigned 16-bit", "uint16", sizeof(epicsUInt16), false,
     lowest<epicsUInt16>(), highest<epicsUInt16>(), menuFtypeUSHORT},
    {"int", "a signed 32-bit", "int32", sizeof(int), false,
     lowest<int>(), highest<int>(), menuFtypeLONG},
    {"uint", "an unsigned 32-bit", "uint32", sizeof(unsigned int), false,
     lowest<unsigned int>(), highest<unsigned int>(), menuFtypeULONG},
    {"long", "a signed 32-bit", "int32", sizeof(epicsInt32), false,
     lowest<epicsInt32>(), highest<epicsInt32>(), menuFtypeLONG},
    {"ulong", "an unsigned 32-bit", "uint32", sizeof(epicsUInt32), false,
     lowest<epicsUInt32>(), highest<epicsUInt32>(), menuFtypeULONG},
    {"float", "a 32-bit floating-point", "float32", sizeof(float), true,
     0, 0, menuFtypeFLOAT},
    {"double", "a 64-bit floating-point", "float64", sizeof(double), true,
     0, 0, menuFtypeDOUBLE},
};
// Only the number of rows is checked; they must also stay in enum order, because typeInfo uses the
// enum value as the index.
static_assert(sizeof(types) / sizeof(types[0]) == NDR_DOUBLE + 1,
              "one row per data type");
// putInteger and decode move NDR_INT elements as 4-byte values, so a wider int would be cut short.
static_assert(sizeof(int) == 4, "NDR_INT elements are 32-bit");

constexpr const char *kinds[] = {"AO", "AI", "BO", "BI", "LO", "LI",
                                 "MBBO", "MBBI", "WFO", "WFI"};
static_assert(sizeof(kinds) / sizeof(kinds[0]) == NDR_WFI + 1,
              "one name per record kind");

constexpr const char *scans[] = {"Passive", "I/O Intr", "10 second",
                                 "5 second", "2 second", "1 second",
                                 ".5 second", ".2 second", ".1 second"};
static_assert(sizeof(scans) / sizeof(scans[0]) == NDR_D1S + 1,
              "one name per scan");

// Fills only the first sizeof(T) bytes; the rest of the Element keeps what it held, so only the
// type's size in bytes is meaningful.
template <typename T> void put(Element &out, T v)
{
    std::memcpy(out.bytes, &v, sizeof v);
}
template <typename T> T get(const Element &in)
{
    T v;
    std::memcpy(&v, in.bytes, sizeof v);
    return v;
}

/* Stores an integer already known to lie in t's range. */
void putInteger(Element &out, const TypeInfo &t, epicsInt64 v)
{
    // The cast to unsigned keeps the low bits, so signed and unsigned types share a case: -2 in
    // one byte is stored as 0xFE, which decode reads back as -2 for a signed type.
    switch (t.size) {
    case 1: put(out, static_cast<epicsUInt8>(v)); break;
    case 2: put(out, static_cast<epicsUInt16>(v)); break;
    default: put(out, static_cast<epicsUInt32>(v)); break;
    }
}

/* Rounds v (halves away from zero) into [lo, hi]; the range is tested on the
 * double itself so no out-of-range cast can happen. */
Fit roundInto(double v, epicsInt64 lo, epicsInt64 hi, epicsInt64 &out)
{
    // Tested first because every comparison with NaN is false, which would report it as out of
    // range below.
    if (std::isnan(v))
        return Fit::notANumber;
    // The limits are widened by half a unit, exclusive, to match the rounding: for -128..127,
    // 127.4 passes and gives 127, while 127.5 would round to 128 and is refused, as is -128.5.
    if (!(v > static_cast<double>(lo) - 0.5 && v < static_cast<double>(hi) + 0.5))
        return Fit::outOfRange;
    out = static_cast<epicsInt64>(std::round(v));
    return Fit::ok;
}

} // namespace

const TypeInfo *typeInfo(int dataType)
{
    // Guards the table index; the row returned is static, so callers may keep the pointer.
    if (dataType < NDR_CHAR || dataType > NDR_DOUBLE)
        return nullptr;
    return &types[dataType];
}

const char *kindName(int recordType)
{
    if (recordType < NDR_AO || recordType > NDR_WFI)
        return nullptr;
    return kinds[recordType];
}

const char *scanName(int scanType)
{
    if (scanType < NDR_PASSIVE || scanType > NDR_D1S)
        return nullptr;
    return scans[scanType];
}

Fit encode(double v, const TypeInfo &t, Element &out)
{
    if (t.real) {
        if (t.size == sizeof(double)) {
            put(out, v);
            return Fit::ok;
        }
        // Only finite values can be too large: 1e39 is refused, while infinities and NaN exist in
        // a float and pass through.
        if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
            return Fit::outOfRange;
        put(out, static_cast<float>(v));
        return Fit::ok;
    }
    epicsInt64 i = 0;
    Fit fit = roundInto(v, t.lo, t.hi, i);
    if (fit == Fit::ok)
        putInteger(out, t, i);
    return fit;
}

Fit encode(epicsInt64 v, const TypeInfo &t, Element &out)
{
    if (t.real) {
        // No range test is needed, as every 64-bit integer lies within float's range, but digits
        // can be lost: 16777217 becomes 16777216 in a float.
        if (t.size == sizeof(double))
            put(out, static_cast<double>(v));
        else
            put(out, static_cast<float>(v));
        return Fit::ok;
    }
    // Floating-point rows hold 0 for both limits, so they must have returned before this test.
    if (v < t.lo || v > t.hi)
        return Fit::outOfRange;
    putInteger(out, t, v);
    return Fit::ok;
}

Number decode(const Element &in, const TypeInfo &t)
{
    // Only the member chosen by real is filled in; the other stays zero.
    Number n{t.real, 0, 0.0};
    if (t.real) {
        n.d = t.size == sizeof(double) ? get<double>(in)
                                       : static_cast<double>(get<float>(in));
        return n;
    }
    /* Each branch widens its own type: a conditional expression would first
     * convert both sides to a common (unsigned) type. */
    if (t.lo < 0) {
        // The sign of the lower limit tells signed from unsigned types: the byte 0xFF gives -1
        // here and 255 in the other branch.
        switch (t.size) {
        case 1: n.i = get<epicsInt8>(in); break;
        case 2: n.i = get<epicsInt16>(in); break;
        default: n.i = get<epicsInt32>(in); break;
        }
    } else {
        switch (t.size) {
        case 1: n.i = get<epicsUInt8>(in); break;
        case 2: n.i = get<epicsUInt16>(in); break;
        default: n.i = get<epicsUInt32>(in); break;
        }
    }
    return n;
}

double toDouble(const Number &n)
{
    return n.real ? n.d : static_cast<double>(n.i);
}

Fit toInteger(const Number &n, epicsInt64 lo, epicsInt64 hi, epicsInt64 &out)
{
    // The caller's limits apply, not those of the element type: with 0..15, 15.4 gives 15 and 15.5
    // is out of range.
    if (n.real)
        return roundInto(n.d, lo, hi, out);
    if (n.i < lo || n.i > hi)
        return Fit::outOfRange;
    out = n.i;
    return Fit::ok;
}

void formatValue(double v, char *buf, std::size_t size)
{
    // NaN is spelled out because printf's own text for it differs between platforms. Other values
    // keep six significant digits, so 1234567 becomes 1.23457e+06.
    if (std::isnan(v))
        std::snprintf(buf, size, "NaN");
    else
        std::snprintf(buf, size, "%g", v);
}

void formatValue(epicsInt64 v, char *buf, std::size_t size)
{
    std::snprintf(buf, size, "%lld", static_cast<long long>(v));
}

void formatValue(const Number &n, char *buf, std::size_t size)
{
    if (n.real)
        formatValue(n.d, buf, size);
    else
        formatValue(n.i, buf, size);
}

} // namespace ndr
