/* The IOC of the record benchmark (see benchRecordsIoc.h). */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <epicsTypes.h>
#include <errlog.h>
#include <iocInit.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "benchIoc.h"
#include "benchRecordsIoc.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

// Brings up an IOC inside the benchmark's own process and writes to its records directly through
// database access. startIoc must succeed before the put functions are used, since they look
// records up in the database it loads; each converts its argument to a DBR type and goes through
// put.
extern "C" int benchRecords_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

// The name is looked up again on each call, so a timed put includes that lookup.
bool put(const char *pv, short type, const void *value, long count)
{
    DBADDR addr;
    return dbNameToAddr(pv, &addr) == 0 && dbPutField(&addr, type, value, count) == 0;
}

} // namespace

bool startIoc()
{
    bool ok = false;
    bench::quietly([&] {
        eltc(0);
        // The chain stops at the first failure. Order matters: the board exists before the module
        // is set up with its name, record types are registered before records load, and iocInit
        // comes last.
        ok = SKL_API_createSimModule("benchBoard", "SIS8300:STRUCK:IQFB") == 0 &&
             dbLoadDatabase(QNV_TOP "/test/bench/O.Common/benchRecords.dbd", nullptr,
                            nullptr) == 0 &&
             benchRecords_registerRecordDeviceDriver(pdbbase) == 0 &&
             QNV_API_createModule("bm", "SIS8300:STRUCK:IQFB") == 0 &&
             QNV_API_setupModule("bm", "SKL_NAME", "benchBoard") == 0 &&
             dbLoadRecords(QNV_TOP "/db/Quenvar_sis8300_struck_iqfb.template",
                           "P=BENCH:,MODULE=bm") == 0 &&
             dbLoadRecords(QNV_TOP "/test/bench/benchRecords.db", "P=BENCH:") == 0 &&
             iocInit() == 0;
        // Messages still queued are drained while the console is off; otherwise they could appear
        // after eltc(1).
        errlogFlush();
    });
    eltc(1);
    return ok;
}

void stopIoc()
{
    bench::quietly([] { iocShutdown(); });
}

bool iocPutDouble(const char *pv, double value)
{
    return put(pv, DBR_DOUBLE, &value, 1);
}

bool iocPutLong(const char *pv, int value)
{
    // DBR_LONG means a 32-bit element, whatever the size of the platform's long.
    const epicsInt32 v = value;
    return put(pv, DBR_LONG, &v, 1);
}

bool iocPutString(const char *pv, const char *value)
{
    // A DBR_STRING element is a fixed 40-byte buffer, so a short value is copied into a full-sized
    // one; text beyond 39 characters is cut.
    char s[MAX_STRING_SIZE] = {};
    std::snprintf(s, sizeof s, "%s", value);
    return put(pv, DBR_STRING, s, 1);
}

bool iocPutShorts(const char *pv, const short *values, long count)
{
    return put(pv, DBR_SHORT, values, count);
}
