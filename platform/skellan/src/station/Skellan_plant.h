/* Skellan: the parameters of the RF station a simulated board drives
 * (cavity, klystron, loop phase and delay, noise), their names, units and
 * defaults. Internal to the library (C++ only). */
#ifndef SKELLAN_PLANT_H
#define SKELLAN_PLANT_H

#include <array>
#include <cstddef>

struct SKL_struc_moduleData;

namespace skellan {

enum PlantParameter {
    kBandwidth,  /* cavity half-bandwidth, Hz */
    kDetuning,   /* cavity detuning, Hz */
    kLoopPhase,  /* phase from DAC output to probe, degrees */
    kLoopDelay,  /* delay from DAC output to klystron, ns */
    kDrive,      /* klystron gain, field units per DAC unit */
    kSaturation, /* klystron output at full saturation, register units */
    kNoise,      /* rms noise on what the ADCs see, register units */
    kSeed,       /* noise seed */
    kPlantParameters
};

/* Values indexed by PlantParameter. */
struct PlantValues {
    std::array<double, kPlantParameters> v;
    double operator[](int p) const { return v[std::size_t(p)]; }
    bool operator==(const PlantValues &o) const { return v == o.v; }
};

struct PlantParameterInfo {
    const char *name;
    const char *unit;
    double struckDefault; /* suits the 512-sample DAQ window of that build */
    double eicsysDefault; /* suits its 65536-point window */
    double min, max;
    const char *meaning;
};

const PlantParameterInfo &plantParameterInfo(int p);
/* The parameter of that name, or -1. */
int findPlantParameter(const char *name);
/* Defaults of a build: the Struck ones unless dma is set. */
PlantValues plantDefaults(bool dma);

/* The board's acquisition source and plant, for SKL_report. */
void reportPlant(SKL_struc_moduleData &board);
/* Registers SKL_setPlant and SKL_setSimSource. */
void registerPlantCommands();

} // namespace skellan

#endif /* SKELLAN_PLANT_H */
