# The Struck IQ-feedback driver, and the pieces both IQ-feedback firmware
# builds share (Torvane_iqfb_*: register words, map-driven register layer,
# node-table machinery, shared rows, callbacks and operations). A second
# build adds its own directory with its record, register map, node rows and
# callbacks, and includes these shared headers through this SRC_DIRS entry.
SRC_DIRS += $(TOP)/src/Torvane_sis8300_struck_iqfb

INC += Torvane_sis8300_struck_iqfb.h
INC += Torvane_sis8300_struck_iqfb_board.h

Quenvar_SRCS += Torvane_iqfb_registerWords.cpp
Quenvar_SRCS += Torvane_iqfb_registerLayer.cpp
Quenvar_SRCS += Torvane_iqfb_nodeTable.cpp
Quenvar_SRCS += Torvane_iqfb_vectorPath.cpp
Quenvar_SRCS += Torvane_sis8300_struck_iqfb.cpp
Quenvar_SRCS += Torvane_sis8300_struck_iqfb_board.cpp
Quenvar_SRCS += Torvane_sis8300_struck_iqfb_signFlip.cpp
Quenvar_SRCS += Torvane_sis8300_struck_iqfb_upLink.cpp
