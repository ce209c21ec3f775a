/* The station's noise laid over a pulse kept as blocks: every store path
 * (wide streaming stores into an aligned destination, narrower ones, the
 * plain loop for a cut last block) gives what the block-by-block add gives,
 * saturation and the noise-free words of the mask included; that add gives
 * the value-by-value sum; frames kept without their blank pairs give what
 * the whole frames give. */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Skellan_stationNoise.h"

namespace {

using skellan::NoiseTable;
constexpr std::size_t kBlock = NoiseTable::kBlock;

/* Words 4 to 7 of each frame pair free of noise, as eicsys frames with the
 * actuator and DAC output on them. */
constexpr epicsInt16 kMask[16] = {-1, -1, -1, -1, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};

struct Case {
    const char *what;
    std::size_t dstShift; /* values past a 64-byte boundary */
    std::size_t count;
    std::size_t from;
};

const Case kCases[] = {
    {"aligned, whole blocks", 0, 40 * kBlock, 5 * kBlock},
    {"aligned, a cut last block", 0, 40 * kBlock + 37, 7 * kBlock},
    {"aligned, the table wraps", 0, 9 * kBlock, NoiseTable::kSize - 3 * kBlock},
    {"aligned, less than a block", 0, 21, 2 * kBlock},
    {"16-byte aligned only", 8, 12 * kBlock + 5, 3 * kBlock},
    {"misaligned", 1, 12 * kBlock + 5, 3 * kBlock},
    {"table start between blocks", 0, 6 * kBlock, 100 * kBlock + 13},
};

void testCase(const NoiseTable &noise, const Case &c)
{
    const std::size_t blocks = (c.count + kBlock - 1) / kBlock;
    /* three templates near both ends of the range, so that adds saturate */
    std::vector<epicsInt16> templates(3 * kBlock);
    for (std::size_t k = 0; k < templates.size(); ++k)
        templates[k] = epicsInt16(k % 3 == 0 ? 32000 - int(k) : k % 3 == 1 ? -32000 + int(k) : int(k) * 7 - 600);
    std::vector<epicsUInt32> index(blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        index[b] = epicsUInt32((b * 5 / 3) % 3);

    std::vector<epicsInt16> expected(c.count);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t n = std::min(kBlock, c.count - b * kBlock);
        noise.add(expected.data() + b * kBlock, templates.data() + kBlock * index[b], n, c.from + b * kBlock, 0,
                  kMask);
    }
    std::vector<epicsInt16> storage(c.count + 64, 0x5A5A);
    epicsInt16 *aligned = storage.data();
    while (reinterpret_cast<std::uintptr_t>(aligned) % 64)
        ++aligned;
    epicsInt16 *dst = aligned + c.dstShift;
    const std::size_t room = storage.size() - std::size_t(dst - storage.data());
    if (room < c.count + 1)
        testAbort("%s: no room for the case", c.what);
    noise.addBlocks(dst, templates.data(), index.data(), c.count, c.from, kMask);

    std::size_t wrong = 0, first = c.count;
    for (std::size_t k = 0; k < c.count; ++k)
        if (dst[k] != expected[k] && wrong++ == 0)
            first = k;
    testOk(wrong == 0 && dst[c.count] == 0x5A5A, "%s: %zu values as added block by block", c.what, c.count);
    if (wrong)
        testDiag("%zu differ, the first at %zu: %d, not %d", wrong, first, dst[first], expected[first]);
}

/* The plain add (the Struck channels, with the sign flip) against the sum
 * worked out value by value from the table itself, which a zero source
 * without mask or flip copies: every vector width, the table's wrap, the
 * mask's phase after it, saturation at both ends. */
void testPlainAdd(const NoiseTable &noise)
{
    std::vector<epicsInt16> zeros(NoiseTable::kSize, 0), table(NoiseTable::kSize);
    noise.add(table.data(), zeros.data(), NoiseTable::kSize, 0, 0);
    const struct {
        const char *what;
        std::size_t count, from, dstShift;
        epicsUInt16 flip;
        const epicsInt16 *mask;
    } cases[] = {
        {"one channel, flipped", 65536, 3 * 4096 + 8, 0, 0x8000, nullptr},
        {"odd count, misaligned, flipped", 1237, 77, 3, 0x8000, nullptr},
        {"the table wraps mid-vector, masked", 1000, NoiseTable::kSize - 13, 1, 0, kMask},
    };
    for (const auto &c : cases) {
        std::vector<epicsInt16> src(c.count), expected(c.count), out(c.count + 8, 0x5A5A);
        for (std::size_t k = 0; k < c.count; ++k)
            src[k] = epicsInt16(k % 4 == 0 ? 32700 : k % 4 == 1 ? -32700 : int(k % 2000) - 1000);
        for (std::size_t k = 0; k < c.count; ++k) {
            const int z = table[(c.from + k) % NoiseTable::kSize] & (c.mask ? c.mask[k % 16] : -1);
            const int v = std::max(-32768, std::min(32767, src[k] + z));
            expected[k] = epicsInt16(epicsUInt16(v) ^ c.flip);
        }
        epicsInt16 *dst = out.data() + c.dstShift;
        noise.add(dst, src.data(), c.count, c.from, c.flip, c.mask);
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < c.count; ++k)
            wrong += dst[k] != expected[k];
        testOk(wrong == 0 && dst[c.count] == 0x5A5A, "plain add, %s: %zu values as summed one by one (%zu differ)",
               c.what, c.count, wrong);
    }
}

