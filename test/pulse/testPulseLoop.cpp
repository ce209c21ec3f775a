/* The pulse loop on a Struck module (and, for the DMA point count, an
 * eicsys one) whose simulated board is stepped by the test: every pulse reaches the I/O Intr records once, with the pulse's
 * time and point count; the health records follow timeouts, a missing
 * board, deletion and re-creation and the stop; no waveform read by a fast
 * periodic reader mixes two pulses. */
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <alarm.h>
#include <dbAccess.h>
#include <dbLock.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <epicsTime.h>
#include <errlog.h>
#include <testMain.h>

#include "QuenvarPulse.h"
#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"

#ifndef QNV_TOP
#error "QNV_TOP names the top of the tree"
#endif

// The tests trigger simulated boards and compare what the EPICS records then show with values
// taken straight from the simulator. The pulse loops run beside the test thread, so results are
// polled for with a time limit and callbacks are drained before updates are counted. The tests run
// in one IOC and share the board, the module m1 and the record settings, so each starts from what
// the one before left behind. Those that stop the loop, delete the module or let the pulses run
// dry bring it back to the running state before they return.
extern "C" int testPulseLoop_registerRecordDeviceDriver(struct dbBase *);

namespace {

// The simulated board "pb", set in startIoc before any helper uses it. The tests delete and create
// only the module m1 and bind it to "pb" again by name, so the pointer stays in use throughout.
void *board = nullptr;

// Checks first and then every 10 ms. Only the sleeps count towards the limit, so slow checks make
// the real wait longer than the given seconds.
bool eventually(double seconds, const std::function<bool()> &check)
{
    const double step = 0.01;
    for (double waited = 0; waited < seconds; waited += step) {
        if (check())
            return true;
        epicsThreadSleep(step);
    }
    // One more look, for a condition that came true during the last sleep.
    return check();
}

// Aborts the whole program on an unknown name, because the callers dereference the result without
// a check.
dbCommon *recordOf(const char *pv)
{
    DBADDR addr;
    if (dbNameToAddr(pv, &addr) != 0)
        testAbort("no record %s", pv);
    return addr.precord;
}

epicsTimeStamp timeOf(const char *pv)
{
    dbCommon *rec = recordOf(pv);
    // The time stamp is a pair of seconds and nanoseconds. Without the lock a record processing on
    // another thread could change it between the two.
    dbScanLock(rec);
    const epicsTimeStamp t = rec->time;
    dbScanUnlock(rec);
    return t;
}

// T must have the size of the dbrType element, since dbGetField writes through an untyped pointer.
// A name that is not found gives -1.
template <typename T, short dbrType> T getValue(const char *pv)
{
    DBADDR addr;
    T v = -1;
    if (dbNameToAddr(pv, &addr) == 0)
        dbGetField(&addr, dbrType, &v, nullptr, nullptr, nullptr);
    return v;
}

long getLong(const char *pv)
{
    // DBR_LONG is 32 bits wide, so the value is read as epicsInt32 and widened on return. A 64-bit
    // long as the buffer would be filled only in half.
    return getValue<epicsInt32, DBR_LONG>(pv);
}

double getDouble(const char *pv)
{
    return getValue<double, DBR_DOUBLE>(pv);
}

/* count samples of a short waveform. */
std::vector<short> samples(const char *pv, long count)
{
    DBADDR addr;
    std::vector<short> v(count);
    // Goes in as the number of elements wanted and comes back as the number delivered, so a
    // shorter waveform gives a shorter vector.
    long n = count;
    if (dbNameToAddr(pv, &addr) != 0 || dbGetField(&addr, DBR_SHORT, v.data(), nullptr, &n, nullptr))
        v.clear();
    v.resize(n);
    return v;
}

// Read from the board's register and not through the loop or a record, which makes it an
// independent reference for B_PUL_CNT.
unsigned pulseCounter()
{
    unsigned v = 0;
    SKL_sim_getRegister(board, 0, 0x42B, &v);
    return v;
}

/* The signed ADC samples the Struck readout makes of pulse p, channel 0. */
short adcSample(unsigned p, unsigned i)
{
    // Flipping the top bit turns offset binary into a signed value: 0x8000 becomes 0, 0x8003
    // becomes 3 and 0x0000 becomes -32768.
    return static_cast<short>(SKL_sim_struckADCSample(p, 0, i) ^ 0x8000u);
}

// Counts the updates posted by three records of one pulse. The subscriptions last as long as the
// object, so each test that counts declares its own.
struct Monitors {
    testMonitor *adc = testMonitorCreate("T:WF_ADC0", DBE_VALUE, 0);
    testMonitor *iq = testMonitorCreate("T:WF_FBK_CH_I", DBE_VALUE, 0);
    testMonitor *count = testMonitorCreate("T:B_PUL_CNT", DBE_VALUE, 0);
    ~Monitors()
    {
        testMonitorDestroy(adc);
        testMonitorDestroy(iq);
        testMonitorDestroy(count);
    }
    void reset()
    {
        // Callbacks still queued from an earlier pulse have to finish first, or their updates
        // would be counted after the reset.
        testSyncCallback();
        testMonitorCount(adc, 1);
        testMonitorCount(iq, 1);
        testMonitorCount(count, 1);
    }
};

// The loop sets the state on its own thread, hence the wait of up to 10 s. The severity is read
// only after the wait.
void testState(int state, int severity, const char *what)
{
    const bool seen = eventually(10, [&] { return getLong("T:PL_STATE") == state; });
    testOk(seen, "%s: PL_STATE %d (expected %d)", what, int(getLong("T:PL_STATE")), state);
    testdbGetFieldEqual("T:PL_STATE.SEVR", DBF_LONG, severity);
}

void testPulses()
{
    testDiag("stepped pulses: each reaches WF_ADC0, WF_FBK_CH_I and B_PUL_CNT once");
    Monitors m;
    m.reset();
    const double before = getDouble("T:PL_PULSES");
    const unsigned kPulses = 5;
    // Each flag is and-ed over all pulses, so one bad pulse keeps it false and the result is
    // reported once after the loop.
    bool everyOnce = true, sameTime = true, inWindow = true, data = true;
    for (unsigned k = 1; k <= kPulses; k++) {
        epicsTimeStamp t0, t1;
        epicsTimeGetCurrent(&t0);
        SKL_sim_trigger(board);
        // The counts are not reset between pulses: after pulse 3 each must stand at 3. The wait
        // accepts 3 or more, and the exact comparison below then catches a pulse delivered twice.
        const bool arrived = eventually(10, [&] {
            return testMonitorCount(m.count, 0) >= k && testMonitorCount(m.adc, 0) >= k &&
                   testMonitorCount(m.iq, 0) >= k;
        });
        // Lets a surplus update that is still queued reach the counters before they are compared
        // with k.
        testSyncCallback();
        epicsTimeGetCurrent(&t1);
        everyOnce = everyOnce && arrived && testMonitorCount(m.adc, 0) == k &&
                    testMonitorCount(m.iq, 0) == k && testMonitorCount(m.count, 0) == k;
        const epicsTimeStamp ta = timeOf("T:WF_ADC0"), tb = timeOf("T:WF_FBK_CH_I"),
                             tc = timeOf("T:B_PUL_CNT");
        sameTime = sameTime && epicsTimeEqual(&ta, &tb) && epicsTimeEqual(&ta, &tc);
        inWindow = inWindow && epicsTimeDiffInSeconds(&ta, &t0) >= 0 &&
                   epicsTimeDiffInSeconds(&t1, &ta) >= 0;
        // The board is stepped, so its counter stays at this pulse until the next trigger and also
        // selects the expected samples.
        const unsigned p = pulseCounter();
        const std::vector<short> wf = samples("T:WF_ADC0", 64);
        for (unsigned i = 0; i < wf.size(); i++)
            data = data && wf[i] == adcSample(p, i);
        // The size is checked too, because an empty waveform would pass the loop above without a
        // single comparison.
        data = data && wf.size() == 64 && getLong("T:B_PUL_CNT") == long(p);
    }
    testOk(everyOnce, "%u pulses in, %u updates of each record out (%u %u %u)", kPulses, kPulses,
           testMonitorCount(m.adc, 0), testMonitorCount(m.iq, 0), testMonitorCount(m.count, 0));
    testOk(sameTime, "the three records of a pulse carry one time stamp");
    testOk(inWindow, "that time lies between the trigger and the records' update");
    testOk(data, "WF_ADC0 and B_PUL_CNT show the pulse just taken");
    testOk(getDouble("T:PL_PULSES") - before == kPulses, "PL_PULSES counted %g pulses",
           getDouble("T:PL_PULSES") - before);
    testState(QNV_PULSE_RUNNING, NO_ALARM, "pulses arrive");
    // The expected count follows from the pulse counter: at 37 it is 100 + 37 % 32 = 105, which at
    // 125 MHz is 105 / 125 = 0.84 microseconds.
    testOk(getLong("T:PL_LAT_CNT") == long(100 + pulseCounter() % 32),
           "PL_LAT_CNT %ld is the firmware's latency count", getLong("T:PL_LAT_CNT"));
    testOk(getDouble("T:PL_LAT_US") == (100 + pulseCounter() % 32) / 125.0,
           "PL_LAT_US %g: the count at the 125 MHz sample clock", getDouble("T:PL_LAT_US"));
}

// A changed B_PUL_CNT marks the arrival, and the callback sync then lets the other queued records
// finish. A timeout is not reported here; it shows in the checks of the caller.
void pulseAndWait()
{
    // Must be read before the trigger, as the loop may deliver the pulse before the next statement
    // runs.
    const long before = getLong("T:B_PUL_CNT");
    SKL_sim_trigger(board);
    eventually(10, [&] { return getLong("T:B_PUL_CNT") != before; });
    testSyncCallback();
}

void testPointCount()
{
    testDiag("NORD follows the point count a pulse delivered");
    // Lowered from the 4096 of startIoc, the count already shows with the next pulse: 1000 holds
    // 62 blocks of 16 with 8 samples left over, and 62 * 16 = 992.
    testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, 1000);
    pulseAndWait();
    testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, 992);   /* whole 16-sample blocks */
    testdbGetFieldEqual("T:WF_FBK_CH_I.NORD", DBF_LONG, 512);
    testDiag("a raised count: the first pulse was acquired with the old one");
    testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, 4096);
    pulseAndWait();
    testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, 992);
    pulseAndWait();
    testdbGetFieldEqual("T:WF_ADC0.NORD", DBF_LONG, 4096);
}

