/* Nodara: named data nodes bound to a module's memory, served to EPICS
 * records through the device support "Nodara". */
#ifndef NODARA_H
#define NODARA_H

#include <stddef.h>

#include <ellLib.h>
#include <dbScan.h>
#include <epicsMutex.h>
#include <epicsEvent.h>
#include <epicsTime.h>

#ifdef __cplusplus
extern "C" {
#endif

struct dbCommon;

#define NDR_NAME_SIZE 128

/* Element type of the bound memory. */
typedef enum {
    NDR_CHAR = 0,
    NDR_UCHAR = 1,
    NDR_SHORT = 2,
    NDR_USHORT = 3,
    NDR_INT = 4,
    NDR_UINT = 5,
    NDR_LONG = 6,   /* 32-bit */
    NDR_ULONG = 7,  /* 32-bit */
    NDR_FLOAT = 8,
    NDR_DOUBLE = 9
} NDR_enum_dataType;

/* Kind of EPICS record serving a node: O output, I input. */
typedef enum {
    NDR_AO = 0,
    NDR_AI = 1,
    NDR_BO = 2,
    NDR_BI = 3,
    NDR_LO = 4,
    NDR_LI = 5,
    NDR_MBBO = 6,
    NDR_MBBI = 7,
    NDR_WFO = 8,
    NDR_WFI = 9
} NDR_enum_recordType;

typedef enum {
    NDR_PASSIVE = 0,
    NDR_IOINT = 1,
    NDR_10S = 2,
    NDR_5S = 3,
    NDR_2S = 4,
    NDR_1S = 5,
    NDR_D5S = 6,
    NDR_D2S = 7,
    NDR_D1S = 8
} NDR_enum_scanType;

/* A node callback receives the node record (NDR_struc_node*). */
typedef void (*NDR_CALLBACK)(void *node);

typedef struct {
    ELLNODE node;
    char moduleName[NDR_NAME_SIZE];
    char dataName[NDR_NAME_SIZE];
    void *dataPtr;
    void *privateData;
    unsigned int pno;
    IOSCANPVT *ioIntScan;
    NDR_enum_dataType dataType;
    NDR_CALLBACK readCallback;
    NDR_CALLBACK writeCallback;
    struct dbCommon *epicsRecord;
    epicsMutexId mutexId;       /* the transfer lock of the node's module */
    epicsEventId eventId;
    NDR_enum_recordType recordType;
    NDR_enum_scanType scanType;
} NDR_struc_node;

/* Creates a node of (moduleName, dataName) bound to pno elements of dataType
 * at dataPtr. Names are copied; the memory is used in place for the node's
 * life. Returns 0, or -1 (with a message) when the node is refused.
 * Arguments 6, 10 and 11 are reserved and may be null. */
int NDR_API_createDataNode(const char *moduleName, const char *dataName,
                          void *dataPtr, void *privateData, unsigned int pno,
                          void *reserved6, NDR_enum_dataType dataType,
                          NDR_CALLBACK readCallback, NDR_CALLBACK writeCallback,
                          void *reserved10, void *reserved11,
                          NDR_enum_recordType recordType,
                          NDR_enum_scanType scanType);

/* Withdraws every node whose bound memory lies inside [start, start + size).
 * Records bound to a withdrawn node stop touching its memory and go INVALID.
 * Returns the number of nodes withdrawn. It waits for transfers and callbacks
 * of those nodes under way in other threads, so the memory may be freed when
 * it returns; it may be called from a node's own callback. A node created
 * later with the same module and node name serves the same records. */
int NDR_API_withdrawDataNodes(const void *start, size_t size);

/* ---- what the module says of its nodes' values ----
 * The library runs a module's callbacks but does not know its hardware; the
 * module tells it how they went in two ways. */

/* A count of the hardware accesses of the calling thread that failed, which
 * only grows. The library reads it before and after every callback: when it
 * grew, the record goes INVALID (READ after a read callback, WRITE after a
 * write callback), and a failed write stays pending on its node: the record
 * is processed again, writing its value once more, after the next callback
 * of the same module that ran without a failure. One probe serves the
 * process; a module registers it before its nodes are used (again and again
 * is harmless); null removes it. */
typedef unsigned long (*NDR_FAILURE_PROBE)(void);
void NDR_API_setFailureProbe(NDR_FAILURE_PROBE probe);

/* The state of the value in the memory a node is bound to, as its module
 * knows it; records show it from their next processing on (input records
 * every state, output records NDR_VALUE_LIMITED). */
typedef enum {
    NDR_VALUE_OK = 0,          /* no alarm of its own */
    NDR_VALUE_READ_FAILED = 1, /* READ/INVALID: the read that fills it failed; the
                                  record keeps its last value */
    NDR_VALUE_LIMITED = 2,     /* HW_LIMIT/MINOR: the module limited the value to
                                  what its hardware holds; the memory holds that */
    NDR_VALUE_NOT_OF_PULSE = 3,/* STATE/MINOR: the last pulse did not carry it; an
                                  array record keeps the data, NORD and time of
                                  the pulse that did */
    NDR_VALUE_GROWING = 4,     /* HIGH/MINOR: a count of faults that has grown lately */
    NDR_VALUE_TIMED_OUT = 5,   /* TIMEOUT/INVALID: no new value came in time; the
                                  record shows the memory, left as it was */
    NDR_VALUE_INPUT_INVALID = 6/* LINK/INVALID: what the value is derived from is
                                  INVALID; the record shows the memory, left as it was */
} NDR_enum_valueState;
/* Sets the state of every node bound at dataPtr (the start of its memory).
 * Returns how many nodes it set, -1 for a state outside the enumeration. */
int NDR_API_setValueState(const void *dataPtr, NDR_enum_valueState state);

/* Gives every node bound at dataPtr the range of values it takes from a
 * record: a write outside [lo, hi] is refused with an INVALID WRITE alarm
 * before it reaches the node (so its callback does not run). How many
 * nodes it set; -1 when lo > hi or either is NaN. */
int NDR_API_setNodeRange(const void *dataPtr, double lo, double hi);

/* Marks every node bound at dataPtr as a whole array: a record's write of
 * fewer elements than the node has defines them all, the rest holding the
 * last element written (0 for an empty write), and after the write
 * callback the record shows every element the node holds, as the module
 * left them. How many nodes it marked. */
int NDR_API_setWholeArray(const void *dataPtr);

/* ---- per-pulse updates ----
 * Every record of one module's nodes with SCAN "I/O Intr" is on one scan
 * list of that module, the list each node's ioIntScan points to. A data
 * path that fills the nodes' memory once per pulse brackets its writes with
 * NDR_API_lockPulse and NDR_API_unlockPulse, so that no record reads or
 * writes a node of the module meanwhile, however it is scanned; then
 * NDR_API_publishPulse processes the I/O Intr records, and records with
 * TSE -2 take the time given to NDR_API_lockPulse. */
typedef struct NDR_struc_pulse NDR_struc_pulse;

/* The lasting pulse of moduleName, made on first use (also before any node
 * of the module exists) and never freed; null for a null or empty name, or
 * one of 128 characters or more. */
NDR_struc_pulse *NDR_API_getPulse(const char *moduleName);

/* Waits up to timeout seconds for the records of the last published pulse
 * to finish processing: 0 when they have (or none were queued), 1 if some
 * are still busy. */
int NDR_API_waitPulseDone(NDR_struc_pulse *pulse, double timeout);

/* Every node of a module has one transfer lock, which records hold while
 * they move a value and run the node's callback. NDR_API_lockNodes holds
 * it (recursively: a thread may lock again what it holds) for a caller that
 * reads or writes the nodes' memory outside a record, such as a data-path
 * call; NDR_API_unlockNodes releases it. The holder must not wait for a
 * record meanwhile. */
void NDR_API_lockNodes(NDR_struc_pulse *pulse);
void NDR_API_unlockNodes(NDR_struc_pulse *pulse);

/* Holds the transfer lock of the module's nodes and every node the module
 * has now, and notes taken (unless null) as the pulse's time. Until
 * NDR_API_unlockPulse the caller may write the nodes' memory; it must not
 * wait for a record meanwhile. Nodes withdrawn while held are freed only
 * after the unlock. -1 for a null pulse or a second lock, else 0. */
int NDR_API_lockPulse(NDR_struc_pulse *pulse, const epicsTimeStamp *taken);
/* Records of node dataName of the pulse's module show min(count, NELM)
 * elements from now on (NDR_ALL_POINTS, the default: the node's whole
 * element count). A readout states so what it delivered: it calls this
 * while it holds the module's nodes (NDR_API_lockNodes or
 * NDR_API_lockPulse), so the count goes with the data it wrote; the call
 * takes the transfer lock itself (recursively) as well. 0, or -1 for a null
 * pulse or no such node. */
#define NDR_ALL_POINTS 0xFFFFFFFFu
int NDR_API_setPulseCount(NDR_struc_pulse *pulse, const char *dataName, unsigned int count);
void NDR_API_unlockPulse(NDR_struc_pulse *pulse);
/* Queues the module's I/O Intr records for processing; returns how many
 * scan priorities were queued (0 before iocInit or when none). */
int NDR_API_publishPulse(NDR_struc_pulse *pulse);

/* Reads element 0 of node (moduleName, dataName) as a double, under its
 * transfer lock and without its read callback. 0, or -1 when there is no
 * such node. */
int NDR_API_readNodeDouble(const char *moduleName, const char *dataName, double *value);

/* Prints one line per node (module, node, data type, count, record kind,
 * scan, callbacks), of every module or only of moduleName when it is neither
 * null nor empty. Returns the number of nodes printed. The iocsh command
 * NDR_listNodes [moduleName] calls it. */
int NDR_API_listNodes(const char *moduleName);

#ifdef __cplusplus
}
#endif

#endif /* NODARA_H */
