/* Skellan: the table of RF station parameters and the station presets.
 * The defaults are a normal-conducting station per build whose loop has
 * margin: at P gain 0.5 the klystron gain 60 gives a loop gain of 30, and
 * bandwidth and loop delay leave a phase margin of at least 45 degrees and
 * a gain margin of at least 2 (Struck: 59 degrees, 2.7; eicsys: 70
 * degrees, 4.1). The cavity fills well inside the build's DAQ window
 * (Struck: 637 ns time constant in a 4 us window; eicsys: 16 us in 524 us).
 * Every disturbance is off. */
#include <cmath>
#include <cstring>

#include "Skellan_plant.h"

namespace skellan {
namespace {

constexpr double kPi = 3.141592653589793;

constexpr PlantParameterInfo kParameters[kPlantParameters] = {
    {"bandwidth", "Hz", 250e3, 10e3, 1.0, 50e6, "cavity half-bandwidth f0/(2 Q_L) (time constant 1/(2 pi f))"},
    {"detuning", "Hz", 0.0, 0.0, -50e6, 50e6, "cavity detuning; turns the field by atan(detuning/bandwidth)"},
    {"loopPhase", "deg", 0.0, 0.0, -360.0, 360.0, "phase of the path from DAC output to probe"},
    {"loopDelay", "ns", 8.0, 200.0, 0.0, 100e3, "delay from DAC output to klystron (latency: this + 1 sample)"},
    {"drive", "", 60.0, 60.0, 0.0, 1e4, "klystron gain, forward field counts per DAC unit"},
    {"saturation", "counts", 24000.0, 24000.0, 1.0, 1e6, "klystron output at full (tanh) saturation"},
    {"noise", "counts rms", 4.0, 4.0, 0.0, 4096.0,
     "noise of the ADCs: on the raw samples and the DAQ channels derived from them; round a closed loop"},
    {"seed", "", 1.0, 1.0, 0.0, 4294967295.0, "noise seed (same seed, same pulse number: same noise)"},
    {"frequency", "Hz", 2998.5e6, 352.2e6, 1e6, 100e9, "cavity frequency"},
    {"beta", "", 1.0, 1.0, 1e-3, 1e6, "coupling: fills towards 2 beta/(1+beta) of the forward wave"},
    {"rOverQ", "ohm", 500.0, 300.0, 1.0, 1e5, "R/Q, linac convention (P = V^2/((R/Q) Q))"},
    {"length", "m", 1.0, 1.0, 1e-3, 100.0, "accelerating length: field in MV/m = MV / length"},
    {"fieldCal", "counts/MV", 4000.0, 4000.0, 1e-3, 1e7, "probe counts per MV of cavity voltage"},
    {"forwardCal", "counts/sqrt(kW)", 300.0, 400.0, 1e-3, 1e7, "forward channel amplitude at 1 kW"},
    {"reflectedCal", "counts/sqrt(kW)", 300.0, 400.0, 1e-3, 1e7, "reflected channel amplitude at 1 kW"},
    {"beamCurrent", "mA", 0.0, 0.0, 0.0, 1e4, "beam current; induces -(R/Q) Q_L I at the beam phase"},
    {"beamStart", "ns", 0.0, 0.0, 0.0, 1e8, "beam from this time after the trigger ..."},
    {"beamLength", "ns", 0.0, 0.0, 0.0, 1e8, "... for this long"},
    {"beamPhase", "deg", 0.0, 0.0, -360.0, 360.0, "beam phase: 0 decelerates the field at phase 0"},
    {"lorentz", "Hz/(MV/m)^2", 0.0, 0.0, -1e4, 1e4, "Lorentz detuning -lorentz E^2 in steady state"},
    {"lorentzTau", "us", 1000.0, 1000.0, 1e-3, 1e7, "mechanical time constant of the Lorentz detuning"},
    {"microphonics", "Hz rms", 0.0, 0.0, 0.0, 1e6, "slow random detuning, constant within a pulse"},
    {"amPm", "deg", 0.0, 0.0, -180.0, 180.0, "klystron phase at saturation: amPm (out/saturation)^2"},
    {"ripple", "%", 0.0, 0.0, 0.0, 50.0, "modulator ripple of the klystron output, random phase per pulse"},
    {"rippleFrequency", "Hz", 1e6, 10e3, 0.0, 1e9, "ripple frequency; 0: a pulse-to-pulse ripple only"},
    {"droop", "%/us", 0.0, 0.0, 0.0, 100.0, "modulator droop of the klystron output along the pulse"},
    {"refDrift", "deg/pulse", 0.0, 0.0, -360.0, 360.0, "drift of the reference phase"},
    {"jitterAmp", "% rms", 0.0, 0.0, 0.0, 50.0, "pulse-to-pulse jitter of the klystron output amplitude"},
    {"jitterPhase", "deg rms", 0.0, 0.0, 0.0, 180.0, "pulse-to-pulse jitter of the klystron output phase"},
    {"quench", "", 1.0, 1.0, 1.0, 1000.0, "factor on the cavity half-bandwidth from quenchStart on (1: none)"},
    {"quenchStart", "ns", 0.0, 0.0, 0.0, 1e8, "quench from this time after the trigger, through the decay"},
};

struct PresetValue {
    PlantParameter p;
    double struck, eicsys;
};

/* The superconducting station: 1.3 GHz, strongly overcoupled, so the
 * klystron gain is halved to keep the loop gain of 30. Its loaded Q suits
 * the build's window: 325000 on eicsys, but 4300 on Struck, whose 4 us
 * window no real superconducting cavity fills in. */
constexpr PresetValue kSuperconducting[] = {
    {kFrequency, 1.3e9, 1.3e9}, {kBandwidth, 150e3, 2e3},   {kBeta, 1e4, 1e4},         {kROverQ, 1036, 1036},
    {kLength, 1.038, 1.038},    {kDrive, 30, 30},           {kFieldCal, 400, 400},     {kForwardCal, 27, 232},
    {kReflectedCal, 27, 232},
};

} // namespace

const PlantParameterInfo &plantParameterInfo(int p)
{
    return kParameters[p];
}

int findPlantParameter(const char *name)
{
    for (int p = 0; name && p < kPlantParameters; ++p)
        if (std::strcmp(name, kParameters[p].name) == 0)
            return p;
    return -1;
}

PlantValues plantDefaults(bool dma)
{
    PlantValues d;
    for (int p = 0; p < kPlantParameters; ++p)
        d.v[std::size_t(p)] = dma ? kParameters[p].eicsysDefault : kParameters[p].struckDefault;
    return d;
}

bool plantPreset(const char *name, bool dma, PlantValues *values)
{
    if (!name || !values)
        return false;
    const bool sc = std::strcmp(name, "sc") == 0;
    if (!sc && std::strcmp(name, "nc") != 0)
        return false;
    *values = plantDefaults(dma);
    if (sc)
        for (const PresetValue &s : kSuperconducting)
            values->v[std::size_t(s.p)] = dma ? s.eicsys : s.struck;
    return true;
}

const char *plantPresetHelp()
{
    return "    nc  normal-conducting: the defaults (Struck 3 GHz, Q_L 6000; eicsys 352 MHz, Q_L 17600),\n"
           "        critically coupled\n"
           "    sc  superconducting: 1.3 GHz, beta 1e4, R/Q 1036 ohm, 20 MV at 8000 counts\n"
           "        (Struck Q_L 4300, eicsys Q_L 325000), klystron gain 30\n";
}

double loadedQ(const PlantValues &p)
{
    return p[kFrequency] / (2 * p[kBandwidth]);
}

double externalQ(const PlantValues &p)
{
    return loadedQ(p) * (1 + p[kBeta]) / p[kBeta];
}

double kWPerCount2(const PlantValues &p)
{
    /* P = V^2 / ((R/Q) Q_ext), V in volts, P in W */
    const double voltsPerCount = 1e6 / p[kFieldCal];
    return voltsPerCount * voltsPerCount / (p[kROverQ] * externalQ(p)) / 1e3;
}

double beamVoltage(const PlantValues &p)
{
    return p[kROverQ] * loadedQ(p) * p[kBeamCurrent] * 1e-3 * p[kFieldCal] / 1e6;
}

} // namespace skellan
