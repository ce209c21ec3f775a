/* Skellan: the RF station's loop, one step per sample-clock cycle from the
 * trigger. The firmware side reads only register words: set point from the
 * set-point table, P correction of the rotated probe (as the ADC shows it,
 * noise included) inside the apply window against the set point turned by
 * the reference phase set point, feed-forward, drive and actuator
 * rotations, output limits, imbalance matrix and offsets, output enable,
 * all only while the RF pulse is on. The plant side: loop delay, a
 * klystron with gain, tanh saturation, AM/PM, modulator droop and ripple
 * and pulse jitter, the loop phase, and a cavity as a first-order baseband
 * system, dV/dt = -(w12 - j dw) V + w12 (2 beta/(1+beta) u - Vb), stepped
 * exactly per cycle, whose detuning dw adds microphonics and a Lorentz
 * detuning that follows the field squared with the mechanical time
 * constant; Vb = (R/Q) Q_L I is the beam's while it passes. A quench
 * multiplies w12 in the pole from its start on; the drive's and the
 * beam's terms keep the bandwidth before it, as the losses grow and the
 * coupler stays. */
#include <algorithm>
#include <cmath>
#include <complex>

#include "Skellan_station.h"
#include "Skellan_stationDisturbance.h"
#include "Skellan_stationNoise.h"

namespace skellan {
namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.141592653589793;
constexpr double kFullScale = 32767.0;
/* A DAQ trigger delay beyond this many cycles starts the loop this far
 * before the first sample, with an empty cavity, to bound the work. */
constexpr epicsUInt32 kMaxLead = 1u << 21;

epicsInt16 hi16(epicsUInt32 w)
{
    return epicsInt16(epicsUInt16(w >> 16));
}

epicsInt16 lo16(epicsUInt32 w)
{
    return epicsInt16(epicsUInt16(w & 0xFFFF));
}

/* A cos:sin rotation word at 16384 per unit as a complex gain. */
Complex rotation(epicsUInt32 w)
{
    return Complex(hi16(w) / 16384.0, lo16(w) / 16384.0);
}

double clampAbs(double v, double limit)
{
    return std::max(-limit, std::min(limit, v));
}

double limitOf(epicsUInt32 w)
{
    return std::min<double>(w, kFullScale);
}

/* Rounded half away from zero, as lround, for values within the 16-bit
 * range; a plain conversion, as it runs several times per sample. */
double rounded(double v)
{
    return double(epicsInt32(v + (v < 0 ? -0.5 : 0.5)));
}

epicsInt16 toRegister(double v)
{
    if (!(v == v))
        return 0;
    return epicsInt16(rounded(std::max(-32768.0, std::min(kFullScale, v))));
}

/* The table entry for cycle n of the RF pulse: the loaded entries are
 * spread evenly over the pulse. */
epicsUInt32 tableEntry(const std::vector<epicsUInt32> &t, epicsUInt64 n, epicsUInt64 pulse)
{
    const epicsUInt64 i = n * t.size() / pulse;
    return t[std::size_t(std::min<epicsUInt64>(i, t.size() - 1))];
}

/* The firmware's settings decoded from the register words. */
struct Firmware {
    explicit Firmware(const LoopWords &w)
        : pulse(w[kPulseLength]), applStart(w[kApplStart]), applEnd(w[kApplEnd]),
          outputOn((w[kControl] & kOutputEnable) != 0),
          fbkRotation(rotation(w[kFbkRotation])), setPointRotation(std::polar(1.0, epicsInt32(w[kRefPhase]) / 8192.0)),
          actRotation(rotation(w[kActRotation])),
          feedforward(epicsInt32(w[kFeedforwardI]), epicsInt32(w[kFeedforwardQ])),
          gainI(epicsInt32(w[kGainI]) / 32768.0), gainQ(epicsInt32(w[kGainQ]) / 32768.0),
          offset(epicsInt32(w[kDACOffsetI]), epicsInt32(w[kDACOffsetQ])),
          limitHi(limitOf(w[kLimitHi])), limitLo(limitOf(w[kLimitLo])),
          corrLimitI(limitOf(w[kCorrLimitI])), corrLimitQ(limitOf(w[kCorrLimitQ])),
          a11(hi16(w[kMatrixRow1]) / 16384.0), a12(lo16(w[kMatrixRow1]) / 16384.0),
          a21(hi16(w[kMatrixRow2]) / 16384.0), a22(lo16(w[kMatrixRow2]) / 16384.0)
    {
    }

