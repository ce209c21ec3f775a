# Board core of libSkellan: the board registry and shutdown, the access
# routines a driver calls (locked, logged), board memory and DMA pool,
# interrupt lines, the access log, the health counts and their records,
# pulse triggering and the run modes, the board-generic test interface,
# the shell commands and the report. Holds the installed headers.
SRC_DIRS += $(TOP)/platform/skellan/src/core

SKELLAN_SRCS += Skellan_registry.cpp Skellan_access.cpp Skellan_simApi.cpp Skellan_pulse.cpp \
    Skellan_log.cpp Skellan_memory.cpp Skellan_interrupt.cpp Skellan_health.cpp \
    Skellan_iocsh.cpp Skellan_report.cpp devSkellanHealth.cpp

SKELLAN_INC += Skellan_main.h Skellan_requiredInterface.h Skellan_sim.h Skellan_cEnum.h
