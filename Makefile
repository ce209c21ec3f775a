# Quenvar: EPICS support for the SIS8300 IQ-feedback firmware
TOP = .
include $(TOP)/configure/CONFIG

DIRS += configure

# Stand-ins for the IOC's platform libraries (board access, data nodes,
# RF waveform, strided copy).
DIRS += platform
platform_DEPEND_DIRS = configure

# libQuenvar: framework and the two firmware drivers.
DIRS += src
src_DEPEND_DIRS = platform

# Record templates, one per firmware build, installed into db/.
DIRS += Db
Db_DEPEND_DIRS = configure

# The optional pulse loop: library QuenvarPulse and its health template.
DIRS += pulse
pulse_DEPEND_DIRS = src

# The put log and the start-up helpers of access security: library
# QuenvarAccess (the access security file is Db/Quenvar.acf).
DIRS += access
access_DEPEND_DIRS = configure

# The operator tools: library QuenvarLlrf and its template (flat-top
# figures, interlock, loop calibration, learning feed-forward), on the
# records and data nodes.
DIRS += llrf
llrf_DEPEND_DIRS = src

# Fuzz targets (run by tools/fuzz; built here so that they keep building).
DIRS += fuzz
fuzz_DEPEND_DIRS = src

# The demo IOC and the tests that run it.
DIRS += iocs
iocs_DEPEND_DIRS = src Db pulse access llrf

# Unit, record-level and IOC tests: make runtests.
DIRS += test
test_DEPEND_DIRS = src Db pulse access llrf iocs

ifneq ($(QUENVAR_HAVE_PVA),YES)
  $(info Quenvar: EPICS base $(EPICS_BASE) has no PV Access (pvData, pvAccess, QSRV); building without it)
endif

include $(TOP)/configure/RULES_TOP