/* The eicsys DMA delivers the count it was armed with at the previous
 * readout; the first readout of a module arms it and delivers nothing. */
void testDMAPointCount()
{
    testDiag("eicsys: NORD is the count the DMA transfer was armed with");
    void *eicsys = SKL_API_getModule("pe");
    const struct {
        long set;
        long nord;
    } steps[] = {{4096, 0}, {4096, 4096}, {1000, 4096}, {1000, 1000}};
    // Each pulse delivers the count set one step earlier. The third step sets 1000 but still gets
    // 4096, and the fourth gets 1000, not cut to 992 as on the Struck board. The 0 of the first
    // step requires that nothing triggered "pe" before this test.
    for (const auto &s : steps) {
        testdbPutFieldOk("E:B_ADCS_PNO", DBF_LONG, s.set);
        const long before = getLong("E:B_PUL_CNT");
        SKL_sim_trigger(eicsys);
        eventually(10, [&] { return getLong("E:B_PUL_CNT") != before; });
        testSyncCallback();
        testOk(getLong("E:WF_ADC0.NORD") == s.nord && getLong("E:WF_FBK_CH_I.NORD") == s.nord,
               "B_ADCS_PNO %ld: WF_ADC0 NORD %ld, WF_FBK_CH_I NORD %ld (expected %ld)", s.set,
               getLong("E:WF_ADC0.NORD"), getLong("E:WF_FBK_CH_I.NORD"), s.nord);
    }
}

