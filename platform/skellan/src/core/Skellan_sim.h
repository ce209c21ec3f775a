/* Skellan: test interface of the simulated boards.
 *
 * Every function but SKL_sim_shutdown, SKL_iocshRegister and the pattern
 * functions takes a board handle from SKL_API_getModule and returns 0, or -1
 * for an unknown handle or a bad argument, unless it says otherwise.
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
    int devIndex;         /* -1 for the two DMA calls */
    unsigned int address; /* register, byte address, memory offset; setupDMA: channel */
    unsigned int value;   /* value written or read (see above for the others) */
    int result;           /* what the call returned (pool calls: 0 or -1) */
} SKL_struc_logEntry;

/* The log keeps the most recent entries, 262144 by default, so a board that
 * runs for weeks stays bounded; calls on an unknown handle are not logged. */
size_t SKL_sim_logSize(void *board); /* entries kept (0 for an unknown handle) */
/* Entries added since creation or the last clear, including those no
 * longer kept. */
unsigned long long SKL_sim_logTotal(void *board);
/* Copies entry index (0 is the oldest kept); -1 when out of range. */
int SKL_sim_logEntry(void *board, size_t index, SKL_struc_logEntry *entry);
int SKL_sim_clearLog(void *board);
/* How many entries to keep, 1 to 4194304; the oldest go first. */
int SKL_sim_setLogCapacity(void *board, size_t entries);

/* ---- registers, board memory, DMA pool ---- */
int SKL_sim_getRegister(void *board, int devIndex, unsigned int reg, unsigned int *value);
int SKL_sim_presetRegister(void *board, int devIndex, unsigned int reg, unsigned int value);
/* Board memory as the readBuffer operation sees it (byte offsets, multiples
 * of 4, count at least 1, inside one memory area of the firmware: the ten
 * Struck ADC memories of 0x800000 bytes at ch * 0x800000 and the DAQ buffer
 * of 3072 words at 0x8000000, read on device 0; eicsys has none). */
int SKL_sim_fillMemory(void *board, unsigned int offset, const unsigned int *words, unsigned int count);
int SKL_sim_readMemory(void *board, unsigned int offset, unsigned int *words, unsigned int count);
/* Completes a DMA transfer of byteCount bytes from data (at most 4 MiB).
 * The pool is double-buffered: each transfer fills the buffer not reported
 * last, so the pointer from getDMADataPoolPtr alternates between two. */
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
int SKL_sim_setMode(void *board, SKL_enum_simMode mode); /* free: -1 after shutdown */
int SKL_sim_getMode(void *board, SKL_enum_simMode *mode);
int SKL_sim_setDefaultPeriod(void *board, double seconds); /* default 0.1 s */
int SKL_sim_setSampleClock(void *board, double freq_MHz);  /* default 125 MHz */

/* What the IOC's exit does (registered with epicsAtExit): every interrupt
 * waiter returns SKL_INTR_SHUTDOWN, later waits return it at once, and the
 * free-running threads stop. Final; safe to call more than once. */
void SKL_sim_shutdown(void);

/* The registrar of the iocsh commands (Skellan.dbd); tests call it. */
void SKL_iocshRegister(void);

/* ---- fault injection ---- */
typedef enum {
    SKL_FAULT_READ_REGISTER = 0,  /* next N register reads fail */
    SKL_FAULT_WRITE_REGISTER = 1, /* next N register writes fail */
    SKL_FAULT_READ_BUFFER = 2,    /* next N buffer reads fail */
    SKL_FAULT_PULL_INTERRUPT = 3, /* next N interrupt waits fail */
    SKL_FAULT_DROP_INTERRUPT = 4, /* next N interrupts are lost */
    SKL_FAULT_TIMEOUT_INTERRUPT = 5, /* next N interrupt waits time out: each waits
                                        the interrupt timeout, returns SKL_INTR_TIMEOUT */
    SKL_FAULT_DEAD = 6,           /* next N accesses of any kind fail (an interrupt
                                     wait at once), as on a board that is gone */
    SKL_FAULT_COUNT = 7
} SKL_enum_fault;
/* Sets (not adds) the number of faults of that kind still to come; 0 clears.
 * A fault hits only a call that would otherwise succeed. */
int SKL_sim_injectFault(void *board, SKL_enum_fault fault, unsigned int count);

