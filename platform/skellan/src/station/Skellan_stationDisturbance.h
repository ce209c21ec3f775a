/* Skellan: what changes from pulse to pulse in the RF station: the
 * klystron output's jitter, the microphonics detuning, the phase of the
 * modulator ripple and the drift of the reference, each a function of
 * seed and pulse number only, so stepped runs repeat exactly. Internal
 * (C++ only). */
#ifndef SKELLAN_STATIONDISTURBANCE_H
#define SKELLAN_STATIONDISTURBANCE_H

#include <complex>

#include <epicsTypes.h>

#include "Skellan_plant.h"

namespace skellan {

struct PulseDisturbances {
    std::complex<double> jitter = 1.0;    /* factor on the klystron output */
    double microphonics_Hz = 0.0;         /* detuning added for the pulse */
    double ripplePhase = 0.0;             /* radians at the trigger */
    std::complex<double> reference = 1.0; /* turn of the reference */
};

PulseDisturbances pulseDisturbances(const PlantValues &plant, epicsUInt32 pulse);

/* True when some disturbance makes each pulse differ from the last. */
bool variesPerPulse(const PlantValues &plant);

/* Cycles per pulse of the three sinusoids the microphonics are made of. */
constexpr double kMicrophonicsRates[3] = {0.0113, 0.0291, 0.0537};

} // namespace skellan

#endif /* SKELLAN_STATIONDISTURBANCE_H */
