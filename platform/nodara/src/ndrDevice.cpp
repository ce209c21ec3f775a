/* Nodara: binding records to nodes and serving their processing. */
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <alarm.h>
#include <dbCommon.h>
#include <epicsGuard.h>
#include <errlog.h>

#include "ndrDevice.h"
#include "ndrLink.h"
#include "ndrScan.h"
#include "ndrStore.h"

namespace ndr {
namespace {

/* Which record types serve each record kind. */
constexpr const char *kindRecords[] = {"ao", "ai", "bo", "bi", "longout", "longin",
                                       "mbbo", "mbbi", "aao", "waveform or aai"};
static_assert(sizeof(kindRecords) / sizeof(kindRecords[0]) == NDR_WFI + 1,
              "one entry per record kind");

constexpr const char *ftvlNames[] = {"STRING", "CHAR", "UCHAR", "SHORT", "USHORT",
                                     "LONG", "ULONG", "INT64", "UINT64", "FLOAT",
                                     "DOUBLE", "ENUM"};

const char *ftvlName(epicsEnum16 ftvl)
{
    return ftvl < sizeof(ftvlNames) / sizeof(ftvlNames[0]) ? ftvlNames[ftvl] : "?";
}

/* Outcome of the last processing, so that a lasting condition is logged
 * once and not at every scan. absent: no node of the link's names has
 * existed since init; the record waits for one. */
enum class State { ok, absent, withdrawn, mismatch, misfit, refused, boardFailed };

/* dpvt of a bound record; touched only under the record's scan lock. */
struct RecordLink {
    Binding *binding;
    RecordSpec spec;
    epicsEnum16 ftvl;
    epicsUInt32 nelm;
    State state;
    bool askedNoted;   /* asked holds VAL as put for this processing */
    double asked;
};

RecordLink &linkOf(dbCommon *prec)
{
    return *static_cast<RecordLink *>(prec->dpvt);
}

/* True when the state changed to s. */
bool enter(RecordLink &l, State s)
{
    bool changed = l.state != s;
    l.state = s;
    return changed;
}

/* Why node n cannot serve the record, written into why; false if it can. */
bool mismatch(const NDR_struc_node &n, const RecordLink &l, char *why, std::size_t size)
{
    if (n.recordType != l.spec.kind) {
        std::snprintf(why, size, "the node is for %s records, not %s",
                      kindRecords[n.recordType], l.spec.recordType);
        return true;
    }
    if (!l.spec.array)
        return false;
    const TypeInfo &t = *typeInfo(n.dataType);
    if (l.ftvl != t.ftvl) {
        std::snprintf(why, size, "FTVL %s does not match the node's %s elements (FTVL %s)",
                      ftvlName(l.ftvl), t.name, ftvlName(t.ftvl));
        return true;
    }
    if (l.nelm > n.pno) {
        std::snprintf(why, size, "NELM %u exceeds the node's %u elements",
                      static_cast<unsigned>(l.nelm), n.pno);
        return true;
    }
    return false;
}

void report(dbCommon *prec, const RecordLink &l, const char *why)
{
    errlogPrintf("NDR: record %s: module %s node %s: %s\n", prec->name,
                 moduleOf(*l.binding), nodeOf(*l.binding), why);
}

/* Sets the INVALID alarm of this processing. It replaces a pending alarm of
 * the same severity: its reason is the precise one (an ao holding NaN is
 * already UDF/INVALID when its value is refused). */
/* Processings that ended in one of the alarms below, and records disabled
 * at init, for the report. */
std::atomic<unsigned long> g_unserved{0}, g_writesRefused{0}, g_readsRefused{0}, g_disabled{0};

void setAlarm(dbCommon *prec, epicsEnum16 stat, epicsEnum16 sevr, const char *msg)
{
    prec->nsta = stat;
    prec->nsev = sevr;
    const std::size_t n = strnlen(msg, sizeof prec->namsg - 1);   /* AMSG is short */
    std::memcpy(prec->namsg, msg, n);
    prec->namsg[n] = '\0';
}

void raise(dbCommon *prec, epicsEnum16 stat, const char *msg)
{
    ++(stat == WRITE_ALARM ? g_writesRefused : stat == READ_ALARM ? g_readsRefused : g_unserved);
    setAlarm(prec, stat, INVALID_ALARM, msg);
}

/* The probe of the module that runs the callbacks on hardware, if any. */
std::atomic<NDR_FAILURE_PROBE> g_probe{nullptr};

unsigned long failuresSoFar()
{
    const NDR_FAILURE_PROBE probe = g_probe.load();
    return probe ? probe() : 0;
}

/* The alarm of each value state a module reports (NDR_enum_valueState). */
struct StateAlarm {
    epicsEnum16 stat, sevr;
    const char *msg;
};
constexpr StateAlarm stateAlarms[] = {
    {NO_ALARM, NO_ALARM, ""},
    {READ_ALARM, INVALID_ALARM, "board read failed"},
    {HW_LIMIT_ALARM, MINOR_ALARM, "limited to the register"},
    {STATE_ALARM, MINOR_ALARM, "not of this pulse"},
    {HIGH_ALARM, MINOR_ALARM, "growing"},
    {TIMEOUT_ALARM, INVALID_ALARM, "no new value in time"},
    {LINK_ALARM, INVALID_ALARM, "its inputs are INVALID"},
};
static_assert(sizeof(stateAlarms) / sizeof(stateAlarms[0]) == NDR_VALUE_INPUT_INVALID + 1,
              "one alarm per value state");

/* Raises the alarm of the node's value state unless the processing has a
 * worse one; true when the value is not to be used (READ_FAILED). */
bool showValueState(dbCommon *prec, const Access &access, bool output)
{
    const int state = valueStateOf(access);
    if (state == NDR_VALUE_OK || (output && state != NDR_VALUE_LIMITED))
        return false;
    const StateAlarm &a = stateAlarms[state];
    if (a.sevr > prec->nsev)
        setAlarm(prec, a.stat, a.sevr, a.msg);
    return state == NDR_VALUE_READ_FAILED;
}

/* True when the record may use n; otherwise the record is in alarm. */
bool usable(dbCommon *prec, RecordLink &l, const NDR_struc_node *n)
{
    if (!n) {
        char msg[NDR_NAME_SIZE + 16];
        if (l.state == State::absent) {
            std::snprintf(msg, sizeof msg, "no node %s", nodeOf(*l.binding));
        } else {
            std::snprintf(msg, sizeof msg, "node %s withdrawn", nodeOf(*l.binding));
            enter(l, State::withdrawn);
        }
        raise(prec, COMM_ALARM, msg);
        return false;
    }
    char why[200];
    if (mismatch(*n, l, why, sizeof why)) {
        char msg[NDR_NAME_SIZE + 16];
        std::snprintf(msg, sizeof msg, "node %s does not suit", nodeOf(*l.binding));
        raise(prec, COMM_ALARM, msg);
        if (enter(l, State::mismatch))
            report(prec, l, why);
        return false;
    }
    return true;
}

/* A processing that reached its node: the record is in order again. Base
 * leaves the last alarm message pending after its alarm has cleared, so
 * clear it when this processing has no alarm of its own. */
void served(dbCommon *prec, RecordLink &l)
{
    enter(l, State::ok);
    if (prec->nsev == NO_ALARM)
        prec->namsg[0] = '\0';
}

/* Runs a node callback. When hardware accesses it made on this thread
 * failed, as the module's failure probe counts them, the record goes
 * INVALID (stat: WRITE or READ) and the first such processing is logged;
 * false then. */
bool runCallback(dbCommon *prec, RecordLink &l, NDR_struc_node *n, NDR_CALLBACK callback,
                 epicsEnum16 stat)
{
    if (!callback)
        return true;
    const unsigned long before = failuresSoFar();
    callback(n);
    if (failuresSoFar() == before)
        return true;
    raise(prec, stat, stat == WRITE_ALARM ? "board refused the write" : "board refused the read");
    if (enter(l, State::boardFailed))
        report(prec, l, stat == WRITE_ALARM ? "the board refused the write of the node's callback"
                                            : "the board refused the reads of the node's callback");
    return false;
}

/* A record with TSE -2 takes the time of its module's last pulse; called
 * under the module's node lock, so the time is that of the data read. */
void stampPulseTime(dbCommon *prec, const RecordLink &l)
{
    if (prec->tse == epicsTimeEventDeviceTime)
        pulseTime(pulseOf(*l.binding), prec->time);
}

/* A value the module cannot take in any form: refused before it reaches
 * the node, so the callback does not run. */
long refuseWrite(dbCommon *prec, RecordLink &l, const char *alarm, const char *why)
{
    raise(prec, WRITE_ALARM, alarm);
    if (enter(l, State::refused))
        report(prec, l, why);
    return -1;
}

/* After the value is in the node's memory: the write callback, the pending
 * write noted or ended, the value state shown. */
long finishWrite(dbCommon *prec, RecordLink &l, const Access &access, NDR_struc_node *n)
{
    const bool wrote = runCallback(prec, l, n, n->writeCallback, WRITE_ALARM);
    if (n->writeCallback)
        noteWriteOutcome(access, prec, !wrote);
    if (!wrote)
        return -1;
    if (n->writeCallback)
        retryPendingWrites(moduleOf(*l.binding));
    showValueState(prec, access, true);
    served(prec, l);
    return 0;
}

bool finite(double v) { return std::isfinite(v); }
bool finite(epicsInt64) { return true; }

/* Every processing below holds the module's node lock from before its
 * Access until the value has moved and the node's callback has run:
 * callbacks read and write fields of other nodes of the module. */
template <typename T> long writeValue(dbCommon *prec, T value)
{
    RecordLink &l = linkOf(prec);
    NodeLockGuard guard(pulseOf(*l.binding));
    Access access(*l.binding);
    NDR_struc_node *n = access.node();
    if (!usable(prec, l, n))
        return -1;
    const TypeInfo &t = *typeInfo(n->dataType);
    /* Integer nodes refuse them as values that do not fit, below. */
    if (t.real && !finite(value))
        return refuseWrite(prec, l, "NaN or infinity refused",
                           "NaN or infinity refused: the node keeps its value");
    double lo, hi;
    if (rangeOf(access, lo, hi) && !(value >= lo && value <= hi)) {
        char text[40], alarm[40], why[120];
        formatValue(value, text, sizeof text);
        std::snprintf(alarm, sizeof alarm, "%s outside %g..%g", text, lo, hi);
        std::snprintf(why, sizeof why, "value %s is outside the node's range %g to %g: refused",
                      text, lo, hi);
        return refuseWrite(prec, l, alarm, why);
    }
    Element e;
    Fit fit = encode(value, t, e);
    if (fit != Fit::ok) {
        char text[40];
        formatValue(value, text, sizeof text);
        char why[120];
        std::snprintf(why, sizeof why, "%s does not fit %s", text, t.brief);
        raise(prec, WRITE_ALARM, why);
        std::snprintf(why, sizeof why, "value %s does not fit %s node", text, t.desc);
        report(prec, l, why);
        return -1;
    }
    std::memcpy(n->dataPtr, e.bytes, t.size);
    return finishWrite(prec, l, access, n);
}

void disable(dbCommon *prec, const char *amsg)
{
    ++g_disabled;
    prec->pact = TRUE;
    prec->dpvt = nullptr;
    std::snprintf(prec->amsg, sizeof prec->amsg, "%s", amsg);
}

} // namespace

FailureCounts failureCounts()
{
    return {g_unserved.load(), g_writesRefused.load(), g_readsRefused.load(), g_disabled.load()};
}

bool bindRecord(dbCommon *prec, const DBLINK &link, const RecordSpec &spec,
                epicsEnum16 ftvl, epicsUInt32 nelm)
{
    if (link.type != INST_IO) {
        errlogPrintf("NDR: record %s: module ? node ?: the link is not INST_IO "
                     "(\"@<module> <node>\")\n", prec->name);
        disable(prec, "link is not INST_IO");
        return false;
    }
    const char *text = link.value.instio.string;
    std::string module, node;
    if (!parseLink(text, module, node)) {
        const std::string written = writtenLink(prec, text);
        errlogPrintf("NDR: record %s: module ? node ?: the link \"%s\" is not "
                     "\"@<module> <node>\"\n", prec->name, written.c_str());
        disable(prec, "malformed link");
        return false;
    }
    Binding *b = nullptr;
    try {
        b = bindingFor(module.c_str(), node.c_str(), prec);
    } catch (...) {
    }
    RecordLink *l = b ? new (std::nothrow) RecordLink{b, spec, ftvl, nelm, State::ok, false, 0.0} : nullptr;
    if (!l) {
        errlogPrintf("NDR: record %s: module %s node %s: out of memory\n", prec->name,
                     module.c_str(), node.c_str());
        disable(prec, "out of memory");
        return false;
    }
    char why[200];
    bool bad = false;
    {
        Access access(*b);
        if (!access.node())
            l->state = State::absent;
        else
            bad = mismatch(*access.node(), *l, why, sizeof why);
    }
    if (l->state == State::absent)
        report(prec, *l, "no such node yet; the record is in alarm until it appears");
    if (bad) {
        report(prec, *l, why);
        delete l;
        disable(prec, "node does not suit the record");
        return false;
    }
    prec->dpvt = l;
    noteRecord(*b, prec, spec.kind == NDR_AO || spec.kind == NDR_BO || spec.kind == NDR_LO ||
                             spec.kind == NDR_MBBO || spec.kind == NDR_WFO);
    return true;
}

long refuseState(dbCommon *prec, unsigned state)
{
    RecordLink &l = linkOf(prec);
    char alarm[40];
    std::snprintf(alarm, sizeof alarm, "state %u is not defined", state);
    char why[80];
    std::snprintf(why, sizeof why, "state %u is not defined: the node keeps its value", state);
    return refuseWrite(prec, l, alarm, why);
}

long writeDouble(dbCommon *prec, double value)
{
    return writeValue(prec, value);
}

long writeInteger(dbCommon *prec, epicsInt64 value)
{
    return writeValue(prec, value);
}

namespace {

/* Reads element 0 as a Number after the read callback. */
long readNumber(dbCommon *prec, RecordLink &l, Number &value)
{
    NodeLockGuard guard(pulseOf(*l.binding));
    Access access(*l.binding);
    NDR_struc_node *n = access.node();
    if (!usable(prec, l, n))
        return -1;
    if (n->readCallback) {
        const bool read = runCallback(prec, l, n, n->readCallback, READ_ALARM);
        if (!access.served()) {
            usable(prec, l, nullptr);   /* withdrawn by its own callback */
            return -1;
        }
        if (!read)
            return -1;
        /* The module's hardware answers: its writes still pending go again. */
        retryPendingWrites(moduleOf(*l.binding));
    }
    if (showValueState(prec, access, false))
        return -1;
    const TypeInfo &t = *typeInfo(n->dataType);
    Element e;
    std::memcpy(e.bytes, n->dataPtr, t.size);
    stampPulseTime(prec, l);
    value = decode(e, t);
    return 0;
}

long refuseInput(dbCommon *prec, RecordLink &l, const Number &value)
{
    char text[40];
    formatValue(value, text, sizeof text);
    char msg[80];
    std::snprintf(msg, sizeof msg, "%s does not fit %s", text, l.spec.recordType);
    raise(prec, READ_ALARM, msg);
    if (enter(l, State::misfit)) {
        char why[120];
        std::snprintf(why, sizeof why, "value %s does not fit a %s record", text,
                      l.spec.recordType);
        report(prec, l, why);
    }
    return -1;
}

} // namespace

long readDouble(dbCommon *prec, double &value)
{
    RecordLink &l = linkOf(prec);
    Number n;
    if (readNumber(prec, l, n))
        return -1;
    value = toDouble(n);
    served(prec, l);
    return 0;
}

long readInteger(dbCommon *prec, epicsInt64 lo, epicsInt64 hi, epicsInt64 &value)
{
    RecordLink &l = linkOf(prec);
    Number n;
    if (readNumber(prec, l, n))
        return -1;
    if (toInteger(n, lo, hi, value) != Fit::ok)
        return refuseInput(prec, l, n);
    served(prec, l);
    return 0;
}

long readBit(dbCommon *prec, epicsUInt16 &value)
{
    RecordLink &l = linkOf(prec);
    Number n;
    if (readNumber(prec, l, n))
        return -1;
    if (n.real && std::isnan(n.d))
        return refuseInput(prec, l, n);
    value = toDouble(n) != 0.0 ? 1 : 0;
    served(prec, l);
    return 0;
}

long readArray(dbCommon *prec, void *buf, epicsUInt32 nelm, epicsUInt32 &nord)
{
    RecordLink &l = linkOf(prec);
    NodeLockGuard guard(pulseOf(*l.binding));
    Access access(*l.binding);
    NDR_struc_node *n = access.node();
    if (!usable(prec, l, n))
        return -1;
    if (n->readCallback) {
        const bool read = runCallback(prec, l, n, n->readCallback, READ_ALARM);
        if (!access.served()) {
            usable(prec, l, nullptr);   /* withdrawn by its own callback */
            return -1;
        }
        if (!read)
            return -1;
        /* The module's hardware answers: its writes still pending go again. */
        retryPendingWrites(moduleOf(*l.binding));
    }
    if (valueStateOf(access) == NDR_VALUE_NOT_OF_PULSE) {
        /* The record keeps the data, count and time of the pulse that
         * carried them, in alarm. */
        showValueState(prec, access, false);
        served(prec, l);
        return 0;
    }
    if (showValueState(prec, access, false))
        return -1;
    epicsUInt32 count = n->pno < nelm ? n->pno : nelm;
    const unsigned delivered = pulseCountOf(*l.binding);
    if (delivered < count)
        count = delivered;
    std::memcpy(buf, n->dataPtr, static_cast<std::size_t>(count) * typeInfo(n->dataType)->size);
    stampPulseTime(prec, l);
    nord = count;
    served(prec, l);
    return 0;
}

long writeArray(dbCommon *prec, void *buf, epicsUInt32 &nord)
{
    RecordLink &l = linkOf(prec);
    NodeLockGuard guard(pulseOf(*l.binding));
    Access access(*l.binding);
    NDR_struc_node *n = access.node();
    if (!usable(prec, l, n))
        return -1;
    if (nord > l.nelm)
        nord = l.nelm;   /* NELM <= the node's count: checked by usable() */
    const TypeInfo &t = *typeInfo(n->dataType);
    if (t.real)
        for (epicsUInt32 i = 0; i < nord; i++) {
            double v;
            if (t.size == sizeof(double))
                std::memcpy(&v, static_cast<const char *>(buf) + i * t.size, sizeof v);
            else {
                float f;
                std::memcpy(&f, static_cast<const char *>(buf) + i * t.size, sizeof f);
                v = f;
            }
            if (!std::isfinite(v)) {
                char why[80];
                std::snprintf(why, sizeof why,
                              "element %u is NaN or infinite: the node keeps its values",
                              static_cast<unsigned>(i));
                return refuseWrite(prec, l, "NaN or infinity refused", why);
            }
        }
    const std::size_t bytes = static_cast<std::size_t>(nord) * t.size;
    std::memcpy(n->dataPtr, buf, bytes);
    const bool whole = wholeArrayOf(access);
    if (whole) {
        char *const mem = static_cast<char *>(n->dataPtr);
        Element last{};
        if (nord > 0)
            std::memcpy(last.bytes, mem + bytes - t.size, t.size);
        for (epicsUInt32 i = nord; i < n->pno; i++)
            std::memcpy(mem + static_cast<std::size_t>(i) * t.size, last.bytes, t.size);
    }
    const long status = finishWrite(prec, l, access, n);
    if (whole) {
        /* What the module left in the node, clamped entries too. */
        nord = l.nelm;
        std::memcpy(buf, n->dataPtr, static_cast<std::size_t>(nord) * t.size);
    }
    return status;
}

void noteAsked(dbCommon *prec, double asked)
{
    if (!prec->dpvt)
        return;
    linkOf(prec).asked = asked;
    linkOf(prec).askedNoted = true;
}

bool takeAsked(dbCommon *prec, double &asked)
{
    if (!prec->dpvt || !linkOf(prec).askedNoted)
        return false;
    linkOf(prec).askedNoted = false;
    asked = linkOf(prec).asked;
    return true;
}

long showDriveLimit(dbCommon *prec, long status, double asked, double drvl, double drvh,
                    double written)
{
    const bool outside = drvh > drvl && (asked > drvh || asked < drvl);
    if (status != 0 || !outside || prec->nsev > MINOR_ALARM)
        return status;
    char msg[64];   /* whole integers of a longout as they are */
    std::snprintf(msg, sizeof msg, "%.10g limited to %.10g", asked, written);
    setAlarm(prec, HW_LIMIT_ALARM, MINOR_ALARM, msg);
    return status;
}

void setFailureProbe(NDR_FAILURE_PROBE probe)
{
    g_probe.store(probe);
}

long ioScanInfo(int, dbCommon *prec, IOSCANPVT *scan)
{
    if (!prec->dpvt) {
        *scan = nullptr;
        return -1;
    }
    *scan = ioScanOf(*linkOf(prec).binding);
    return 0;
}

} // namespace ndr

extern "C" void NDR_API_setFailureProbe(NDR_FAILURE_PROBE probe)
{
    ndr::setFailureProbe(probe);
}
