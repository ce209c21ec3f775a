/* Skellan: counting and logging the outcome of a board's accesses, and the
 * users and health that the board reports. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <epicsGuard.h>
#include <errlog.h>

#include "Skellan_board.h"

namespace skellan {

namespace {

// Failures seen by the calling thread on whichever board, raised in noteChange(). A thread can
// read it before and after a group of accesses to learn whether one of its own failed, undisturbed
// by other threads.
thread_local unsigned long g_threadFailures = 0;

// Indexed by SKL_enum_logFunc, so the order here must follow that enum.
constexpr const char *kKindNames[kAccessKinds] = {
    "register writes", "register reads", "buffer reads", "interrupt waits",
    "status reads",    "DMA set-ups",    "DMA pool reads",
};

/* Copies text into a fixed field, cut to fit and terminated. */
template <std::size_t N>
void copyCut(char (&field)[N], const std::string &text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

/* Runs f(users, the entry named userName or end) under the board lock of a
 * known board and a non-empty name; -1 otherwise. */
template <class F>
int withUsers(void *module, const char *userName, F &&f)
{
    // The search and f run under one hold of the board lock, so the iterator passed to f stays
    // valid until f changes the vector. An exception, such as a failed allocation, also ends as
    // -1.
    return noThrow(-1, [&] {
        Board *b = findBoard(module);
        if (!b || !userName || !*userName)
            return -1;
        epicsGuard<epicsMutex> g(b->lock);
        std::vector<std::string> &users = b->health.users;
        return f(users, std::find(users.begin(), users.end(), userName));
    });
}

} // namespace

const char *accessKindName(SKL_enum_logFunc func)
{
    return func >= 0 && func < kAccessKinds ? kKindNames[func] : "accesses";
}

unsigned long Health::totalFailures() const
{
    unsigned long sum = 0;
    for (unsigned long f : failures)
        sum += f;
    return sum;
}

// note() calls this only for a failure or while a run of failures is open. Results other than -1
// therefore reach the lower half just to close that run.
void Health::noteChange(const char *boardName, SKL_enum_logFunc func, int devIndex, unsigned int address,
                        int result)
{
    const char *kind = kKindNames[func];
    if (result == -1) {
        ++failures[func];
        ++g_threadFailures;
        char what[SKL_FAILURE_TEXT_SIZE];
        std::snprintf(what, sizeof what, "%s fail (device %d, address 0x%X)", kind, devIndex, address);
        lastFailure = what;
        // The old value of the counter decides, so only the first failure of a run is logged.
        // Three failures and a success give one line at the first and then "succeed again after 3
        // failures".
        if (failingRun[func]++ == 0)
            errlogPrintf("SKL: board %s: %s; further failures are counted, not logged, until one "
                         "succeeds\n",
                         boardName, what);
        return;
    }
    if (failingRun[func] != 0) {
        errlogPrintf("SKL: board %s: %s succeed again after %lu failures\n", boardName, kind,
                     failingRun[func]);
        failingRun[func] = 0;
    }
}

} // namespace skellan

using skellan::Board;
using Guard = epicsGuard<epicsMutex>;

extern "C" {

unsigned long SKL_API_threadFailures(void)
{
    return skellan::g_threadFailures;
}

// Adding a name twice keeps one entry and still returns 0, so a single SKL_API_removeUser() undoes
// both.
int SKL_API_addUser(void *module, const char *userName)
{
    return skellan::withUsers(module, userName, [&](std::vector<std::string> &users, auto named) {
        if (named == users.end())
            users.emplace_back(userName);
        return 0;
    });
}

int SKL_API_removeUser(void *module, const char *userName)
{
    return skellan::withUsers(module, userName, [&](std::vector<std::string> &users, auto named) {
        if (named == users.end())
            return -1;
        users.erase(named);
        return 0;
    });
}

int SKL_API_getBoardHealth(void *module, SKL_struc_boardHealth *health)
{
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(module);
        if (!b || !health)
            return -1;
        // Filled locally and copied out at the very end, so a call that returns -1 leaves the
        // caller's record untouched.
        SKL_struc_boardHealth h;
        std::memset(&h, 0, sizeof h);
        h.simulated = 1;
        {
            // This scope releases the board lock before the counters are fetched, because
            // interrupt counts have their own lock, which must not be taken while the board lock
            // is held. The two halves are thus snapshots from slightly different moments.
            Guard g(b->lock);
            h.accesses = b->health.accesses;
            h.failures = b->health.totalFailures();
            h.users = static_cast<unsigned int>(b->health.users.size());
            std::string names;
            for (const std::string &u : b->health.users)
                names += (names.empty() ? "" : " ") + u;
            skellan::copyCut(h.userNames, names);
            skellan::copyCut(h.lastFailure, b->health.lastFailure);
        }
        SKL_struc_simCounters c;
        if (SKL_sim_getCounters(b, &c) != 0)
            return -1;
        h.interrupts = c.interruptsDelivered;
        h.timeouts = c.interruptTimeouts;
        *health = h;
        return 0;
    });
}

} // extern "C"
