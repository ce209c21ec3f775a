/* QuenvarLlrf: the tools of the IOC by module name, the iocsh commands, the
 * aSub routine that hands a pulse over, and the stop at IOC exit. */
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <alarm.h>
#include <aSubRecord.h>
#include <dbAccess.h>
#include <dbLink.h>
#include <recGbl.h>
#include <epicsExit.h>
#include <epicsExport.h>
#include <epicsGuard.h>
#include <errlog.h>
#include <initHooks.h>
#include <iocsh.h>
#include <menuFtype.h>
#include <registryFunction.h>

#include "QuenvarLlrf.h"
#include "qnvLlrfIdentity.h"
#include "qnvLlrfStation.h"

using qnv_llrf::PulseSamples;
using qnv_llrf::Station;

namespace {

struct Stations {
    std::mutex lock;
    std::map<std::string, Station *> byModule;   /* never freed: nodes point in */
    bool exitRegistered = false;
};

Stations &stations()
{
    static Stations *s = new Stations;
    return *s;
}

void stopAll()
{
    Stations &all = stations();
    std::lock_guard<std::mutex> g(all.lock);
    for (auto &entry : all.byModule)
        entry.second->stop();
}

void stopAtExit(void *)
{
    stopAll();
}

void stopAtShutdown(initHookState state)
{
    if (state == initHookAtShutdown)
        stopAll();
}

Station *find(const char *moduleName)
{
    if (!moduleName)
        return nullptr;
    Stations &all = stations();
    std::lock_guard<std::mutex> g(all.lock);
    auto found = all.byModule.find(moduleName);
    return found == all.byModule.end() ? nullptr : found->second;
}

Station *findByPrefix(const std::string &prefix)
{
    Stations &all = stations();
    std::lock_guard<std::mutex> g(all.lock);
    for (auto &entry : all.byModule)
        if (entry.second->prefix() == prefix)
            return entry.second;
    return nullptr;
}

/* The aSub's record name ends in this; what stands before it is P. */
const char kTakeSuffix[] = "LLRF_TAKE";

/* The samples behind an input link, read through the link straight into
 * dst: the one copy of them the tools make. false on a refused read. */
bool take(DBLINK *link, qnv_llrf::Samples &dst)
{
    long capacity = 0;
    if (dbGetNelements(link, &capacity) != 0 || capacity < 0)
        return false;
    if (dst.buffer.size() < std::size_t(capacity))
        dst.buffer.resize(std::size_t(capacity));
    long count = capacity;
    if (capacity > 0 && dbGetLink(link, DBR_SHORT, dst.buffer.data(), nullptr, &count) != 0)
        return false;
    dst.count = capacity > 0 ? std::size_t(count) : 0;
    return true;
}

/* The record an input link reads. */
const char *sourceOf(const DBLINK *link)
{
    return (link->type == DB_LINK || link->type == CA_LINK) && link->value.pv_link.pvname
               ? link->value.pv_link.pvname
               : "an input";
}

} // namespace

/* Inputs: A pulse counter (LONG); B, C tracked I and Q; D, E error I and
 * Q; F, G the raw channels of forward and reflected (SHORT); H 1 when the
 * DAQ carried error, actuator and DAC output instead of reference,
 * feedback, tracked (LONG). Its time stamp is the pulse's. The record
 * fetches one element of B to G; the routine reads the pair the DAQ
 * carried and the raw channels through those links into the inbox. One
 * of those inputs or A in INVALID alarm: the pulse goes over without
 * samples, with the record named, and the record goes LINK/INVALID. */
