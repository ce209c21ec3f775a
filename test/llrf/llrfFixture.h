/* The station IOC of test/station with the operator tools started on both
 * modules, and a pulse run as the pulse loop runs it: trigger, readout
 * under the nodes' lock, the records of the pulse, then the tools' work on
 * it, all waited for, so that every step is deterministic. The simulator
 * only sets up the plant; the tools see the records. */
#ifndef LLRF_FIXTURE_H
#define LLRF_FIXTURE_H

#include <cstring>

#include "Nodara.h"
#include "QuenvarLlrf.h"
#include "stationFixture.h"

inline double get(const Build &b, const char *name)
{
    const std::string p = pv(b, name);
    DBADDR addr;
    double v = NAN;
    long count = 1;
    if (dbNameToAddr(p.c_str(), &addr) != 0 || dbGetField(&addr, DBR_DOUBLE, &v, nullptr, &count, nullptr) != 0)
        testAbort("cannot read %s", p.c_str());
    return v;
}

inline std::string text(const Build &b, const char *name)
{
    const std::string p = pv(b, name);
    DBADDR addr;
    char buf[160] = {0};
    long count = sizeof buf - 1;
    if (dbNameToAddr(p.c_str(), &addr) != 0 || dbGetField(&addr, DBR_CHAR, buf, nullptr, &count, nullptr) != 0)
        testAbort("cannot read %s", p.c_str());
    return buf;
}

/* The readout's path of a triggered pulse, as the pulse loop runs it: the
 * readout under the nodes' lock, then the records of the pulse until they
 * are done. 0, or 1 when they were not done in 10 s. */
inline int readoutPath(const Build &b)
{
    QNV_struc_moduleData *m = QNV_API_getModule(b.module);
    NDR_struc_pulse *records = NDR_API_getPulse(b.module);
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    NDR_API_lockPulse(records, &now);
    QNV_func_getDAQData(m);
    QNV_func_getIQData(m);
    NDR_API_unlockPulse(records);
    NDR_API_publishPulse(records);
    return NDR_API_waitPulseDone(records, 10);
}

/* Until the tools worked on what they were handed and their records are
 * done: 0, or non-zero after 10 s. */
inline int toolsDone(const Build &b)
{
    NDR_struc_pulse *tools = NDR_API_getPulse((std::string(b.module) + ":LLRF").c_str());
    return QNV_API_llrfWaitIdle(b.module, 10) || NDR_API_waitPulseDone(tools, 10);
}

/* One pulse through the data path, the records and the tools. */
inline void step(const Build &b)
{
    SKL_sim_trigger(boardOf(b));
    if (readoutPath(b) != 0 || toolsDone(b) != 0)
        testAbort("%s: the pulse was not worked on in 10 s", b.name);
}

inline void steps(const Build &b, int n)
{
    for (int k = 0; k < n; ++k)
        step(b);
}

/* A command of the tools: its write, then the tools' work on it. */
inline void command(const Build &b, const char *name)
{
    put(b, name, 1);
    if (toolsDone(b) != 0)
        testAbort("%s: %s was not worked on in 10 s", b.name, name);
}

/* The tools' settings every case starts from: checks on, thresholds as
 * the template's defaults, the window by default, no trip latched, no
 * learning and no correction learnt. */
inline void toolSettings(const Build &b)
{
    static const struct {
        const char *name;
        double value;
    } kSettings[] = {
        {"FT_START", 0},   {"FT_END", 0},         {"FT_JIT_N", 100},       {"FWD_SEL", 2},
        {"RFL_SEL", 3},    {"ILK_ENA", 1},        {"ILK_ERR_MAX", 10},     {"ILK_RFL_MAX", 20},
        {"ILK_QUENCH_RATIO", 3}, {"ILK_BW", 0},   {"CAL_STEP", 50},        {"CAL_MARGIN", 0.5},
        {"AFF_ENA", 0},
    };
    for (const auto &s : kSettings)
        put(b, s.name, s.value);
    command(b, "ILK_RESET");
    command(b, "AFF_RESET");
    /* The time axes are scanned once a second: read the set-up now. */
    process(pv(b, "WF_DAQX"));
    process(pv(b, "WF_ADCX"));
}

/* CAL_START, then pulses until the calibration ends: the pulses it took,
 * or -1 when it still runs after 20. */
inline int calibrate(const Build &b)
{
    command(b, "CAL_START");
    for (int k = 1; k <= 20; ++k) {
        step(b);
        if (get(b, "CAL_STATE") != 1)
            return k;
    }
    return -1;
}

/* Both modules, both templates and the tools' template; the tools started
 * before iocInit, then beforeInit (access security, for instance).
 * Amplitude and phase records are off: the tools do not use them. */
inline void startLlrfIoc(const char *dbdFile, int (*registerRecordDeviceDriver)(struct dbBase *),
                         void (*beforeInit)() = nullptr)
{
    testdbPrepare();
    testdbReadDatabase(dbdFile, "../O.Common", nullptr);
    registerRecordDeviceDriver(pdbbase);
    for (const Build &b : kBuilds) {
        if (SKL_API_createSimModule(b.board, b.type) != 0 || QNV_API_createModule(b.module, b.type) != 0 ||
            QNV_API_setupModule(b.module, "SKL_NAME", b.board) != 0 || QNV_API_startLlrf(b.module, b.prefix) != 0)
            testAbort("cannot set up %s", b.name);
        for (const char *p : kPlantNames)
            plantDefaults(b).push_back(plant(b, p));
        const std::string macros = std::string("P=") + b.prefix + ",MODULE=" + b.module + ",AMP_PHASE_OFF=1";
        testdbReadDatabase(b.templateFile, QNV_TOP "/db", macros.c_str());
        const std::string tools = std::string("P=") + b.prefix + ",MODULE=" + b.module +
                                  ",DAQ_NELM=" + std::to_string(b.points) +
                                  (b.shared ? ",DAQ_SEL=" + std::string(b.prefix) + "B_DAQ_SEL" : std::string());
        testdbReadDatabase("QuenvarLlrf.template", QNV_TOP "/db", tools.c_str());
    }
    if (beforeInit)
        beforeInit();
    eltc(0);
    testIocInitOk();
    eltc(1);
}

#endif /* LLRF_FIXTURE_H */
