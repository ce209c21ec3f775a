/* The firmware builds the registry knows, one row per driver. */
#ifndef QUENVAR_DRIVERS_H
#define QUENVAR_DRIVERS_H

#include <cstddef>
#include <string>

#include "Quenvar_fwAccessFunc.h"

/* Every driver row, in the order type strings are compared; *count
 * receives the number of rows. */
const QNV_struc_driver *const *QNV_driverTable(std::size_t *count);

/* The driver whose type string equals firmwareType exactly, or null. */
const QNV_struc_driver *QNV_findDriver(const char *firmwareType);

/* The driver whose operations fill the table, or null (an empty table). */
const QNV_struc_driver *QNV_driverOf(const QNV_struc_fwAccessFunc &table);

/* The known type strings, separated by ", ", for messages. */
std::string QNV_knownFirmwareTypes();

#endif /* QUENVAR_DRIVERS_H */
