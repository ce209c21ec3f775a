# Fixtures both builds' driver tests share: the recording stand-in for the
# data-node library, the expected shared node rows, node and record checks,
# the template check and the simulated-board helpers; and the comparison
# all test programs share (test/common).
SRC_DIRS += $(TOP)/test/iqfb $(TOP)/test/common

IQFB_FIXTURE_SRCS = ndrCapture.cpp
