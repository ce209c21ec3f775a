/* Nodara: the node listing and its iocsh command NDR_listNodes. */
#include <cstring>
#include <string>
#include <vector>

#include <epicsStdio.h>
#include <iocsh.h>
#include <epicsExport.h>

#include "Nodara.h"
#include "ndrStore.h"
#include "ndrValue.h"

namespace {

const char *callbacksOf(const NDR_struc_node &n)
{
    if (n.readCallback && n.writeCallback)
        return "read+write";
    if (n.readCallback)
        return "read";
    if (n.writeCallback)
        return "write";
    return "none";
}

const iocshArg listArg0 = {"moduleName", iocshArgString};
const iocshArg *const listArgs[] = {&listArg0};
const iocshFuncDef listDef = {
    "NDR_listNodes", 1, listArgs,
    "NDR_listNodes [moduleName]\n"
    "  One line per data node, of every module or of moduleName only:\n"
    "  module, node, data type, count, record kind, scan, callbacks.\n"};

void listCall(const iocshArgBuf *args)
{
    // iocsh passes a null string when the argument is left out, which lists every module.
    NDR_API_listNodes(args[0].sval);
}

} // namespace

// Returns the number of lines printed, or -1 when memory runs out. A module without nodes prints
// nothing and gives 0.
extern "C" int NDR_API_listNodes(const char *moduleName)
{
    const bool all = !moduleName || !*moduleName;
    /* Lines are made under the store lock and printed after it. */
    std::vector<std::string> lines;
    try {
        ndr::forEachNode([&](const NDR_struc_node &n) {
            if (!all && std::strcmp(n.moduleName, moduleName) != 0)
                return;
            // Creation limits each name to 127 characters, so two names take at most 254 of the
            // 336 bytes; the other fields share the rest.
            char line[2 * NDR_NAME_SIZE + 80];
            // The lookups by type, kind and scan need no null check: creation refuses a node whose
            // values they do not know.
            epicsSnprintf(line, sizeof line, "%s %s %s %u %s \"%s\" %s\n",
                          n.moduleName, n.dataName, ndr::typeInfo(n.dataType)->name,
                          n.pno, ndr::kindName(n.recordType), ndr::scanName(n.scanType),
                          callbacksOf(n));
            lines.emplace_back(line);
        });
    } catch (...) {
        // No exception may reach the C caller. Nothing has been printed yet, so a failure never
        // leaves a partial listing.
        epicsStdoutPrintf("NDR_listNodes: out of memory\n");
        return -1;
    }
    for (const std::string &line : lines)
        epicsStdoutPrintf("%s", line.c_str());
    return static_cast<int>(lines.size());
}

extern "C" {

static void NDR_IOCShellRegister(void)
{
    // iocsh keeps the pointer to the definition, so it and its argument table must have static
    // lifetime.
    iocshRegister(&listDef, listCall);
}

epicsExportRegistrar(NDR_IOCShellRegister);
}
