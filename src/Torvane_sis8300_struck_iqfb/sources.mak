# The Struck IQ-feedback driver: what this firmware build adds over the
# shared IQ-feedback layer of src/Torvane_iqfb. The test Makefiles include
# this file to build the same list.
SRC_DIRS += $(TOP)/src/Torvane_sis8300_struck_iqfb

TORVANE_STRUCK_IQFB_SRCS = Torvane_sis8300_struck_iqfb.cpp \
    Torvane_sis8300_struck_iqfb_board.cpp Torvane_sis8300_struck_iqfb_signFlip.cpp \
    Torvane_sis8300_struck_iqfb_upLink.cpp

QUENVAR_DRIVER_SRCS += $(TORVANE_STRUCK_IQFB_SRCS)
QUENVAR_DRIVER_INC += Torvane_sis8300_struck_iqfb.h Torvane_sis8300_struck_iqfb_board.h
