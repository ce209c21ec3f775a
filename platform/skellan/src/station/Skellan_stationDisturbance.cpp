/* Skellan: the RF station's pulse-to-pulse disturbances. Jitter is
 * Gaussian per pulse; the ripple's phase uniform per pulse (a modulator
 * not locked to the trigger); microphonics a sum of three slow sinusoids
 * of the pulse number with phases from the seed, so successive pulses are
 * close and the rms over many is the set value; the reference turns by
 * refDrift per pulse. */
#include <algorithm>
#include <cmath>

#include "Skellan_stationDisturbance.h"

namespace skellan {
namespace {

constexpr double kPi = 3.141592653589793;

/* A uniform value in (0, 1) for seed, pulse and stream. */
double uniform(epicsUInt32 seed, epicsUInt32 pulse, unsigned stream)
{
    epicsUInt64 z = (epicsUInt64(seed) << 32 | pulse) ^ (epicsUInt64(stream + 1) * 0xA24BAED4963EE407ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (double(z >> 11) + 0.5) / 9007199254740992.0;
}

/* A standard Gaussian value (Box-Muller). */
double gaussian(epicsUInt32 seed, epicsUInt32 pulse, unsigned stream)
{
    const double u = uniform(seed, pulse, stream), v = uniform(seed, pulse, stream + 100);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * v);
}

enum Stream { kJitterAmpStream, kJitterPhaseStream, kRippleStream, kMicrophonicsStream };

} // namespace

PulseDisturbances pulseDisturbances(const PlantValues &p, epicsUInt32 pulse)
{
    const epicsUInt32 seed = epicsUInt32(p[kSeed]);
    PulseDisturbances d;
    if (p[kJitterAmp] > 0 || p[kJitterPhase] > 0)
        d.jitter = std::polar(std::max(0.0, 1.0 + p[kJitterAmp] / 100 * gaussian(seed, pulse, kJitterAmpStream)),
                              p[kJitterPhase] * kPi / 180 * gaussian(seed, pulse, kJitterPhaseStream));
    if (p[kRipple] > 0)
        d.ripplePhase = 2 * kPi * uniform(seed, pulse, kRippleStream);
    if (p[kMicrophonics] > 0) {
        /* each sinusoid carries a third of the variance */
        const double amplitude = p[kMicrophonics] * std::sqrt(2.0 / 3.0);
        for (int k = 0; k < 3; ++k) {
            const double phase = 2 * kPi * uniform(seed, 0, kMicrophonicsStream + unsigned(k));
            d.microphonics_Hz += amplitude * std::cos(2 * kPi * kMicrophonicsRates[k] * pulse + phase);
        }
    }
    if (p[kRefDrift] != 0)
        d.reference = std::polar(1.0, std::remainder(p[kRefDrift] * pulse, 360.0) * kPi / 180);
    return d;
}

bool variesPerPulse(const PlantValues &p)
{
    return p[kJitterAmp] > 0 || p[kJitterPhase] > 0 || p[kRipple] > 0 || p[kMicrophonics] > 0 ||
           p[kRefDrift] != 0;
}

} // namespace skellan
