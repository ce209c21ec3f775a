/* Register words shared by the IQ-feedback firmware builds. */
#include <algorithm>
#include <cmath>

#include "Torvane_iqfb_registerWords.h"

namespace tvn_iqfb {

epicsUInt32 rotationWord(double scale, double rotAngle_deg)
{
    const double angle = kPi * rotAngle_deg / 180;
    const epicsUInt32 sn = truncWord(std::sin(angle) * scale * kRotationScale);
    const epicsUInt32 cs = truncWord(std::cos(angle) * scale * kRotationScale);
    // pairWord masks the sine to 16 bits, so the sign extension of a negative sine cannot spill
    // into the cosine half.
    return pairWord(cs, sn);
}

epicsUInt32 drvRotationEntryWord(double scale, double rotAngle_deg)
{
    const double angle = rotAngle_deg * kPi / 180;
    return pairWord(truncWord(scale * std::cos(angle) * kRotationScale),
                    truncWord(std::sin(angle) * scale * kRotationScale));
}

namespace {

/* Whether a term truncates into a signed 16-bit half. */
bool fitsHalf(double term)
{
    // Truncated first, as the packing does: 32767.9 still fits because it is stored as 32767. NaN
    // fails both comparisons.
    const double t = std::trunc(term);
    return t >= -32768.0 && t <= 32767.0;
}

// Must form its terms exactly as drvRotationEntryWord does, or rounding could let through a scale
// whose entry overflows.
bool fitsDrvRotation(double scale, double angle)
{
    return fitsHalf(scale * std::cos(angle) * kRotationScale) &&
           fitsHalf(std::sin(angle) * scale * kRotationScale);
}

} // namespace

double fittingDrvRotationScale(double scale, double rotAngle_deg)
{
    const double angle = rotAngle_deg * kPi / 180;
    if (fitsDrvRotation(scale, angle))
        return scale;
    // For a real angle the larger of the two is at least about 0.707, so the test below 0.5
    // catches just NaN.
    const double largest = std::max(std::fabs(std::cos(angle)), std::fabs(std::sin(angle)));
    if (!(largest >= 0.5) || std::isnan(scale))
        return 0.0;   /* an angle or scale that is not a number: no rotation */
    // Brings the larger term to about 32767: scale 3 at 0 degrees becomes 32767/16384, about
    // 1.99994.
    double fitted = std::copysign(32767.0 / (largest * kRotationScale), scale);
    while (!fitsDrvRotation(fitted, angle))   /* a step or two from rounding */
        fitted = std::nextafter(fitted, 0.0);
    return fitted;
}

void fillTimeAxis(double *axis, std::size_t n, double delay_ns, double freq_MHz)
{
    const std::size_t count = n < kTimeAxisMaxPoints ? n : kTimeAxisMaxPoints;
    for (std::size_t i = 0; i < count; i++) {
        // The cap on count keeps this product at 65535000 or less, well inside 32 bits. Point 3 at
        // 125 MHz lies 24 ns after the delay.
        const epicsInt32 t = static_cast<epicsInt32>(i) * 1000;
        axis[i] = delay_ns + static_cast<double>(t) / freq_MHz;
    }
}

} // namespace tvn_iqfb
