/* QuenvarLlrf: the operator tools of a module: flat-top figures with
 * pulse-to-pulse jitter, forward and reflected waves, an interlock that
 * switches the RF output off, and the loop's calibration. They work on the
 * records of the module's template (prefix P) and on data nodes of their
 * own, module name "<module>:LLRF", served by QuenvarLlrf.template; they
 * know no firmware build and no board. */
#ifndef QUENVAR_LLRF_H
#define QUENVAR_LLRF_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the tools of moduleName over the records of prefix: creates their
 * nodes (before iocInit, so that the template's records find them) and
 * their thread. 0, or -1 with a message (bad name, started already, a node
 * or the thread refused). */
int QNV_API_startLlrf(const char *moduleName, const char *prefix);
/* Stops the thread of moduleName's tools. 0, or -1 with a message. */
int QNV_API_stopLlrf(const char *moduleName);
/* Waits until the tools of moduleName worked on every pulse and command
 * handed to them: 0, 1 after timeout seconds, -1 for no such tools. */
int QNV_API_llrfWaitIdle(const char *moduleName, double timeout);
/* Seconds the last pulse's work took on the tools' thread; -1 for none. */
double QNV_API_llrfLastWork(const char *moduleName);

/* The user and host the tools of every module put with, for access
 * security and the put log (by default "quenvar-llrf" on "localhost"),
 * from their next put on. 0, or -1 with a message for an empty name, one
 * longer than 64 characters or one with a blank. */
int QNV_API_setLlrfIdentity(const char *user, const char *host);

/* Registrar of the iocsh commands QNV_startLlrf, QNV_stopLlrf and
 * QNV_setLlrfIdentity. */
void QNV_llrfRegister(void);

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_LLRF_H */