void testMissed()
{
    testDiag("pulses whose interrupt was lost count as missed");
    const double missed = getDouble("T:PL_MISSED");
    // The fault covers two interrupts, so the trigger in pulseAndWait gets through. The check
    // comes after that third pulse has arrived and expects a growth of 2, not 3.
    SKL_sim_injectFault(board, SKL_FAULT_DROP_INTERRUPT, 2);
    SKL_sim_trigger(board);
    SKL_sim_trigger(board);
    pulseAndWait();
    testOk(getDouble("T:PL_MISSED") - missed == 2, "PL_MISSED grew by %g",
           getDouble("T:PL_MISSED") - missed);
}

// Relies on the 0.2 s interrupt timeout from startIoc: several waits in a row can fail well within
// the 10 s that testState allows.
void testTimeouts()
{
    testDiag("no pulses: timeouts counted, then the state alarms");
    const double timeouts = getDouble("T:PL_TIMEOUTS");
    testState(QNV_PULSE_NO_PULSES, MAJOR_ALARM, "no trigger for three periods");
    testOk(getDouble("T:PL_TIMEOUTS") > timeouts, "PL_TIMEOUTS counts the failed waits (%g)",
           getDouble("T:PL_TIMEOUTS"));
    pulseAndWait();
    testState(QNV_PULSE_RUNNING, NO_ALARM, "a pulse again");
}

