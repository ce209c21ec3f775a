/* Nodara: element types of nodes and the conversions between record values
 * and node elements. Plain code, no IOC. */
#ifndef NDR_VALUE_H
#define NDR_VALUE_H

#include <cstddef>

#include <epicsTypes.h>

#include "Nodara.h"

namespace ndr {

struct TypeInfo {
    const char *name;      /* "ushort": listings */
    const char *desc;      /* "an unsigned 16-bit": log messages */
    const char *brief;     /* "uint16": alarm messages (AMSG is short) */
    std::size_t size;      /* bytes per element */
    bool real;             /* floating point */
    epicsInt64 lo, hi;     /* range of an integer type */
    epicsEnum16 ftvl;      /* menuFtype of an array record matching it */
};

/* Null for a value outside NDR_enum_dataType. */
const TypeInfo *typeInfo(int dataType);
const char *kindName(int recordType);   /* null when unknown */
const char *scanName(int scanType);     /* null when unknown */

/* One element as bytes, ready to be copied into or out of bound memory
 * (which need not be aligned). */
struct Element {
    alignas(8) unsigned char bytes[8];
};

/* A value read from a node: an integer, or a floating-point number. */
struct Number {
    bool real;
    epicsInt64 i;
    double d;
};

enum class Fit { ok, notANumber, outOfRange };

/* Record value to node element. Floating-point values go to integer
 * elements rounded to the nearest integer (halves away from zero). */
Fit encode(double v, const TypeInfo &t, Element &out);
Fit encode(epicsInt64 v, const TypeInfo &t, Element &out);

Number decode(const Element &in, const TypeInfo &t);
double toDouble(const Number &n);
/* n as an integer in [lo, hi], rounding a floating-point number. */
Fit toInteger(const Number &n, epicsInt64 lo, epicsInt64 hi, epicsInt64 &out);

/* Writes v as text ("70000", "1e+12", "NaN") into buf. */
void formatValue(double v, char *buf, std::size_t size);
void formatValue(epicsInt64 v, char *buf, std::size_t size);
void formatValue(const Number &n, char *buf, std::size_t size);

} // namespace ndr

#endif /* NDR_VALUE_H */
