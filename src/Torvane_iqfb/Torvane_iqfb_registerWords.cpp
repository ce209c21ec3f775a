/* Register words shared by the IQ-feedback firmware builds. */
#include <cmath>

#include "Torvane_iqfb_registerWords.h"

namespace tvn_iqfb {

epicsUInt32 rotationWord(double scale, double rotAngle_deg)
{
    const double angle = kPi * rotAngle_deg / 180;
    const epicsUInt32 sn = truncWord(std::sin(angle) * scale * kRotationScale);
    const epicsUInt32 cs = truncWord(std::cos(angle) * scale * kRotationScale);
    return pairWord(cs, sn);
}

epicsUInt32 drvRotationEntryWord(double scale, double rotAngle_deg)
{
    const double angle = rotAngle_deg * kPi / 180;
    return pairWord(truncWord(scale * std::cos(angle) * kRotationScale),
                    truncWord(std::sin(angle) * scale * kRotationScale));
}

void fillTimeAxis(double *axis, std::size_t n, double delay_ns, double freq_MHz)
{
    const std::size_t count = n < kTimeAxisMaxPoints ? n : kTimeAxisMaxPoints;
    for (std::size_t i = 0; i < count; i++) {
        const epicsInt32 t = static_cast<epicsInt32>(i) * 1000;
        axis[i] = delay_ns + static_cast<double>(t) / freq_MHz;
    }
}

} // namespace tvn_iqfb
