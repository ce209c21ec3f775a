/* Skellan: choosing a simulated board's acquisition source and setting the
 * RF station's plant, one parameter or a preset at a time, from tests
 * (SKL_sim_*) and from the IOC shell. */
#include <cstring>
#include <string>

#include <epicsGuard.h>
#include <epicsStdio.h>
#include <epicsStdlib.h>
#include <errlog.h>
#include <iocsh.h>

#include "Skellan_board.h"
#include "Skellan_cEnum.h"

namespace {

using skellan::Board;
using Guard = epicsGuard<epicsMutex>;

/* Sets one parameter under the trigger lock: between two pulses. */
int setPlant(Board &b, const char *parameter, double value)
{
    // A negative index stands for an unknown name; it must be ruled out before
    // plantParameterInfo(p) and the cast to size_t below use it as an index.
    const int p = skellan::findPlantParameter(parameter);
    if (p < 0)
        return -1;
    const skellan::PlantParameterInfo &info = skellan::plantParameterInfo(p);
    // Both bounds are inclusive. The test is negated so that NaN is refused too: NaN fails both
    // comparisons, whereas value < min || value > max would let it through.
    if (!(value >= info.min && value <= info.max))
        return -1;
    Guard t(b.triggerLock);
    // StationSource compares the whole plant with the one its kept pulse was built for, so this
    // store alone makes the next pulse be computed anew; nothing has to be told of the change.
    b.model->plant().v[std::size_t(p)] = value;
    return 0;
}

/* Sets every parameter to a preset of the board's build. */
int setPreset(Board &b, const char *preset)
{
    Guard t(b.triggerLock);
    const bool dma = std::strcmp(b.model->type(), "SIS8300:EICSYS:IQFB") == 0;
    // The preset is written straight into the model's plant, so the lock has to cover the whole
    // call, or a pulse could see old and new parameters mixed.
    return skellan::plantPreset(preset, dma, &b.model->plant()) ? 0 : -1;
}

// Runs during static initialization, to build plantUsage; what plantParameterInfo() reads must be
// usable that early.
std::string parameterList()
{
    std::string s;
    for (int p = 0; p < skellan::kPlantParameters; ++p) {
        const skellan::PlantParameterInfo &i = skellan::plantParameterInfo(p);
        char line[200];
        // A row, newline included, must stay under 200 characters: snprintf cuts a longer one and
        // the newline is lost first.
        std::snprintf(line, sizeof line, "    %-15s %-15s Struck %-9g eicsys %-9g %s\n", i.name, i.unit,
                      i.struckDefault, i.eicsysDefault, i.meaning);
        s += line;
    }
    return s;
}

/* ---- SKL_setPlant boardName parameter value ---- */
const iocshArg plantArg0 = {"boardName", iocshArgString};
const iocshArg plantArg1 = {"parameter", iocshArgString};
// Taken as text, not as iocshArgDouble, which would turn a missing value into 0; setPlantCmd can
// then refuse it and quote bad input.
const iocshArg plantArg2 = {"value", iocshArgString};
const iocshArg *const plantArgs[] = {&plantArg0, &plantArg1, &plantArg2};
const std::string plantUsage = "SKL_setPlant boardName parameter value\n"
                               "  Sets a parameter of the RF station a simulated board drives; it\n"
                               "  takes effect at the next pulse. Parameters, units and defaults:\n" +
                               parameterList();
// Keeps a bare pointer into plantUsage, so that string must be defined above and never change. The
// 3 has to match the entries of plantArgs.
const iocshFuncDef plantDef = {"SKL_setPlant", 3, plantArgs, plantUsage.c_str()};

int setPlantCmd(const char *name, const char *parameter, const char *valueText)
{
    static const char cmd[] = "SKL_setPlant";
    Board *b = skellan::findBoardByName(name);
    if (!b) {
        errlogPrintf("%s: no board %s\n", cmd, name ? name : "(none)");
        return -1;
    }
    // setPlant looks the name up again; doing it here first gives an unknown name its own message
    // and supplies the range for the next one. After this, setPlant can fail only on the range.
    const int p = skellan::findPlantParameter(parameter);
    if (p < 0) {
        errlogPrintf("%s: board %s: no plant parameter \"%s\" (see help SKL_setPlant)\n", cmd, name,
                     parameter ? parameter : "");
        return -1;
    }
    const skellan::PlantParameterInfo &info = skellan::plantParameterInfo(p);
    double value = 0;
    // The order matters: a missing value is caught before parsing, and setPlant runs only on a
    // number parsed in full. With no units pointer, trailing text is an error, so "12abc" is
    // refused; "nan" parses but fails setPlant's range test.
    if (!valueText || epicsParseDouble(valueText, &value, nullptr) != 0 || setPlant(*b, parameter, value) != 0) {
        errlogPrintf("%s: board %s: %s \"%s\" is not a number in [%g, %g] %s\n", cmd, name, info.name,
                     valueText ? valueText : "", info.min, info.max, info.unit);
        return -1;
    }
    return 0;
}

void plantCall(const iocshArgBuf *args)
{
    // The indices follow the order of plantArgs. A nonzero status marks the command as failed to
    // the shell, so a script can react to it.
    iocshSetError(skellan::noThrow(-1, [&] { return setPlantCmd(args[0].sval, args[1].sval, args[2].sval); }));
}

/* ---- SKL_setPreset boardName nc|sc ---- */
const iocshArg presetArg0 = {"boardName", iocshArgString};
const iocshArg presetArg1 = {"nc|sc", iocshArgString};
const iocshArg *const presetArgs[] = {&presetArg0, &presetArg1};
// The explicit std::string makes the + below a string concatenation, which two plain literals or
// pointers would not allow.
const std::string presetUsage = std::string("SKL_setPreset boardName nc|sc\n"
                                            "  Sets every parameter of the RF station a simulated board drives to a\n"
                                            "  station that fits the board's DAQ window, disturbances off; from the\n"
                                            "  next pulse. SKL_setPlant then changes single parameters.\n") +
                                skellan::plantPresetHelp();
const iocshFuncDef presetDef = {"SKL_setPreset", 2, presetArgs, presetUsage.c_str()};

int setPresetCmd(const char *name, const char *preset)
{
    static const char cmd[] = "SKL_setPreset";
    Board *b = skellan::findBoardByName(name);
    if (!b) {
        errlogPrintf("%s: no board %s\n", cmd, name ? name : "(none)");
        return -1;
    }
    if (!preset || setPreset(*b, preset) != 0) {
        errlogPrintf("%s: board %s: no preset \"%s\" (nc or sc)\n", cmd, name, preset ? preset : "");
        return -1;
    }
    return 0;
}

void presetCall(const iocshArgBuf *args)
{
    iocshSetError(skellan::noThrow(-1, [&] { return setPresetCmd(args[0].sval, args[1].sval); }));
}

/* ---- SKL_setSimSource boardName station|pattern ---- */
const iocshArg sourceArg0 = {"boardName", iocshArgString};
const iocshArg sourceArg1 = {"station|pattern", iocshArgString};
const iocshArg *const sourceArgs[] = {&sourceArg0, &sourceArg1};
const iocshFuncDef sourceDef = {"SKL_setSimSource", 2, sourceArgs,
                                "SKL_setSimSource boardName station|pattern\n"
                                "  station (default): the RF station model fills each pulse;\n"
                                "  pattern: the deterministic test pattern of the readout tests.\n"};

int setSourceCmd(const char *name, const char *source)
{
    static const char cmd[] = "SKL_setSimSource";
    Board *b = skellan::findBoardByName(name);
    if (!b) {
        errlogPrintf("%s: no board %s\n", cmd, name ? name : "(none)");
        return -1;
    }
    // The words are matched exactly, case included. A missing source skips both comparisons and
    // ends in the message below.
    if (source && std::strcmp(source, "station") == 0)
        return SKL_sim_setSource(b, SKL_SIM_SOURCE_STATION);
    if (source && std::strcmp(source, "pattern") == 0)
        return SKL_sim_setSource(b, SKL_SIM_SOURCE_PATTERN);
    errlogPrintf("%s: board %s: source \"%s\" is neither \"station\" nor \"pattern\"\n", cmd, name,
                 source ? source : "");
    return -1;
}

void sourceCall(const iocshArgBuf *args)
{
    iocshSetError(skellan::noThrow(-1, [&] { return setSourceCmd(args[0].sval, args[1].sval); }));
}

} // namespace

