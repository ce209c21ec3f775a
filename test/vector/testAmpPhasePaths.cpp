/* Amplitude and phase on every vector path the host runs against the
 * portable path, over a table of edge inputs (zeros of both signs, the
 * axes, the turn of the polynomial at tan 15 deg, tiny, huge, infinite,
 * NaN) and noise over many magnitudes, from doubles and from 16-bit
 * samples, at counts around the vector width; and the subroutine with its
 * results in VALA and VALB. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <aSubRecord.h>
#include <epicsUnitTest.h>
#include <menuFtype.h>
#include <testMain.h>

#include "Quenvar_iqAmpPhaseKernel.h"
#include "Torvane_iqfb_vectorPath.h"

using namespace tvn_iqfb;

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;
constexpr double kMaxPhaseError_rad = 1e-12;

struct Points {
    std::vector<double> i, q;
    void add(double ii, double qq)
    {
        i.push_back(ii);
        q.push_back(qq);
    }
};

Points edgeCases()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double tan15 = 0.26794919243112270;
    Points p;
    for (double a : {0.0, -0.0})
        for (double b : {0.0, -0.0, 1.0, -1.0}) {
            p.add(a, b);
            p.add(b, a);
        }
    for (double v : {1.0, -1.0, 1e300, -1e300, big, -big, tiny, -tiny, inf, -inf, nan})
        for (double w : {0.0, -0.0, 1.0, -1.0, v, -v, 1e-300, 1e300}) {
            p.add(v, w);
            p.add(w, v);
        }
    for (double r : {tan15, std::nextafter(tan15, 1.0), std::nextafter(tan15, 0.0), 1.0,
                     std::nextafter(1.0, 0.0), 1.0 / 3, 0.5})
        for (double s : {1.0, -1.0}) {
            p.add(s, r);
            p.add(r, -s);
            p.add(-r * 1e5, s * 1e5);
        }
    p.add(32767, 1);
    p.add(-32768, -32768);
    return p;
}

/* Noise over magnitudes from 1e-5 to 1e5, every quadrant. */
Points noise(unsigned int n)
{
    Points p;
    unsigned int x = 12345;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return (x >> 8) / double(1u << 24);
    };
    for (unsigned int k = 0; k < n; k++) {
        const double scale = std::pow(10.0, 10 * next() - 5);
        p.add((2 * next() - 1) * scale, (2 * next() - 1) * scale);
    }
    return p;
}

/* Both NaN, both the same infinity, or apart by at most tolerance. */
bool near(double a, double b, double tolerance)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= tolerance;
}

template <class T>
void compute(const std::vector<T> &i, const std::vector<T> &q, std::vector<double> &amp,
             std::vector<double> &pha)
{
    amp.assign(i.size() + 1, -7);
    pha.assign(i.size() + 1, -7);
    qnv_iq::ampPhase(i.data(), q.data(), amp.data(), pha.data(), i.size());
}

/* Path against portable over the points, at every count from 1 to 9 and
 * the whole set; the element after the count left alone. */
template <class T>
void comparePaths(VectorPath path, const char *what, const std::vector<T> &i,
                  const std::vector<T> &q)
{
    std::vector<double> wantAmp, wantPha, amp, pha;
    chooseVectorPath(VectorPath::portable);
    compute(i, q, wantAmp, wantPha);
    chooseVectorPath(path);
    std::size_t bad = 0, firstBad = 0;
    double worst_rad = 0;
    for (std::size_t n : {std::size_t(1), std::size_t(3), std::size_t(4), std::size_t(5),
                          std::size_t(9), i.size()}) {
        if (n > i.size())
            continue;
        compute(std::vector<T>(i.begin(), i.begin() + n), std::vector<T>(q.begin(), q.begin() + n),
                amp, pha);
        for (std::size_t k = 0; k < n; k++) {
            const bool right =
                near(pha[k] * kRadiansPerDegree, wantPha[k] * kRadiansPerDegree,
                     kMaxPhaseError_rad) &&
                near(amp[k], wantAmp[k], 1e-15 * std::fabs(wantAmp[k]));
            if (!right && bad++ == 0)
                firstBad = k;
            if (std::isfinite(pha[k]) && std::isfinite(wantPha[k]))
                worst_rad = std::max(worst_rad, std::fabs(pha[k] - wantPha[k]) * kRadiansPerDegree);
        }
        if (amp[n] != -7 || pha[n] != -7)
            bad++;
    }
    testOk(bad == 0,
           "%s, %s: %zu points like the portable path (%zu wrong%s, phase apart by %.2g rad "
           "at most)",
           vectorPathName(path), what, i.size(), bad,
           bad ? (", first at point " + std::to_string(firstBad)).c_str() : "", worst_rad);
    if (bad)
        testDiag("point %zu: I %.17g Q %.17g: amplitude %.17g want %.17g, phase %.17g want %.17g",
                 firstBad, double(i[firstBad]), double(q[firstBad]), amp[firstBad],
                 wantAmp[firstBad], pha[firstBad], wantPha[firstBad]);
}