/* registerReads, registerWrites, bufferReads: calls that succeeded. */
typedef struct {
    unsigned long registerReads;
    unsigned long registerWrites;
    unsigned long bufferReads;
    unsigned long triggers;
    unsigned long interruptsRaised;    /* by triggers and by tests, dropped ones too */
    unsigned long interruptsDelivered; /* waits that returned 0 */
    unsigned long interruptsMerged;    /* raised while one was still pending */
    unsigned long interruptTimeouts;
    unsigned long faultsInjected[SKL_FAULT_COUNT]; /* faults that took effect */
} SKL_struc_simCounters;
int SKL_sim_getCounters(void *board, SKL_struc_simCounters *counters);

/* ---- what the firmware models do ----
 * Both builds share one model; "register X" below is the Struck register
 * number / the eicsys byte address.
 * Power-on: firmware name, version, status, race-condition flags (and, for
 * Struck, platform id and serial number) hold non-zero values; read them
 * with SKL_sim_getRegister, preset them to change them. Driver writes to
 * these and to the counters are logged but leave them unchanged.
 * Table load: a write to 0x403 / 0x0C selects a table (bit 16 set-point,
 * bit 17 drive rotation, index in bits 15-0; 0 or any other word
 * deselects); each write to 0x404 / 0x10 then stores into the selected
 * entry (the address does not advance), and a read of it returns that
 * entry. SKL_sim_getTableEntry reads the tables (65536 entries each).
 * Per trigger, in this order:
 *  - pulse counter 0x42B / 0x6C advances by 1 and gives the pulse number;
 *  - watchdog 0x405 / 0x14 advances by 1;
 *  - measured period 0x42A / 0x68 = internal period 0x428 / 0x60 in cycles,
 *    or the default period times the sample clock while that is 0;
 *  - latency 0x441 / 0x84 = 100 + pulse % 32;
 *  - coefficient index 0x442 / 0x88 = offset 0x49A / 0x128 + pulse % 8;
 *  - Struck: ADC memory ch (byte offset ch * 0x800000) receives samples
 *    0 to n-1, two per word, the first in the low half, n = 16 * register
 *    0x12A (65536 while it is 0, at most 65536); the DAQ buffer at
 *    0x8000000 receives its 3072 words. Memory beyond n keeps older samples.
 *    With the pattern source: SKL_sim_struckADCSample, SKL_sim_struckDAQWord.
 *  - eicsys: once setupDMA has armed a byte count, each trigger completes a
 *    transfer of that many bytes: frame i (32 bytes from 32 * i), sixteen
 *    little-endian 16-bit words; with the pattern source they are
 *    SKL_sim_eicsysFrameWord(pulse, i, 0..15);
 *  - the interrupt (Struck device 0, eicsys device 2) is raised after the
 *    data, only if control-word bit 5 (0x402 / 0x08) is set.
 * Free-running: the period is register 0x428 / 0x60 in sample-clock cycles
 * (at least 1 ms), the default period while it is 0. */

/* ---- the RF station model: what a trigger acquires by default ----
 * A closed loop computed from the firmware's registers alone: set-point
 * and drive rotation tables, P gains, feed-forward, rotations, reference
 * phase, imbalance matrix, offsets, output enable and limits, pulse length,
 * DAQ trigger delay and apply window, on a plant of cavity (with coupling
 * and calibrations), klystron, loop phase and delay, noise that goes round
 * the loop, and disturbances (beam loading, Lorentz detuning,
 * microphonics, AM/PM, modulator ripple and droop, reference drift,
 * pulse-to-pulse jitter). Noise and disturbances depend only on seed and
 * pulse number, so stepped runs repeat exactly. */
typedef enum { SKL_SIM_SOURCE_STATION = 0, SKL_SIM_SOURCE_PATTERN = 1 } SKL_enum_simSource;
/* Chooses what the board's triggers acquire (takes effect at the next). */
int SKL_sim_setSource(void *board, SKL_enum_simSource source);
/* Plant parameters by name (see "help SKL_setPlant" for the list, units,
 * ranges and defaults); -1 for an unknown name or a value out of range. */
int SKL_sim_setPlant(void *board, const char *parameter, double value);
int SKL_sim_getPlant(void *board, const char *parameter, double *value);
/* Every parameter from a preset of the board's build: "nc" (the defaults,
 * a normal-conducting station) or "sc" (superconducting); -1 otherwise. */
int SKL_sim_setPreset(void *board, const char *preset);

/* ---- the deterministic test pattern, the other source ----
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
