/* The vector path a benchmark runs, named on its command line (portable,
 * SSE2, AVX2, AVX-512); the host's widest one when none is named. */
#ifndef QNV_BENCH_VECTOR_PATH_H
#define QNV_BENCH_VECTOR_PATH_H

#include <cstdio>
#include <string>

#include "Torvane_iqfb_vectorPath.h"

namespace bench {

/* false, with a message, for an unknown path or one the host cannot run. */
inline bool chooseNamedPath(const char *program, int argc, char **argv, int index)
{
    if (argc <= index)
        return true;
    for (tvn_iqfb::VectorPath p : tvn_iqfb::kAllVectorPaths)
        if (std::string(argv[index]) == tvn_iqfb::vectorPathName(p)) {
            if (tvn_iqfb::chooseVectorPath(p))
                return true;
            std::fprintf(stderr, "%s: this host does not run the %s path\n", program,
                         argv[index]);
            return false;
        }
    std::fprintf(stderr, "%s: unknown path %s (portable, SSE2, AVX2, AVX-512)\n", program,
                 argv[index]);
    return false;
}

inline const char *pathInUse()
{
    return tvn_iqfb::vectorPathName(tvn_iqfb::vectorPath());
}

} // namespace bench

#endif /* QNV_BENCH_VECTOR_PATH_H */