void testPortableAgainstAtan2()
{
    testDiag("the portable path against the library over the noise");
    chooseVectorPath(VectorPath::portable);
    const Points p = noise(20000);
    std::vector<double> amp, pha;
    compute(p.i, p.q, amp, pha);
    double worst = 0;
    for (std::size_t k = 0; k < p.i.size(); k++)
        worst = std::max(worst, std::fabs(pha[k] * kRadiansPerDegree - std::atan2(p.q[k], p.i[k])));
    testOk(worst < 1e-10, "phase within 1e-10 rad of atan2 (worst %.3g rad)", worst);
}

extern "C" long QNV_func_iqToAmpPhaseInit(aSubRecord *prec);
extern "C" long QNV_func_iqToAmpPhase(aSubRecord *prec);

/* Without INPC and INPD naming records (a record of one's own with OUTA
 * and OUTB), the results go to VALA and VALB, as many as the inputs and
 * outputs hold; other field types are refused. */
void testSubroutineIntoOutputs()
{
    testDiag("the subroutine with VALA and VALB");
    std::vector<short> i = {3, -3, 0, 32767, -32768, 1}, q = {4, 4, 0, 1, -32768, 0};
    std::vector<double> amp(8, -7), pha(8, -7), wantAmp, wantPha;
    compute(i, q, wantAmp, wantPha);
    aSubRecord rec{};
    std::snprintf(rec.name, sizeof rec.name, "T:AP");
    rec.a = i.data();
    rec.b = q.data();
    rec.vala = amp.data();
    rec.valb = pha.data();
    rec.fta = rec.ftb = menuFtypeSHORT;
    rec.ftva = rec.ftvb = menuFtypeDOUBLE;
    rec.nea = rec.neb = 6;
    rec.nova = rec.novb = 5;
    testOk(QNV_func_iqToAmpPhaseInit(&rec) == 0 && rec.neva == 0 && rec.nevb == 0,
           "init: accepted, nothing computed yet");
    const long status = QNV_func_iqToAmpPhase(&rec);
    bool same = true;
    for (unsigned int k = 0; k < 5; k++)
        same = same && amp[k] == wantAmp[k] && pha[k] == wantPha[k];
    testOk(status == 0 && rec.neva == 5 && rec.nevb == 5 && same && amp[5] == -7 && pha[5] == -7,
           "5 of 6 points into VALA and VALB, as the kernel gives them (NEVA %u)", rec.neva);
    rec.ftb = menuFtypeDOUBLE;
    testOk(QNV_func_iqToAmpPhase(&rec) == -1, "FTA SHORT with FTB DOUBLE: refused");
    rec.ftb = menuFtypeSHORT;
    rec.ftva = menuFtypeFLOAT;
    testOk(QNV_func_iqToAmpPhase(&rec) == -1, "FTVA FLOAT: refused");
}

} // namespace

MAIN(testAmpPhasePaths)
{
    testPlan(0);
    testPortableAgainstAtan2();
    testSubroutineIntoOutputs();
    const Points edges = edgeCases(), noisy = noise(4099);
    std::vector<short> si, sq;
    for (int v = -32768; v < 32768; v += 97) {
        si.push_back(static_cast<short>(v));
        sq.push_back(static_cast<short>(-v * 3 % 32768));
    }
    for (short s : {short(-32768), short(32767), short(0), short(1), short(-1)})
        for (short t : {short(-32768), short(32767), short(0), short(1), short(-1)}) {
            si.push_back(s);
            sq.push_back(t);
        }
    for (VectorPath path : kAllVectorPaths) {
        /* SSE2 has no kernel of its own: it is the portable loop. */
        if (path == VectorPath::portable || path == VectorPath::sse2)
            continue;
        if (!vectorPathAvailable(path)) {
            testDiag("the %s path: not available here", vectorPathName(path));
            continue;
        }
        comparePaths(path, "edge cases", edges.i, edges.q);
        comparePaths(path, "noise", noisy.i, noisy.q);
        comparePaths(path, "16-bit samples", si, sq);
    }
    testDiag("16-bit samples as their doubles");
    chooseVectorPath(VectorPath::portable);
    std::vector<double> ampS, phaS, ampD, phaD;
    compute(si, sq, ampS, phaS);
    compute(std::vector<double>(si.begin(), si.end()), std::vector<double>(sq.begin(), sq.end()),
            ampD, phaD);
    testOk(ampS == ampD && phaS == phaD, "the same amplitude and phase from SHORT as from DOUBLE");
    return testDone();
}
