/* The Struck ADC samples from offset binary (0x8000 is zero) to two's
 * complement, in place, at the widest vector path of the host. */
#ifndef TORVANE_SIS8300_STRUCK_IQFB_SIGN_FLIP_H
#define TORVANE_SIS8300_STRUCK_IQFB_SIGN_FLIP_H

namespace tvn_struck {

/* Inverts the top bit of samples[0] to samples[n - 1]. */
void toSigned(short *samples, unsigned int n);

} // namespace tvn_struck

#endif /* TORVANE_SIS8300_STRUCK_IQFB_SIGN_FLIP_H */
