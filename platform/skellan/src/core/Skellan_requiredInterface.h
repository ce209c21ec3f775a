/* Skellan: the board-access operations a firmware driver calls.
 * Every function returns 0 on success and -1 for an unknown handle, a bad
 * argument (a register, offset or count outside the board's map) or a fault;
 * SKL_func_pullInterrupt also returns SKL_INTR_TIMEOUT or SKL_INTR_SHUTDOWN. */
#ifndef SKELLAN_REQUIRED_INTERFACE_H
#define SKELLAN_REQUIRED_INTERFACE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SKL_DEVICE_NAME_SIZE 128

/* Non-zero results of SKL_func_pullInterrupt besides -1. */
#define SKL_INTR_TIMEOUT 1  /* no interrupt within the board's timeout */
#define SKL_INTR_SHUTDOWN 2 /* the IOC is exiting */

int SKL_func_writeRegister(void *module, unsigned int reg, unsigned int value, int devIndex);
int SKL_func_readRegister(void *module, unsigned int reg, unsigned int *value, int devIndex);
/* Reads count 32-bit words of board memory starting at byte offset. */
int SKL_func_readBuffer(void *module, unsigned int offset, unsigned int count, unsigned int *data,
                        int devIndex);
int SKL_func_pullInterrupt(void *module, int devIndex);
/* deviceName must hold SKL_DEVICE_NAME_SIZE characters. */
int SKL_func_getModuleStatus(void *module, char *deviceName, int *deviceOpened, int devIndex);
/* Arms the DAQ DMA transfer of byteCount bytes (at most 4 MiB); channel is 0. */
int SKL_func_setupDMA(void *module, int channel, unsigned int byteCount);
/* The pool holding the last completed transfer, or null; *byteCount receives
 * how many bytes of it may be read. */
void *SKL_func_getDMADataPoolPtr(void *module, unsigned int *byteCount);

#ifdef __cplusplus
}
#endif

#endif /* SKELLAN_REQUIRED_INTERFACE_H */
