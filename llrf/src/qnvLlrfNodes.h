/* QuenvarLlrf: the data nodes of one module's tools, module name
 * "<module>:LLRF": the settings and commands its records write and the
 * figures and states it publishes once per pulse. Every member is guarded
 * by the transfer lock of those nodes (NDR_API_lockNodes of the tools'
 * pulse); commands also raise a flag of the station. */
#ifndef QNV_LLRF_NODES_H
#define QNV_LLRF_NODES_H

#include <epicsTypes.h>

#include "Nodara.h"

namespace qnv_llrf {

/* Raw samples of a channel the demodulated waveforms hold at most. */
constexpr unsigned kRawPoints = 65536;
/* Room for a cause and a refused put's PV with its reason. */
constexpr unsigned kReasonSize = 128;

/* Tripped: the RF switched off and latched. RF not off: latched, but the
 * put that switches it off was refused or failed. */
enum IlkState : epicsInt32 { kIlkOk = 0, kIlkTripped = 1, kIlkOff = 2, kIlkNotOff = 3 };

inline bool latched(epicsInt32 state)
{
    return state == kIlkTripped || state == kIlkNotOff;
}
enum CalState : epicsInt32 { kCalIdle = 0, kCalRunning = 1, kCalDone = 2, kCalFailed = 3 };

enum AffState : epicsInt32 { kAffOff = 0, kAffLearning = 1, kAffFrozen = 2 };

enum Command : unsigned {
    kCmdIlkReset = 1,
    kCmdCalStart = 2,
    kCmdCalAbort = 4,
    kCmdCalApply = 8,
    kCmdAffReset = 16
};

struct Settings {
    double ftStart_ns = 0, ftEnd_ns = 0; /* both 0: 50% to 90% of the RF pulse */
    epicsInt32 jitterPulses = 100;
    epicsInt32 fwdChannel = 2, rflChannel = 3;
    epicsInt32 ifPeriod = 4;             /* raw samples per IF cycle */
    double mvPerCount = 1e-3;            /* field calibration */
    double kwPerCount2 = 1e-6;           /* forward/reflected power calibration */
    epicsInt32 ilkEnable = 1;
    double ilkErrMax_pct = 10;
    double ilkRflMax_kW = 20;
    double ilkQuenchRatio = 3;
    double ilkBandwidth_Hz = 0;          /* expected half-bandwidth; 0: the calibrated one */
    double calStep = 50;                 /* feed-forward of the drive step */
    double calMargin = 0.5;
    double calMaxDelay_ns = 1000;
    double gainMax = 1.0;                /* highest P gain CAL_APPLY sets */
    epicsInt32 affEnable = 0;
    double affGain = 0.5;
    double affLimit_pct = 10;            /* bound of the correction, % of the set point */
    double affFilter_ns = 50;            /* half-width of the zero-phase low-pass */
    double affShift_ns = 0;              /* added to the calibrated loop delay */
};

struct Commands {
    epicsInt32 ilkReset = 0, calStart = 0, calAbort = 0, calApply = 0, affReset = 0;
};

struct Figures {
    double ftStart_ns = 0, ftEnd_ns = 0;
    double amp = 0, amp_MV = 0, pha_deg = 0;
    double ampErr_pct = 0, phaErr_deg = 0;
    double ampRms_pct = 0, phaRms_deg = 0;
    double ampJit_pct = 0, phaJit_deg = 0;
    double fwdAmp = 0, rflAmp = 0, fwd_kW = 0, rfl_kW = 0;
    double decayBw_Hz = 0;
    epicsInt32 pulses = 0;
};

/* Forward and reflected amplitude along the raw samples. */
struct Waves {
    float forward[kRawPoints] = {};
    float reflected[kRawPoints] = {};
};

struct Interlock {
    epicsInt32 state = kIlkOk;
    epicsInt32 trips = 0;
    char reason[kReasonSize] = "";
};

struct Calibration {
    epicsInt32 state = kCalIdle;
    char reason[kReasonSize] = "";
    double bandwidth_Hz = 0, detuning_Hz = 0, loopPhase_deg = 0, delay_ns = 0, gain = 0;
    double gainLimit = 0;
};

struct Learning {
    epicsInt32 state = kAffOff;
    epicsInt32 iterations = 0;
    char reason[kReasonSize] = "";
    double errRms_pct = 0;               /* rms error over the learnt span */
};

struct NodeValues {
    Settings settings;
    Commands commands;
    Figures figures;
    Waves waves;
    Interlock interlock;
    Calibration calibration;
    Learning learning;
};

/* Creates the nodes of nodeModule over v; commands call onCommand with
 * the node's privateData (owner) and the command's flag. false if one was
 * refused. */
using CommandHook = void (*)(void *owner, unsigned command);
bool createNodes(const char *nodeModule, NodeValues &v, void *owner, CommandHook onCommand);

/* Gives every node of v published per pulse (figures, waves, the
 * interlock's state and reason, the learning) the value state state: its
 * records show it from their next processing on. */
void markPerPulse(NodeValues &v, NDR_enum_valueState state);

} // namespace qnv_llrf

#endif /* QNV_LLRF_NODES_H */