namespace skellan {

void reportPlant(Board &b)
{
    // Values are copied under the lock and printed after its release, so a slow console does not
    // hold up a pulse.
    PlantValues v;
    const char *source;
    {
        Guard t(b.triggerLock);
        v = b.model->plant();
        // Only the pointer is copied, so the name must outlive the source object; StationSource
        // returns a literal.
        source = b.model->sourceName();
    }
    epicsStdoutPrintf("  acquisition source %s; RF station plant:", source);
    // Six parameters per row: p = 0, 6, 12 start a new line, the others follow a comma. An empty
    // unit also drops the space before it.
    for (int p = 0; p < kPlantParameters; ++p)
        epicsStdoutPrintf("%s %s %g%s%s", p % 6 ? "," : "\n   ", plantParameterInfo(p).name, v[p],
                          *plantParameterInfo(p).unit ? " " : "", plantParameterInfo(p).unit);
    // Power goes with the square of the field, so 1000 counts give the factor 1000 * 1000 = 1e6.
    epicsStdoutPrintf("\n    Q_L %.0f, Q_ext %.0f, %.4g kW in a wave of 1000 field counts, beam-induced %.4g counts\n",
                      loadedQ(v), externalQ(v), kWPerCount2(v) * 1e6, beamVoltage(v));
}

// The usage pointers in plantDef and presetDef are set during static initialization, so call this
// afterwards, not from another file's static initializer.
void registerPlantCommands()
{
    iocshRegister(&plantDef, plantCall);
    iocshRegister(&presetDef, presetCall);
    iocshRegister(&sourceDef, sourceCall);
}

} // namespace skellan

