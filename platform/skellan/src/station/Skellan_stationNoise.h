/* Skellan: seeded noise for the RF station, and the wide copy that adds it
 * to a pulse. Each pulse reads a table of noise samples from an offset
 * that seed and pulse number decide, so the same seed and pulse give the
 * same noise in every run. Internal (C++ only). */
#ifndef SKELLAN_STATIONNOISE_H
#define SKELLAN_STATIONNOISE_H

#include <cstddef>
#include <vector>

#include <epicsTypes.h>

namespace skellan {

class NoiseTable {
public:
    static constexpr std::size_t kSize = 1u << 16; /* 128 KiB: stays in cache */

    /* rms in register units; a zero rms makes adding a plain copy. */
    void generate(double rms, epicsUInt32 seed);
    bool silent() const { return silent_; }
    /* A start offset for stream `stream` of pulse `pulse`. */
    std::size_t offset(epicsUInt32 pulse, unsigned stream) const;
    /* The noise value at place i of the table (taken modulo its size). */
    epicsInt16 at(std::size_t i) const { return table_[i % kSize]; }

    /* dst[k] = saturate(src[k] + (noise[(from + k) % kSize] & mask[k % 16]))
     * ^ flip, for k below count; flip 0x8000 turns signed samples into
     * offset binary; a null mask lets noise reach every value, a mask entry
     * 0 keeps the values at that place in each run of 16 free of it. */
    void add(epicsInt16 *dst, const epicsInt16 *src, std::size_t count, std::size_t from, epicsUInt16 flip,
             const epicsInt16 *mask = nullptr) const;

    /* The same for a pulse kept as runs of kBlock values: block b of dst
     * comes from block index[b] of templates. Consecutive blocks of a
     * steady pulse share one template, so the source stays in cache. */
    static constexpr std::size_t kBlock = 64;
    void addBlocks(epicsInt16 *dst, const epicsInt16 *templates, const epicsUInt32 *index, std::size_t count,
                   std::size_t from, const epicsInt16 *mask) const;

    /* The same for eicsys frames of kFrame values kept without the 32-bit
     * pairs that are 0 in every frame: pair d of frame f is pair place[d]
     * of packed + f * pairs, or 0 where place[d] is negative. packed holds
     * kFrame values more after its last frame, as a frame is read whole. */
    static constexpr std::size_t kFrame = 16;
    void addPacked(epicsInt16 *dst, const epicsUInt32 *packed, std::size_t pairs, const int *place,
                   std::size_t count, std::size_t from, const epicsInt16 *mask) const;

private:
    std::vector<epicsInt16> table_ = std::vector<epicsInt16>(kSize, 0);
    epicsUInt32 seed_ = 0;
    bool silent_ = true;
};

} // namespace skellan

#endif /* SKELLAN_STATIONNOISE_H */
