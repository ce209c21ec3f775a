/* QuenvarPulse: the optional pulse loop. For a module named at start it
 * runs the data path once per pulse through the public functions of
 * Quenvar_main.h (waitIntr, getDAQData, getIQData, meaIntrLatency), then
 * hands the pulse to the records of the module's data nodes (I/O Intr, the
 * pulse's time) and serves health values as data nodes of the module name
 * with ":PULSE" appended. It finds the module by name at every pulse, so it
 * runs on through board timeouts, deletion and re-creation of the module. */
#ifndef QUENVAR_PULSE_H
#define QUENVAR_PULSE_H

#ifdef __cplusplus
extern "C" {
#endif

/* State of a loop, the value of its "STATE" node. */
typedef enum {
    QNV_PULSE_RUNNING = 0,   /* pulses arrive */
    QNV_PULSE_NO_PULSES = 1, /* none for more than three trigger periods */
    QNV_PULSE_NO_BOARD = 2,  /* the module has no board bound */
    QNV_PULSE_NO_MODULE = 3, /* no module of that name */
    QNV_PULSE_STOPPED = 4,   /* the loop was stopped */
    QNV_PULSE_BOARD_FAILS = 5 /* the board's accesses of the data path fail */
} QNV_enum_pulseState;

/* Starts the loop of moduleName (the module may be created later). Its
 * health nodes exist from the first start on, so records of them load
 * before iocInit. 0, or -1 with a message (bad name, already running, no
 * thread). */
int QNV_API_startPulseLoop(const char *moduleName);
/* Stops it and waits for its thread (at most an interrupt timeout). 0, or
 * -1 with a message when no loop of that name runs. */
int QNV_API_stopPulseLoop(const char *moduleName);

/* Registrar of the iocsh commands QNV_startPulseLoop, QNV_stopPulseLoop. */
void QNV_pulseLoopRegister(void);

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_PULSE_H */
