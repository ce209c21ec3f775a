/* Benchmark: the amplitude and phase subroutine of the templates
 * (QNV_func_iqToAmpPhase) on four I/Q pairs of 65536 points, one pulse's
 * work, at the host's widest vector path against the portable path (the
 * loop of one point at a time) in the same run, on noise (every quadrant,
 * the phase's branches unpredictable) and on a smooth phasor; inputs as
 * 16-bit samples (FTA SHORT) and as doubles (FTA DOUBLE). Also the share
 * of one core that the pulses take at 100 Hz.
 * Usage: benchAmpPhase [repetitions [path]] (default 51). */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <aSubRecord.h>
#include <menuFtype.h>

#include "benchSupport.h"
#include "benchVectorPath.h"

extern "C" long QNV_func_iqToAmpPhase(aSubRecord *prec);

namespace {

constexpr unsigned int kPoints = 65536;
constexpr unsigned int kPairs = 4;
constexpr double kPulseRate_Hz = 100;

/* The aSub record of one pair, as the template sets it up, over inputs of
 * type T. */
template <class T>
struct Pair {
    std::vector<T> i, q;
    std::vector<double> amp, pha;
    aSubRecord rec{};

    Pair(bool noisy, unsigned int seed) : i(kPoints), q(kPoints), amp(kPoints), pha(kPoints)
    {
        unsigned int x = seed;
        for (unsigned int k = 0; k < kPoints; k++) {
            x = x * 1103515245u + 12345u;
            const double a = noisy ? ((x >> 8) % 60000) - 30000.0 : 20000 * std::cos(k * 1e-3);
            x = x * 1103515245u + 12345u;
            const double b = noisy ? ((x >> 8) % 60000) - 30000.0 : 20000 * std::sin(k * 1e-3);
            i[k] = static_cast<T>(a);
            q[k] = static_cast<T>(b);
        }
        rec.a = i.data();
        rec.b = q.data();
        rec.vala = amp.data();
        rec.valb = pha.data();
        rec.fta = rec.ftb = sizeof(T) == 2 ? menuFtypeSHORT : menuFtypeDOUBLE;
        rec.ftva = rec.ftvb = menuFtypeDOUBLE;
        rec.nea = rec.neb = rec.nova = rec.novb = kPoints;
    }
};

/* One pulse's four pairs on path. */
template <class T>
double pulse(std::vector<Pair<T>> &pairs, tvn_iqfb::VectorPath path)
{
    tvn_iqfb::chooseVectorPath(path);
    return bench::secondsOf([&] {
        for (Pair<T> &p : pairs)
            QNV_func_iqToAmpPhase(&p.rec);
    });
}

template <class T>
void measure(const char *type, bool noisy, int reps, tvn_iqfb::VectorPath widest)
{
    std::vector<Pair<T>> pairs;
    for (unsigned int k = 0; k < kPairs; k++)
        pairs.emplace_back(noisy, 17 + k);
    bench::Pair p;
    pulse(pairs, widest);
    pulse(pairs, tvn_iqfb::VectorPath::portable);
    for (int k = 0; k < reps; k++) {
        const double fast = pulse(pairs, widest);
        p.add(fast, pulse(pairs, tvn_iqfb::VectorPath::portable));
    }
    const std::string what = std::string("amplitude and phase 4 x 65536, ") + type +
                             (noisy ? ", noise" : ", phasor");
    /* The target holds against the portable path on noise, its dearer case. */
    bench::row(what.c_str(), p, "the same, portable path", noisy ? "0.15" : "-");
    if (noisy)
        bench::figure((std::string("  of one core at 100 Hz, ") + type).c_str(),
                      100 * bench::median(p.value) * kPulseRate_Hz, "%",
                      "4 pairs per pulse, widest path");
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 51);
    if (!bench::chooseNamedPath("benchAmpPhase", argc, argv, 2))
        return 1;
    const tvn_iqfb::VectorPath widest = tvn_iqfb::vectorPath();
    bench::pinToProcessor(0);
    std::printf("# amplitude and phase, %s path\n", bench::pathInUse());
    measure<short>("SHORT", true, reps, widest);
    measure<short>("SHORT", false, reps, widest);
    measure<double>("DOUBLE", true, reps, widest);
    measure<double>("DOUBLE", false, reps, widest);
    return 0;
}
