/* Skellan: board modules, found by name, each holding one board's devices. */
#ifndef SKELLAN_MAIN_H
#define SKELLAN_MAIN_H

#include "Skellan_requiredInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SKL_NAME_SIZE 128

/* The library's board record; opaque to its users. */
typedef struct SKL_struc_moduleData SKL_struc_moduleData;

/* The board module of that name, or null. */
void *SKL_API_getModule(const char *moduleName);

/* Creates a simulated board answering like the firmware of firmwareType
 * ("SIS8300:STRUCK:IQFB" or "SIS8300:EICSYS:IQFB"). 0, or -1 with a message. */
int SKL_API_createSimModule(const char *boardName, const char *firmwareType);

#ifdef __cplusplus
}
#endif

#endif /* SKELLAN_MAIN_H */
