/* QuenvarLlrf: one pulse as the tools see it: the samples the records of
 * the pulse held, handed over by the aSub record of the tools' template,
 * and what the worker derives from them with the module's settings. */
#ifndef QNV_LLRF_PULSE_H
#define QNV_LLRF_PULSE_H

#include <cstddef>
#include <vector>

#include <epicsTime.h>
#include <epicsTypes.h>

#include "qnvLlrfFigures.h"
#include "qnvLlrfNodes.h"

namespace qnv_llrf {

/* One waveform's samples: a buffer that keeps its size from pulse to pulse
 * (no allocation once it has the record's NELM) and the count a pulse gave. */
struct Samples {
    std::vector<short> buffer;
    std::size_t count = 0;

    const short *data() const { return buffer.data(); }
    std::size_t size() const { return count; }
    void clear() { count = 0; }
};

/* What the aSub record copies from the records of one pulse: the field
 * pair the DAQ carried and the two raw channels. */
struct PulseSamples {
    epicsInt32 counter = 0;
    epicsTimeStamp time{};
    bool errorOnly = false;   /* the DAQ carried error, actuator, DAC output */
    /* Empty, or the input records of the pulse in INVALID alarm, named:
     * then no samples were taken. */
    char invalid[kReasonSize] = "";
    Samples fieldI, fieldQ;   /* tracked field, or the error when errorOnly */
    Samples fwdRaw, rflRaw;
};

/* The pulse with the module's settings, in the units of the figures. */
struct PulseView {
    epicsInt32 counter = 0;
    std::vector<double> t_ns;       /* DAQ time axis */
    std::vector<Complex> field;     /* tracked field */
    std::vector<Complex> setPoint;  /* set point along the DAQ axis, over the flat-top window only */
    double pulse_ns = 0;
    double clock_MHz = 0;
    bool rfOn = false, feedbackOn = false;
    double ffI = 0, ffQ = 0;
    Complex refTurn = 1.0;          /* the reference phase set point's turn of the table */
    std::vector<Complex> table;     /* the set-point table as its records hold it */
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_PULSE_H */
