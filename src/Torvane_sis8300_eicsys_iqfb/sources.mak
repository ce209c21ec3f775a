# The eicsys IQ-feedback driver. It reuses the shared IQ-feedback pieces
# (Torvane_iqfb_*) of the Struck directory, whose sources.mak puts them on
# the search path and into the library.
SRC_DIRS += $(TOP)/src/Torvane_sis8300_eicsys_iqfb

INC += Torvane_sis8300_eicsys_iqfb.h
INC += Torvane_sis8300_eicsys_iqfb_board.h

Quenvar_SRCS += Torvane_sis8300_eicsys_iqfb.cpp
Quenvar_SRCS += Torvane_sis8300_eicsys_iqfb_board.cpp
Quenvar_SRCS += Torvane_sis8300_eicsys_iqfb_dma.cpp
Quenvar_SRCS += Torvane_sis8300_eicsys_iqfb_upLink.cpp
