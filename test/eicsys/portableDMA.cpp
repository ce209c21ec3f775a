/* The DMA readout built with its portable, word-by-word path only, as on a
 * host without SSE2 or of the other byte order, for the DMA tests. */
#define TVN_EICSYS_SSE2_TRANSPOSE 0
#include "Torvane_sis8300_eicsys_iqfb_dma.cpp"
