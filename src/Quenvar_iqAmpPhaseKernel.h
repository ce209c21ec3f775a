/* Amplitude and phase of I/Q points, at the widest vector path the host
 * runs (see Torvane_iqfb_vectorPath.h): the amplitude sqrt(I^2 + Q^2), the
 * phase atan2(Q, I) in degrees, by the same polynomial on every path (the
 * paths agree within a few units in the last place). Not installed. */
#ifndef QUENVAR_IQ_AMP_PHASE_KERNEL_H
#define QUENVAR_IQ_AMP_PHASE_KERNEL_H

#include <cstddef>

namespace qnv_iq {

/* Points 0 to n - 1 of in_I and in_Q into amplitude and phase_deg. */
void ampPhase(const double *in_I, const double *in_Q, double *amplitude, double *phase_deg,
              std::size_t n);
void ampPhase(const short *in_I, const short *in_Q, double *amplitude, double *phase_deg,
              std::size_t n);

} // namespace qnv_iq

#endif /* QUENVAR_IQ_AMP_PHASE_KERNEL_H */
