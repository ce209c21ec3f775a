/* Skellan: the board-access operations a firmware driver calls. Every call
 * on a known board is logged, failed ones too, in the order they took the
 * board lock. */
#include <cstdio>

#include <epicsGuard.h>
#include <epicsThread.h>

#include "Skellan_board.h"
#include "Skellan_requiredInterface.h"

namespace {

using skellan::Board;
using Guard = epicsGuard<epicsMutex>;

/* Index into the register file of devIndex, or false outside the map. */
bool locate(const Board &b, int devIndex, unsigned int reg, std::size_t *index)
{
    return skellan::validDevice(devIndex) && skellan::registerIndex(b.model->device(devIndex), reg, index);
}

/* Enters an access in the log and the board's health; under the board lock. */
void record(Board &b, SKL_enum_logFunc func, int logDevice, unsigned int address, unsigned int logged,
            int result)
{
    b.log.add(func, logDevice, address, logged, result);
    b.health.note(b.name.c_str(), func, logDevice, address, result);
}

/* One access on a known board, under its lock, logged whatever its
 * outcome: body returns the call's result and sets the value logged. An
 * unknown board gives -1 and is not logged. */
template <class Body>
int loggedAccess(void *module, SKL_enum_logFunc func, int logDevice, unsigned int address, Body body)
{
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(module);
        if (!b)
            return -1;
        Guard g(b->lock);
        unsigned int logged = 0;
        const int result = skellan::takeFault(*b, SKL_FAULT_DEAD) ? -1 : body(*b, logged);
        record(*b, func, logDevice, address, logged, result);
        return result;
    });
}

} // namespace

namespace skellan {

bool registerIndex(const DeviceMap &map, epicsUInt32 reg, std::size_t *index)
{
    if (!map.registers || reg < map.first || reg > map.last)
        return false;
    const epicsUInt32 offset = reg - map.first;
    /* Steps are 1 or 4 on the boards modelled: no division for those. */
    if ((map.step & (map.step - 1)) == 0) {
        if ((offset & (map.step - 1)) != 0)
            return false;
        *index = offset >> __builtin_ctz(map.step);
        return true;
    }
    if (offset % map.step != 0)
        return false;
    *index = offset / map.step;
    return true;
}

bool inMemoryMap(const FirmwareModel &model, epicsUInt32 offset, epicsUInt32 count)
{
    if (offset % 4 != 0 || count == 0)
        return false;
    std::size_t n = 0;
    const MemoryRegion *r = model.memoryRegions(&n);
    const unsigned long long end = offset + 4ull * count;
    for (std::size_t i = 0; i < n; ++i)
        if (offset >= r[i].offset && end <= r[i].offset + (unsigned long long)r[i].bytes)
            return true;
    return false;
}

bool takeFault(Board &b, SKL_enum_fault fault)
{
    if (b.faultsPending[fault] == 0)
        return false;
    --b.faultsPending[fault];
    ++b.faultsTaken[fault];
    return true;
}

} // namespace skellan

