/* The register functions only the eicsys IQ-feedback build has, over its
 * register map: the driver's callbacks and data path call these (and the
 * shared ones of Torvane_iqfb_registerLayer.h); the exported
 * TVN_sis8300_eicsys_iqfb_func_* functions are the outer surface over them.
 * The DMA readout is Torvane_sis8300_eicsys_iqfb_dma.cpp. */
#ifndef TORVANE_SIS8300_EICSYS_IQFB_BUILD_REGISTERS_H
#define TORVANE_SIS8300_EICSYS_IQFB_BUILD_REGISTERS_H

namespace tvn_eicsys {

/* Not served by this firmware: no register access. */
inline void setSPI(void *, unsigned int) {}
inline void setADCClockSource(void *, unsigned int) {}

/* DAQ set-up: offset, then the point count. */
void setDAQ(void *board, unsigned int offset, unsigned int pno);

/* The DMA readout (TVN_sis8300_eicsys_iqfb_func_getAllDAQData, channels 0
 * to 9 the ADCs, 10 to 15 the DAQ channels): returns the points it
 * unpacked into each channel, the count the transfer was armed with
 * bounded by the pool and the arrays; 0 when nothing was read. */
unsigned int readDAQ(void *board, unsigned int pno, unsigned int pno_old,
                     short *const channels[16]);

} // namespace tvn_eicsys

#endif /* TORVANE_SIS8300_EICSYS_IQFB_BUILD_REGISTERS_H */
