/* The register functions only the Struck IQ-feedback build has, over its
 * register map: the driver's callbacks and data path call these (and the
 * shared ones of Torvane_iqfb_registerLayer.h); the exported
 * TVN_sis8300_struck_iqfb_func_* functions are the outer surface over them. */
#ifndef TORVANE_SIS8300_STRUCK_IQFB_BUILD_REGISTERS_H
#define TORVANE_SIS8300_STRUCK_IQFB_BUILD_REGISTERS_H

namespace tvn_struck {

void getPlatformInfo(void *board, unsigned int *id, unsigned int *sno);
void setAMCLVDS(void *board, unsigned int data);
void getAMCLVDS(void *board, unsigned int *data);
void setHarlink(void *board, unsigned int data);
void getHarlink(void *board, unsigned int *data);
void setADCClockSource(void *board, unsigned int src);
void setSPI(void *board, unsigned int clkDiv2);
void getAllDAQData(void *board, unsigned int *buf);
/* Returns the samples read per channel (the rounded count the next
 * acquisition is set up with), 0 when nothing was read. */
unsigned int getAllADCData(void *board, unsigned int pno, short *const channels[10]);

} // namespace tvn_struck

#endif /* TORVANE_SIS8300_STRUCK_IQFB_BUILD_REGISTERS_H */
