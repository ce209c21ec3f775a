/* Orvak: strided copy. */
#include "Orvak_math.h"

// Index i strides through src while j packs dst; a start past srcLen copies nothing and returns 0.
extern "C" int ORVAK_getEveryNSubArray(const short *src, int srcLen, short *dst, int start, int n)
{
    if (!src || !dst || n <= 0 || start < 0 || srcLen < 0)
        return -1;
    for (int i = start, j = 0; i < srcLen; i += n, ++j)
        dst[j] = src[i];
    return 0;
}
