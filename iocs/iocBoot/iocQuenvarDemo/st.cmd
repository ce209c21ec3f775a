#!../../../bin/linux-x86_64/quenvarDemo
# The Quenvar demo: two simulated SIS8300 boards, one per firmware build,
# each driven by a firmware-control module whose data nodes are served by
# the records of the module's template.

# Paths below are relative to the top of the module.
cd "$(TOP=../../..)"

dbLoadDatabase "dbd/quenvarDemo.dbd"
quenvarDemo_registerRecordDeviceDriver pdbbase

# Board modules of the board-access library: simulated boards here.
SKL_createSimModule BOARD_STRUCK SIS8300:STRUCK:IQFB
SKL_createSimModule BOARD_EICSYS SIS8300:EICSYS:IQFB

# One firmware-control module per board, bound by the board module's name.
QNV_createModule LLRF_STRUCK SIS8300:STRUCK:IQFB
QNV_setupModule LLRF_STRUCK SKL_NAME BOARD_STRUCK
QNV_createModule LLRF_EICSYS SIS8300:EICSYS:IQFB
QNV_setupModule LLRF_EICSYS SKL_NAME BOARD_EICSYS

dbLoadRecords("db/Quenvar_sis8300_struck_iqfb.template", "P=QNV:DEMO:STRUCK:,MODULE=LLRF_STRUCK")
dbLoadRecords("db/Quenvar_sis8300_eicsys_iqfb.template", "P=QNV:DEMO:EICSYS:,MODULE=LLRF_EICSYS")
dbLoadRecords("db/QuenvarPulse.template", "P=QNV:DEMO:STRUCK:,MODULE=LLRF_STRUCK")
dbLoadRecords("db/QuenvarPulse.template", "P=QNV:DEMO:EICSYS:,MODULE=LLRF_EICSYS")
dbLoadRecords("db/QuenvarStartup.db", "P=QNV:DEMO:STRUCK:")
dbLoadRecords("db/QuenvarStartup.db", "P=QNV:DEMO:EICSYS:")

# The pulse loop runs the data path of each module once per pulse and
# processes its I/O Intr records; started before iocInit so that the health
# records find their nodes.
QNV_startPulseLoop LLRF_STRUCK
QNV_startPulseLoop LLRF_EICSYS

iocInit

# The boards trigger on their own at the internal trigger period.
SKL_setSimMode BOARD_STRUCK free
SKL_setSimMode BOARD_EICSYS free
