/* The sign flip of the Struck ADC samples: one XOR of the top bit per
 * sample, a vector register of samples at a time. */
#include <cstring>

#include "Torvane_iqfb_vectorLanes.h"
#include "Torvane_iqfb_vectorPath.h"
#include "Torvane_sis8300_struck_iqfb_signFlip.h"

using tvn_iqfb::VectorKernel;

namespace {

/* Each path flips whole groups of its width and returns how many samples it
 * did; the portable loop does the rest. */
using FlipFn = unsigned int (*)(short *samples, unsigned int n);

void flipPortable(short *samples, unsigned int n)
{
    for (unsigned int i = 0; i < n; i++) {
        unsigned short raw;
        std::memcpy(&raw, &samples[i], sizeof raw);
        raw = static_cast<unsigned short>(raw ^ 0x8000u);
        std::memcpy(&samples[i], &raw, sizeof raw);
    }
}

unsigned int flipNone(short *, unsigned int)
{
    return 0;
}

#if TVN_IQFB_X86_VECTORS
/* Four registers per round, so that loads, XORs and stores overlap; then
 * one at a time. */
template <class L>
inline unsigned int flipLanes(short *samples, unsigned int n)
{
    using Vec = typename L::Vec;
    const Vec top = L::broadcast(static_cast<short>(0x8000));
    unsigned int i = 0;
    for (; i + 4 * L::kLanes <= n; i += 4 * L::kLanes) {
        Vec v[4];
        for (unsigned int k = 0; k < 4; k++)
            v[k] = L::load(samples + i + k * L::kLanes);
        for (unsigned int k = 0; k < 4; k++)
            L::store(samples + i + k * L::kLanes, L::bitXor(v[k], top));
    }
    for (; i + L::kLanes <= n; i += L::kLanes)
        L::store(samples + i, L::bitXor(L::load(samples + i), top));
    return i;
}

__attribute__((target("sse2"), flatten)) unsigned int flipSSE2(short *samples, unsigned int n)
{
    return flipLanes<tvn_iqfb::Sse2Lanes>(samples, n);
}

__attribute__((target("avx2"), flatten)) unsigned int flipAVX2(short *samples, unsigned int n)
{
    return flipLanes<tvn_iqfb::Avx2Lanes>(samples, n);
}

constexpr VectorKernel<FlipFn> flipKernel = {{flipNone, flipSSE2, flipAVX2}};
#else
constexpr VectorKernel<FlipFn> flipKernel = {{flipNone, nullptr, nullptr}};
#endif

} // namespace

namespace tvn_struck {

void toSigned(short *samples, unsigned int n)
{
    const unsigned int done = flipKernel.get()(samples, n);
    flipPortable(samples + done, n - done);
}

} // namespace tvn_struck
