/* The vector paths of the data path's bulk loops: which one is chosen, how
 * a loop without an implementation for it falls back, and the Struck sign
 * flip on every path the host runs, over counts and alignments around the
 * vector widths. */
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_iqfb_vectorPath.h"
#include "Torvane_sis8300_struck_iqfb_signFlip.h"

using namespace tvn_iqfb;

namespace {

// Has to run before anything calls chooseVectorPath, because its first check is on the path picked
// when nobody has chosen one. It leaves the portable path chosen.
void testChoice()
{
    testDiag("the widest available path unless one is chosen");
    VectorPath widest = VectorPath::portable;
    // The last available entry wins, so this relies on kAllVectorPaths running from narrowest to
    // widest.
    for (VectorPath p : kAllVectorPaths)
        if (vectorPathAvailable(p))
            widest = p;
    testOk(vectorPath() == widest, "first use: %s (widest available: %s)",
           vectorPathName(vectorPath()), vectorPathName(widest));
    testOk1(vectorPathAvailable(VectorPath::portable));
#if TVN_IQFB_X86_VECTORS
    testOk1(vectorPathAvailable(VectorPath::sse2));
#endif
    for (VectorPath p : kAllVectorPaths) {
        const bool available = vectorPathAvailable(p);
        // Read before the call, since a refused choice must leave this path in force. The && below
        // then makes the choice happen before vectorPath() is read again.
        const VectorPath before = vectorPath();
        testOk(chooseVectorPath(p) == available && vectorPath() == (available ? p : before),
               "choosing %s: %s", vectorPathName(p), available ? "taken" : "refused, unchanged");
    }
    chooseVectorPath(VectorPath::portable);
}

using Fn = int (*)();
// The return value tells which kernel was picked: 0 for portable, 1 for SSE2.
int portableFn() { return 0; }
int sse2Fn() { return 1; }

void testFallback()
{
    testDiag("a loop without the chosen path uses the next narrower one");
    // A nullptr slot means no kernel for that path, so get() has to step down to a narrower one
    // and never hand back the null.
    constexpr VectorKernel<Fn> onlySSE2 = {{portableFn, sse2Fn, nullptr}};
    constexpr VectorKernel<Fn> onlyPortable = {{portableFn, nullptr, nullptr}};
    for (VectorPath p : kAllVectorPaths) {
        if (!chooseVectorPath(p))
            continue;
        const int wantSSE2 = p == VectorPath::portable ? 0 : 1;
        testOk(onlySSE2.get()() == wantSSE2 && onlyPortable.get()() == 0,
               "%s chosen: portable and SSE2 kernel gives %s, portable-only gives portable",
               vectorPathName(p), wantSSE2 ? "SSE2" : "portable");
    }
}

/* Offset binary to two's complement on n samples starting offset samples
 * into a guarded buffer: every sample in range flipped, nothing around. */
bool flipsExactly(unsigned int offset, unsigned int n)
{
    // Room behind the range to catch writes past its end. In front there are only the offset
    // samples, so none at offset 0.
    constexpr unsigned int kGuard = 40;
    std::vector<short> buf(offset + n + kGuard);
    // The multiplier is odd, so the low 16 bits do not repeat within 65536 samples, and a sample
    // moved to a wrong place shows up. Sample 0 is 7, sample 1 is 40510, stored as -25026.
    for (std::size_t i = 0; i < buf.size(); i++)
        buf[i] = static_cast<short>(static_cast<unsigned short>(i * 40503u + 7u));
    const std::vector<short> before = buf;
    tvn_struck::toSigned(buf.data() + offset, n);
    for (std::size_t i = 0; i < buf.size(); i++) {
        const bool inside = i >= offset && i - offset < n;
        // Flipping the top bit equals subtracting 32768: raw 0x0001 becomes 0x8001, which is
        // -32767. Unsigned types keep sign extension out of the comparison.
        const unsigned short want =
            static_cast<unsigned short>(static_cast<unsigned short>(before[i]) ^ (inside ? 0x8000u : 0u));
        if (static_cast<unsigned short>(buf[i]) != want)
            return false;
    }
    return true;
}

void testSignFlip()
{
    testDiag("the sign flip on every available path");
    const unsigned int counts[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 992, 65536};
    for (VectorPath p : kAllVectorPaths) {
        if (!chooseVectorPath(p)) {
            testDiag("the %s path: not available here", vectorPathName(p));
            continue;
        }
        for (unsigned int offset : {0u, 1u, 3u, 8u}) {
            unsigned int wrong = 0, firstWrong = 0;
            // wrong++ runs only on a failure, so firstWrong keeps the first failing count. It also
            // reads 0 when nothing failed.
            for (unsigned int n : counts)
                if (!flipsExactly(offset, n) && wrong++ == 0)
                    firstWrong = n;
            testOk(wrong == 0, "%s, %u samples off alignment: %u of %u counts wrong (first: %u)",
                   vectorPathName(p), offset, wrong, unsigned(sizeof counts / sizeof *counts),
                   firstWrong);
        }
    }
    // Runs on whichever path the loop above chose last. The eleven samples not listed are zero.
    short edge[16] = {0x0000, 0x0001, 0x7FFF, static_cast<short>(0x8000), static_cast<short>(0xFFFF)};
    tvn_struck::toSigned(edge, 16);
    testOk(edge[0] == -32768 && edge[1] == -32767 && edge[2] == -1 && edge[3] == 0 &&
               edge[4] == 32767,
           "raw 0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF: %d %d %d %d %d", edge[0], edge[1],
           edge[2], edge[3], edge[4]);
}

} // namespace

MAIN(testVectorPaths)
{
    testPlan(0);
    // Goes first, while no path has been chosen yet; the other two tests choose their own.
    testChoice();
    testFallback();
    testSignFlip();
    return testDone();
}