static long qnvLlrfTakePulse(aSubRecord *prec)
{
    Station *st = static_cast<Station *>(prec->dpvt);
    if (!st) {
        const std::string name = prec->name;
        const std::size_t cut = name.size() >= sizeof kTakeSuffix - 1 ? name.size() - (sizeof kTakeSuffix - 1) : 0;
        st = findByPrefix(name.substr(0, cut));
        if (!st) {
            recGblSetSevrMsg(prec, READ_ALARM, INVALID_ALARM, "no tools of prefix %s", name.substr(0, cut).c_str());
            return -1;
        }
        const epicsEnum16 *types[] = {&prec->fta, &prec->ftb, &prec->ftc, &prec->ftd,
                                      &prec->fte, &prec->ftf, &prec->ftg, &prec->fth};
        for (int k = 0; k < 8; ++k) {
            const epicsEnum16 want = k == 0 || k == 7 ? menuFtypeLONG : menuFtypeSHORT;
            if (*types[k] != want) {
                recGblSetSevrMsg(prec, READ_ALARM, INVALID_ALARM, "input %c of the wrong type", 'A' + k);
                return -1;
            }
        }
        prec->dpvt = st;
    }
    epicsGuard<epicsMutex> g(st->inboxLock());
    PulseSamples &in = st->inbox();
    in.counter = *static_cast<epicsInt32 *>(prec->a);
    in.time = prec->time;
    in.errorOnly = *static_cast<epicsInt32 *>(prec->h) != 0;
    struct {
        char name;
        DBLINK *link;
        qnv_llrf::Samples *into;
    } const inputs[] = {
        {in.errorOnly ? 'D' : 'B', in.errorOnly ? &prec->inpd : &prec->inpb, &in.fieldI},
        {in.errorOnly ? 'E' : 'C', in.errorOnly ? &prec->inpe : &prec->inpc, &in.fieldQ},
        {'F', &prec->inpf, &in.fwdRaw},
        {'G', &prec->inpg, &in.rflRaw},
        {'A', &prec->inpa, nullptr},   /* the counter, read by the record */
    };
    /* An input in INVALID alarm: the pulse goes over without samples, as
     * one the tools cannot compute from, naming it. */
    in.invalid[0] = '\0';
    for (const auto &input : inputs) {
        epicsEnum16 stat = NO_ALARM, sevr = NO_ALARM;
        if (dbGetAlarm(input.link, &stat, &sevr) == 0 && sevr >= INVALID_ALARM) {
            std::snprintf(in.invalid, sizeof in.invalid, "%s INVALID", sourceOf(input.link));
            recGblSetSevrMsg(prec, LINK_ALARM, INVALID_ALARM, "input %c: %s", input.name, in.invalid);
            st->handed();
            return 0;
        }
    }
    for (const auto &input : inputs)
        if (input.into && !take(input.link, *input.into)) {
            st->spoiled();
            recGblSetSevrMsg(prec, LINK_ALARM, INVALID_ALARM, "input %c unreadable", input.name);
            return -1;
        }
    st->handed();
    return 0;
}

extern "C" int QNV_API_startLlrf(const char *moduleName, const char *prefix)
{
    const char *why = !moduleName || !*moduleName ? "missing module name"
                      : strnlen(moduleName, 128) >= 120 ? "module name too long"
                      : !prefix ? "missing PV prefix"
                                : nullptr;
    if (why) {
        errlogPrintf("QNV_startLlrf: %s\n", why);
        return -1;
    }
    Stations &all = stations();
    std::lock_guard<std::mutex> g(all.lock);
    if (all.byModule.count(moduleName)) {
        errlogPrintf("QNV_startLlrf: module %s: its tools are started already\n", moduleName);
        return -1;
    }
    for (auto &entry : all.byModule)
        if (entry.second->prefix() == prefix) {
            errlogPrintf("QNV_startLlrf: module %s: prefix %s is the tools' of module %s\n", moduleName, prefix,
                         entry.first.c_str());
            return -1;
        }
    Station *st = new Station(moduleName, prefix);
    all.byModule[moduleName] = st;
    if (!st->publish()) {
        errlogPrintf("QNV_startLlrf: module %s: the tools' nodes were refused\n", moduleName);
        return -1;
    }
    if (!all.exitRegistered) {
        epicsAtExit(stopAtExit, nullptr);
        initHookRegister(stopAtShutdown);
        all.exitRegistered = true;
    }
    if (!st->start()) {
        errlogPrintf("QNV_startLlrf: module %s: no thread could be started\n", moduleName);
        return -1;
    }
    return 0;
}