    epicsUInt64 pulse, applStart, applEnd;
    bool outputOn;
    Complex fbkRotation, setPointRotation, actRotation, feedforward;
    double gainI, gainQ;
    Complex offset;
    double limitHi, limitLo, corrLimitI, corrLimitQ;
    double a11, a12, a21, a22;
};

/* The plant's constants for one sample clock and pulse. */
struct Plant {
    Plant(const PlantValues &p, double clock_MHz, const PulseDisturbances &d)
    {
        dt = 1e-6 / clock_MHz;
        w12 = driven = 2 * kPi * p[kBandwidth];
        quenchFactor = p[kQuench];
        quenchAt = epicsUInt64(std::round(std::max(0.0, p[kQuenchStart]) * clock_MHz / 1000.0));
        quenched = quenchFactor == 1.0;
        detuning = 2 * kPi * (p[kDetuning] + d.microphonics_Hz);
        tune(detuning);
        coupling = 2 * p[kBeta] / (1 + p[kBeta]);
        delay = cycles(p[kLoopDelay], clock_MHz);
        gain = p[kDrive];
        saturation = p[kSaturation];
        phase = std::polar(1.0, p[kLoopPhase] * kPi / 180.0) * d.jitter;
        amPm = p[kAmPm] * kPi / 180.0;
        droop = p[kDroop] / 100.0 * dt * 1e6;
        ripple = p[kRipple] / 100.0;
        rippleStep = 2 * kPi * p[kRippleFrequency] * dt;
        ripplePhase = d.ripplePhase;
        beam = -beamVoltage(p) * std::polar(1.0, p[kBeamPhase] * kPi / 180.0);
        /* the beam's times as they are: a late beam is not moved closer */
        beamFrom = epicsUInt64(std::round(p[kBeamStart] * clock_MHz / 1000.0));
        beamTo = p[kBeamCurrent] > 0 ? beamFrom + epicsUInt64(std::round(p[kBeamLength] * clock_MHz / 1000.0)) : 0;
        /* rad/s per count squared: -2 pi lorentz (MV/m per count)^2 */
        const double mvPerMeter = 1.0 / (p[kFieldCal] * p[kLength]);
        lorentz = -2 * kPi * p[kLorentz] * mvPerMeter * mvPerMeter;
        mechanical = std::exp(-dt / (p[kLorentzTau] * 1e-6));
        const double kW = std::sqrt(kWPerCount2(p));
        forwardScale = p[kForwardCal] * kW;
        reflectedScale = p[kReflectedCal] * kW;
    }

    static epicsUInt64 cycles(double ns, double clock_MHz)
    {
        return epicsUInt64(std::min<double>(kMaxLead, std::round(std::max(0.0, ns) * clock_MHz / 1000.0)));
    }

    /* The exact step of the cavity for a detuning dw, rad/s. */
    void tune(double dw)
    {
        tuned = dw;
        const Complex pole(w12, -dw);
        decay = std::exp(-pole * dt);
        input = (1.0 - decay) * driven / pole;
    }

    /* From the quench's first cycle on: the wider pole, the same detuning. */
    void quench()
    {
        quenched = true;
        w12 *= quenchFactor;
        tune(tuned);
    }