extern "C" {

int SKL_func_writeRegister(void *module, unsigned int reg, unsigned int value, int devIndex)
{
    return loggedAccess(module, SKL_LOG_WRITE_REGISTER, devIndex, reg, [&](Board &b, unsigned int &logged) {
        logged = value;
        std::size_t i = 0;
        if (!locate(b, devIndex, reg, &i) || skellan::takeFault(b, SKL_FAULT_WRITE_REGISTER))
            return -1;
        if (b.model->onWrite(b.regs, devIndex, reg, value))
            b.regs[devIndex][i] = value;
        ++b.registerWrites;
        return 0;
    });
}

int SKL_func_readRegister(void *module, unsigned int reg, unsigned int *value, int devIndex)
{
    return loggedAccess(module, SKL_LOG_READ_REGISTER, devIndex, reg, [&](Board &b, unsigned int &logged) {
        std::size_t i = 0;
        if (!value || !locate(b, devIndex, reg, &i) || skellan::takeFault(b, SKL_FAULT_READ_REGISTER))
            return -1;
        epicsUInt32 v = 0;
        if (!b.model->onRead(b.regs, devIndex, reg, &v))
            v = b.regs[devIndex][i];
        *value = v;
        logged = v;
        ++b.registerReads;
        return 0;
    });
}

int SKL_func_readBuffer(void *module, unsigned int offset, unsigned int count, unsigned int *data,
                        int devIndex)
{
    return loggedAccess(module, SKL_LOG_READ_BUFFER, devIndex, offset, [&](Board &b, unsigned int &logged) {
        logged = count;
        if (!data || devIndex != b.model->memoryDevice() || !skellan::inMemoryMap(*b.model, offset, count) ||
            skellan::takeFault(b, SKL_FAULT_READ_BUFFER))
            return -1;
        b.memory.read(offset, data, count);
        ++b.bufferReads;
        return 0;
    });
}

int SKL_func_pullInterrupt(void *module, int devIndex)
{
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(module);
        if (!b)
            return -1;
        double timeout = 0;
        bool fault = true, timesOut = false;
        {
            Guard g(b->lock);
            if (skellan::validDevice(devIndex)) {
                fault = skellan::takeFault(*b, SKL_FAULT_DEAD) ||
                        skellan::takeFault(*b, SKL_FAULT_PULL_INTERRUPT);
                timesOut = !fault && skellan::takeFault(*b, SKL_FAULT_TIMEOUT_INTERRUPT);
            }
            timeout = b->interruptTimeout_s;
        }
        /* The wait runs without the board lock so drivers and the
         * simulator keep working while a thread waits. A wait that is to
         * time out waits as long as a real one would, and leaves a raised
         * interrupt pending for the next. */
        if (timesOut)
            epicsThreadSleep(timeout);
        int result = fault ? -1 : timesOut ? SKL_INTR_TIMEOUT : b->interrupts[devIndex].wait(timeout);
        Guard g(b->lock);
        record(*b, SKL_LOG_PULL_INTERRUPT, devIndex, 0, static_cast<unsigned int>(result), result);
        return result;
    });
}

int SKL_func_getModuleStatus(void *module, char *deviceName, int *deviceOpened, int devIndex)
{
    return loggedAccess(module, SKL_LOG_GET_STATUS, devIndex, 0, [&](Board &b, unsigned int &logged) {
        if (!deviceName || !deviceOpened || !skellan::validDevice(devIndex))
            return -1;
        /* Board names are below 128 characters; a long one is cut to fit
         * the caller's buffer rather than overrun it. */
        std::snprintf(deviceName, SKL_DEVICE_NAME_SIZE, "/dev/sim-%s-%d", b.name.c_str(), devIndex);
        *deviceOpened = 1;
        logged = 1;
        return 0;
    });
}

int SKL_func_setupDMA(void *module, int channel, unsigned int byteCount)
{
    return loggedAccess(module, SKL_LOG_SETUP_DMA, -1, static_cast<unsigned int>(channel),
                        [&](Board &b, unsigned int &logged) {
                            logged = byteCount;
                            if (channel != 0 || byteCount > skellan::DmaPool::kMaxBytes)
                                return -1;
                            b.dma.armed = true;
                            b.dma.armedBytes = byteCount;
                            return 0;
                        });
}

void *SKL_func_getDMADataPoolPtr(void *module, unsigned int *byteCount)
{
    return skellan::noThrow(static_cast<void *>(nullptr), [&]() -> void * {
        Board *b = skellan::findBoard(module);
        if (!b) {
            if (byteCount)
                *byteCount = 0;
            return nullptr;
        }
        Guard g(b->lock);
        void *pool = nullptr;
        epicsUInt32 bytes = 0;
        if (byteCount) {
            pool = const_cast<unsigned char *>(b->dma.last());
            bytes = pool ? b->dma.frontBytes : 0;
            *byteCount = bytes;
        }
        /* No transfer yet is an answer, not a failure; a missing byte
         * count destination is refused. */
        b->log.add(SKL_LOG_GET_DMA_POOL, -1, 0, bytes, pool ? 0 : -1);
        b->health.note(b->name.c_str(), SKL_LOG_GET_DMA_POOL, -1, 0, byteCount ? 0 : -1);
        return pool;
    });
}

} // extern "C"
