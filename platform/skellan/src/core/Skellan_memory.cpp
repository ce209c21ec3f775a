/* Skellan: sparse board memory and the double-buffered DMA pool. */
#include "Skellan_memory.h"

#include <algorithm>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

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

unsigned char *DmaPool::idle()
{
    int i = front == 0 ? 1 : 0;
    if (!buffers[i]) {
        unsigned char *b = new (std::align_val_t(kAlign)) unsigned char[kMaxBytes];
        /* before the first write, which is when the pages are chosen */
#ifdef MADV_HUGEPAGE
        madvise(b, kMaxBytes, MADV_HUGEPAGE);
#endif
        std::memset(b, 0, kMaxBytes);
        buffers[i].reset(b);
    }
    return buffers[i].get();
}

void DmaPool::complete(epicsUInt32 bytes)
{
    front = front == 0 ? 1 : 0;
    frontBytes = bytes;
}

} // namespace skellan
