/* QuenvarAccess: the put log bound to the IOC. Base calls the listener
 * before and after every write that access security traps, from the
 * server's thread (Channel Access and QSRV alike; the message's
 * serverSpecific is the target's dbChannel). Before, it reads the value
 * and the record's time stamp; after, it reads them again and hands the
 * put to the log. A write that neither changed the value nor processed the
 * record wrote nothing: QSRV traps every member of a group put, also those
 * the put left alone, and those are not logged. The client's user and
 * host are copied before the write: QSRV 7.0.8.1 hands its single PVs'
 * names in temporaries that are gone after it. A PV is named as its record
 * and field, without ".VAL". A thread writes the summary lines of held
 * puts when they are due. */
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <asTrapWrite.h>
#include <dbAccess.h>
#include <dbChannel.h>
#include <dbLock.h>
#include <epicsEvent.h>
#include <epicsExit.h>
#include <epicsGuard.h>
#include <epicsMutex.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <errlog.h>

#include "QuenvarAccess.h"
#include "qnvPutLog.h"

namespace {

using qnv_access::Put;
using qnv_access::PutLog;

constexpr long kMaxElements = 1 << 20;   /* more than any table of the templates */
constexpr int kShownElements = 4;        /* an array's line shows its first values */

/* What a channel held at one moment. */
struct Snapshot {
    std::string text;              /* a scalar's value, or an array's count */
    std::vector<double> values;    /* an array's elements */
    bool array = false;
    epicsTimeStamp time{};         /* the record's time stamp */
    std::string user, host;        /* the client's, before the write */
};

std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

bool read(dbChannel *chan, Snapshot &s)
{
    const short type = dbChannelFinalFieldType(chan);
    long n = dbChannelFinalElements(chan);
    s.array = n > 1;
    if (s.array) {
        s.values.resize(n < kMaxElements ? n : kMaxElements);
        n = long(s.values.size());
        if (dbChannelGetField(chan, DBR_DOUBLE, s.values.data(), nullptr, &n, nullptr))
            return false;
        s.values.resize(n);
        s.text = std::to_string(n) + " values";
    } else if (type >= DBF_CHAR && type <= DBF_DOUBLE) {
        double v = 0;
        if (dbChannelGetField(chan, DBR_DOUBLE, &v, nullptr, &n, nullptr))
            return false;
        s.text = number(v);
    } else {
        char text[MAX_STRING_SIZE] = "";
        if (dbChannelGetField(chan, DBR_STRING, text, nullptr, &n, nullptr))
            return false;
        s.text = std::string("\"") + text + "\"";
    }
    dbCommon *prec = dbChannelRecord(chan);
    dbScanLock(prec);
    s.time = prec->time;
    dbScanUnlock(prec);
    return true;
}

/* An array as its count and first values; with "after", how many of its
 * elements the put changed. */
std::string arrayText(const Snapshot &s, const Snapshot *before)
{
    std::string text = s.text + ":";
    for (std::size_t i = 0; i < s.values.size() && i < kShownElements; ++i)
        text += " " + number(s.values[i]);
    if (s.values.size() > kShownElements)
        text += " ...";
    if (before) {
        const std::vector<double> &a = s.values, &b = before->values;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < a.size() || i < b.size(); ++i)
            changed += i >= a.size() || i >= b.size() || a[i] != b[i];
        text += " (" + std::to_string(changed) + " changed)";
    }
    return text;
}

double monotonicSeconds()
{
    return double(epicsMonotonicGet()) * 1e-9;
}

void writeLine(const std::string &line)
{
    epicsTimeStamp now;
    char stamp[40] = "";
    if (epicsTimeGetCurrent(&now) == 0)
        epicsTimeToStrftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.%03f", &now);
    errlogPrintf("%s put %s\n", stamp, line.c_str());
}

