/* Skellan: board memory and DMA pool of a simulated board. Neither locks:
 * the board lock guards both. */
#ifndef SKELLAN_MEMORY_H
#define SKELLAN_MEMORY_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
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
    /* 128 KiB: a channel of 65536 samples is one page */
    static constexpr std::size_t kPageWords = 32768;
    epicsUInt32 *page(std::size_t index);
    std::unordered_map<std::size_t, std::unique_ptr<epicsUInt32[]>> pages_;
};

/* The DAQ DMA pool, double-buffered: a transfer fills the idle buffer and
 * then becomes the reported one, so a driver copying the last transfer is
 * not overwritten by the next pulse. Buffers are allocated on first use and
 * never move. They start on a 2 MiB boundary and ask the system for huge
 * pages (where it has them), as a board's DMA buffer lies in memory of one
 * piece: a pulse of 2 MiB then needs one or two address translations rather
 * than 512 (in a virtual machine each a two-level page walk), for the
 * simulator writing it and for the driver reading it. */
struct DmaPool {
    static constexpr epicsUInt32 kMaxBytes = 4u << 20;
    static constexpr std::size_t kAlign = 2u << 20;

    struct AlignedDelete {
        void operator()(unsigned char *p) const { ::operator delete[](p, std::align_val_t(kAlign)); }
    };

    bool armed = false;
    epicsUInt32 armedBytes = 0;
    int front = -1; /* buffer of the last completed transfer, -1 before any */
    epicsUInt32 frontBytes = 0;
    std::unique_ptr<unsigned char[], AlignedDelete> buffers[2];

    unsigned char *idle();
    void complete(epicsUInt32 bytes);
    const unsigned char *last() const { return front < 0 ? nullptr : buffers[front].get(); }
};

} // namespace skellan

#endif /* SKELLAN_MEMORY_H */
