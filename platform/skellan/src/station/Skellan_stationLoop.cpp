/* Skellan: the RF station's loop, one step per sample-clock cycle from the
 * trigger. The firmware side reads only register words: set point from the
 * set-point table, P correction of the rotated probe inside the apply
 * window against the set point turned by the reference phase set point,
 * feed-forward, drive and actuator rotations, output limits,
 * imbalance matrix and offsets, output enable, all only while the RF pulse
 * is on. The plant side: loop delay, a klystron with gain and tanh
 * saturation, the loop phase, and a cavity as a first-order baseband
 * system, dV/dt = -(w12 - j dw) V + w12 u, stepped exactly per cycle. */
#include <algorithm>
#include <cmath>
#include <complex>

#include "Skellan_station.h"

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

epicsInt16 toRegister(double v)
{
    if (!(v == v))
        return 0;
    return epicsInt16(std::lround(std::max(-32768.0, std::min(kFullScale, v))));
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

/* The plant's constants for one sample clock. */
struct Plant {
    Plant(const PlantValues &p, double clock_MHz)
    {
        const double dt = 1e-6 / clock_MHz;
        const double w12 = 2 * kPi * p[kBandwidth], dw = 2 * kPi * p[kDetuning];
        const Complex pole(w12, -dw);
        decay = std::exp(-pole * dt);
        input = (1.0 - decay) * w12 / pole;
        delay = std::size_t(std::min<double>(kMaxLead, std::round(std::max(0.0, p[kLoopDelay]) * clock_MHz / 1000.0)));
        gain = p[kDrive];
        saturation = p[kSaturation];
        phase = std::polar(1.0, p[kLoopPhase] * kPi / 180.0);
    }

    /* Klystron output for a DAC value: gain, then tanh saturation of the
     * amplitude, then the loop phase. */
    Complex klystron(Complex dac) const
    {
        const double m = std::abs(dac);
        if (m == 0.0)
            return 0.0;
        return dac * (saturation * std::tanh(gain * m / saturation) / m) * phase;
    }

    Complex decay, input, phase;
    std::size_t delay;
    double gain, saturation;
};

void store(SignalSample &s, int signal, Complex v)
{
    s.i[std::size_t(signal)] = toRegister(v.real());
    s.q[std::size_t(signal)] = toRegister(v.imag());
}

} // namespace

void simulateStation(const StationInput &in, std::size_t points, std::vector<SignalSample> &out)
{
    out.assign(points, SignalSample{});
    const Firmware fw(in.words);
    const Plant plant(in.plant, in.sampleClock_MHz);
    static const StationTables kNoTables;
    const StationTables &tables = in.tables ? *in.tables : kNoTables;

    const epicsUInt64 first = in.words[kDAQDelay];
    epicsUInt64 n = first > kMaxLead ? first - kMaxLead : 0;
    const epicsUInt64 end = first + points;
    /* from here on nothing drives the cavity: it only decays */
    const epicsUInt64 quiet = fw.pulse + plant.delay + 1;

    std::vector<Complex> delayLine(plant.delay + 1, 0.0);
    std::size_t head = 0;
    Complex field = 0.0;
    const Complex reference(kReferenceAmplitude, 0.0);

    while (n < end) {
        if (n >= quiet && n < first) {
            field *= std::pow(plant.decay, double(first - n));
            n = first;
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

        /* the firmware: what the ADC shows, rotated and compared */
        const Complex probe(clampAbs(field.real(), kFullScale), clampAbs(field.imag(), kFullScale));
        const Complex tracked = fw.fbkRotation * probe;
        const Complex error = setPoint - tracked;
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
        const Complex forward = plant.klystron(delayLine[head]);

        if (n >= first) {
            SignalSample &s = out[std::size_t(n - first)];
            store(s, kReference, reference);
            store(s, kProbe, probe);
            store(s, kTracked, tracked);
            store(s, kError, error);
            store(s, kActuator, actuator);
            store(s, kDACOutput, dac);
            store(s, kForward, forward);
            store(s, kReflected, field - forward);
        }
        field = plant.decay * field + plant.input * forward;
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
