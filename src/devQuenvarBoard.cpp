/* Device support "Quenvar" for an lsi record that shows which board module
 * a firmware-control module is bound to, link "@<module name>". The record
 * is INVALID (COMM) while no module of that name exists, in MAJOR alarm
 * (STATE) while the module is bound to no board, and in MINOR alarm
 * (STATE) while its board cannot tell its firmware build (the binding
 * could not check it). */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <alarm.h>
#include <dbAccess.h>
#include <dbCommon.h>
#include <devSup.h>
#include <epicsExport.h>
#include <errlog.h>
#include <lsiRecord.h>
#include <recGbl.h>

#include "Quenvar_main.h"
#include "Quenvar_registry.h"
#include "Skellan_main.h"

namespace {

long initBoardRecord(dbCommon *prec)
{
    const DBLINK &link = reinterpret_cast<lsiRecord *>(prec)->inp;
    char module[QNV_NAME_SIZE] = "", rest[2] = "";
    const char *text = link.type == INST_IO ? link.value.instio.string : nullptr;
    if (!text || std::sscanf(text, "%127s %1s", module, rest) != 1) {
        errlogPrintf("QNV: record %s: the link \"%s\" is not \"@<module name>\"\n", prec->name,
                     text ? text : "(not INST_IO)");
        prec->pact = TRUE;
        return S_db_badField;
    }
    prec->dpvt = new (std::nothrow) std::string(module);
    if (!prec->dpvt) {
        prec->pact = TRUE;
        return S_db_noMemory;
    }
    return 0;
}

long readBoard(lsiRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    const std::string &module = *static_cast<std::string *>(prec->dpvt);
    char board[QNV_NAME_SIZE] = "";
    const bool found = QNV_registryBoardOf(module.c_str(), board, sizeof board);
    std::snprintf(prec->val, prec->sizv, "%s", board);
    prec->len = static_cast<epicsUInt32>(std::strlen(prec->val) + 1);
    if (!found)
        recGblSetSevrMsg(common, COMM_ALARM, INVALID_ALARM, "no module %s", module.c_str());
    else if (!*board)
        recGblSetSevrMsg(common, STATE_ALARM, MAJOR_ALARM, "not bound to a board");
    else if (!SKL_API_getFirmwareType(SKL_API_getModule(board)))
        recGblSetSevrMsg(common, STATE_ALARM, MINOR_ALARM, "board build unknown");
    return 0;
}

lsidset devQnvBoardLsi = {{5, nullptr, nullptr, initBoardRecord, nullptr}, readBoard};

} // namespace

extern "C" {
epicsExportAddress(dset, devQnvBoardLsi);
}