extern "C" {

int SKL_sim_setSource(void *board, SKL_enum_simSource source)
{
    return skellan::noThrow(-1, [&] {
        // A C caller can pass any number as the enum, so the value is checked as an int before it
        // selects a source.
        const int s = skellan::passedAsInt(source);
        if (s != SKL_SIM_SOURCE_STATION && s != SKL_SIM_SOURCE_PATTERN)
            return -1;
        // A new StationSource holds no valid key, so its first pulse is computed from scratch.
        return skellan::setAcquisitionSource(board, s == SKL_SIM_SOURCE_STATION ? skellan::makeStationSource()
                                                                                : skellan::makePatternSource());
    });
}

int SKL_sim_setPlant(void *board, const char *parameter, double value)
{
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(board);
        // An unknown board, an unknown parameter and a value out of range all give -1; the caller
        // cannot tell them apart.
        return b ? setPlant(*b, parameter, value) : -1;
    });
}

int SKL_sim_setPreset(void *board, const char *preset)
{
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(board);
        return b && preset ? setPreset(*b, preset) : -1;
    });
}

int SKL_sim_getPlant(void *board, const char *parameter, double *value)
{
    return skellan::noThrow(-1, [&] {
        Board *b = skellan::findBoard(board);
        const int p = skellan::findPlantParameter(parameter);
        // On failure *value is left untouched.
        if (!b || p < 0 || !value)
            return -1;
        // Keeps the read from falling into the middle of a preset. Each call locks by itself, so
        // two calls with a preset set between them return one old and one new value.
        Guard t(b->triggerLock);
        *value = b->model->plant()[p];
        return 0;
    });
}

} // extern "C"
