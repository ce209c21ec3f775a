/* QuenvarLlrf: learning feed-forward as iterative learning control on the
 * set-point table. The operator's table is the target; the table written
 * is the target plus a correction u learnt from pulse to pulse,
 *     u_{k+1}(t) = Q[u_k(t) + gain e_k(t + d)],   e = target - field,
 * with d the loop delay, Q a zero-phase moving average (at least one entry
 * either side), |u| bounded by a fraction of the target, over the span
 * from just before the flat-top window to the end of the RF pulse; before
 * the span the span's first correction holds. It does not learn on a pulse the
 * station is not in a state to learn from (the caller says why), and it
 * freezes on the best correction seen when the error keeps growing. */
#ifndef QNV_LLRF_LEARNING_H
#define QNV_LLRF_LEARNING_H

#include <string>
#include <vector>

#include "qnvLlrfNodes.h"
#include "qnvLlrfPulse.h"

namespace qnv_llrf {

class Learner {
public:
    struct Outcome {
        AffState state = kAffOff;
        std::string reason;
        double errRms_pct = 0;
        bool write = false;   /* tableI()/tableQ() are to be written */
    };

    /* table: the set-point table as its records hold it now. blocked: why
     * the station cannot learn from this pulse, empty when it can. */
    Outcome onPulse(const PulseView &v, const std::vector<Complex> &table, const Settings &s,
                    const std::string &blocked, double learnFrom_ns, double delay_ns);
    /* Forgets the correction; true when the target is to be written back. */
    bool reset();
    /* Whether the table written differs from the target (a reset writes). */
    bool applied() const;
    /* The tables of the last outcome were not written: the records hold
     * table still. Frozen with why until a reset or a table of the
     * operator's. */
    void unwritten(const std::vector<Complex> &table, const std::string &why);

    int iterations() const { return iterations_; }
    /* The operator's table while a correction is applied, else empty. */
    const std::vector<Complex> &target() const { return target_; }
    const std::vector<double> &tableI() const { return outI_; }
    const std::vector<double> &tableQ() const { return outQ_; }

private:
    void compose();

    std::vector<Complex> target_, u_, best_, written_;
    std::vector<double> outI_, outQ_;
    int iterations_ = 0;
    double bestRms_ = 0;
    bool diverged_ = false;
    std::string halted_;   /* why a write was not taken, or empty */
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_LEARNING_H */
