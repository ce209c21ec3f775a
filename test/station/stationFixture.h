/* An IOC with both builds' templates, each module bound to a simulated
 * board running the RF station in stepped mode, and what the station tests
 * do with it: apply loop settings through the records, run pulses through
 * the data path, and read the waveforms back from the records. */
#ifndef STATION_FIXTURE_H
#define STATION_FIXTURE_H

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbUnitTest.h>
#include <errlog.h>
#include <testMain.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

using Complex = std::complex<double>;
using Signal = std::vector<Complex>;

constexpr double kPi = 3.141592653589793;
constexpr double kSetPoint = 8000.0;

/* One firmware build: its module, board, prefix and DAQ window. */
struct Build {
    const char *name;
    const char *type;
    const char *templateFile;
    const char *board;
    const char *module;
    const char *prefix;
    unsigned points; /* DAQ points per pulse */
    bool shared;     /* eicsys: three of the six waveforms per pulse */
};

const Build kBuilds[] = {
    {"Struck", "SIS8300:STRUCK:IQFB", "Quenvar_sis8300_struck_iqfb.template", "stBoardS", "mS", "S:", 512, false},
    {"eicsys", "SIS8300:EICSYS:IQFB", "Quenvar_sis8300_eicsys_iqfb.template", "stBoardE", "mE", "E:", 65536, true},
};

inline std::string pv(const Build &b, const char *name)
{
    return std::string(b.prefix) + name;
}

inline void put(const Build &b, const char *name, double v)
{
    testdbPutFieldOk(pv(b, name).c_str(), DBF_DOUBLE, v);
}

inline void putTable(const Build &b, const char *name, unsigned n, double v)
{
    std::vector<double> t(n, v);
    testdbPutArrFieldOk(pv(b, name).c_str(), DBF_DOUBLE, n, t.data());
}

inline void *boardOf(const Build &b)
{
    return SKL_API_getModule(b.board);
}

inline void setPlant(const Build &b, const char *parameter, double v)
{
    if (SKL_sim_setPlant(boardOf(b), parameter, v) != 0)
        testAbort("%s: plant %s %g refused", b.name, parameter, v);
}

inline double plant(const Build &b, const char *parameter)
{
    double v = 0;
    SKL_sim_getPlant(boardOf(b), parameter, &v);
    return v;
}

/* The DAQ window in ns: points of the 125 MHz sample clock. */
inline double window_ns(const Build &b)
{
    return b.points * 8.0;
}

const char *const kPlantNames[] = {
    "bandwidth",   "detuning",   "loopPhase",    "loopDelay",  "drive",      "saturation",      "noise",
    "seed",        "frequency",  "beta",         "rOverQ",     "length",     "fieldCal",        "forwardCal",
    "reflectedCal", "beamCurrent", "beamStart",  "beamLength", "beamPhase",  "lorentz",         "lorentzTau",
    "microphonics", "amPm",      "ripple",       "rippleFrequency", "droop", "refDrift",        "jitterAmp",
    "jitterPhase",  "quench",     "quenchStart",
};

/* The plant of a board as it was created, to go back to between cases. */
inline std::vector<double> &plantDefaults(const Build &b)
{
    static std::vector<double> saved[2];
    return saved[&b == &kBuilds[0] ? 0 : 1];
}

inline void restorePlant(const Build &b)
{
    for (std::size_t k = 0; k < plantDefaults(b).size(); ++k)
        setPlant(b, kPlantNames[k], plantDefaults(b)[k]);
}

/* The loop settings every behaviour starts from: unity rotations, tables,
 * matrix; zero offsets, reference phase and feed-forward; full-scale
 * limits; the RF pulse over the first 60% of the window and the apply
 * window over the whole pulse; a constant set point of 8000 on I;
 * feedback on at gain 0.5 and the output enabled; plant defaults. */