extern "C" int QNV_API_stopLlrf(const char *moduleName)
{
    Station *st = find(moduleName);
    if (!st) {
        errlogPrintf("QNV_stopLlrf: module %s: no tools started\n", moduleName ? moduleName : "(null)");
        return -1;
    }
    st->stop();
    return 0;
}

extern "C" int QNV_API_setLlrfIdentity(const char *user, const char *host)
{
    std::string why;
    if (!qnv_llrf::setIdentity(user, host, why)) {
        errlogPrintf("QNV_setLlrfIdentity: user %s, host %s: %s\n", user ? user : "(none)", host ? host : "(none)",
                     why.c_str());
        return -1;
    }
    return 0;
}

extern "C" int QNV_API_llrfWaitIdle(const char *moduleName, double timeout)
{
    Station *st = find(moduleName);
    return !st ? -1 : st->waitIdle(timeout) ? 0 : 1;
}

extern "C" double QNV_API_llrfLastWork(const char *moduleName)
{
    Station *st = find(moduleName);
    return st ? st->lastWork_s() : -1;
}

namespace {

const iocshArg moduleArg = {"moduleName", iocshArgString};
const iocshArg prefixArg = {"prefix", iocshArgString};
const iocshArg *const startArgs[] = {&moduleArg, &prefixArg};
const iocshArg *const stopArgs[] = {&moduleArg};
const iocshArg userArg = {"user", iocshArgString};
const iocshArg hostArg = {"host", iocshArgString};
const iocshArg *const identityArgs[] = {&userArg, &hostArg};

const iocshFuncDef startFuncDef = {
    "QNV_startLlrf", 2, startArgs,
    "Starts the operator tools of a module: per pulse, flat-top figures and\n"
    "jitter, forward and reflected waves, the interlock (switches B_ENA_OUT\n"
    "off on a trip) and the loop calibration, on the records of the module's\n"
    "template. Records: db/QuenvarLlrf.template (P, MODULE, DAQ_NELM).\n"
    "Run it before iocInit so that they find their nodes.\n"
    "  moduleName   the name given to QNV_createModule\n"
    "  prefix       the P of the module's template, e.g. LLRF:CAV1:\n"};
const iocshFuncDef stopFuncDef = {
    "QNV_stopLlrf", 1, stopArgs,
    "Stops the operator tools of a module: no figures, checks or calibration\n"
    "steps until the IOC restarts.\n"
    "  moduleName   the name given to QNV_startLlrf\n"};
const iocshFuncDef identityFuncDef = {
    "QNV_setLlrfIdentity", 2, identityArgs,
    "Sets the user and host the operator tools of every module put their\n"
    "settings with (RF off on a trip, calibration, learnt tables): access\n"
    "security grants or refuses each put by them, and the put log names them.\n"
    "By default user quenvar-llrf on host localhost; with asCheckClientIP set\n"
    "the host is taken as its address, as the access security file's hosts\n"
    "are. The tools need the writes of the expert group (db/Quenvar.acf:\n"
    "their user in EXPERTS, their host in EXPERT_HOSTS). Without arguments\n"
    "it prints the identity in use.\n"
    "  user         a user name of access security's user groups\n"
    "  host         a host name of its host groups\n"};

void startCall(const iocshArgBuf *args)
{
    QNV_API_startLlrf(args[0].sval, args[1].sval);
}

void stopCall(const iocshArgBuf *args)
{
    QNV_API_stopLlrf(args[0].sval);
}

void identityCall(const iocshArgBuf *args)
{
    if (!args[0].sval && !args[1].sval) {
        const qnv_llrf::Identity id = qnv_llrf::identity();
        printf("operator tools put as user %s on host %s\n", id.user.c_str(), id.host.c_str());
        return;
    }
    QNV_API_setLlrfIdentity(args[0].sval, args[1].sval);
}

} // namespace

extern "C" void QNV_llrfRegister(void)
{
    iocshRegister(&startFuncDef, startCall);
    iocshRegister(&stopFuncDef, stopCall);
    iocshRegister(&identityFuncDef, identityCall);
}

extern "C" {
epicsExportRegistrar(QNV_llrfRegister);
epicsRegisterFunction(qnvLlrfTakePulse);
}
