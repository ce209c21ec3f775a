/* QuenvarLlrf: the node table of the tools: name, member, type and the
 * record kind that serves it. */
#include "qnvLlrfNodes.h"

#include <cstddef>

#include "Nodara.h"

namespace qnv_llrf {
namespace {

// Binds one NodeValues block to named data nodes through a single constant table, whose rows pair
// a node name with the byte offset of a member, its type, element count and record kind.
// createNodes walks the table and registers each row at base plus offset. markPerPulse walks it
// again and, with perPulse deciding by offset, sets the value state of the nodes that a pulse
// refreshes. A write to a command node comes back through onCommand, which forwards it to the hook
// stored here; createNodes stores that hook before it registers a node that could call it.
CommandHook commandHook = nullptr;

// The callback gets the node but nothing that says which command it stands for, so each flag has
// its own instance. The hook learns which object is meant from privateData, the owner given to
// createNodes.
template <unsigned command>
void onCommand(void *node)
{
    // Reading dataPtr as epicsInt32 holds because the rows that use this callback are NDR_LONG
    // over epicsInt32 members of Commands.
    NDR_struc_node *n = static_cast<NDR_struc_node *>(node);
    /* A command acts on a write of 1; its record goes back to 0 itself. */
    if (commandHook && n->dataPtr && *static_cast<epicsInt32 *>(n->dataPtr))
        commandHook(n->privateData, command);
}

// Type and count must agree with the member at offset. The compiler cannot check this, since the
// library is handed a bare address: a double needs NDR_DOUBLE, an epicsInt32 needs NDR_LONG.
struct Row {
    const char *name;
    std::size_t offset;
    NDR_enum_dataType type;
    // Elements, not bytes: a wave row says 65536 for an array of 262144 bytes.
    unsigned count;
    NDR_enum_recordType kind;
    // Null for settings and published values: a new setting just lies in its member until the
    // station copies it under the nodes' lock.
    NDR_CALLBACK write;
};

// Offsets rather than addresses let one constant table serve the NodeValues of several modules.
#define AT(member) offsetof(NodeValues, member)

// A new node needs its member in NodeValues and a row here. The record kind in the row also
// decides how createNodes has the record scanned.
const Row kRows[] = {
    /* settings */
    {"FT_START", AT(settings.ftStart_ns), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"FT_END", AT(settings.ftEnd_ns), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"FT_JIT_N", AT(settings.jitterPulses), NDR_LONG, 1, NDR_LO, nullptr},
    {"FWD_SEL", AT(settings.fwdChannel), NDR_LONG, 1, NDR_LO, nullptr},
    {"RFL_SEL", AT(settings.rflChannel), NDR_LONG, 1, NDR_LO, nullptr},
    {"IF_PERIOD", AT(settings.ifPeriod), NDR_LONG, 1, NDR_LO, nullptr},
    {"FT_MV_COEF", AT(settings.mvPerCount), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"PWR_KW_COEF", AT(settings.kwPerCount2), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"ILK_ENA", AT(settings.ilkEnable), NDR_LONG, 1, NDR_BO, nullptr},
    {"ILK_ERR_MAX", AT(settings.ilkErrMax_pct), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"ILK_RFL_MAX", AT(settings.ilkRflMax_kW), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"ILK_QUENCH_RATIO", AT(settings.ilkQuenchRatio), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"ILK_BW", AT(settings.ilkBandwidth_Hz), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"CAL_STEP", AT(settings.calStep), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"CAL_MARGIN", AT(settings.calMargin), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"CAL_MAX_DELAY", AT(settings.calMaxDelay_ns), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"CAL_GAIN_MAX", AT(settings.gainMax), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"AFF_ENA", AT(settings.affEnable), NDR_LONG, 1, NDR_BO, nullptr},
    {"AFF_GAIN", AT(settings.affGain), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"AFF_LIMIT", AT(settings.affLimit_pct), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"AFF_FILTER", AT(settings.affFilter_ns), NDR_DOUBLE, 1, NDR_AO, nullptr},
    {"AFF_SHIFT", AT(settings.affShift_ns), NDR_DOUBLE, 1, NDR_AO, nullptr},
    /* commands */
    {"ILK_RESET", AT(commands.ilkReset), NDR_LONG, 1, NDR_BO, onCommand<kCmdIlkReset>},
    {"CAL_START", AT(commands.calStart), NDR_LONG, 1, NDR_BO, onCommand<kCmdCalStart>},
    {"CAL_ABORT", AT(commands.calAbort), NDR_LONG, 1, NDR_BO, onCommand<kCmdCalAbort>},
    {"CAL_APPLY", AT(commands.calApply), NDR_LONG, 1, NDR_BO, onCommand<kCmdCalApply>},
    {"AFF_RESET", AT(commands.affReset), NDR_LONG, 1, NDR_BO, onCommand<kCmdAffReset>},
    /* figures of each pulse */
    {"FT_START_RB", AT(figures.ftStart_ns), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_END_RB", AT(figures.ftEnd_ns), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_AMP", AT(figures.amp), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_AMP_MV", AT(figures.amp_MV), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_PHA", AT(figures.pha_deg), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_AMP_ERR_PCT", AT(figures.ampErr_pct), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_PHA_ERR", AT(figures.phaErr_deg), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_AMP_RMS_PCT", AT(figures.ampRms_pct), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_PHA_RMS", AT(figures.phaRms_deg), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_AMP_JIT_PCT", AT(figures.ampJit_pct), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_PHA_JIT", AT(figures.phaJit_deg), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_FWD_AMP", AT(figures.fwdAmp), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_RFL_AMP", AT(figures.rflAmp), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_FWD_PWR", AT(figures.fwd_kW), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_RFL_PWR", AT(figures.rfl_kW), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"DECAY_BW", AT(figures.decayBw_Hz), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"FT_PULSES", AT(figures.pulses), NDR_LONG, 1, NDR_LI, nullptr},
    {"WF_FWD_AMP", AT(waves.forward), NDR_FLOAT, kRawPoints, NDR_WFI, nullptr},
    {"WF_RFL_AMP", AT(waves.reflected), NDR_FLOAT, kRawPoints, NDR_WFI, nullptr},
    /* interlock */
    {"ILK_STATE", AT(interlock.state), NDR_LONG, 1, NDR_MBBI, nullptr},
    {"ILK_TRIPS", AT(interlock.trips), NDR_LONG, 1, NDR_LI, nullptr},
    {"ILK_REASON", AT(interlock.reason), NDR_CHAR, kReasonSize, NDR_WFI, nullptr},
    /* calibration */
    {"CAL_STATE", AT(calibration.state), NDR_LONG, 1, NDR_MBBI, nullptr},
    {"CAL_REASON", AT(calibration.reason), NDR_CHAR, kReasonSize, NDR_WFI, nullptr},
    {"CAL_BW", AT(calibration.bandwidth_Hz), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"CAL_DETUNE", AT(calibration.detuning_Hz), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"CAL_LOOP_PHA", AT(calibration.loopPhase_deg), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"CAL_DELAY", AT(calibration.delay_ns), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"CAL_GAIN", AT(calibration.gain), NDR_DOUBLE, 1, NDR_AI, nullptr},
    {"CAL_GAIN_LIMIT", AT(calibration.gainLimit), NDR_DOUBLE, 1, NDR_AI, nullptr},
    /* learning feed-forward */
    {"AFF_STATE", AT(learning.state), NDR_LONG, 1, NDR_MBBI, nullptr},
    {"AFF_ITER", AT(learning.iterations), NDR_LONG, 1, NDR_LI, nullptr},
    {"AFF_REASON", AT(learning.reason), NDR_CHAR, kReasonSize, NDR_WFI, nullptr},
    {"AFF_ERR_RMS", AT(learning.errRms_pct), NDR_DOUBLE, 1, NDR_AI, nullptr},
};

/* What the tools publish from each pulse: the figures and waves, the
 * interlock's state and reason, the learning. Not the settings, the trip
 * count or the calibration, which no missing pulse makes wrong. */
bool perPulse(std::size_t offset)
{
    // Half-open byte ranges. Interlock is listed by member because trips lies between the two that
    // count: within the struct state takes bytes 0 to 3, trips 4 to 7 and reason 8 to 135, so
    // ILK_TRIPS matches neither range. Figures, Waves and Learning are covered whole, so a member
    // added to one of them is marked as soon as it has a row.
    const struct {
        std::size_t first, size;
    } kRanges[] = {
        {AT(figures), sizeof(Figures)},
        {AT(waves), sizeof(Waves)},
        {AT(interlock.state), sizeof(Interlock::state)},
        {AT(interlock.reason), sizeof(Interlock::reason)},
        {AT(learning), sizeof(Learning)},
    };
    for (const auto &r : kRanges)
        if (offset >= r.first && offset < r.first + r.size)
            return true;
    return false;
}

#undef AT

} // namespace

// v must stay at its address afterwards, since markPerPulse finds the nodes by these same
// addresses. A refused row does not stop the loop, so false can leave part of the nodes created.
bool createNodes(const char *nodeModule, NodeValues &v, void *owner, CommandHook hook)
{
    // One slot for the whole process: a later call replaces the hook for nodes created earlier
    // too. Modules are told apart by owner, not by hook.
    commandHook = hook;
    char *base = reinterpret_cast<char *>(&v);
    int status = 0;
    for (const Row &r : kRows) {
        // Kinds that show a value to the operator are scanned on I/O interrupt, so publishing a
        // pulse processes them. The output kinds stay passive and process when somebody puts to
        // them.
        const bool input = r.kind == NDR_AI || r.kind == NDR_LI || r.kind == NDR_MBBI || r.kind == NDR_WFI;
        status += NDR_API_createDataNode(nodeModule, r.name, base + r.offset, owner, r.count, nullptr,
                                         r.type, nullptr, r.write, nullptr, nullptr, r.kind,
                                         input ? NDR_IOINT : NDR_PASSIVE);
    }
    return status == 0;
}

// Changes the state alone; the numbers of the last pulse stay in v. The station calls it inside
// the pulse lock before writing new figures, so state and values appear together.
void markPerPulse(NodeValues &v, NDR_enum_valueState state)
{
    char *base = reinterpret_cast<char *>(&v);
    for (const Row &r : kRows)
        if (perPulse(r.offset))
            NDR_API_setValueState(base + r.offset, state);
}

} // namespace qnv_llrf
