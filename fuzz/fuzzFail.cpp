/* Fuzz targets: a failed property aborts, so the fuzzer keeps the input. */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "fuzzInput.h"

void fuzzFail(const char *what, ...)
{
    va_list args;
    va_start(args, what);
    std::vfprintf(stderr, what, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}
