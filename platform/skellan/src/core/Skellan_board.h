/* Skellan: the board record of a simulated board and the core's internal
 * entry points shared by its source files. */
#ifndef SKELLAN_BOARD_H
#define SKELLAN_BOARD_H

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <epicsEvent.h>
#include <epicsMutex.h>
#include <epicsThread.h>

#include "Skellan_health.h"
#include "Skellan_interrupt.h"
#include "Skellan_log.h"
#include "Skellan_main.h"
#include "Skellan_memory.h"
#include "Skellan_model.h"
#include "Skellan_sim.h"

/* Lock order: modeLock, then triggerLock, then lock. An interrupt's own
 * lock is never taken while lock is held. */
struct SKL_struc_moduleData {
    std::string name;
    std::unique_ptr<skellan::FirmwareModel> model;

    epicsMutex modeLock;    /* starting and stopping the free-running thread */
    epicsMutex triggerLock; /* one pulse (or DMA fill) at a time */
    epicsMutex lock;        /* everything below except the interrupts */

    skellan::RegisterFiles regs;
    skellan::SparseMemory memory;
    skellan::DmaPool dma;
    skellan::AccessLog log;
    skellan::Timing timing{0.1, 125.0};
    double interruptTimeout_s = 1.0;
    std::array<unsigned int, SKL_FAULT_COUNT> faultsPending{};
    std::array<unsigned long, SKL_FAULT_COUNT> faultsTaken{};
    unsigned long registerReads = 0;
    unsigned long registerWrites = 0;
    unsigned long bufferReads = 0;
    unsigned long triggers = 0;
    skellan::Health health;

    std::array<skellan::Interrupt, skellan::kDevices> interrupts;

    std::atomic<int> mode{SKL_SIM_STEPPED};
    std::atomic<bool> stopping{false};
    epicsThreadId thread = nullptr;
    epicsEvent wake;
};

namespace skellan {

using Board = SKL_struc_moduleData;

/* The board behind a handle, or null when the handle is no board's. */
Board *findBoard(const void *handle);
Board *findBoardByName(const char *name);
std::vector<Board *> allBoards();
/* Creation with messages prefixed by caller; 0 or -1. */
int createBoard(const char *caller, const char *name, const char *firmwareType);

inline bool validDevice(int devIndex)
{
    return devIndex >= 0 && devIndex < kDevices;
}

/* True when count words (at least one) from the word-aligned byte offset
 * lie inside one of the model's memory regions. */
bool inMemoryMap(const FirmwareModel &model, epicsUInt32 offset, epicsUInt32 count);

/* Consumes one pending fault of that kind; call under the board lock. */
bool takeFault(Board &b, SKL_enum_fault fault);

/* One pulse through the firmware model. */
void triggerPulse(Board &b);
/* Raises the interrupt of a device unless a fault drops it; call without
 * the board lock. */
void raiseInterrupt(Board &b, int devIndex);
/* Replaces what the board's pulses acquire (between two pulses); -1 for
 * an unknown board or a null source. */
int setAcquisitionSource(void *board, std::unique_ptr<AcquisitionSource> source);
/* Starts or stops the free-running thread; -1 after shutdown. */
int setMode(Board &b, SKL_enum_simMode mode);
void stopFreeRunning(Board &b);

/* Runs f, turning any exception into fallback so none crosses into C. */
template <class F, class R>
R noThrow(R fallback, F &&f) noexcept
{
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

} // namespace skellan

#endif /* SKELLAN_BOARD_H */
