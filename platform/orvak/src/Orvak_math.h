/* Orvak: small array helpers of the IOC's math library. */
#ifndef ORVAK_MATH_H
#define ORVAK_MATH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies src[start], src[start + n], src[start + 2n], ... while the index is
 * below srcLen, to dst[0], dst[1], ... Returns 0, or -1 for a null array, a
 * stride of 0 or a negative start or length (nothing is copied then). */
int ORVAK_getEveryNSubArray(const short *src, int srcLen, short *dst, int start, int n);

#ifdef __cplusplus
}
#endif

#endif /* ORVAK_MATH_H */
