/* Skellan: the health of a board: every access counted, refused and failed
 * ones per operation, and which firmware-control modules are bound to it.
 * A failure that starts a run of failures of one operation is logged once,
 * and so is the first success that ends the run, so a lasting failure
 * gives two lines and not one per access. Guarded by the board lock. */
#ifndef SKELLAN_HEALTH_H
#define SKELLAN_HEALTH_H

#include <array>
#include <string>
#include <vector>

#include "Skellan_sim.h"

namespace skellan {

/* One entry per board-access operation, indexed by its log function. */
constexpr int kAccessKinds = SKL_LOG_GET_DMA_POOL + 1;

struct Health {
    unsigned long accesses = 0;
    std::array<unsigned long, kAccessKinds> failures{};
    std::array<unsigned long, kAccessKinds> failingRun{}; /* failures since the last success */
    std::string lastFailure;
    std::vector<std::string> users;

    unsigned long totalFailures() const;
    /* Counts one access; result -1 is a failure. boardName is for the log. */
    void note(const char *boardName, SKL_enum_logFunc func, int devIndex, unsigned int address, int result)
    {
        ++accesses;
        if (func < 0 || func >= kAccessKinds)
            return;
        if (result == -1 || failingRun[func] != 0)
            noteChange(boardName, func, devIndex, address, result);
    }

private:
    /* A failure, or the success that ends a run of failures. */
    void noteChange(const char *boardName, SKL_enum_logFunc func, int devIndex, unsigned int address,
                    int result);
};

/* "register writes", "interrupt waits", ... */
const char *accessKindName(SKL_enum_logFunc func);

} // namespace skellan

#endif /* SKELLAN_HEALTH_H */
