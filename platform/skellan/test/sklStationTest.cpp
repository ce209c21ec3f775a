/* The RF station as the board library offers it: the station is the
 * default source and the pattern the other, plant parameters are checked
 * by name and range from the test interface and the IOC shell, the noise
 * repeats exactly for the same seed and pulse number, and a closed loop
 * opened and closed again gives the pulses it gave before. */
#include <cmath>
#include <vector>

#include <epicsUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include "Skellan_requiredInterface.h"
#include "sklTestUtil.h"

namespace {

constexpr unsigned kDAQ = 0x8000000;

std::vector<unsigned> daqBuffer(void *b)
{
    std::vector<unsigned> w(3072);
    SKL_sim_readMemory(b, kDAQ, w.data(), 3072);
    return w;
}

/* The probe's DAQ words (block 0, even words) as I and Q values. */
double rms(const std::vector<unsigned> &w)
{
    double sum = 0;
    int n = 0;
    for (unsigned k = 0; k < 1024; k += 2, n += 2) {
        const double i = short(w[k] >> 16), q = short(w[k] & 0xFFFF);
        sum += i * i + q * q;
    }
    return std::sqrt(sum / n);
}

void testSources()
{
    testDiag("sources");
    void *b = SKL_API_getModule("st1");
    if (SKL_API_createSimModule("st1", STRUCK) == 0)
        b = SKL_API_getModule("st1");
    SKL_sim_trigger(b);
    const std::vector<unsigned> station = daqBuffer(b);
    testOk(station[0] != SKL_sim_struckDAQWord(1, 0), "a new board acquires the station, not the pattern");
    testOk(SKL_sim_setSource(b, SKL_SIM_SOURCE_PATTERN) == 0, "the pattern is selected");
    SKL_sim_trigger(b);
    testOk(daqBuffer(b)[5] == SKL_sim_struckDAQWord(2, 5), "and the next pulse is the pattern's");
    testOk(SKL_sim_setSource(nullptr, SKL_SIM_SOURCE_STATION) == -1, "an unknown board is refused");
}

void testParameters()
{
    testDiag("plant parameters");
    void *s = newBoard("st2", STRUCK), *e = newBoard("st3", EICSYS);
    double v = 0;
    testOk(SKL_sim_getPlant(s, "bandwidth", &v) == 0 && v == 250e3, "Struck bandwidth default 250 kHz (%g)", v);
    testOk(SKL_sim_getPlant(e, "bandwidth", &v) == 0 && v == 10e3, "eicsys bandwidth default 10 kHz (%g)", v);
    static const struct {
        const char *name;
        double value;
        int expect;
    } kCases[] = {
        {"detuning", 1e5, 0}, {"loopPhase", 180, 0}, {"noise", -1, -1},      {"bandwidth", 0, -1},
        {"drive", NAN, -1},   {"nothing", 1, -1},    {"saturation", 1e7, -1}, {"seed", 42, 0},
        {"beta", 0, -1},      {"beta", 5, 0},        {"beamCurrent", -1, -1}, {"lorentzTau", 0, -1},
        {"ripple", 60, -1},   {"jitterPhase", 2, 0},  {"quench", 0.5, -1},    {"quench", 1000, 0},
    };
    for (const auto &c : kCases)
        testOk(SKL_sim_setPlant(s, c.name, c.value) == c.expect, "SKL_sim_setPlant %s %g gives %d", c.name, c.value,
               c.expect);
    testOk(SKL_sim_getPlant(s, "loopPhase", &v) == 0 && v == 180, "loopPhase reads back 180 (%g)", v);
    testOk(SKL_sim_getPlant(s, "nothing", &v) == -1 && SKL_sim_getPlant(s, "seed", nullptr) == -1,
           "an unknown name or a null destination is refused");

    SKL_iocshRegister();
    testOk(iocshCmd("SKL_setPlant st2 detuning -2500") == 0 && SKL_sim_getPlant(s, "detuning", &v) == 0 &&
               v == -2500,
           "SKL_setPlant sets a parameter (%g)", v);
    static const char *const kBad[] = {"SKL_setPlant nosuch detuning 1", "SKL_setPlant st2 colour 1",
                                       "SKL_setPlant st2 detuning fast", "SKL_setPlant st2 noise 1e9",
                                       "SKL_setPlant st2", "SKL_setSimSource st2 random",
                                       "SKL_setSimSource nosuch station"};
    for (const char *cmd : kBad)
        testOk(iocshCmd(cmd) != 0, "refused: %s", cmd);
    testOk(SKL_sim_getPlant(s, "detuning", &v) == 0 && v == -2500, "a refused value leaves the parameter (%g)", v);
    testOk(iocshCmd("SKL_setSimSource st2 pattern") == 0 && iocshCmd("SKL_setSimSource st2 station") == 0,
           "SKL_setSimSource switches both ways");
    testOk(iocshCmd("SKL_report st2") == 0, "SKL_report shows the board with its plant");

    double beta = 0, detuning = 1, bandwidth = 0;
    const int sc = iocshCmd("SKL_setPreset st2 sc");
    SKL_sim_getPlant(s, "beta", &beta);
    SKL_sim_getPlant(s, "detuning", &detuning);
    testOk(sc == 0 && beta == 1e4 && detuning == 0,
           "SKL_setPreset sc: a superconducting station, beta %g, every parameter set (detuning back to %g)", beta,
           detuning);
    const int eicsysSc = SKL_sim_setPreset(e, "sc");
    SKL_sim_getPlant(e, "bandwidth", &bandwidth);
    testOk(eicsysSc == 0 && bandwidth == 2e3, "the eicsys sc preset has its own bandwidth, 2 kHz (%g)", bandwidth);
    const int nc = iocshCmd("SKL_setPreset st2 nc");
    SKL_sim_getPlant(s, "beta", &beta);
    testOk(nc == 0 && beta == 1, "SKL_setPreset nc goes back to the defaults (beta %g)", beta);
    for (const char *cmd : {"SKL_setPreset st2 warm", "SKL_setPreset nosuch sc", "SKL_setPreset st2"})
        testOk(iocshCmd(cmd) != 0, "refused: %s", cmd);
}

void testNoise()
{
    testDiag("noise");
    void *a = newBoard("st4", STRUCK), *b = newBoard("st5", STRUCK);
    for (void *x : {a, b})
        SKL_sim_setSource(x, SKL_SIM_SOURCE_STATION);
    SKL_sim_trigger(a);
    SKL_sim_trigger(b);
    const std::vector<unsigned> a1 = daqBuffer(a), b1 = daqBuffer(b);
    testOk(a1 == b1, "same seed, same pulse number: the same noise on two boards");
    const double r = rms(a1);
    testOk(std::fabs(r - 4.0) < 0.6, "an empty cavity shows the default noise, %.2f rms (4 set)", r);
    SKL_sim_trigger(a);
    testOk(daqBuffer(a) != a1, "the next pulse has other noise");
    SKL_sim_setPlant(b, "seed", 7);
    SKL_sim_trigger(b);
    testOk(daqBuffer(b) != daqBuffer(a), "another seed, other noise at the same pulse number");
    SKL_sim_setPlant(a, "noise", 0);
    SKL_sim_trigger(a);
    const std::vector<unsigned> quiet = daqBuffer(a);
    bool exact = true;
    for (unsigned k = 0; k < 1024; ++k) /* block 0: probe (even), reference (odd) */
        exact = exact && quiet[k] == (k % 2 ? 16000u << 16 : 0u);
    testOk(exact, "noise 0 on an empty cavity: probe words 0, reference words exactly 16000 on I");
}

/* An eicsys board's closed loop with noise (the defaults), as a driver
 * sets it up: output on, gains 0.5, the apply window over the pulse, unity
 * rotations and matrix, a flat set point; 4096 points by DMA. */
void *closedLoopBoard(const char *name)
{
    void *b = newBoard(name, EICSYS);
    SKL_sim_setSource(b, SKL_SIM_SOURCE_STATION);
    const unsigned setup[][2] = {{0x08, 0x8},        {0x64, 2400},       {0xE8, 2400},
                                 {0xD4, 0x4000},     {0xD8, 0x4000},     {0xF8, 32767},
                                 {0xFC, 32767},      {0x12C, 32767},     {0x130, 32767},
                                 {0xC8, 0x40000000}, {0xEC, 0x40000000}, {0x138, 0x40000000},
                                 {0x13C, 0x4000}};
    for (const auto &w : setup)
        SKL_func_writeRegister(b, w[0], w[1], 1);
    for (unsigned i = 0; i < 1024; ++i) {
        SKL_func_writeRegister(b, 0x0C, 0x10000 + i, 1);
        SKL_func_writeRegister(b, 0x10, 8000u << 16, 1);
    }
    SKL_func_setupDMA(b, 0, 4096 * 32);
    return b;
}

std::vector<unsigned char> dmaPool(void *b)
{
    unsigned bytes = 0;
    const unsigned char *p = static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(b, &bytes));
    return p ? std::vector<unsigned char>(p, p + bytes) : std::vector<unsigned char>();
}

/* The pulses of a closed loop are the same after the loop was opened for a
 * while (and what it kept for the closed loop given back) as on a board
 * whose loop stayed closed: each of the four noise variants, built anew. */
void testLoopOpenedAndClosed()
{
    testDiag("a closed loop opened and closed again");
    void *kept = closedLoopBoard("st6"), *opened = closedLoopBoard("st7");
    for (int pulse = 1; pulse <= 9; ++pulse) {
        const bool open = pulse == 3 || pulse == 4;
        for (unsigned reg : {0xD4u, 0xD8u})
            SKL_func_writeRegister(opened, reg, open ? 0 : 0x4000, 1);
        SKL_sim_trigger(kept);
        SKL_sim_trigger(opened);
        if (pulse >= 5) {
            const std::vector<unsigned char> a = dmaPool(kept);
            testOk(a.size() == 4096 * 32 && a == dmaPool(opened),
                   "pulse %d (variant %d): the same frames on both boards", pulse, pulse % 4);
        }
    }
}

} // namespace

MAIN(sklStationTest)
{
    testPlan(0);
    testSources();
    testParameters();
    testNoise();
    testLoopOpenedAndClosed();
    SKL_sim_shutdown();
    return testDone();
}
