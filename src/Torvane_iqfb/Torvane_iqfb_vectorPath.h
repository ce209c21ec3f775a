/* The vector instructions of the bulk loops of the data path (the eicsys
 * unpack, the Struck sign flip, amplitude and phase): the widest set this
 * build and this host support, chosen once, at the first call, from what
 * the processor reports. Each loop gives one implementation per path;
 * paths it has none for fall back to the next narrower one, the portable
 * path last. */
#ifndef TORVANE_IQFB_VECTOR_PATH_H
#define TORVANE_IQFB_VECTOR_PATH_H

/* The SSE2, AVX2 and AVX-512 paths exist on x86 (32 and 64 bits, always
 * little-endian) with GCC or Clang, whose target attributes compile them
 * whatever the build's own instruction set is; other hosts have the
 * portable path only. */
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TVN_IQFB_X86_VECTORS 1
#else
#define TVN_IQFB_X86_VECTORS 0
#endif

namespace tvn_iqfb {

/* avx512: the foundation and the byte and word instructions (AVX512F and
 * AVX512BW; the unpack's 16-bit interleaves need the latter). */
enum class VectorPath : unsigned int { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3 };
constexpr unsigned int kVectorPaths = 4;
constexpr VectorPath kAllVectorPaths[kVectorPaths] = {VectorPath::portable, VectorPath::sse2,
                                                      VectorPath::avx2, VectorPath::avx512};

const char *vectorPathName(VectorPath path);
/* Whether this build has path and this processor can run it. */
bool vectorPathAvailable(VectorPath path);
/* The path the loops use: the widest available one, unless chosen. */
VectorPath vectorPath();
/* Makes every loop use path from now on (tests and benchmarks compare the
 * paths this way); false, and nothing changed, when it is not available. */
bool chooseVectorPath(VectorPath path);

/* A loop's implementations, indexed by path; nullptr where it has none. */
template <class Fn>
struct VectorKernel {
    Fn byPath[kVectorPaths];

    Fn get() const
    {
        for (unsigned int p = static_cast<unsigned int>(vectorPath()) + 1; p-- > 1;)
            if (byPath[p])
                return byPath[p];
        return byPath[0];
    }
};

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_VECTOR_PATH_H */