/* CPU seconds the process uses in one second: a spinning loop takes a
 * whole one. */
double cpuPerSecond()
{
    // The processor time covers all threads of the process, so the loops are measured while this
    // thread sleeps.
    const std::clock_t c0 = std::clock();
    epicsThreadSleep(1.0);
    return double(std::clock() - c0) / CLOCKS_PER_SEC;
}

void testUnbound()
{
    testDiag("a module without a board: state in alarm, the loop waits instead of spinning");
    /* A refused re-binding keeps the module's board; a module created anew
     * has none until it is bound. */
    testOk(QNV_API_deleteModule("m1") == 0 && QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") == 0,
           "m1 created again, not bound");
    testState(QNV_PULSE_NO_BOARD, MAJOR_ALARM, "no board bound");
    const double cpu = cpuPerSecond();
    testOk(cpu < 0.5, "the process used %.2f s of CPU in 1 s without a board", cpu);
    testOk(QNV_API_setupModule("m1", "SKL_NAME", "pb") == 0, "bound again");
    // The record already holds 1, but a put processes it all the same, so the setting is passed on
    // again after the binding and before a pulse is awaited.
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    pulseAndWait();
    testState(QNV_PULSE_RUNNING, NO_ALARM, "pulses after the re-binding");
}

// Unlike testUnbound, which creates the module again at once, this waits between deletion and
// creation until the loop has noticed that the module is gone.
void testDeletion()
{
    testDiag("the module deleted and created again: the loop finds it by name");
    testOk(QNV_API_deleteModule("m1") == 0, "m1 deleted");
    testState(QNV_PULSE_NO_MODULE, MAJOR_ALARM, "no module");
    testOk(QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") == 0 &&
               QNV_API_setupModule("m1", "SKL_NAME", "pb") == 0,
           "m1 created and bound again");
    testdbPutFieldOk("T:B_FREQ", DBF_DOUBLE, 125.0);
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    Monitors m;
    m.reset();
    pulseAndWait();
    testOk(testMonitorCount(m.adc, 0) == 1 && testMonitorCount(m.count, 0) == 1,
           "a pulse reaches the records again");
    testState(QNV_PULSE_RUNNING, NO_ALARM, "running again");
}

void testStop()
{
    testDiag("stop and start");
    testOk(QNV_API_stopPulseLoop("m1") == 0, "stopped");
    testState(QNV_PULSE_STOPPED, MINOR_ALARM, "stopped");
    // The refused calls are expected to fail, so the error log is kept off the console for them
    // and switched on again for the start that must succeed.
    eltc(0);
    testOk(QNV_API_stopPulseLoop("m1") == -1, "a second stop is refused");
    testOk(QNV_API_startPulseLoop("") == -1 && QNV_API_startPulseLoop(nullptr) == -1,
           "an empty or missing module name is refused");
    eltc(1);
    testOk(QNV_API_startPulseLoop("m1") == 0, "started again");
    eltc(0);
    testOk(QNV_API_startPulseLoop("m1") == -1, "a second start is refused");
    eltc(1);
    pulseAndWait();
    testState(QNV_PULSE_RUNNING, NO_ALARM, "running after the restart");
}

/* A periodic reader and a fast one (processing the record back to back)
 * against a board pulsing every millisecond at 65536 points: every
 * waveform read is one pulse's, a ramp of step 3 from its first sample. */
