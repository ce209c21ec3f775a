/* Nodara: enum parameters of the C interface, read safely. */
#ifndef NDR_CENUM_H
#define NDR_CENUM_H

#include <cstring>

namespace ndr {

/* The int a caller passed for an enum parameter. From C any int is legal
 * there, but loading a value outside the enumerators as the enum type is
 * undefined in C++: copy its bits out and check them as an int first. */
template <class E>
int passedAsInt(const E &value)
{
    static_assert(sizeof(E) == sizeof(int), "C enums are int-sized");
    int raw;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

} // namespace ndr

#endif
