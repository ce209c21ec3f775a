/* Skellan: the test interface of the simulated boards. Nothing here is
 * logged, and presets bypass the firmware model. */
#include <cmath>
#include <cstring>

#include <epicsGuard.h>

#include "Skellan_board.h"
#include "Skellan_cEnum.h"

namespace {

using skellan::Board;
using skellan::passedAsInt;
using Guard = epicsGuard<epicsMutex>;

/* Runs f(board) for a known board, else -1; no exception escapes. */
template <class F>
int withBoard(void *handle, F &&f)
{
    // The handle is looked up on each call and f runs only if a board is found, so the lambdas
    // below need no null check on it. They take the locks themselves, because some of the
    // functions they call must be entered without b.lock held here.
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(handle);
        return b ? f(*b) : -1;
    });
}

} // namespace

extern "C" {

// Does not go through withBoard, because an unsigned result cannot carry its -1; an unknown handle
// therefore looks the same as an empty log.
size_t SKL_sim_logSize(void *board)
{
    Board *b = skellan::findBoard(board);
    if (!b)
        return 0;
    Guard g(b->lock);
    return b->log.size();
}

unsigned long long SKL_sim_logTotal(void *board)
{
    Board *b = skellan::findBoard(board);
    if (!b)
        return 0;
    Guard g(b->lock);
    return b->log.total();
}

int SKL_sim_logEntry(void *board, size_t index, SKL_struc_logEntry *entry)
{
    return withBoard(board, [&](Board &b) {
        Guard g(b.lock);
        // The null test comes first so that the log never gets a null destination. The lock is
        // released between calls, so on a running board with a full log an index may name a later
        // entry than it did a call ago.
        return entry && b.log.entry(index, entry) ? 0 : -1;
    });
}

int SKL_sim_clearLog(void *board)
{
    return withBoard(board, [&](Board &b) {
        Guard g(b.lock);
        b.log.clear();
        return 0;
    });
}

int SKL_sim_setLogCapacity(void *board, size_t entries)
{
    return withBoard(board, [&](Board &b) {
        Guard g(b.lock);
        return b.log.setCapacity(entries) ? 0 : -1;
    });
}

int SKL_sim_getRegister(void *board, int devIndex, unsigned int reg, unsigned int *value)
{
    return withBoard(board, [&](Board &b) {
        std::size_t i = 0;
        // The device must be checked first, since devIndex then selects both the register map and
        // the row of b.regs. registerIndex turns the register address into the array slot i, which
        // is not the same number in general.
        if (!value || !skellan::validDevice(devIndex) || !skellan::registerIndex(b.model->device(devIndex), reg, &i))
            return -1;
        Guard g(b.lock);
        *value = b.regs[devIndex][i];
        return 0;
    });
}

int SKL_sim_presetRegister(void *board, int devIndex, unsigned int reg, unsigned int value)
{
    return withBoard(board, [&](Board &b) {
        std::size_t i = 0;
        if (!skellan::validDevice(devIndex) || !skellan::registerIndex(b.model->device(devIndex), reg, &i))
            return -1;
        Guard g(b.lock);
        // No read-only check is made, so tests can change identity registers and counters that
        // driver writes leave alone.
        b.regs[devIndex][i] = value;
        return 0;
    });
}

int SKL_sim_fillMemory(void *board, unsigned int offset, const unsigned int *words, unsigned int count)
{
    return withBoard(board, [&](Board &b) {
        if (!words || !skellan::inMemoryMap(*b.model, offset, count))
            return -1;
        Guard g(b.lock);
        b.memory.write(offset, words, count);
        return 0;
    });
}

int SKL_sim_readMemory(void *board, unsigned int offset, unsigned int *words, unsigned int count)
{
    return withBoard(board, [&](Board &b) {
        if (!words || !skellan::inMemoryMap(*b.model, offset, count))
            return -1;
        Guard g(b.lock);
        b.memory.read(offset, words, count);
        return 0;
    });
}

int SKL_sim_fillDMAPool(void *board, const void *data, unsigned int byteCount)
{
    return withBoard(board, [&](Board &b) {
        // The size is checked before the copy because the pool buffer is bounded by kMaxBytes.
        // Null data is accepted only with a count of 0, which completes an empty transfer.
        if (byteCount > skellan::DmaPool::kMaxBytes || (!data && byteCount > 0))
            return -1;
        // Takes triggerLock before b.lock; code that needs both must keep this order, or two
        // threads could each wait for the other.
        Guard t(b.triggerLock);
        Guard g(b.lock);
        // idle() is called on both paths before complete(), even when there is nothing to copy and
        // its pointer is dropped.
        if (byteCount > 0)
            std::memcpy(b.dma.idle(), data, byteCount);
        else
            b.dma.idle();
        // Completed only after the copy, so the new transfer is not reported with old data in it.
        b.dma.complete(byteCount);
        return 0;
    });
}

unsigned int SKL_sim_armedDMABytes(void *board)
{
    Board *b = skellan::findBoard(board);
    if (!b)
        return 0;
    Guard g(b->lock);
    // A result of 0 can mean not armed, armed with 0 bytes or an unknown handle.
    return b->dma.armed ? b->dma.armedBytes : 0;
}

int SKL_sim_getTableEntry(void *board, unsigned int table, unsigned int index, unsigned int *word)
{
    return withBoard(board, [&](Board &b) {
        if (!word)
            return -1;
        Guard g(b.lock);
        return b.model->tableEntry(table, index, word) ? 0 : -1;
    });
}

int SKL_sim_raiseInterrupt(void *board, int devIndex)
{
    return withBoard(board, [&](Board &b) {
        if (!skellan::validDevice(devIndex))
            return -1;
        // Any valid device is accepted, not just the one the firmware's own triggers interrupt on.
        skellan::raiseInterrupt(b, devIndex);
        return 0;
    });
}

int SKL_sim_trigger(void *board)
{
    return withBoard(board, [&](Board &b) {
        skellan::triggerPulse(b);
        return 0;
    });
}

int SKL_sim_setInterruptTimeout(void *board, double seconds)
{
    return withBoard(board, [&](Board &b) {
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. Zero is allowed here, unlike in the period and clock setters.
        if (!(seconds >= 0.0 && seconds <= 1e6))
            return -1;
        Guard g(b.lock);
        b.interruptTimeout_s = seconds;
        return 0;
    });
}

int SKL_sim_setMode(void *board, SKL_enum_simMode mode)
{
    // The range is checked on the plain int because a C caller can pass a number that is no
    // enumerator; the cast back happens only after the check.
    const int m = passedAsInt(mode);
    return withBoard(board, [&](Board &b) {
        if (m != SKL_SIM_STEPPED && m != SKL_SIM_FREE_RUNNING)
            return -1;
        return skellan::setMode(b, static_cast<SKL_enum_simMode>(m));
    });
}

int SKL_sim_getMode(void *board, SKL_enum_simMode *mode)
{
    return withBoard(board, [&](Board &b) {
        if (!mode)
            return -1;
        *mode = static_cast<SKL_enum_simMode>(b.mode.load());
        return 0;
    });
}

int SKL_sim_setDefaultPeriod(void *board, double seconds)
{
    return withBoard(board, [&](Board &b) {
        if (!(seconds > 0.0 && seconds <= 3600.0))
            return -1;
        Guard g(b.lock);
        b.timing.defaultPeriod_s = seconds;
        return 0;
    });
}

int SKL_sim_setSampleClock(void *board, double freq_MHz)
{
    return withBoard(board, [&](Board &b) {
        // Zero is refused because the clock divides cycle counts into seconds: 12500000 cycles at
        // 125 MHz are 0.1 s.
        if (!(freq_MHz > 0.0 && freq_MHz <= 1e5))
            return -1;
        Guard g(b.lock);
        b.timing.sampleClock_MHz = freq_MHz;
        return 0;
    });
}

int SKL_sim_injectFault(void *board, SKL_enum_fault fault, unsigned int count)
{
    const int f = passedAsInt(fault);
    return withBoard(board, [&](Board &b) {
        // f indexes faultsPending, so SKL_FAULT_COUNT itself, one past the last kind, is refused
        // as well.
        if (f < 0 || f >= SKL_FAULT_COUNT)
            return -1;
        Guard g(b.lock);
        b.faultsPending[f] = count;
        return 0;
    });
}

int SKL_sim_getCounters(void *board, SKL_struc_simCounters *counters)
{
    return withBoard(board, [&](Board &b) {
        if (!counters)
            return -1;
        SKL_struc_simCounters c;
        // The interrupt totals below are built with +=, so they must start from zero.
        std::memset(&c, 0, sizeof c);
        {
            // This lock covers only the board's own counters and is released before the interrupt
            // counts are read, so those may be slightly newer.
            Guard g(b.lock);
            c.registerReads = b.registerReads;
            c.registerWrites = b.registerWrites;
            c.bufferReads = b.bufferReads;
            c.triggers = b.triggers;
            for (int f = 0; f < SKL_FAULT_COUNT; ++f)
                c.faultsInjected[f] = b.faultsTaken[f];
        }
        // Sums over the devices: 2 raised on device 0 and 3 on device 2 give interruptsRaised 5.
        for (const auto &i : b.interrupts) {
            skellan::InterruptCounts n = i.counts();
            c.interruptsRaised += n.raised;
            c.interruptsDelivered += n.delivered;
            c.interruptsMerged += n.merged;
            c.interruptTimeouts += n.timeouts;
        }
        *counters = c;
        return 0;
    });
}

} // extern "C"
