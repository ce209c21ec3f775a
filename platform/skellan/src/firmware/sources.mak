# Firmware models of libSkellan: the IQ-feedback model both builds share,
# the register layouts of the Struck and eicsys builds, and the test
# pattern, the acquisition source that readout tests choose.
SRC_DIRS += $(TOP)/platform/skellan/src/firmware

SKELLAN_SRCS += Skellan_iqfbModel.cpp Skellan_struckModel.cpp Skellan_eicsysModel.cpp \
    Skellan_pattern.cpp