inline void baseSettings(const Build &b)
{
    static const struct {
        const char *name;
        double value;
    } kSettings[] = {
        {"B_FREQ", 125},          {"B_DAQ_TRIG_DELAY", 0}, {"B_APPL_ST", 0},      {"B_FBK_ROT_GAIN", 1},
        {"B_FBK_ROT_ANGLE", 0},   {"B_ACT_ROT_GAIN", 1},   {"B_ACT_ROT_ANGLE", 0}, {"B_IQCORR_A11", 1},
        {"B_IQCORR_A12", 0},      {"B_IQCORR_A21", 0},     {"B_IQCORR_A22", 1},    {"B_OFFS_I", 0},
        {"B_OFFS_Q", 0},          {"B_REF_PHA_SP", 0},     {"B_VOLT_COEF", 1},     {"B_FF_I", 0},
        {"B_FF_Q", 0},            {"B_LIMIT_HI", 32767},   {"B_LIMIT_LO", 32767},  {"B_CORR_LIMIT_I", 32767},
        {"B_CORR_LIMIT_Q", 32767}, {"B_REF_SEL", 0},       {"B_FBK_SEL", 1},       {"B_GAIN_I", 0.5},
        {"B_GAIN_Q", 0.5},        {"B_ENA_FB", 1},         {"B_ENA_OUT", 1},
    };
    for (const auto &s : kSettings)
        put(b, s.name, s.value);
    put(b, "B_PUL_LENGTH", 0.6 * window_ns(b));
    put(b, "B_APPL_ET", 0.6 * window_ns(b));
    put(b, "B_ADCS_PNO", b.shared ? b.points : 4096);
    if (b.shared)
        put(b, "B_DAQ_SEL", 0);
    putTable(b, "TAB_DRV_ROT_SCALE", 2048, 1.0);
    putTable(b, "TAB_DRV_ROT_ANGLE", 2048, 0.0);
    putTable(b, "TAB_SP_I", 1024, kSetPoint);
    putTable(b, "TAB_SP_Q", 1024, 0.0);
    restorePlant(b);
}

/* The closed forms of the plant's physical scale (the simulator page). */
inline double loadedQ(const Build &b)
{
    return plant(b, "frequency") / (2 * plant(b, "bandwidth"));
}

inline double coupling(const Build &b)
{
    return 2 * plant(b, "beta") / (1 + plant(b, "beta"));
}

/* kW of a forward or reflected wave of one field count, squared. */
inline double kWPerCount2(const Build &b)
{
    const double beta = plant(b, "beta"), qExt = loadedQ(b) * (1 + beta) / beta;
    const double voltsPerCount = 1e6 / plant(b, "fieldCal");
    return voltsPerCount * voltsPerCount / (plant(b, "rOverQ") * qExt) / 1e3;
}

inline void process(const std::string &name)
{
    testdbPutFieldOk((name + ".PROC").c_str(), DBF_LONG, 1);
}

inline std::vector<double> wave(const Build &b, const char *name, unsigned n)
{
    const std::string p = pv(b, name);
    process(p);
    DBADDR addr;
    std::vector<double> v(n, 0.0);
    long count = long(n);
    if (dbNameToAddr(p.c_str(), &addr) != 0 || dbGetField(&addr, DBR_DOUBLE, v.data(), nullptr, &count, nullptr) != 0)
        testAbort("cannot read %s", p.c_str());
    v.resize(std::size_t(count));
    return v;
}

inline Signal signal(const Build &b, const char *name, unsigned n)
{
    const std::vector<double> i = wave(b, (std::string(name) + "_I").c_str(), n);
    const std::vector<double> q = wave(b, (std::string(name) + "_Q").c_str(), n);
    Signal s(std::min(i.size(), q.size()));
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] = Complex(i[k], q[k]);
    return s;
}

/* The six DAQ signals of one setting, as the records show them. */
struct Pulse {
    std::vector<double> t_ns;
    Signal ref, fbk, tracked, err, act, dac;
};

/* Runs the data path after a trigger; twice, so that an eicsys transfer
 * armed by the first readout is read by the second. */
inline void acquire(const Build &b)
{
    QNV_struc_moduleData *m = QNV_API_getModule(b.module);
    for (int k = 0; k < 2; ++k) {
        SKL_sim_trigger(boardOf(b));
        QNV_func_getDAQData(m);
        QNV_func_getIQData(m);
    }
}

