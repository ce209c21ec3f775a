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

# Every output record of the templates writes its start value at iocInit:
# a safe module (feedback and output off, unity rotations, identity
# correction matrix) with a 125 MHz sample clock, a 100 ms internal trigger
# period, 4096 raw samples (65536 points on eicsys, by its macro) and the
# interrupt on. The RF loop below then sets what this demo runs with.
dbLoadRecords("db/Quenvar_sis8300_struck_iqfb.template", "P=QNV:DEMO:STRUCK:,MODULE=LLRF_STRUCK")
dbLoadRecords("db/Quenvar_sis8300_eicsys_iqfb.template", "P=QNV:DEMO:EICSYS:,MODULE=LLRF_EICSYS,B_ADCS_PNO=65536")
# Field in MV and forward and reflected power in kW beside the register
# units, at the calibrations of the simulated stations (SKL_report shows them).
dbLoadRecords("db/Quenvar_sis8300_iqfb_units.template", "P=QNV:DEMO:STRUCK:,CAL_FIELD=4000,CAL_FWD=300,CAL_REFL=300")
dbLoadRecords("db/Quenvar_sis8300_iqfb_units.template", "P=QNV:DEMO:EICSYS:,DAQ_NELM=65536,CAL_FIELD=4000,CAL_FWD=400,CAL_REFL=400")
dbLoadRecords("db/QuenvarPulse.template", "P=QNV:DEMO:STRUCK:,MODULE=LLRF_STRUCK")
dbLoadRecords("db/QuenvarPulse.template", "P=QNV:DEMO:EICSYS:,MODULE=LLRF_EICSYS")
# Each board's own health: accesses, failures, interrupts, the modules bound.
dbLoadRecords("db/Skellan_boardHealth.template", "P=QNV:DEMO:STRUCK:BOARD:,BOARD=BOARD_STRUCK")
dbLoadRecords("db/Skellan_boardHealth.template", "P=QNV:DEMO:EICSYS:BOARD:,BOARD=BOARD_EICSYS")
# The operator tools: flat-top figures, interlock (told the plant's
# half-bandwidth for its quench check), calibration, learning.
dbLoadRecords("db/QuenvarLlrf.template", "P=QNV:DEMO:STRUCK:,MODULE=LLRF_STRUCK,DAQ_NELM=512,ILK_BW=500000")
dbLoadRecords("db/QuenvarLlrf.template", "P=QNV:DEMO:EICSYS:,MODULE=LLRF_EICSYS,DAQ_NELM=65536,DAQ_SEL=QNV:DEMO:EICSYS:B_DAQ_SEL,ILK_BW=10000")

# A closed RF loop on the RF station each simulated board drives: the RF
# pulse over the first 60% of the DAQ window (Struck: 512 samples of 8 ns;
# eicsys: 65536). SKL_setPlant changes the station, SKL_report shows it.
epicsEnvSet("EPICS_DB_INCLUDE_PATH", "iocs/iocBoot/iocQuenvarDemo")
dbLoadTemplate("iocs/iocBoot/iocQuenvarDemo/demoLoop.substitutions", "P=QNV:DEMO:STRUCK:,PULSE=2400")
dbLoadTemplate("iocs/iocBoot/iocQuenvarDemo/demoLoop.substitutions", "P=QNV:DEMO:EICSYS:,PULSE=314000")

# Waveforms of up to 65536 doubles over Channel Access.
epicsEnvSet("EPICS_CA_MAX_ARRAY_BYTES", "1100000")

# The pulse loop runs the data path of each module once per pulse and
# processes its I/O Intr records; started before iocInit so that the health
# records find their nodes.
QNV_startPulseLoop LLRF_STRUCK
QNV_startPulseLoop LLRF_EICSYS
QNV_startLlrf LLRF_STRUCK QNV:DEMO:STRUCK:
QNV_startLlrf LLRF_EICSYS QNV:DEMO:EICSYS:

# Access security with the shipped groups (db/Quenvar.acf): the user who
# starts the demo is operator and expert, from this host (clients are known
# by address, over both protocols); every other user reads only. The
# operator tools put as user quenvar-llrf on localhost (QNV_setLlrfIdentity)
# and are experts: they switch the RF off, calibrate and learn. Every
# accepted put is logged, at most one line per PV and second.
var asCheckClientIP 1
QNV_setUserEnv QNV_DEMO_USER
asSetFilename("$(TOP=.)/db/Quenvar.acf")
asSetSubstitutions("OPERATORS=$(QNV_DEMO_USER),OPER_HOSTS=localhost,EXPERTS='$(QNV_DEMO_USER),quenvar-llrf',EXPERT_HOSTS=localhost")
QNV_startPutLog 1

iocInit

# A flat set point of 8000 at 0 degrees: SP_AMP fills the set-point tables
# (the set points write nothing into them at iocInit).
dbpf QNV:DEMO:STRUCK:SP_AMP 8000
dbpf QNV:DEMO:EICSYS:SP_AMP 8000

# The boards trigger on their own at the internal trigger period.
SKL_setSimMode BOARD_STRUCK free
SKL_setSimMode BOARD_EICSYS free
