/* The firmware builds the registry knows, one row per driver. */
#ifndef QUENVAR_DRIVERS_H
#define QUENVAR_DRIVERS_H

#include "Quenvar_fwAccessFunc.h"

/* The driver whose type string equals firmwareType exactly, or null. */
const QNV_struc_driver *QNV_findDriver(const char *firmwareType);

#endif /* QUENVAR_DRIVERS_H */
