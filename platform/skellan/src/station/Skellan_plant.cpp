/* Skellan: the table of RF station parameters. The defaults make a loop
 * that holds a set point within a few percent at P gain 0.5: klystron gain
 * 60 gives a loop gain of 30; the cavity fills well inside the build's DAQ
 * window (Struck: 318 ns time constant in a 4 us window; eicsys: 16 us in
 * 524 us) and the loop delay leaves the loop a wide phase margin. */
#include <cstring>

#include "Skellan_plant.h"

namespace skellan {
namespace {

constexpr PlantParameterInfo kParameters[kPlantParameters] = {
    {"bandwidth", "Hz", 500e3, 10e3, 1.0, 50e6, "cavity half-bandwidth (time constant 1/(2 pi f))"},
    {"detuning", "Hz", 0.0, 0.0, -50e6, 50e6, "cavity detuning; turns the field by atan(detuning/bandwidth)"},
    {"loopPhase", "deg", 0.0, 0.0, -360.0, 360.0, "phase of the path from DAC output to probe"},
    {"loopDelay", "ns", 8.0, 200.0, 0.0, 100e3, "delay from DAC output to klystron"},
    {"drive", "", 60.0, 60.0, 0.0, 1e4, "klystron gain, field per DAC unit"},
    {"saturation", "counts", 24000.0, 24000.0, 1.0, 1e6, "klystron output at full (tanh) saturation"},
    {"noise", "counts rms", 4.0, 4.0, 0.0, 4096.0, "noise of the ADCs: on the raw samples and the DAQ channels derived from them, not on actuator or DAC output"},
    {"seed", "", 1.0, 1.0, 0.0, 4294967295.0, "noise seed (same seed, same pulse number: same noise)"},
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

} // namespace skellan
