/* QuenvarAccess: the put log of an IOC and the start-up helpers of its
 * access security (db/Quenvar.acf). C linkage. */
#ifndef QUENVAR_ACCESS_H
#define QUENVAR_ACCESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logs every write that access security trapped (rules with TRAPWRITE):
 * the PV, the value before and after, the client's user and host, one line
 * per PV at most every interval_s seconds (0: a line per put), the puts in
 * between summed up in one line. Called again, it sets the interval.
 * 0 on success, -1 when the interval is negative or no thread starts. */
int QNV_API_startPutLog(double interval_s);

/* Sets the environment variable name to the user name that runs the IOC,
 * as the IOC's own clients report it. 0 on success, -1 on failure. */
int QNV_API_setUserEnv(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* QUENVAR_ACCESS_H */
