/* Pages given back to the system: unlocked, then discarded (a private
 * anonymous page discarded reads as zero again), in runs of pages that
 * hold only zeros. */
#include "Torvane_iqfb_unusedPages.h"

#include <cstdint>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tvn_iqfb {

namespace {

bool zeroPage(const unsigned char *p, std::size_t bytes)
{
    return p[0] == 0 && std::memcmp(p, p + 1, bytes - 1) == 0;
}

} // namespace

#ifdef __linux__
std::size_t releaseZeroPages(void *begin, void *end)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page * page;
    std::size_t released = 0;
    std::uintptr_t run = from; /* first page of the run of zero pages */
    for (std::uintptr_t at = from; at <= to; at += page) {
        if (at < to && zeroPage(reinterpret_cast<const unsigned char *>(at), page))
            continue;
        if (at > run) {
            void *p = reinterpret_cast<void *>(run);
            const std::size_t n = at - run;
            /* a locked page cannot be discarded: unlocked first */
            if (munlock(p, n) == 0 && madvise(p, n, MADV_DONTNEED) == 0)
                released += n;
        }
        run = at + page;
    }
    return released;
}
#else
std::size_t releaseZeroPages(void *, void *)
{
    return 0;
}
#endif

} // namespace tvn_iqfb
