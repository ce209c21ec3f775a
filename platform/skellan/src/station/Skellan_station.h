/* Skellan: the RF station model, the default acquisition source of both
 * IQ-feedback firmware models. What the firmware's registers set (loop
 * registers, tables) and what the plant is (Skellan_plant.h) decide every
 * acquired value; the module's record is never read. Internal (C++ only). */
#ifndef SKELLAN_STATION_H
#define SKELLAN_STATION_H

#include <array>
#include <vector>

#include <epicsTypes.h>

#include "Skellan_plant.h"

namespace skellan {

class NoiseTable;

/* The firmware registers the loop reads, the same meaning in both builds. */
enum LoopRegister {
    kControl,      /* bit 3 output enable, bit 8 (eicsys) DAQ share selection */
    kPulseLength,  /* RF pulse length, sample-clock cycles after the trigger */
    kDAQDelay,     /* first DAQ and raw sample, cycles after the trigger */
    kApplStart,    /* feedback correction applied from this cycle ... */
    kApplEnd,      /* ... to this one (exclusive) */
    kRefFbkSelect, /* ADC of the reference (bits 31-16) and of the probe (15-0) */
    kRefPhase,     /* reference phase set point, 8192 per radian */
    kFbkRotation,  /* feedback vector rotation, cos:sin at 16384 per unit */
    kFeedforwardI, /* feed-forward, register units */
    kFeedforwardQ,
    kGainI, /* P gains, 32768 per unit */
    kGainQ,
    kActRotation, /* actuator vector rotation, cos:sin */
    kDACOffsetI,  /* DAC offsets, register units */
    kDACOffsetQ,
    kLimitHi, /* actuator I and Q each kept in [-lo, hi] */
    kLimitLo,
    kCorrLimitI, /* feedback correction kept within +-limit */
    kCorrLimitQ,
    kMatrixRow1, /* imbalance correction a11:a12, 16384 per unit */
    kMatrixRow2, /* a21:a22 */
    kLoopRegisters
};

using LoopAddresses = std::array<epicsUInt32, kLoopRegisters>;
using LoopWords = std::array<epicsUInt32, kLoopRegisters>;

/* Control-word bits the station reads; the others (the interrupt bits the
 * data path toggles every pulse among them) do not change the pulse. */
constexpr epicsUInt32 kOutputEnable = 0x8;
constexpr epicsUInt32 kDAQShareSelect = 0x100;

/* The loaded entries of the two firmware tables, copied at the trigger. */
struct StationTables {
    std::vector<epicsUInt32> setPoint;      /* I:Q per entry */
    std::vector<epicsUInt32> driveRotation; /* cos:sin per entry */
    unsigned long version = 0;              /* changes with every table write */
};

/* Everything a pulse of the station depends on. */
struct StationInput {
    LoopWords words{};
    double sampleClock_MHz = 125.0;
    PlantValues plant{};
    const StationTables *tables = nullptr;
    /* The pulse number, and the noise the ADCs add to reference and probe
     * inside the loop; without it the loop runs noise-free and the pulse
     * number only picks the pulse-to-pulse disturbances. */
    epicsUInt32 pulse = 0;
    const NoiseTable *noise = nullptr;
};

/* True when the firmware's correction acts in some part of the pulse, so
 * that noise on the probe goes round the loop. */
bool loopCloses(const LoopWords &words);

/* The noise streams of the loop's measurements (NoiseTable::offset). */
enum LoopNoiseStream { kProbeNoiseI = 40, kProbeNoiseQ, kReferenceNoiseI, kReferenceNoiseQ };

/* The signals of the station at one sample, I and Q in register units. */
enum StationSignal { kReference, kProbe, kTracked, kError, kActuator, kDACOutput, kForward, kReflected, kSignals };

struct SignalSample {
    std::array<epicsInt16, kSignals> i, q;
};

constexpr double kReferenceAmplitude = 16000.0; /* the reference, at phase 0 */

/* Runs the loop from the trigger and stores the signals of `points`
 * samples, the first at the DAQ trigger delay, one per sample-clock cycle.
 * Field values are register counts; forward and reflected are stored as
 * their ADC channels show them (the calibrations' counts). */
void simulateStation(const StationInput &in, std::size_t points, std::vector<SignalSample> &out);

/* The signal each of the ten ADC channels carries, or -1 (noise only):
 * reference and probe where the selection register puts them, forward and
 * reflected wave on the two lowest channels left. */
std::array<int, 10> adcSignals(const LoopWords &words);

} // namespace skellan

#endif /* SKELLAN_STATION_H */
