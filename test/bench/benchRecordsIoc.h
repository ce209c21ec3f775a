/* The IOC of the record benchmark, kept apart from the Channel Access
 * client (the two sets of EPICS headers define the same names): the Struck
 * template on a simulated board "benchBoard", module "bm", records
 * "BENCH:<node>", and the soft records of benchRecords.db. */
#ifndef QNV_BENCH_RECORDS_IOC_H
#define QNV_BENCH_RECORDS_IOC_H

/* Builds and starts the IOC, its chatter kept off the table; false when
 * anything fails. */
bool startIoc();
void stopIoc();

/* dbPutField inside the IOC; false when the record or the put fails. */
bool iocPutDouble(const char *pv, double value);
bool iocPutLong(const char *pv, int value);
bool iocPutString(const char *pv, const char *value);
bool iocPutShorts(const char *pv, const short *values, long count);

#endif /* QNV_BENCH_RECORDS_IOC_H */
