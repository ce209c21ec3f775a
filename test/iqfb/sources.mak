# Fixtures both builds' driver tests share: the recording stand-in for the
# data-node library, the expected shared node rows, node and record checks,
# the template check and the simulated-board helpers.
SRC_DIRS += $(TOP)/test/iqfb

IQFB_FIXTURE_SRCS = ndrCapture.cpp
