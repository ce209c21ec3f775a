/* Skellan: sparse board memory and the double-buffered DMA pool. */
#include "Skellan_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace skellan {

epicsUInt32 *SparseMemory::page(std::size_t index)
{
    auto &p = pages_[index];
    if (!p)
        p.reset(new epicsUInt32[kPageWords]());
    return p.get();
}

void SparseMemory::write(epicsUInt32 offset, const epicsUInt32 *words, std::size_t count)
{
    writeWith(offset, count, [words](epicsUInt32 *dst, std::size_t done, std::size_t n) {
        std::memcpy(dst, words + done, n * sizeof(epicsUInt32));
    });
}

void SparseMemory::read(epicsUInt32 offset, epicsUInt32 *words, std::size_t count) const
{
    std::size_t w = offset / 4;
    while (count > 0) {
        std::size_t page = w / kPageWords, at = w % kPageWords;
        std::size_t n = std::min(count, kPageWords - at);
        auto it = pages_.find(page);
        if (it == pages_.end())
            std::memset(words, 0, n * sizeof(epicsUInt32));
        else
            std::memcpy(words, it->second.get() + at, n * sizeof(epicsUInt32));
        words += n;
        w += n;
        count -= n;
    }
}

bool PoolBuffer::map(std::size_t bytes, std::size_t align)
{
    release();
    /* Reserved inaccessible (which a memory lock does not fill in), cut to
     * the aligned piece, marked for huge pages, then opened: a locked IOC
     * fills it in then, with huge pages where the system has them. */
    void *reserved = mmap(nullptr, bytes + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return false;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(reserved);
    const std::size_t head = (align - at % align) % align;
    unsigned char *data = static_cast<unsigned char *>(reserved) + head;
    if (head > 0)
        munmap(reserved, head);
    if (align - head > 0)
        munmap(data + bytes, align - head);
#ifdef MADV_HUGEPAGE
    madvise(data, bytes, MADV_HUGEPAGE);
#endif
    if (mprotect(data, bytes, PROT_READ | PROT_WRITE) != 0) {
        munmap(data, bytes);
        return false;
    }
    data_ = data;
    bytes_ = bytes;
    return true;
}

void PoolBuffer::release()
{
    if (data_)
        munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

unsigned char *DmaPool::idle(epicsUInt32 bytes)
{
    int i = front == 0 ? 1 : 0;
    const std::size_t want = (std::max<std::size_t>(bytes, 1) + kAlign - 1) / kAlign * kAlign;
    /* Not cleared: a transfer writes every byte the pool then reports, and
     * the pages no transfer has written take no memory. */
    if (buffers[i].size() < want && !buffers[i].map(want, kAlign))
        throw std::bad_alloc();
    return buffers[i].get();
}

void DmaPool::complete(epicsUInt32 bytes)
{
    front = front == 0 ? 1 : 0;
    frontBytes = bytes;
}

} // namespace skellan