    /* Klystron output at cycle n for a DAC value: gain, tanh saturation
     * of the amplitude, AM/PM, the modulator's droop and ripple, the
     * pulse's jitter and the loop phase. */
    Complex klystron(Complex dac, epicsUInt64 n) const
    {
        const double m = std::sqrt(std::norm(dac));
        if (m == 0.0)
            return 0.0;
        const double t = std::tanh(gain * m / saturation);
        double modulator = 1.0 - droop * double(n);
        if (ripple > 0)
            modulator += ripple * std::sin(rippleStep * double(n) + ripplePhase);
        modulator = std::max(0.0, modulator); /* a drooped-out modulator gives nothing */
        Complex out = dac * (saturation * t / m * modulator) * phase;
        if (amPm != 0)
            out *= std::polar(1.0, amPm * t * t);
        return out;
    }

    double dt, w12, detuning, coupling;
    double driven; /* w12 before a quench: the drive's and the beam's rate */
    double tuned = 0; /* the detuning of the step in use, rad/s */
    double quenchFactor;
    epicsUInt64 quenchAt;
    bool quenched;
    Complex decay, input, phase, beam;
    epicsUInt64 delay, beamFrom, beamTo;
    double gain, saturation, amPm, droop, ripple, rippleStep, ripplePhase;
    double lorentz, mechanical;
    double forwardScale, reflectedScale;
};

void store(SignalSample &s, int signal, Complex v)
{
    s.i[std::size_t(signal)] = toRegister(v.real());
    s.q[std::size_t(signal)] = toRegister(v.imag());
}

/* An ADC value: clamped to full scale, rounded to a count. */
double adc(double v)
{
    return rounded(clampAbs(v, kFullScale));
}

/* The noise the ADCs add to one measured I/Q value, stream by stream. */
struct Measurement {
    const NoiseTable *table;
    std::size_t i, q;

    Complex at(epicsUInt64 k) const
    {
        return table ? Complex(table->at(i + k), table->at(q + k)) : Complex(0.0, 0.0);
    }
};

} // namespace

bool loopCloses(const LoopWords &w)
{
    const Firmware fw(w);
    return fw.outputOn && (fw.gainI != 0 || fw.gainQ != 0) && fw.applStart < std::min(fw.applEnd, fw.pulse) &&
           (fw.corrLimitI > 0 || fw.corrLimitQ > 0);
}

