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

/* The firmware type string the board runs ("SIS8300:STRUCK:IQFB" or
 * "SIS8300:EICSYS:IQFB"), or null for an unknown handle or a board that
 * cannot tell. A module checks with it that it binds to its own build. */
const char *SKL_API_getFirmwareType(void *module);

/* Notes that the firmware-control module userName is bound to the board
 * (add) or no longer is (remove), for the board's diagnostics. Adding a
 * name twice keeps it once. 0, or -1 for an unknown handle or an empty
 * name (remove: also for a name not bound). */
int SKL_API_addUser(void *module, const char *userName);
int SKL_API_removeUser(void *module, const char *userName);

/* Board accesses made by the calling thread that were refused or failed,
 * on any board, since the thread started. A caller that runs someone
 * else's code (a record's node callback) compares it before and after to
 * tell whether that code's accesses failed. */
unsigned long SKL_API_threadFailures(void);

/* ---- health of a board, as its diagnostics records and reports show it ---- */
#define SKL_USER_NAMES_SIZE 256
#define SKL_FAILURE_TEXT_SIZE 128
typedef struct {
    unsigned long accesses;   /* calls of the board-access operations */
    unsigned long failures;   /* of those, refused (bad argument) or failed (fault) */
    unsigned long interrupts; /* interrupt waits that returned the interrupt */
    unsigned long timeouts;   /* interrupt waits that ran out */
    int simulated;            /* 1 for a simulated board, 0 for a real one */
    unsigned int users;       /* firmware-control modules bound to it */
    char userNames[SKL_USER_NAMES_SIZE];        /* their names, blank-separated, cut to fit */
    char lastFailure[SKL_FAILURE_TEXT_SIZE];    /* the latest failure, "" before any */
} SKL_struc_boardHealth;
/* 0, or -1 for an unknown handle or a null destination. */
int SKL_API_getBoardHealth(void *module, SKL_struc_boardHealth *health);

#ifdef __cplusplus
}
#endif

#endif /* SKELLAN_MAIN_H */
