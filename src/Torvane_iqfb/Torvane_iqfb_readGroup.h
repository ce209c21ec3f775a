/* How a read callback's board reads went, told to every node it fills.
 *
 *   ReadGroup reads;
 *   getRaceConditionFlags(...);                    // into locals
 *   if (reads.report(r->board_raceConditionFlags_acc, ...))
 *       ... store the locals ...
 *
 * A callback is attached to one node of its group, but the others show what
 * it stores: when one of its reads failed, each of them goes INVALID with a
 * READ alarm (the node library's value state) and keeps its last value,
 * instead of showing the zeros of a failed read as fresh values. */
#ifndef TORVANE_IQFB_READ_GROUP_H
#define TORVANE_IQFB_READ_GROUP_H

#include "Nodara.h"
#include "Skellan_main.h"

namespace tvn_iqfb {

/* The address of a record field, volatile or not, as the node library
 * knows it. */
template <class T>
const void *fieldAddress(T &field)
{
    return const_cast<const void *>(static_cast<const volatile void *>(&field));
}

class ReadGroup {
public:
    ReadGroup() : before_(SKL_API_threadFailures()) {}

    /* True when every board access since construction went through. */
    bool ok() const { return SKL_API_threadFailures() == before_; }

    /* Sets the value state of each field's nodes; true when the reads went
     * through, so that the caller stores what they gave. */
    template <class... Fields>
    bool report(Fields &...fields) const
    {
        const bool good = ok();
        const NDR_enum_valueState state = good ? NDR_VALUE_OK : NDR_VALUE_READ_FAILED;
        (NDR_API_setValueState(fieldAddress(fields), state), ...);
        return good;
    }

private:
    unsigned long before_;
};

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_READ_GROUP_H */
