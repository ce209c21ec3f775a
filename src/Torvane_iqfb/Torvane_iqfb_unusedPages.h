/* Giving back pages of a firmware data record that its build never writes
 * (see releaseUnusedWaveformPages in Torvane_iqfb_operations.h). The
 * published layout gives each of the six waveform records raw, amplitude
 * and phase arrays of 65536 points (1.1 MiB each), which neither build
 * fills, and I/Q arrays of 65536 points, of which the Struck build fills
 * its 512 DAQ points. Where the IOC locks all its memory (iocInit does
 * when threads may run at real-time priorities) every one of those pages
 * would stay resident; they are given back instead: unlocked and
 * discarded, so that they read as zero and take no memory. An application
 * that writes into them later gets zeroed pages faulting in, not locked. */
#ifndef TORVANE_IQFB_UNUSED_PAGES_H
#define TORVANE_IQFB_UNUSED_PAGES_H

#include <cstddef>


namespace tvn_iqfb {

/* Gives back the whole pages within [begin, end) that hold only zeros
 * (checked page by page just before, so that nothing written is lost);
 * the bytes given back. Nothing on a system without the calls. */
std::size_t releaseZeroPages(void *begin, void *end);

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_UNUSED_PAGES_H */