void testNoTornWaveform()
{
    testDiag("no waveform mixes two pulses, however it is scanned");
    testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, 65536);
    // Two pulses, because the first one after a raised count still carries the old count, as
    // testPointCount shows.
    pulseAndWait();
    pulseAndWait();
    SKL_sim_setDefaultPeriod(board, 0.001);
    testdbPutFieldOk("T:B_INT_TRIG_PERIOD", DBF_DOUBLE, 0.0);
    SKL_sim_setMode(board, SKL_SIM_FREE_RUNNING);
    dbCommon *reader = recordOf("R:WF_ADC0");
    unsigned reads = 0, torn = 0;
    const double start = double(epicsMonotonicGet()) * 1e-9;
    const double pulsesBefore = getDouble("T:PL_PULSES");
    /* At least 2 s, and on a slow machine until the loop took 100 pulses
     * meanwhile (at most a minute). */
    auto reading = [&] {
        const double elapsed = double(epicsMonotonicGet()) * 1e-9 - start;
        return elapsed < 2.0 ||
               (elapsed < 60.0 && getDouble("T:PL_PULSES") - pulsesBefore <= 100);
    };
    while (reading()) {
        /* Under the record's lock, so that its periodic scan does not
         * refill the array while it is read here. */
        dbScanLock(reader);
        dbProcess(reader);
        // dbGetField takes the record's lock again inside this call, which works because the lock
        // is recursive for the thread that holds it.
        const std::vector<short> wf = samples("R:WF_ADC0", 65536);
        dbScanUnlock(reader);
        for (std::size_t i = 1; i < wf.size(); i++)
            if (((wf[i] - wf[0] - 3 * int(i)) & 0x3FFF) != 0) {
                ++torn;
                break;
            }
        ++reads;
    }
    SKL_sim_setMode(board, SKL_SIM_STEPPED);
    // The minimum number of reads, like the number of pulses below, keeps the test from passing
    // when hardly anything was read while pulses arrived.
    testOk(reads > 10 && torn == 0, "%u of %u reads mixed two pulses", torn, reads);
    const double taken = getDouble("T:PL_PULSES") - pulsesBefore;
    testOk(taken > 100, "while the loop took %g pulses", taken);
}

// The dbd comes first, as pdbbase and the record types of the templates depend on it. Boards,
// modules and both loops exist before iocInit, so the records find them when they start.
void startIoc()
{
    if (SKL_API_createSimModule("pb", "SIS8300:STRUCK:IQFB") != 0)
        testAbort("no simulated board");
    board = SKL_API_getModule("pb");
    SKL_sim_setSource(board, SKL_SIM_SOURCE_PATTERN); /* its values tell the pulses apart */
    // Kept short so that a wait without a trigger fails quickly.
    SKL_sim_setInterruptTimeout(board, 0.2);
    testdbPrepare();
    testdbReadDatabase("testPulseLoop.dbd", "../O.Common", nullptr);
    testPulseLoop_registerRecordDeviceDriver(pdbbase);
    if (QNV_API_createModule("m1", "SIS8300:STRUCK:IQFB") != 0 ||
        QNV_API_setupModule("m1", "SKL_NAME", "pb") != 0)
        testAbort("cannot create module m1");
    if (SKL_API_createSimModule("pe", "SIS8300:EICSYS:IQFB") != 0 ||
        QNV_API_createModule("m2", "SIS8300:EICSYS:IQFB") != 0 ||
        QNV_API_setupModule("m2", "SKL_NAME", "pe") != 0)
        testAbort("cannot create module m2");
    SKL_sim_setSource(SKL_API_getModule("pe"), SKL_SIM_SOURCE_PATTERN);
    SKL_sim_setInterruptTimeout(SKL_API_getModule("pe"), 0.2);
    if (QNV_API_startPulseLoop("m1") != 0 || QNV_API_startPulseLoop("m2") != 0)
        testAbort("cannot start the pulse loops");
    testdbReadDatabase("Quenvar_sis8300_struck_iqfb.template", QNV_TOP "/db", "P=T:,MODULE=m1");
    testdbReadDatabase("QuenvarPulse.template", QNV_TOP "/db", "P=T:,MODULE=m1");
    testdbReadDatabase("Quenvar_sis8300_eicsys_iqfb.template", QNV_TOP "/db", "P=E:,MODULE=m2");
    testdbReadDatabase("pulseReaders.db", "..", "MODULE=m1");
    eltc(0);
    testIocInitOk();
    eltc(1);
    // Puts need a running IOC, so they follow iocInit. testPulses builds on these values: 125 MHz
    // for the latency in microseconds and 4096 points, of which it compares 64.
    testdbPutFieldOk("T:B_FREQ", DBF_DOUBLE, 125.0);
    testdbPutFieldOk("T:B_ADCS_PNO", DBF_LONG, 4096);
    testdbPutFieldOk("T:B_ENA_IRQ", DBF_LONG, 1);
    testdbPutFieldOk("E:B_ENA_IRQ", DBF_LONG, 1);
}

} // namespace

MAIN(testPulseLoop)
{
    // With 0 the number of checks is left open.
    testPlan(0);
    startIoc();
    testPulses();
    testPointCount();
    testDMAPointCount();
    testMissed();
    testTimeouts();
    testUnbound();
    testDeletion();
    testStop();
    testNoTornWaveform();
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
