/* Skellan: the report of each board, printed by SKL_report and by dbior
 * (the driver entry table drvSkellan, named in Skellan.dbd). */
#define USE_TYPED_DRVET
#include <drvSup.h>
#include <epicsExport.h>
#include <epicsGuard.h>
#include <epicsStdio.h>

#include "Skellan_board.h"
#include "Skellan_plant.h"
#include "Skellan_report.h"

namespace {

using skellan::Board;
using Guard = epicsGuard<epicsMutex>;

// Any value other than SKL_SIM_FREE_RUNNING reads as "stepped", so a new mode would need its own
// text here.
const char *modeName(int mode)
{
    return mode == SKL_SIM_FREE_RUNNING ? "free-running" : "stepped";
}

long reportAll(int level)
{
    // If listing the boards throws, noThrow hands back the empty vector, so that case prints "no
    // boards" too.
    const auto boards = skellan::noThrow(std::vector<Board *>(), [] { return skellan::allBoards(); });
    if (boards.empty())
        epicsStdoutPrintf("  no boards\n");
    for (Board *b : boards)
        skellan::report(*b, level);
    return 0;
}

} // namespace

namespace skellan {

// Copies state under the board's lock in short sections and prints with the lock released, so a
// slow console does not hold up other users of the lock. On a running board the sections may
// therefore show slightly different moments.
void report(Board &b, int level)
{
    SKL_struc_boardHealth h;
    SKL_struc_simCounters c;
    // Both snapshots come before any output, so a board that fails either call leaves no partial
    // report.
    if (SKL_API_getBoardHealth(&b, &h) != 0 || SKL_sim_getCounters(&b, &c) != 0)
        return;
    epicsStdoutPrintf("board %s: firmware %s, %s, modules bound: %s\n", b.name.c_str(), b.model->type(),
                      h.simulated ? "simulated" : "real", h.users ? h.userNames : "none");
    epicsStdoutPrintf("  accesses %lu, failures %lu, interrupts %lu, timeouts %lu\n", h.accesses,
                      h.failures, h.interrupts, h.timeouts);
    if (h.failures)
        epicsStdoutPrintf("  last failure: %s\n", h.lastFailure);
    std::array<unsigned int, SKL_FAULT_COUNT> pending;
    {
        Guard g(b.lock);
        pending = b.faultsPending;
    }
    // Indexed by SKL_enum_fault, so the order must follow that enum; a new kind without a string
    // here would hand a null pointer to %s. With pending[4] at 3 the line reads "fault pending:
    // next 3 interrupts dropped".
    static const char *const faultNames[SKL_FAULT_COUNT] = {
        "register reads", "register writes", "buffer reads", "interrupt waits failing",
        "interrupts dropped", "interrupt waits timing out", "accesses of any kind (dead)"};
    for (int f = 0; f < SKL_FAULT_COUNT; ++f)
        if (pending[f])
            epicsStdoutPrintf("  fault pending: next %u %s\n", pending[f], faultNames[f]);
    if (level < 1)
        return;
    double period;
    unsigned long long logged;
    std::size_t kept;
    std::array<unsigned long, kAccessKinds> failures;
    {
        // The log's total and size are read in one locked section so that they agree; the period
        // is worked out here too because it depends on registers and timing that other threads may
        // change.
        Guard g(b.lock);
        period = b.model->period(b.regs, b.timing);
        logged = b.log.total();
        kept = b.log.size();
        failures = b.health.failures;
    }
    for (int k = 0; k < kAccessKinds; ++k)
        if (failures[k])
            epicsStdoutPrintf("  failed %s: %lu\n", accessKindName(static_cast<SKL_enum_logFunc>(k)),
                              failures[k]);
    epicsStdoutPrintf("  mode %s, trigger period %g s\n", modeName(b.mode.load()), period);
    epicsStdoutPrintf("  triggers %lu, register reads %lu, register writes %lu, buffer reads %lu\n",
                      c.triggers, c.registerReads, c.registerWrites, c.bufferReads);
    epicsStdoutPrintf("  interrupts raised %lu, delivered %lu, merged %lu, timeouts %lu\n",
                      c.interruptsRaised, c.interruptsDelivered, c.interruptsMerged, c.interruptTimeouts);
    epicsStdoutPrintf("  faults taken: register reads %lu, register writes %lu, buffer reads %lu, "
                      "interrupt waits %lu, dropped interrupts %lu, timed-out waits %lu, dead %lu\n",
                      c.faultsInjected[SKL_FAULT_READ_REGISTER], c.faultsInjected[SKL_FAULT_WRITE_REGISTER],
                      c.faultsInjected[SKL_FAULT_READ_BUFFER], c.faultsInjected[SKL_FAULT_PULL_INTERRUPT],
                      c.faultsInjected[SKL_FAULT_DROP_INTERRUPT], c.faultsInjected[SKL_FAULT_TIMEOUT_INTERRUPT],
                      c.faultsInjected[SKL_FAULT_DEAD]);
    // The total includes entries already pushed out: 300000 accesses at the default capacity of
    // 262144 print "300000 entries, 262144 kept".
    epicsStdoutPrintf("  access log: %llu entries, %lu kept\n", logged, static_cast<unsigned long>(kept));
    reportPlant(b);
}

} // namespace skellan

extern "C" {

/* dbior: level 0 gives each board's health, level 1 and above its detail. */
drvet drvSkellan = {2, reportAll, nullptr};
// The export lets the IOC find the table by name; its null init entry means there is no start-up
// work.
epicsExportAddress(drvet, drvSkellan);

} // extern "C"
