# The IQ-feedback layer both firmware builds share (Torvane_iqfb_*): register
# words, the map-driven register layer, node-table machinery, shared node
# rows, callbacks, operations, the module lock and the choice of vector
# path for the data path's bulk loops. Each build's directory
# holds only what differs: its record, register map, node rows and board
# functions. The test Makefiles include this file to build the same list.
SRC_DIRS += $(TOP)/src/Torvane_iqfb

TORVANE_IQFB_SRCS = Torvane_iqfb_registerWords.cpp \
    Torvane_iqfb_registerLayer.cpp Torvane_iqfb_nodeTable.cpp Torvane_iqfb_vectorPath.cpp \
    Torvane_iqfb_unusedPages.cpp

QUENVAR_DRIVER_SRCS += $(TORVANE_IQFB_SRCS)
