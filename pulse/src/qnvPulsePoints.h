/* QuenvarPulse: how many points a pulse delivered to each waveform node, so
 * that a record's NORD shows them and not the array's whole length. */
#ifndef QNV_PULSE_POINTS_H
#define QNV_PULSE_POINTS_H

#include <string>

#include "Nodara.h"

namespace qnv_pulse {

class PulsePoints {
public:
    /* Before the readout: reads the point count the module is set to
     * ("B_ADCS_PNO") and how its build reads out. */
    void beforeReadout(const std::string &module);
    /* After the readout, with the module's pulse locked: the counts of the
     * ADC waveforms and, for a DMA readout, of the I/Q pairs. */
    void apply(NDR_struc_pulse *pulse) const;
    /* The module may have been re-created: the count its acquisition was
     * set up with is unknown. */
    void forget() { armedKnown_ = false; }

private:
    bool dmaReadout_ = false;
    unsigned delivered_ = 0;
    unsigned armed_ = 0;
    bool armedKnown_ = false;
};

} // namespace qnv_pulse

#endif /* QNV_PULSE_POINTS_H */
