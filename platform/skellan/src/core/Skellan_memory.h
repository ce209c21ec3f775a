/* Skellan: board memory and DMA pool of a simulated board. Neither locks:
 * the board lock guards both. */
#ifndef SKELLAN_MEMORY_H
#define SKELLAN_MEMORY_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>

#include <epicsTypes.h>

namespace skellan {

/* 32-bit words at byte offsets (multiples of 4); pages are allocated on
 * first write and unwritten memory reads as 0. */
class SparseMemory {
public:
    void write(epicsUInt32 offset, const epicsUInt32 *words, std::size_t count);
    void read(epicsUInt32 offset, epicsUInt32 *words, std::size_t count) const;
    /* Writes count words at offset in place: fill(words, done, n) is called
     * for each piece within one page, done the words written before it. */
    template <class Fill> void writeWith(epicsUInt32 offset, std::size_t count, Fill fill)
    {
        std::size_t w = offset / 4, done = 0;
        while (done < count) {
            const std::size_t at = w % kPageWords, n = std::min(count - done, kPageWords - at);
            fill(page(w / kPageWords) + at, done, n);
            w += n;
            done += n;
        }
    }

private:
    /* 32 KiB: a channel of 65536 samples is four pages, and the Struck DAQ
     * buffer of 12 KiB takes one */
    static constexpr std::size_t kPageWords = 8192;
    epicsUInt32 *page(std::size_t index);
    std::unordered_map<std::size_t, std::unique_ptr<epicsUInt32[]>> pages_;
};

/* One buffer of the DMA pool: bytes (a multiple of align) mapped on their
 * own at an align boundary, with nothing mapped beside them. An aligned
 * allocation of the C++ runtime maps up to align bytes more around the
 * buffer, which an IOC that locks its memory would hold as well. */
class PoolBuffer {
public:
    PoolBuffer() = default;
    PoolBuffer(const PoolBuffer &) = delete;
    PoolBuffer &operator=(const PoolBuffer &) = delete;
    ~PoolBuffer() { release(); }
    /* Replaces the buffer by one of bytes; false (and no buffer) when the
     * system refuses the memory. */
    bool map(std::size_t bytes, std::size_t align);
    unsigned char *get() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    void release();
    unsigned char *data_ = nullptr;
    std::size_t bytes_ = 0;
};

/* The DAQ DMA pool, double-buffered: a transfer fills the idle buffer and
 * then becomes the reported one, so a driver copying the last transfer is
 * not overwritten by the next pulse. A buffer is allocated when a transfer
 * first needs it, in whole 2 MiB pieces for the transfer's bytes, and
 * again, larger, only when a longer transfer needs it while it is the idle
 * one (the driver reads the reported one); an IOC whose memory is locked
 * then holds 4 MiB for a pulse of 65536 points, not the 8 MiB the largest
 * transfer needs. They start on a 2 MiB boundary and ask the system for huge
 * pages (where it has them), as a board's DMA buffer lies in memory of one
 * piece: a pulse of 2 MiB then needs one or two address translations rather
 * than 512 (in a virtual machine each a two-level page walk), for the
 * simulator writing it and for the driver reading it. */
struct DmaPool {
    static constexpr epicsUInt32 kMaxBytes = 4u << 20;
    static constexpr std::size_t kAlign = 2u << 20;

    bool armed = false;
    epicsUInt32 armedBytes = 0;
    int front = -1; /* buffer of the last completed transfer, -1 before any */
    epicsUInt32 frontBytes = 0;
    PoolBuffer buffers[2];

    /* The idle buffer, holding at least bytes; throws std::bad_alloc when
     * the system refuses the memory. */
    unsigned char *idle(epicsUInt32 bytes);
    void complete(epicsUInt32 bytes);
    const unsigned char *last() const { return front < 0 ? nullptr : buffers[front].get(); }
};

} // namespace skellan

#endif /* SKELLAN_MEMORY_H */
