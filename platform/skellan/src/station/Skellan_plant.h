/* Skellan: the parameters of the RF station a simulated board drives
 * (cavity, coupling, calibrations, klystron, loop phase and delay, noise,
 * disturbances), their names, units, defaults and presets. Internal to the
 * library (C++ only). */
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
    /* physical scale */
    kFrequency,    /* cavity frequency, Hz */
    kBeta,         /* coupling of the input coupler */
    kROverQ,       /* R/Q, ohm (linac convention) */
    kLength,       /* accelerating length, m */
    kFieldCal,     /* probe counts per MV */
    kForwardCal,   /* forward channel counts at 1 kW */
    kReflectedCal, /* reflected channel counts at 1 kW */
    /* disturbances, all off by default */
    kBeamCurrent,     /* mA */
    kBeamStart,       /* ns after the trigger */
    kBeamLength,      /* ns */
    kBeamPhase,       /* degrees */
    kLorentz,         /* Hz/(MV/m)^2 */
    kLorentzTau,      /* mechanical time constant, us */
    kMicrophonics,    /* rms detuning, Hz */
    kAmPm,            /* klystron phase at saturation, degrees */
    kRipple,          /* modulator ripple, % of the klystron output */
    kRippleFrequency, /* Hz */
    kDroop,           /* modulator droop, % per us */
    kRefDrift,        /* reference phase, degrees per pulse */
    kJitterAmp,       /* drive amplitude jitter per pulse, % rms */
    kJitterPhase,     /* drive phase jitter per pulse, degrees rms */
    kQuench,          /* factor on the half-bandwidth from quenchStart on */
    kQuenchStart,     /* ns after the trigger */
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

/* A named station ("nc" normal-conducting, the defaults; "sc"
 * superconducting) for a build: every parameter set, disturbances off.
 * False for an unknown name. */
bool plantPreset(const char *name, bool dma, PlantValues *values);
/* The preset names and what they are, one line each, for the help. */
const char *plantPresetHelp();

/* Derived figures of a plant. */
double loadedQ(const PlantValues &p);
double externalQ(const PlantValues &p);
/* kW of a forward or reflected wave of one field count (its square). */
double kWPerCount2(const PlantValues &p);
/* Steady beam-induced voltage on resonance, counts: (R/Q) Q_L I. */
double beamVoltage(const PlantValues &p);

/* The board's acquisition source and plant, for SKL_report. */
void reportPlant(SKL_struc_moduleData &board);
/* Registers SKL_setPlant, SKL_setPreset and SKL_setSimSource. */
void registerPlantCommands();

} // namespace skellan

#endif /* SKELLAN_PLANT_H */
