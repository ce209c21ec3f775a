/* Nodara: the report that dbior prints through the driver entry table
 * drvNodara (named in Nodara.dbd): nodes per module, how many of them a
 * record serves, and the processings that failed. */
#define USE_TYPED_DRVET
#include <string>
#include <vector>

#include <drvSup.h>
#include <epicsExport.h>
#include <epicsStdio.h>

#include "ndrDevice.h"
#include "ndrStore.h"

namespace {

struct ModuleCount {
    std::string module;
    unsigned nodes;
    unsigned served; /* nodes a record found at init */
};

long report(int level)
{
    std::vector<ModuleCount> modules;
    try {
        ndr::forEachNode([&](const NDR_struc_node &n) {
            ModuleCount *m = nullptr;
            for (ModuleCount &c : modules)
                if (c.module == n.moduleName)
                    m = &c;
            if (!m) {
                modules.push_back({n.moduleName, 0, 0});
                m = &modules.back();
            }
            ++m->nodes;
            if (n.epicsRecord)
                ++m->served;
        });
    } catch (...) {
        epicsStdoutPrintf("  out of memory\n");
        return -1;
    }
    if (modules.empty())
        epicsStdoutPrintf("  no data nodes\n");
    for (const ModuleCount &m : modules)
        epicsStdoutPrintf("  module %s: %u nodes, %u served by records\n", m.module.c_str(), m.nodes,
                          m.served);
    const ndr::FailureCounts f = ndr::failureCounts();
    epicsStdoutPrintf("  failures: %lu processings unserved (node withdrawn or unsuitable), %lu "
                      "written and %lu read values refused, %lu records disabled at init\n",
                      f.unserved, f.writesRefused, f.readsRefused, f.recordsDisabled);
    if (level > 0)
        NDR_API_listNodes(nullptr);
    return 0;
}

} // namespace

extern "C" {
drvet drvNodara = {2, report, nullptr};
epicsExportAddress(drvet, drvNodara);
}
