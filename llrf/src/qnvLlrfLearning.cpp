/* QuenvarLlrf: one learning step per pulse. */
#include "qnvLlrfLearning.h"

#include <cmath>
#include <cstdio>

namespace qnv_llrf {
namespace {

/* Divergence: the rms error this many times the best and above the floor
 * (% of the set point) that noise alone never reaches. A converging step
 * never raises the error: one such pulse is enough, before a growing
 * error reaches the interlock's limit. */
constexpr double kGrowth = 2.0;
constexpr double kFloor_pct = 0.2;
/* A pulse this far from its set point (filling, RF just on, a readout of
 * a pulse before the settings) is nothing to learn from. */
constexpr double kLearnable_pct = 25;

/* The field at t_ns by linear interpolation of the DAQ samples. */
Complex fieldAt(const PulseView &v, double t)
{
    const std::vector<double> &x = v.t_ns;
    if (x.size() < 2 || t < x.front() || t > x.back())
        return Complex(NAN, NAN);
    const double dt = (x.back() - x.front()) / double(x.size() - 1);
    const double at = (t - x.front()) / dt;
    const std::size_t k = std::min(x.size() - 2, std::size_t(at));
    const double f = at - double(k);
    return v.field[k] * (1 - f) + v.field[k + 1] * f;
}

bool sameTable(const std::vector<Complex> &a, const std::vector<Complex> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::abs(a[k] - b[k]) > 1e-6)
            return false;
    return true;
}

} // namespace

bool Learner::applied() const
{
    return !target_.empty() && !sameTable(written_, target_);
}

void Learner::unwritten(const std::vector<Complex> &table, const std::string &why)
{
    written_ = table;
    halted_ = why;
}

bool Learner::reset()
{
    const bool wasApplied = applied();
    written_ = target_;
    compose();
    target_.clear();
    u_.clear();
    best_.clear();
    iterations_ = 0;
    bestRms_ = 0;
    diverged_ = false;
    halted_.clear();
    return wasApplied;
}

void Learner::compose()
{
    outI_.resize(written_.size());
    outQ_.resize(written_.size());
    for (std::size_t k = 0; k < written_.size(); ++k) {
        outI_[k] = written_[k].real();
        outQ_[k] = written_[k].imag();
    }
}

Learner::Outcome Learner::onPulse(const PulseView &v, const std::vector<Complex> &table, const Settings &s,
                                  const std::string &blocked, double learnFrom_ns, double delay_ns)
{
    Outcome out;
    if (!s.affEnable) {
        out.reason = target_.empty() ? "" : "off, correction held";
        return out;
    }
    if (target_.empty() || !sameTable(table, written_)) {
        /* First pulse, or the operator wrote a table: it is the target. */
        target_ = table;
        written_ = table;
        u_.assign(table.size(), 0.0);
        best_ = u_;
        iterations_ = 0;
        bestRms_ = 0;
        diverged_ = false;
        halted_.clear();
    }
    out.state = kAffFrozen;
    if (!halted_.empty()) {
        out.reason = halted_;
        return out;
    }
    if (diverged_) {
        out.reason = "diverging: held the best";
        return out;
    }
    if (!blocked.empty()) {
        out.reason = blocked;
        return out;
    }
    const std::size_t n = target_.size();
    if (!n || !(v.pulse_ns > 0)) {
        out.reason = "no set-point table";
        return out;
    }

    /* The error each entry leaves, seen a loop delay later. */
    const double span = v.pulse_ns / double(n);
    std::vector<Complex> e(n, 0.0);
    std::vector<bool> learnt(n, false);
    double sum2 = 0, ref = 0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = (double(j) + 0.5) * span;
        if (t < learnFrom_ns)
            continue;
        const Complex f = fieldAt(v, t + delay_ns) / v.refTurn;
        if (!std::isfinite(f.real()) || !std::isfinite(f.imag()))
            continue;
        e[j] = target_[j] - f;
        learnt[j] = true;
        sum2 += std::norm(e[j]);
        ref += std::abs(target_[j]);
        ++count;
    }
    if (!count || !(ref > 0)) {
        out.reason = "no field to learn from";
        return out;
    }
    ref /= double(count);
    out.errRms_pct = 100 * std::sqrt(sum2 / double(count)) / ref;
    if (out.errRms_pct > kLearnable_pct) {
        out.reason = "error too large to learn";
        return out;
    }

    if (iterations_ > 0 && out.errRms_pct > kGrowth * bestRms_ && out.errRms_pct > kFloor_pct) {
        diverged_ = true;
        u_ = best_;
        for (std::size_t j = 0; j < n; ++j)
            written_[j] = target_[j] + u_[j];
        compose();
        char text[kReasonSize];
        std::snprintf(text, sizeof text, "diverging: %.2f%% > %g x %.2f%%", out.errRms_pct, kGrowth, bestRms_);
        out.reason = text;
        out.write = true;
        return out;
    }
    if (iterations_ == 0 || out.errRms_pct < bestRms_) {
        bestRms_ = out.errRms_pct;
        best_ = u_;
    }

    /* u + gain e, then the zero-phase moving average over the learnt span,
     * then the bound. */
    std::vector<Complex> w(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        if (learnt[j])
            w[j] = u_[j] + s.affGain * e[j];
    const long half = std::max(1L, long(std::max(0.0, s.affFilter_ns) / span));
    std::size_t first = n;
    for (std::size_t j = 0; j < n; ++j) {
        if (!learnt[j])
            continue;
        first = std::min(first, j);
        Complex sum = 0.0;
        int m = 0;
        for (long k = long(j) - half; k <= long(j) + half; ++k)
            if (k >= 0 && k < long(n) && learnt[std::size_t(k)]) {
                sum += w[std::size_t(k)];
                ++m;
            }
        Complex c = sum / double(m);
        const double bound = s.affLimit_pct / 100 * std::max(std::abs(target_[j]), ref);
        if (std::abs(c) > bound)
            c *= bound / std::abs(c);
        u_[j] = c;
    }
    /* Before the learnt span the first correction holds, back to the
     * pulse's start: a step of the set point inside the pulse would be an
     * error no loop follows, and learning it grows without end. */
    for (std::size_t j = 0; j < n; ++j)
        if (!learnt[j])
            u_[j] = j < first && first < n ? u_[first] : Complex(0.0, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        written_[j] = target_[j] + u_[j];
    compose();
    ++iterations_;
    out.state = kAffLearning;
    out.reason = "learning";
    out.write = true;
    return out;
}

} // namespace qnv_llrf
