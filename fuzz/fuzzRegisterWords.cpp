/* Fuzz target: the conversions of engineering values into register words,
 * for any double (NaN, infinities, subnormals, huge values). No input may
 * reach undefined behaviour; truncation keeps the low 32 bits of the value
 * truncated toward zero, paired words keep their halves, the time axis
 * stays inside its bound and a version word splits without loss. */
#include <cmath>
#include <cstdint>
#include <vector>

#include "Torvane_iqfb_registerWords.h"
#include "fuzzInput.h"

using namespace tvn_iqfb;

namespace {

/* The low 32 bits of x truncated toward zero, worked out exactly in double
 * arithmetic (fmod is exact); 0 where no 64-bit integer holds it. */
epicsUInt32 expectedTrunc(double x)
{
    if (!(std::fabs(x) < 9223372036854775808.0))
        return 0;
    double r = std::fmod(std::trunc(x), 4294967296.0);
    if (r < 0)
        r += 4294967296.0;
    return static_cast<epicsUInt32>(r);
}

void checkTrunc(double x)
{
    const epicsUInt32 got = truncWord(x), want = expectedTrunc(x);
    if (got != want)
        fuzzFail("truncWord(%a) = 0x%08x, expected 0x%08x", x, got, want);
}

void checkPair(epicsUInt32 hi, epicsUInt32 lo)
{
    const epicsUInt32 w = pairWord(hi, lo);
    if ((w >> 16) != (hi & 0xFFFFu) || (w & 0xFFFFu) != (lo & 0xFFFFu))
        fuzzFail("pairWord(0x%x, 0x%x) = 0x%08x", hi, lo, w);
}

std::vector<double> &axis()
{
    static std::vector<double> *a = new std::vector<double>(kTimeAxisMaxPoints + 1);
    return *a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    const double a = in.take<double>(), b = in.take<double>();
    const double c = in.take<double>(), d = in.take<double>();
    const epicsUInt32 u = in.take<epicsUInt32>(), v = in.take<epicsUInt32>();
    const std::uint8_t shape = in.take<std::uint8_t>();

    for (double x : {a, b, c, d, a * b, a * kGainScale})
        checkTrunc(x);
    checkPair(u, v);
    checkPair(truncWord(a), truncWord(b));

    volatile epicsUInt32 sink = 0;
    sink = gainWord(a) ^ phaseWord(a) ^ cyclesFromNs(a, b) ^ cyclesFromMs(a, b) ^
           feedforwardWord(a, b) ^ rotationWord(a, b) ^ drvRotationEntryWord(c, d) ^
           setPointEntryWord(a, b);
    const std::array<epicsUInt32, 2> m = imbalanceWords(a, b, c, d);
    sink = sink ^ m[0] ^ m[1];
    volatile double ms = msFromCycles(u, a);
    (void)ms;
    (void)sink;

    const FwVersion ver = splitVersion(u);
    if (((ver.major << 24) | (ver.minor << 16) | ver.build) != u || ver.minor > 0xFF ||
        ver.build > 0xFFFF)
        fuzzFail("splitVersion(0x%08x) = %u.%u.%u", u, ver.major, ver.minor, ver.build);

    ControlFlags f{};
    epicsUInt32 *flags[] = {&f.reset, &f.triggerSource, &f.refTrackEnabled, &f.DACOutputEnabled,
                            &f.DACConOutputEnabled, &f.IRQEnabled, &f.bit6, &f.DACOutSel,
                            &f.DAQShareSel, &f.edgeSelAcc, &f.edgeSelStdby, &f.edgeSelSpare};
    for (unsigned i = 0; i < sizeof flags / sizeof flags[0]; ++i)
        *flags[i] = (v >> i) & 1u;
    const epicsUInt32 cw = controlWord(f);
    if (cw & ~0x701FFu)
        fuzzFail("controlWord of 0/1 flags 0x%03x sets unknown bits: 0x%08x", v & 0xFFFu, cw);
    *flags[u % 12] = u;   /* any other value: added times its weight, modulo 2^32 */
    sink = controlWord(f);

    /* Mostly short axes; sometimes any count, which the bound must stop. */
    const std::size_t n = (shape & 0xF0) == 0xF0 ? u : u % 256;
    std::vector<double> &t = axis();
    t[kTimeAxisMaxPoints] = 12345.0;
    fillTimeAxis(t.data(), n, c, d);
    if (t[kTimeAxisMaxPoints] != 12345.0)
        fuzzFail("fillTimeAxis(%zu points) wrote past %zu entries", n, kTimeAxisMaxPoints);
    return 0;
}
