/* Skellan: the board registry (boards by name, never removed), board
 * creation, and the shutdown that releases every interrupt waiter when the
 * IOC exits. */
#include <atomic>
#include <cstring>
#include <new>

#include <epicsExit.h>
#include <epicsGuard.h>
#include <epicsThread.h>
#include <errlog.h>

#include "Skellan_board.h"

namespace {

using skellan::Board;
using Guard = epicsGuard<epicsMutex>;

/* A board as the access operations find it: a list of the boards, newest
 * first, that only grows, so that finding one takes no lock. */
struct Known {
    // A node is complete before it is published and is neither changed nor freed afterwards, so a
    // reader can walk the list while a board is being added.
    Board *board;
    const Known *older;
};

struct Registry {
    epicsMutex lock;   /* the list of boards, nothing of a board itself */
    std::vector<Board *> boards; /* boards live until the process ends */
    std::atomic<const Known *> newest{nullptr}; /* the same boards; added to under lock */
};

Registry &registry()
{
    static Registry *r = new Registry; /* never destroyed: threads may outlive main */
    return *r;
}

std::atomic<bool> g_shutDown{false};
epicsThreadOnceId g_atExitOnce = EPICS_THREAD_ONCE_INIT;

void shutDownAtExit(void *)
{
    SKL_sim_shutdown();
}

void registerAtExit(void *)
{
    epicsAtExit(shutDownAtExit, nullptr);
}

// The caller holds the registry lock, since push_back may move the vector's storage during the
// walk.
Board *byName(const char *name)
{
    for (Board *b : registry().boards)
        if (b->name == name)
            return b;
    return nullptr;
}

} // namespace

namespace skellan {

bool shutDown()
{
    return g_shutDown.load();
}

// The handle is only compared with the known boards, not dereferenced, so an unknown pointer
// yields null. The acquire load pairs with the release store in createBoard: a board found here is
// seen fully built.
Board *findBoard(const void *handle)
{
    if (!handle)
        return nullptr;
    for (const Known *k = registry().newest.load(std::memory_order_acquire); k; k = k->older)
        if (k->board == handle)
            return k->board;
    return nullptr;
}

Board *findBoardByName(const char *name)
{
    if (!name)
        return nullptr;
    Registry &r = registry();
    Guard g(r.lock);
    return byName(name);
}

// Returns a copy, so the caller can work on the boards, even block on one, without holding the
// registry lock.
std::vector<Board *> allBoards()
{
    Registry &r = registry();
    Guard g(r.lock);
    return r.boards;
}

int createBoard(const char *caller, const char *name, const char *firmwareType)
{
    if (!name || !*name) {
        errlogPrintf("%s: missing board name\n", caller);
        return -1;
    }
    if (std::strlen(name) >= SKL_NAME_SIZE) {
        errlogPrintf("%s: board name of %u characters is too long (at most %d)\n", caller,
                     unsigned(std::strlen(name)), SKL_NAME_SIZE - 1);
        return -1;
    }
    if (!firmwareType || !*firmwareType) {
        errlogPrintf("%s: board %s: missing firmware type\n", caller, name);
        return -1;
    }
    // The unique_ptr owns the board until it is registered, so each early return below frees it.
    std::unique_ptr<Board> b(new (std::nothrow) Board);
    if (!b) {
        errlogPrintf("%s: board %s: out of memory\n", caller, name);
        return -1;
    }
    b->name = name;
    b->model = makeFirmwareModel(firmwareType);
    if (!b->model) {
        errlogPrintf("%s: board %s: unknown firmware type \"%s\"\n", caller, name, firmwareType);
        return -1;
    }
    for (int d = 0; d < kDevices; ++d) {
        const DeviceMap &m = b->model->device(d);
        // One word per register, both ends included: first 0, last 12 and step 4 give 4 words, all
        // 0 until the reset below.
        if (m.registers)
            b->regs[d].assign((m.last - m.first) / m.step + 1, 0);
    }
    b->model->reset(b->regs);

    std::unique_ptr<Known> known(new (std::nothrow) Known{b.get(), nullptr});
    if (!known) {
        errlogPrintf("%s: board %s: out of memory\n", caller, name);
        return -1;
    }

    epicsThreadOnce(&g_atExitOnce, registerAtExit, nullptr);
    Registry &r = registry();
    {
        Guard g(r.lock);
        // Checked under the same lock as the insertion, so of two threads creating the same name
        // only one succeeds.
        if (!byName(name)) {
            // Relaxed is enough here, as newest is stored only under this lock.
            known->older = r.newest.load(std::memory_order_relaxed);
            // Comes before the publishing store because it can throw: at this point both
            // unique_ptrs still own their objects and no reader has seen the board.
            r.boards.push_back(b.get());
            r.newest.store(known.release(), std::memory_order_release);
            // The registry holds the board from here on, for the life of the process.
            b.release();
            return 0;
        }
    }
    errlogPrintf("%s: board %s already exists\n", caller, name);
    return -1;
}

} // namespace skellan

extern "C" {

void *SKL_API_getModule(const char *moduleName)
{
    return skellan::noThrow<>(static_cast<void *>(nullptr),
                              [&]() -> void * { return skellan::findBoardByName(moduleName); });
}

const char *SKL_API_getFirmwareType(void *module)
{
    return skellan::noThrow(static_cast<const char *>(nullptr), [&]() -> const char * {
        Board *b = skellan::findBoard(module);
        return b ? b->model->type() : nullptr;
    });
}

int SKL_API_createSimModule(const char *boardName, const char *firmwareType)
{
    return skellan::noThrow(-1, [&] {
        return skellan::createBoard("SKL_API_createSimModule", boardName, firmwareType);
    });
}

void SKL_sim_shutdown(void)
{
    // Set before the boards are stopped: setMode tests the flag under modeLock, so a start that
    // got past the test is stopped below and a later one is refused.
    g_shutDown.store(true);
    std::vector<Board *> boards = skellan::noThrow(std::vector<Board *>(), [] { return skellan::allBoards(); });
    for (Board *b : boards) {
        for (auto &i : b->interrupts)
            i.wakeAll();
        // Joins the board's thread, so a pulse in progress finishes first; a board without a
        // thread just becomes stepped.
        skellan::stopFreeRunning(*b);
    }
}

} // extern "C"
