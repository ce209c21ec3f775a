/* Driver selection: each firmware driver adds its row here. A type string
 * without a row is not recognised, so creating a module of it fails at init. */
#include <iterator>

#include "Quenvar_drivers.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_struck_iqfb.h"

namespace {

/* Compared in this order, exactly and case-sensitively. */
const QNV_struc_driver *const drivers[] = {
    &TVN_sis8300_struck_iqfb_driver,
    &TVN_sis8300_eicsys_iqfb_driver,
};

} // namespace

const QNV_struc_driver *const *QNV_driverTable(std::size_t *count)
{
    *count = std::size(drivers);
    return drivers;
}
