/* Register words of the SIS8300 IQ-feedback firmware, shared by every build
 * of it (Struck and eicsys): how engineering values become 32-bit register
 * words and back. Pure functions, no board access.
 *
 * A second firmware build uses these as they are; only the addresses and
 * the device index differ, and those live in its RegisterMap
 * (Torvane_iqfb_registerLayer.h). */
#ifndef TORVANE_IQFB_REGISTER_WORDS_H
#define TORVANE_IQFB_REGISTER_WORDS_H

#include <array>
#include <cfloat>
#include <cstddef>

#include <epicsTypes.h>

/* The words are defined by IEEE double arithmetic. Evaluated in x87
 * extended precision, the default of 32-bit x86, many come out one count
 * low (0.3 ms at 125 MHz gives 37499 cycles, not 37500). */
static_assert(FLT_EVAL_METHOD == 0,
              "register words need IEEE double arithmetic: build 32-bit x86 with -msse2 -mfpmath=sse");

namespace tvn_iqfb {

constexpr double kPi = 3.141592653589793;

/* Fixed-point scales. */
constexpr double kGainScale = 32768.0;     /* gains: 1.0 is 0x8000 */
constexpr double kRotationScale = 16384.0; /* rotation and matrix coefficients: 1.0 is 0x4000 */
constexpr double kPhaseScale = 8192.0;     /* phase: per radian */

/* A double truncated toward zero to a signed 64-bit integer, low 32 bits
 * kept (negative values in two's complement). A value the 64-bit integer
 * cannot hold (NaN, infinities, magnitudes of 2^63 and more) gives the low
 * 32 bits of INT64_MIN, which is 0, as the x86 truncating conversion does. */
constexpr epicsUInt32 truncWord(double x)
{
    return (x > -9223372036854775808.0 && x < 9223372036854775808.0)
               ? static_cast<epicsUInt32>(static_cast<epicsUInt64>(static_cast<epicsInt64>(x)))
               : 0u;
}

/* Two 16-bit two's complement values in one word: hi in bits 31-16, lo in
 * bits 15-0. Bits above the low 16 of either are lost. */
constexpr epicsUInt32 pairWord(epicsUInt32 hi, epicsUInt32 lo)
{
    return (hi << 16) + (lo & 0xFFFFu);
}

constexpr epicsUInt32 gainWord(double value) { return truncWord(value * kGainScale); }

constexpr epicsUInt32 phaseWord(double phase_deg)
{
    return truncWord(phase_deg * kPi / 180 * kPhaseScale);
}

/* Times as counts of sample-clock cycles. */
constexpr epicsUInt32 cyclesFromNs(double value_ns, double freq_MHz)
{
    return truncWord(value_ns * freq_MHz / 1000);
}
constexpr epicsUInt32 cyclesFromMs(double value_ms, double freq_MHz)
{
    return truncWord(value_ms * freq_MHz * 1000);
}
constexpr double msFromCycles(epicsUInt32 cycles, double freq_MHz)
{
    return cycles / freq_MHz / 1000;
}

constexpr epicsUInt32 feedforwardWord(double value_MV, double factor)
{
    return truncWord(value_MV * factor);
}

/* Vector rotation (scale, angle) as the word cos:sin. */
epicsUInt32 rotationWord(double scale, double rotAngle_deg);

/* One drive rotation table entry; the same format as rotationWord, but the
 * firmware tool chain computes it in its own order of operations. */
epicsUInt32 drvRotationEntryWord(double scale, double rotAngle_deg);

/* The largest scale of a drive rotation entry at that angle whose cosine
 * and sine terms both fit their signed 16-bit halves: scale itself when it
 * fits, else the scale of the same sign nearest to it that does. The angle
 * stays, so a limited entry still turns the drive as asked. 0 for a NaN
 * scale or a NaN or infinite angle. */
double fittingDrvRotationScale(double scale, double rotAngle_deg);

/* A set-point value limited to what its signed 16-bit half holds. */
constexpr double fittingSetPoint(double v)
{
    return v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v;
}

/* One set-point table entry; the values are already in register units. */
constexpr epicsUInt32 setPointEntryWord(double i, double q)
{
    return pairWord(truncWord(i), truncWord(q));
}

/* Table loads over the address/data register pair: per entry the address
 * word (select bit | index) and then the data word; a final 0 to the address
 * register deselects. An index runs into the select bits above 0xFFFF. */
constexpr epicsUInt32 kSetPointTableSelect = 0x10000;
constexpr epicsUInt32 kDrvRotationTableSelect = 0x20000;
constexpr epicsUInt32 kTableDeselect = 0;
constexpr epicsUInt32 kTableMaxEntries = 0x10000;

/* I/Q imbalance correction matrix, one word per row. */
constexpr std::array<epicsUInt32, 2> imbalanceWords(double a11, double a12, double a21, double a22)
{
    return {{pairWord(truncWord(a11 * kRotationScale), truncWord(a12 * kRotationScale)),
             pairWord(truncWord(a21 * kRotationScale), truncWord(a22 * kRotationScale))}};
}

/* The application firmware version word: major.minor.build. */
struct FwVersion {
    epicsUInt32 major, minor, build;
};
constexpr FwVersion splitVersion(epicsUInt32 word)
{
    return {word >> 24, (word >> 16) & 0xFFu, word & 0xFFFFu};
}

/* The control word: flags added at their bit weights. A flag is normally 0
 * or 1; any other value is added times its weight, modulo 2^32. bit6 is
 * driven by the data path (interrupt wait and latency measurement) and
 * DAQShareSel exists in the eicsys build only. */
struct ControlFlags {
    epicsUInt32 reset, triggerSource, refTrackEnabled, DACOutputEnabled, DACConOutputEnabled,
        IRQEnabled, bit6, DACOutSel, DAQShareSel, edgeSelAcc, edgeSelStdby, edgeSelSpare;
};
constexpr epicsUInt32 controlWord(const ControlFlags &f)
{
    return f.reset * 0x1u + f.triggerSource * 0x2u + f.refTrackEnabled * 0x4u +
           f.DACOutputEnabled * 0x8u + f.DACConOutputEnabled * 0x10u + f.IRQEnabled * 0x20u +
           f.bit6 * 0x40u + f.DACOutSel * 0x80u + f.DAQShareSel * 0x100u +
           f.edgeSelAcc * 0x10000u + f.edgeSelStdby * 0x20000u + f.edgeSelSpare * 0x40000u;
}
constexpr epicsUInt32 kControlBit6 = 0x40;

/* The flags both records share, read from a firmware data record; bit6 and
 * DAQShareSel start at 0 for the caller to set. */
template <class Record>
ControlFlags controlFlagsOf(const Record &r)
{
    ControlFlags f{};
    f.reset = r.board_reset;
    f.triggerSource = r.board_triggerSource;
    f.refTrackEnabled = r.board_refTrackEnabled;
    f.DACOutputEnabled = r.board_DACOutputEnabled;
    f.DACConOutputEnabled = r.board_DACConOutputEnabled;
    f.IRQEnabled = r.board_IRQEnabled;
    f.DACOutSel = r.board_DACOutSel;
    f.edgeSelAcc = r.board_edgeSelAcc;
    f.edgeSelStdby = r.board_edgeSelStdby;
    f.edgeSelSpare = r.board_edgeSelSpare;
    return f;
}

/* Time axis in ns: axis[i] = delay + (i * 1000) / freq, i * 1000 formed as a
 * 32-bit integer. A zero frequency gives the IEEE results. At most
 * kTimeAxisMaxPoints entries are written. */
constexpr std::size_t kTimeAxisMaxPoints = 65536;
void fillTimeAxis(double *axis, std::size_t n, double delay_ns, double freq_MHz);

} // namespace tvn_iqfb

#endif /* TORVANE_IQFB_REGISTER_WORDS_H */