inline Pulse pulse(const Build &b)
{
    Pulse p;
    acquire(b);
    p.t_ns = wave(b, "WF_DAQX", b.points);
    p.ref = signal(b, "WF_REF_CH", b.points);
    p.fbk = signal(b, "WF_FBK_CH", b.points);
    p.tracked = signal(b, "WF_TRACKED", b.points);
    if (b.shared) {
        put(b, "B_DAQ_SEL", 1);
        acquire(b);
        put(b, "B_DAQ_SEL", 0);
    }
    p.err = signal(b, "WF_ERR", b.points);
    p.act = signal(b, "WF_ACT", b.points);
    p.dac = signal(b, "WF_DAC_OUT", b.points);
    return p;
}

/* The mean of a signal over the DAQ samples from `from` to `to` times the
 * RF pulse length. */
inline Complex mean(const Pulse &p, const Signal &s, double pulse_ns, double from, double to)
{
    Complex sum = 0.0;
    int n = 0;
    for (std::size_t k = 0; k < s.size() && k < p.t_ns.size(); ++k)
        if (p.t_ns[k] >= from * pulse_ns && p.t_ns[k] <= to * pulse_ns) {
            sum += s[k];
            ++n;
        }
    return n ? sum / double(n) : Complex(NAN, NAN);
}

/* How far a raw channel is from the IF samples of a signal: at a quarter
 * of the sample clock, the samples from the trigger are I, -Q, -I, Q, so
 * the channel's envelope is the signal's amplitude. */
inline double ifError(const std::vector<double> &adc, const Signal &s, std::size_t points)
{
    double worst = 0;
    for (std::size_t k = 0; k < points && k < adc.size() && k < s.size(); ++k) {
        const double i = s[k].real(), q = s[k].imag();
        const double expected = k % 4 == 0 ? i : k % 4 == 1 ? -q : k % 4 == 2 ? -i : q;
        worst = std::max(worst, std::fabs(adc[k] - expected));
    }
    return worst;
}

/* Raw ADC samples per channel the station tests read. */
inline unsigned rawPoints(const Build &b)
{
    return b.shared ? b.points : 4096;
}

inline Complex flatTop(const Pulse &p, const Signal &s, double pulse_ns)
{
    return mean(p, s, pulse_ns, 0.5, 0.9);
}

inline double phase_deg(Complex v)
{
    return std::arg(v) * 180.0 / kPi;
}

/* The RF pulse of baseSettings, ns. */
inline double pulse_ns(const Build &b)
{
    return 0.6 * window_ns(b);
}

constexpr double kDrive = 60.0;

/* Noise off, a linear klystron, and a cavity that settles well inside the
 * first half of the pulse, with no loop delay to keep a loop gain of 30
 * stable at that bandwidth. */
inline void linearPlant(const Build &b)
{
    baseSettings(b);
    setPlant(b, "noise", 0);
    setPlant(b, "saturation", 1e6);
    setPlant(b, "drive", kDrive);
    if (!b.shared)
        setPlant(b, "bandwidth", 1e6);
    setPlant(b, "loopDelay", 0);
}

/* Starts the IOC: two boards, two modules, both templates. */
inline void startStationIoc(const char *dbdFile, int (*registerRecordDeviceDriver)(struct dbBase *))
{
    testdbPrepare();
    testdbReadDatabase(dbdFile, "../O.Common", nullptr);
    registerRecordDeviceDriver(pdbbase);
    for (const Build &b : kBuilds) {
        if (SKL_API_createSimModule(b.board, b.type) != 0 || QNV_API_createModule(b.module, b.type) != 0 ||
            QNV_API_setupModule(b.module, "SKL_NAME", b.board) != 0)
            testAbort("cannot set up %s", b.name);
        for (const char *p : kPlantNames)
            plantDefaults(b).push_back(plant(b, p));
        const std::string macros = std::string("P=") + b.prefix + ",MODULE=" + b.module;
        testdbReadDatabase(b.templateFile, QNV_TOP "/db", macros.c_str());
        const std::string units = std::string("P=") + b.prefix + ",DAQ_NELM=" + std::to_string(b.points);
        testdbReadDatabase("Quenvar_sis8300_iqfb_units.template", QNV_TOP "/db", units.c_str());
    }
    eltc(0);
    testIocInitOk();
    eltc(1);
}

#endif /* STATION_FIXTURE_H */