/* Frames kept without their blank pairs give what the plain add gives
 * over the whole frames: the wide path (aligned) and the unpacking one
 * (misaligned), a cut last frame, the table's wrap, saturation. */
void testPacked(const NoiseTable &noise)
{
    constexpr std::size_t kFrame = NoiseTable::kFrame;
    const int place[8] = {-1, 0, 1, 2, -1, 3, -1, 4}; /* pairs 0, 4 and 6 blank */
    const std::size_t pairs = 5;
    const struct {
        const char *what;
        std::size_t dstShift, count, from;
    } cases[] = {
        {"aligned", 0, 300 * kFrame, 7 * kBlock},
        {"aligned, a cut last frame, the table wraps", 0, 100 * kFrame + 11, NoiseTable::kSize - 10 * kBlock},
        {"misaligned, a cut last frame, the table wraps", 1, 100 * kFrame + 11, NoiseTable::kSize - 10 * kBlock},
    };
    for (const auto &c : cases) {
        const std::size_t frames = (c.count + kFrame - 1) / kFrame;
        std::vector<epicsInt16> whole(frames * kFrame, 0);
        std::vector<epicsUInt32> packed(frames * pairs + kFrame, 0);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t d = 0; d < 8; ++d) {
                if (place[d] < 0)
                    continue;
                epicsInt16 *w = whole.data() + kFrame * f + 2 * d;
                w[0] = epicsInt16(f % 3 == 0 ? 32700 : int(f * 7 + d) % 3000 - 1500);
                w[1] = epicsInt16(f % 3 == 1 ? -32700 : int(f * 11 + d) % 3000 - 1500);
                std::memcpy(&packed[pairs * f + std::size_t(place[d])], w, sizeof(epicsUInt32));
            }
        std::vector<epicsInt16> expected(c.count), storage(c.count + 64, 0x5A5A);
        noise.add(expected.data(), whole.data(), c.count, c.from, 0, kMask);
        epicsInt16 *dst = storage.data();
        while (reinterpret_cast<std::uintptr_t>(dst) % 64)
            ++dst;
        dst += c.dstShift;
        noise.addPacked(dst, packed.data(), pairs, place, c.count, c.from, kMask);
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < c.count; ++k)
            wrong += dst[k] != expected[k];
        testOk(wrong == 0 && dst[c.count] == 0x5A5A, "packed frames, %s: %zu values as the whole frames (%zu differ)",
               c.what, c.count, wrong);
    }
}

} // namespace

MAIN(sklNoiseTest)
{
    testPlan(0);
    NoiseTable noise;
    noise.generate(4000.0, 17);
    for (const Case &c : kCases)
        testCase(noise, c);
    testPlainAdd(noise);
    testPacked(noise);
    return testDone();
}