void simulateStation(const StationInput &in, std::size_t points, std::vector<SignalSample> &out)
{
    out.assign(points, SignalSample{});
    const Firmware fw(in.words);
    const PulseDisturbances disturbances = pulseDisturbances(in.plant, in.pulse);
    Plant plant(in.plant, in.sampleClock_MHz, disturbances);
    static const StationTables kNoTables;
    const StationTables &tables = in.tables ? *in.tables : kNoTables;
    const NoiseTable *noise = in.noise && !in.noise->silent() ? in.noise : nullptr;
    const Measurement probeNoise{noise, noise ? noise->offset(in.pulse, kProbeNoiseI) : 0,
                                 noise ? noise->offset(in.pulse, kProbeNoiseQ) : 0};
    const Measurement referenceNoise{noise, noise ? noise->offset(in.pulse, kReferenceNoiseI) : 0,
                                     noise ? noise->offset(in.pulse, kReferenceNoiseQ) : 0};

    const epicsUInt64 first = in.words[kDAQDelay];
    epicsUInt64 n = first > kMaxLead ? first - kMaxLead : 0;
    const epicsUInt64 end = first + points;
    /* from here on nothing drives the cavity: it only decays (unless the
     * Lorentz detuning still moves) */
    const epicsUInt64 quiet = std::max(fw.pulse + plant.delay + 1, plant.beamTo);
    const bool lorentz = plant.lorentz != 0;

    std::vector<Complex> delayLine(std::size_t(plant.delay) + 1, 0.0);
    std::size_t head = 0;
    Complex field = 0.0;
    double lorentzDetuning = 0.0;
    const Complex reference = kReferenceAmplitude * disturbances.reference;

    while (n < end) {
        if (!plant.quenched && n >= plant.quenchAt)
            plant.quench();
        if (n >= quiet && n < first && !lorentz) {
            /* up to the first sample, or to a quench on the way */
            const epicsUInt64 to = plant.quenched || plant.quenchAt >= first ? first : plant.quenchAt;
            field *= std::pow(plant.decay, double(to - n));
            n = to;
            continue;
        }
        const bool rf = n < fw.pulse;
        Complex setPoint = 0.0, driveRotation = 1.0;
        if (rf && !tables.setPoint.empty()) {
            const epicsUInt32 e = tableEntry(tables.setPoint, n, fw.pulse);
            setPoint = fw.setPointRotation * Complex(hi16(e), lo16(e));
        }
        if (rf && !tables.driveRotation.empty())
            driveRotation = rotation(tableEntry(tables.driveRotation, n, fw.pulse));

        /* the firmware: what the ADC shows, rotated and compared; the
         * correction comes from the error as the firmware shows it */
        const Complex measured = field + probeNoise.at(n);
        const Complex probe(adc(measured.real()), adc(measured.imag()));
        const Complex tracked = fw.fbkRotation * probe;
        const Complex error(rounded(clampAbs(setPoint.real() - tracked.real(), 65535.0)),
                            rounded(clampAbs(setPoint.imag() - tracked.imag(), 65535.0)));
        Complex correction = 0.0;
        if (rf && n >= fw.applStart && n < fw.applEnd)
            correction = Complex(clampAbs(fw.gainI * error.real(), fw.corrLimitI),
                                 clampAbs(fw.gainQ * error.imag(), fw.corrLimitQ));
        Complex actuator = 0.0, dac = 0.0;
        if (rf) {
            actuator = fw.actRotation * driveRotation * (fw.feedforward + correction);
            actuator = Complex(std::max(-fw.limitLo, std::min(fw.limitHi, actuator.real())),
                               std::max(-fw.limitLo, std::min(fw.limitHi, actuator.imag())));
            if (fw.outputOn) {
                dac = Complex(fw.a11 * actuator.real() + fw.a12 * actuator.imag(),
                              fw.a21 * actuator.real() + fw.a22 * actuator.imag()) +
                      fw.offset;
                dac = Complex(clampAbs(dac.real(), kFullScale), clampAbs(dac.imag(), kFullScale));
            }
        }

        /* the plant: the DAC value reaches the klystron after the delay */
        delayLine[head] = dac;
        head = head == plant.delay ? 0 : head + 1;
        const Complex forward = plant.klystron(delayLine[head], n);

        if (n >= first) {
            SignalSample &s = out[std::size_t(n - first)];
            const Complex ref = reference + referenceNoise.at(n);
            store(s, kReference, Complex(adc(ref.real()), adc(ref.imag())));
            store(s, kProbe, probe);
            store(s, kTracked, tracked);
            store(s, kError, error);
            store(s, kActuator, actuator);
            store(s, kDACOutput, dac);
            store(s, kForward, plant.forwardScale * forward);
            store(s, kReflected, plant.reflectedScale * (field - forward));
        }
        Complex drive = plant.coupling * forward;
        if (n >= plant.beamFrom && n < plant.beamTo)
            drive += plant.beam;
        const double fieldSquared = std::norm(field);
        field = plant.decay * field + plant.input * drive;
        if (lorentz) {
            lorentzDetuning =
                plant.mechanical * lorentzDetuning + (1 - plant.mechanical) * plant.lorentz * fieldSquared;
            plant.tune(plant.detuning + lorentzDetuning);
        }
        ++n;
    }
}

std::array<int, 10> adcSignals(const LoopWords &words)
{
    std::array<int, 10> carried;
    carried.fill(-1);
    const unsigned ref = epicsUInt16(words[kRefFbkSelect] >> 16), probe = epicsUInt16(words[kRefFbkSelect]);
    if (ref < carried.size())
        carried[ref] = kReference;
    if (probe < carried.size())
        carried[probe] = kProbe;
    int next = kForward;
    for (int &c : carried)
        if (c < 0 && next <= kReflected)
            c = next++;
    return carried;
}

} // namespace skellan
