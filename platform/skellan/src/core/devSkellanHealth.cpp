/* Skellan device support "Skellan": a board's health as records, link
 * "@<board name> <item>". longin items: accesses, failures, interrupts,
 * timeouts, users; bi: simulated; lsi: userNames, lastFailure. The failures
 * record is in MAJOR alarm while the count grows (it went up since the
 * record last processed); every record is INVALID while no board of its
 * name exists. */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <alarm.h>
#include <biRecord.h>
#include <dbAccess.h>
#include <dbCommon.h>
#include <devSup.h>
#include <epicsExport.h>
#include <errlog.h>
#include <longinRecord.h>
#include <lsiRecord.h>
#include <recGbl.h>

#include "Skellan_main.h"

namespace {

enum class Kind { longin, bi, lsi };

struct Item {
    const char *name;
    Kind kind;
};

/* The table is the list of what a record can show. */
constexpr Item kItems[] = {
    {"accesses", Kind::longin},   {"failures", Kind::longin}, {"interrupts", Kind::longin},
    {"timeouts", Kind::longin},   {"users", Kind::longin},    {"simulated", Kind::bi},
    {"userNames", Kind::lsi},     {"lastFailure", Kind::lsi},
};

struct HealthLink {
    std::string board;
    const Item *item;
    unsigned long failuresSeen; /* the failure count at the last processing */
    bool failuresKnown;
    bool missingReported;
};

const Item *itemNamed(const std::string &name, Kind kind)
{
    for (const Item &i : kItems)
        if (name == i.name && i.kind == kind)
            return &i;
    return nullptr;
}

const char *kindName(Kind kind)
{
    return kind == Kind::longin ? "longin" : kind == Kind::bi ? "bi" : "lsi";
}

/* Parses "@<board> <item>" and stores the link in dpvt; on error reports
 * once with the record's name and disables the record. */
long bind(dbCommon *prec, const DBLINK &link, Kind kind)
{
    char board[SKL_NAME_SIZE] = "", item[32] = "", rest[2] = "";
    const char *text = link.type == INST_IO ? link.value.instio.string : nullptr;
    const Item *found = nullptr;
    if (text && std::sscanf(text, "%127s %31s %1s", board, item, rest) == 2)
        found = itemNamed(item, kind);
    if (!found) {
        errlogPrintf("SKL: record %s: the link \"%s\" is not \"@<board> <item>\" with an item of "
                     "%s records\n",
                     prec->name, text ? text : "(not INST_IO)", kindName(kind));
        prec->pact = TRUE;
        return S_db_badField;
    }
    prec->dpvt = new (std::nothrow) HealthLink{board, found, 0, false, false};
    if (!prec->dpvt) {
        prec->pact = TRUE;
        return S_db_noMemory;
    }
    return 0;
}

/* The board's health for this processing, or false with the record INVALID. */
bool readHealth(dbCommon *prec, SKL_struc_boardHealth &h)
{
    HealthLink &l = *static_cast<HealthLink *>(prec->dpvt);
    if (SKL_API_getBoardHealth(SKL_API_getModule(l.board.c_str()), &h) == 0) {
        l.missingReported = false;
        return true;
    }
    if (!l.missingReported)
        errlogPrintf("SKL: record %s: no board %s\n", prec->name, l.board.c_str());
    l.missingReported = true;
    recGblSetSevrMsg(prec, COMM_ALARM, INVALID_ALARM, "no board %s", l.board.c_str());
    return false;
}

long initLongin(dbCommon *prec)
{
    return bind(prec, reinterpret_cast<longinRecord *>(prec)->inp, Kind::longin);
}

long readLongin(longinRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    SKL_struc_boardHealth h;
    if (!readHealth(common, h))
        return -1;
    HealthLink &l = *static_cast<HealthLink *>(prec->dpvt);
    const std::string item = l.item->name;
    unsigned long v = item == "accesses"     ? h.accesses
                      : item == "failures"   ? h.failures
                      : item == "interrupts" ? h.interrupts
                      : item == "timeouts"   ? h.timeouts
                                             : h.users;
    if (item == "failures") {
        if (l.failuresKnown && h.failures > l.failuresSeen)
            recGblSetSevrMsg(common, COMM_ALARM, MAJOR_ALARM, "%lu new failures",
                             h.failures - l.failuresSeen);
        l.failuresSeen = h.failures;
        l.failuresKnown = true;
    }
    /* Counters wrap at 2^31 in the record. */
    prec->val = static_cast<epicsInt32>(v & 0x7FFFFFFFul);
    return 0;
}

long initBi(dbCommon *prec)
{
    return bind(prec, reinterpret_cast<biRecord *>(prec)->inp, Kind::bi);
}

long readBi(biRecord *prec)
{
    SKL_struc_boardHealth h;
    if (!readHealth(reinterpret_cast<dbCommon *>(prec), h))
        return -1;
    prec->val = h.simulated ? 1 : 0;
    prec->udf = FALSE;
    return 2; /* no conversion from RVAL */
}

long initLsi(dbCommon *prec)
{
    return bind(prec, reinterpret_cast<lsiRecord *>(prec)->inp, Kind::lsi);
}

long readLsi(lsiRecord *prec)
{
    SKL_struc_boardHealth h;
    if (!readHealth(reinterpret_cast<dbCommon *>(prec), h))
        return -1;
    HealthLink &l = *static_cast<HealthLink *>(prec->dpvt);
    const char *text = std::strcmp(l.item->name, "userNames") == 0 ? h.userNames : h.lastFailure;
    std::snprintf(prec->val, prec->sizv, "%s", text);
    prec->len = static_cast<epicsUInt32>(std::strlen(prec->val) + 1);
    return 0;
}

longindset devSklLonginHealth = {{5, nullptr, nullptr, initLongin, nullptr}, readLongin};
bidset devSklBiHealth = {{5, nullptr, nullptr, initBi, nullptr}, readBi};
lsidset devSklLsiHealth = {{5, nullptr, nullptr, initLsi, nullptr}, readLsi};

} // namespace

extern "C" {
epicsExportAddress(dset, devSklLonginHealth);
epicsExportAddress(dset, devSklBiHealth);
epicsExportAddress(dset, devSklLsiHealth);
}
