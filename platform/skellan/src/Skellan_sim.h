/* Skellan: test interface of the simulated boards.
 *
 * Every function takes a board handle from SKL_API_getModule and returns 0,
 * or -1 for an unknown handle or a bad argument, unless it says otherwise.
 * Nothing here is logged in the access log, and presetting a register does
 * not run the firmware model. */
#ifndef SKELLAN_SIM_H
#define SKELLAN_SIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- access log: every call of the board-access operations, in order ---- */
typedef enum {
    SKL_LOG_WRITE_REGISTER,
    SKL_LOG_READ_REGISTER,
    SKL_LOG_READ_BUFFER,    /* address: offset, value: word count */
    SKL_LOG_PULL_INTERRUPT, /* value: the status returned */
    SKL_LOG_GET_STATUS,
    SKL_LOG_SETUP_DMA,      /* value: byte count */
    SKL_LOG_GET_DMA_POOL    /* value: byte count reported */
} SKL_enum_logFunc;

typedef struct {
    SKL_enum_logFunc func;
    int devIndex;
    unsigned int address; /* register, byte address or memory offset */
    unsigned int value;   /* value written or read (see above for the others) */
    int result;           /* what the call returned (pool calls: 0 or -1) */
} SKL_struc_logEntry;

size_t SKL_sim_logSize(void *board);
/* Copies entry index (0 is the oldest kept); -1 when out of range. */
int SKL_sim_logEntry(void *board, size_t index, SKL_struc_logEntry *entry);
int SKL_sim_clearLog(void *board);

/* ---- registers, board memory, DMA pool ---- */
int SKL_sim_getRegister(void *board, int devIndex, unsigned int reg, unsigned int *value);
int SKL_sim_presetRegister(void *board, int devIndex, unsigned int reg, unsigned int value);
/* Board memory as the readBuffer operation sees it (byte offsets). */
int SKL_sim_fillMemory(void *board, unsigned int offset, const unsigned int *words, unsigned int count);
int SKL_sim_readMemory(void *board, unsigned int offset, unsigned int *words, unsigned int count);
/* Completes a DMA transfer of byteCount bytes from data (at most 4 MiB). */
int SKL_sim_fillDMAPool(void *board, const void *data, unsigned int byteCount);
/* The byte count armed by the last setupDMA (0 if none). */
unsigned int SKL_sim_armedDMABytes(void *board);

/* ---- firmware tables loaded over the address/data register pair ----
 * table 1: set-point table, table 2: drive rotation table. */
int SKL_sim_getTableEntry(void *board, unsigned int table, unsigned int index, unsigned int *word);

/* ---- interrupts and pulses ---- */
int SKL_sim_raiseInterrupt(void *board, int devIndex);
/* One pulse through the firmware model: acquisition memories filled,
 * counters advanced, interrupt raised when the firmware has it enabled. */
int SKL_sim_trigger(void *board);
int SKL_sim_setInterruptTimeout(void *board, double seconds); /* default 1 s */

typedef enum { SKL_SIM_STEPPED = 0, SKL_SIM_FREE_RUNNING = 1 } SKL_enum_simMode;
/* Free-running: one thread triggers at the firmware's internal trigger
 * period (register value / sample clock), or at the default period while
 * that register is 0. Stepped (default): triggers come only from tests. */
int SKL_sim_setMode(void *board, SKL_enum_simMode mode);
int SKL_sim_setDefaultPeriod(void *board, double seconds); /* default 0.1 s */
int SKL_sim_setSampleClock(void *board, double freq_MHz);  /* default 125 MHz */

/* ---- fault injection ---- */
typedef enum {
    SKL_FAULT_READ_REGISTER = 0,  /* next N register reads fail */
    SKL_FAULT_WRITE_REGISTER = 1, /* next N register writes fail */
    SKL_FAULT_READ_BUFFER = 2,    /* next N buffer reads fail */
    SKL_FAULT_PULL_INTERRUPT = 3, /* next N interrupt waits fail */
    SKL_FAULT_DROP_INTERRUPT = 4, /* next N interrupts are lost */
    SKL_FAULT_COUNT = 5
} SKL_enum_fault;
int SKL_sim_injectFault(void *board, SKL_enum_fault fault, unsigned int count);

typedef struct {
    unsigned long registerReads;
    unsigned long registerWrites;
    unsigned long bufferReads;
    unsigned long triggers;
    unsigned long interruptsRaised;    /* by triggers and by tests */
    unsigned long interruptsDelivered; /* waits that returned 0 */
    unsigned long interruptsMerged;    /* raised while one was still pending */
    unsigned long interruptTimeouts;
    unsigned long faultsInjected[SKL_FAULT_COUNT]; /* faults that took effect */
} SKL_struc_simCounters;
int SKL_sim_getCounters(void *board, SKL_struc_simCounters *counters);

/* ---- the deterministic test pattern written per trigger ----
 * pulse is the pulse counter after the trigger (1 for the first). */
/* Struck: raw 16-bit ADC memory sample (offset binary, 0x8000 is zero). */
unsigned short SKL_sim_struckADCSample(unsigned int pulse, unsigned int channel, unsigned int index);
/* Struck: word w (0 to 3071) of the DAQ buffer. */
unsigned int SKL_sim_struckDAQWord(unsigned int pulse, unsigned int w);
/* eicsys: 16-bit word (0 to 15) of DMA frame point. */
short SKL_sim_eicsysFrameWord(unsigned int pulse, unsigned int point, unsigned int word);

#ifdef __cplusplus
}
#endif

#endif /* SKELLAN_SIM_H */
