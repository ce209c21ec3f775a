/* The choice of the vector path, made once from the processor's features. */
#include <atomic>

#include "Torvane_iqfb_vectorPath.h"

namespace tvn_iqfb {

namespace {

bool hostRuns(VectorPath path)
{
#if TVN_IQFB_X86_VECTORS
    // Loads the feature data that __builtin_cpu_supports reads. Needed when a static constructor
    // asks for a path before the compiler runtime has loaded it; repeating it does no harm.
    __builtin_cpu_init();
#endif
    switch (path) {
    case VectorPath::portable:
        return true;
#if TVN_IQFB_X86_VECTORS
    case VectorPath::sse2:
        return __builtin_cpu_supports("sse2");
    case VectorPath::avx2:
        /* The compiler's runtime also checks that the system saves the
         * wide registers. */
        return __builtin_cpu_supports("avx2");
    case VectorPath::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    // Where the vector cases are compiled out, their paths end here, as does a number outside the
    // enum cast to VectorPath.
    default:
        return false;
    }
}

VectorPath widestAvailable()
{
    VectorPath widest = VectorPath::portable;
    // Relies on kAllVectorPaths running from narrow to wide, as the last path that runs wins: with
    // SSE2 and AVX2 but no AVX-512, widest goes portable, sse2, avx2 and stays there.
    for (VectorPath p : kAllVectorPaths)
        if (hostRuns(p))
            widest = p;
    return widest;
}

/* kVectorPaths while nothing has been chosen. */
std::atomic<unsigned int> chosen{kVectorPaths};

} // namespace

const char *vectorPathName(VectorPath path)
{
    static const char *const names[kVectorPaths] = {"portable", "SSE2", "AVX2", "AVX-512"};
    const unsigned int p = static_cast<unsigned int>(path);
    return p < kVectorPaths ? names[p] : "unknown";
}

bool vectorPathAvailable(VectorPath path)
{
    return hostRuns(path);
}

VectorPath vectorPath()
{
    unsigned int p = chosen.load(std::memory_order_relaxed);
    if (p == kVectorPaths) {
        p = static_cast<unsigned int>(widestAvailable());
        unsigned int none = kVectorPaths;
        // Stores only if still unchosen. A choice made meanwhile by another thread or by
        // chooseVectorPath stands: the failed exchange puts it into none, and it is returned.
        if (!chosen.compare_exchange_strong(none, p, std::memory_order_relaxed))
            p = none;
    }
    return static_cast<VectorPath>(p);
}

bool chooseVectorPath(VectorPath path)
{
    if (!vectorPathAvailable(path))
        return false;
    chosen.store(static_cast<unsigned int>(path), std::memory_order_relaxed);
    return true;
}

} // namespace tvn_iqfb