/* Locks: base calls the listener holding its asTrapWrite lock; under it
 * the listener takes a record's lock to read it and lets go, then takes
 * Logger::lock, never both at once. errlog's lock is taken inside
 * Logger::lock (the lines are written under it); base's lock never is:
 * the listener is registered after Logger::lock is let go. */
struct Logger {
    epicsMutex lock;         /* guards log, started and stopping */
    PutLog log{1.0, writeLine};
    epicsEvent wake;         /* a put was held, or the IOC exits */
    bool started = false;
    bool stopping = false;
};

Logger &logger()
{
    static Logger *l = new Logger;   /* lives as long as the IOC: the listener points in */
    return *l;
}

void flushThread(void *)
{
    Logger &l = logger();
    for (;;) {
        double next;
        {
            epicsGuard<epicsMutex> g(l.lock);
            if (l.stopping)
                return;
            next = l.log.flush(monotonicSeconds());
        }
        if (next < 0)
            l.wake.wait();
        else
            l.wake.wait(next - monotonicSeconds() + 1e-3);
    }
}

void flushAtExit(void *)
{
    Logger &l = logger();
    {
        epicsGuard<epicsMutex> g(l.lock);
        l.log.flushAll();
        l.stopping = true;
    }
    l.wake.signal();
}

void listen(asTrapWriteMessage *m, int after)
{
    dbChannel *chan = static_cast<dbChannel *>(m->serverSpecific);
    if (!after) {
        std::unique_ptr<Snapshot> before(new (std::nothrow) Snapshot);
        if (chan && before && read(chan, *before)) {
            before->user = m->userid ? m->userid : "";
            before->host = m->hostid ? m->hostid : "";
            m->userPvt = before.release();
        }
        return;
    }
    std::unique_ptr<Snapshot> before(static_cast<Snapshot *>(m->userPvt));
    Snapshot now;
    if (!before || !read(chan, now))
        return;
    const bool processed = !epicsTimeEqual(&before->time, &now.time);
    if (!processed && now.text == before->text && now.values == before->values)
        return;
    std::string pv = dbChannelName(chan);
    if (pv.size() > 4 && pv.compare(pv.size() - 4, 4, ".VAL") == 0)
        pv.resize(pv.size() - 4);
    Put p{pv, before->user, before->host, before->array ? arrayText(*before, nullptr) : before->text,
          now.array ? arrayText(now, before.get()) : now.text};
    Logger &l = logger();
    {
        epicsGuard<epicsMutex> g(l.lock);
        if (l.stopping)
            return;
        l.log.put(p, monotonicSeconds());
    }
    l.wake.signal();
}

/* No exception leaves for base's C caller. */
void listener(asTrapWriteMessage *m, int after)
{
    try {
        listen(m, after);
    } catch (...) {
        errlogPrintf("QNV_startPutLog: a put could not be logged (out of memory)\n");
    }
}

} // namespace

extern "C" int QNV_API_startPutLog(double interval_s)
{
    if (!(interval_s >= 0)) {
        errlogPrintf("QNV_startPutLog: interval %g s: not a time of 0 s or more\n", interval_s);
        return -1;
    }
    Logger &l = logger();
    {
        epicsGuard<epicsMutex> g(l.lock);
        l.log.setInterval(interval_s);
        if (l.started)
            return 0;
        l.started = true;
    }
    epicsThreadOpts opts = EPICS_THREAD_OPTS_INIT;
    opts.priority = epicsThreadPriorityLow;
    opts.stackSize = epicsThreadGetStackSize(epicsThreadStackSmall);
    if (!epicsThreadCreateOpt("qnvPutLog", flushThread, nullptr, &opts)) {
        errlogPrintf("QNV_startPutLog: the thread of the summary lines could not be started\n");
        epicsGuard<epicsMutex> g(l.lock);
        l.started = false;
        return -1;
    }
    epicsAtExit(flushAtExit, nullptr);
    asTrapWriteRegisterListener(listener);
    return 0;
}
