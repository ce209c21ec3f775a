/* QuenvarPulse: points per pulse. The two readouts differ:
 *  - the Struck build reads the ADC memories at the count set now, rounded
 *    down to a multiple of 16, at least 16 and at most 65536, and sets the
 *    next acquisition up with it; its I/Q pairs are the DAQ buffer's 512
 *    points, the nodes' whole length;
 *  - the eicsys DMA delivers the count it was armed with, the one set at
 *    the previous pulse (at most 65536), to the ADC waveforms and the I/Q
 *    pairs alike; a changed count arms the next transfer.
 * Where the firmware acquired fewer points than are read (the Struck count
 * was raised since the acquisition was set up), the rest is stale and not
 * counted. The eicsys build is the one with the DAQ share selection
 * "B_DAQ_SEL". */
#include <cmath>

#include "qnvPulsePoints.h"

namespace qnv_pulse {
namespace {

constexpr unsigned kMaxPoints = 65536;

constexpr const char *adcNodes[] = {"WF_ADC0", "WF_ADC1", "WF_ADC2", "WF_ADC3", "WF_ADC4",
                                    "WF_ADC5", "WF_ADC6", "WF_ADC7", "WF_ADC8", "WF_ADC9"};
constexpr const char *pairNodes[] = {
    "WF_REF_CH_I",  "WF_REF_CH_Q", "WF_FBK_CH_I", "WF_FBK_CH_Q", "WF_TRACKED_I", "WF_TRACKED_Q",
    "WF_ERR_I",     "WF_ERR_Q",    "WF_ACT_I",    "WF_ACT_Q",    "WF_DAC_OUT_I", "WF_DAC_OUT_Q"};

/* The drivers take the setting as unsigned: a negative one is huge. */
unsigned clampedCount(double setting)
{
    if (setting < 0)
        return kMaxPoints;
    if (!(setting > 0))
        return 0;
    return setting >= kMaxPoints ? kMaxPoints : static_cast<unsigned>(setting);
}

unsigned struckSamples(unsigned count)
{
    const unsigned rounded = count & ~15u;
    return rounded == 0 ? 16u : rounded;
}

} // namespace

void PulsePoints::beforeReadout(const std::string &module)
{
    double setting = 0, shareSel = 0;
    const unsigned now =
        NDR_API_readNodeDouble(module.c_str(), "B_ADCS_PNO", &setting) == 0 ? clampedCount(setting) : 0;
    dmaReadout_ = NDR_API_readNodeDouble(module.c_str(), "B_DAQ_SEL", &shareSel) == 0;
    const unsigned read = dmaReadout_ ? now : struckSamples(now);
    /* What the firmware acquired: the count set up at the previous pulse.
     * Unknown for a module not read out before: its DMA is armed only by
     * its first readout, which so delivers nothing. */
    const unsigned acquired = armedKnown_ ? armed_ : dmaReadout_ ? 0 : read;
    delivered_ = dmaReadout_ ? acquired : (acquired < read ? acquired : read);
    armed_ = read;
    armedKnown_ = true;
}

void PulsePoints::apply(NDR_struc_pulse *pulse) const
{
    for (const char *node : adcNodes)
        NDR_API_setPulseCount(pulse, node, delivered_);
    if (dmaReadout_)
        for (const char *node : pairNodes)
            NDR_API_setPulseCount(pulse, node, delivered_);
}

} // namespace qnv_pulse
