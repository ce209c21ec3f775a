/* Lookups in the driver table: by type string, by the operations a module
 * holds, and the list of known types that messages name. */
#include <cstring>

#include "Quenvar_drivers.h"

const QNV_struc_driver *QNV_findDriver(const char *firmwareType)
{
    if (!firmwareType)
        return nullptr;
    std::size_t count = 0;
    const QNV_struc_driver *const *drivers = QNV_driverTable(&count);
    for (std::size_t i = 0; i < count; i++)
        if (std::strcmp(drivers[i]->firmwareType, firmwareType) == 0)
            return drivers[i];
    return nullptr;
}

const QNV_struc_driver *QNV_driverOf(const QNV_struc_fwAccessFunc &table)
{
    if (!table.TVN_func_init)
        return nullptr;
    std::size_t count = 0;
    const QNV_struc_driver *const *drivers = QNV_driverTable(&count);
    for (std::size_t i = 0; i < count; i++)
        if (drivers[i]->operations.TVN_func_init == table.TVN_func_init)
            return drivers[i];
    return nullptr;
}

std::string QNV_knownFirmwareTypes()
{
    std::size_t count = 0;
    const QNV_struc_driver *const *drivers = QNV_driverTable(&count);
    std::string list;
    for (std::size_t i = 0; i < count; i++)
        list += (i ? ", " : "") + std::string(drivers[i]->firmwareType);
    return list;
}
