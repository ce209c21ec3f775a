# The eicsys IQ-feedback driver: what this firmware build adds over the
# shared IQ-feedback layer of src/Torvane_iqfb. The test Makefiles include
# this file to build the same list.
SRC_DIRS += $(TOP)/src/Torvane_sis8300_eicsys_iqfb

TORVANE_EICSYS_IQFB_SRCS = Torvane_sis8300_eicsys_iqfb.cpp \
    Torvane_sis8300_eicsys_iqfb_board.cpp Torvane_sis8300_eicsys_iqfb_dma.cpp \
    Torvane_sis8300_eicsys_iqfb_upLink.cpp

QUENVAR_DRIVER_SRCS += $(TORVANE_EICSYS_IQFB_SRCS)
QUENVAR_DRIVER_INC += Torvane_sis8300_eicsys_iqfb.h Torvane_sis8300_eicsys_iqfb_board.h
