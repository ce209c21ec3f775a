# RF station of libSkellan: the default acquisition source of the firmware
# models: the plant's parameters and their setting, the loop, the seeded
# noise, the pulse-to-pulse disturbances and the station source that lays
# the noise over each pulse.
SRC_DIRS += $(TOP)/platform/skellan/src/station

SKELLAN_SRCS += Skellan_station.cpp Skellan_stationLoop.cpp Skellan_stationNoise.cpp \
    Skellan_stationDisturbance.cpp Skellan_plant.cpp Skellan_plantApi.cpp
