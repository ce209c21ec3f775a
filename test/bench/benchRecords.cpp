/* Benchmark: the module's records against soft records of the same kind in
 * one IOC (the Struck template on a simulated board, Channel Access on
 * loopback at private ports):
 *   a write to B_GAIN_I (node write, gain callback, register writes) against
 *   a soft ao, as a put with completion from a Channel Access client and as
 *   dbPutField inside the IOC;
 *   a 65536-sample waveform monitor: WF_ADC0 processed against a soft
 *   waveform written, each until the client's monitor has the update.
 * Usage: benchRecords [repetitions] (default 51). */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include <cadef.h>
#include <envDefs.h>
#include <epicsEvent.h>

#include "Quenvar_main.h"
#include "Skellan_main.h"
#include "Skellan_sim.h"
#include "benchIoc.h"
#include "benchRecordsIoc.h"
#include "benchSupport.h"

namespace {

constexpr int kPutsPerSample = 20;
constexpr int kUpdatesPerSample = 10;
constexpr unsigned int kSamples = 65536;

/* A channel whose puts and monitor updates the benchmark waits for. */
struct Channel {
    chid id = nullptr;
    epicsEventId done = epicsEventCreate(epicsEventEmpty);
    std::atomic<unsigned long> updates{0};
    std::atomic<unsigned long> elements{0};
};

void putDone(struct event_handler_args args)
{
    epicsEventSignal(static_cast<Channel *>(args.usr)->done);
}

void monitorUpdate(struct event_handler_args args)
{
    auto *c = static_cast<Channel *>(args.usr);
    if (args.status == ECA_NORMAL)
        c->elements = static_cast<unsigned long>(args.count);
    c->updates++;
    epicsEventSignal(c->done);
}

bool connect(Channel &c, const char *pv)
{
    return ca_create_channel(pv, nullptr, nullptr, 0, &c.id) == ECA_NORMAL;
}

/* Seconds f takes the second time in a row: each measurement then follows
 * the same work, whatever was measured before it. */
template <class F>
double secondsOfRepeat(F f)
{
    f();
    return bench::secondsOf(f);
}

/* One sample of a measurement and of its reference, the measurement first
 * when first is true: each goes first on every other repetition, so that
 * neither always follows the other's kind of work. */
template <class A, class B>
void measurePair(bench::Pair &p, bool first, A measurement, B reference)
{
    if (first) {
        const double a = measurement();
        p.add(a, reference());
    } else {
        const double b = reference();
        p.add(measurement(), b);
    }
}

/* Seconds per put with completion, over kPutsPerSample puts. */
double caPutSeconds(Channel &c)
{
    return secondsOfRepeat([&] {
               for (int i = 0; i < kPutsPerSample; i++) {
                   const double v = (i & 1) ? 0.25 : 0.5;
                   ca_array_put_callback(DBR_DOUBLE, 1, c.id, &v, putDone, &c);
                   ca_flush_io();
                   epicsEventWait(c.done);
               }
           }) /
           kPutsPerSample;
}

double dbPutSeconds(const char *pv)
{
    return secondsOfRepeat([&] {
               for (int i = 0; i < kPutsPerSample; i++)
                   iocPutDouble(pv, (i & 1) ? 0.25 : 0.5);
           }) /
           kPutsPerSample;
}

/* Seconds from causing an update to the client holding it, over
 * kUpdatesPerSample updates one after the other. */
template <class F>
double monitorSeconds(Channel &c, F cause)
{
    return secondsOfRepeat([&] {
               for (int i = 0; i < kUpdatesPerSample; i++) {
                   const unsigned long before = c.updates;
                   cause();
                   while (c.updates == before)
                       epicsEventWaitWithTimeout(c.done, 5.0);
               }
           }) /
           kUpdatesPerSample;
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 51);
    bench::loopbackOnly();
    if (!startIoc()) {
        std::fprintf(stderr, "benchRecords: the IOC did not start\n");
        return 1;
    }
    /* Feedback on, so that a gain reaches its registers; the waveform
     * processed only by this benchmark, and holding a pulse. */
    std::vector<short> samples(kSamples, 7);
    void *board = SKL_API_getModule("benchBoard");
    SKL_sim_setLogCapacity(board, 16);
    SKL_sim_trigger(board);
    QNV_func_getDAQData(QNV_API_getModule("bm"));
    if (!iocPutLong("BENCH:B_ENA_FB", 1) || !iocPutString("BENCH:WF_ADC0.SCAN", "Passive") ||
        !iocPutShorts("BENCH:SOFT_WF", samples.data(), kSamples)) {
        std::fprintf(stderr, "benchRecords: cannot prepare the records\n");
        return 1;
    }

    ca_context_create(ca_enable_preemptive_callback);
    Channel gain, softAo, wf, softWf;
    evid wfSub = nullptr, softSub = nullptr;
    if (!connect(gain, "BENCH:B_GAIN_I") || !connect(softAo, "BENCH:SOFT_AO") ||
        !connect(wf, "BENCH:WF_ADC0") || !connect(softWf, "BENCH:SOFT_WF") ||
        ca_pend_io(5.0) != ECA_NORMAL ||
        ca_create_subscription(DBR_SHORT, kSamples, wf.id, DBE_VALUE, monitorUpdate, &wf,
                               &wfSub) != ECA_NORMAL ||
        ca_create_subscription(DBR_SHORT, kSamples, softWf.id, DBE_VALUE, monitorUpdate,
                               &softWf, &softSub) != ECA_NORMAL) {
        std::fprintf(stderr, "benchRecords: no Channel Access connection on loopback\n");
        return 1;
    }
    ca_flush_io();
    /* The first update of each subscription. */
    for (Channel *c : {&wf, &softWf})
        while (c->updates == 0)
            epicsEventWaitWithTimeout(c->done, 5.0);

    auto processWf = [] { iocPutLong("BENCH:WF_ADC0.PROC", 1); };
    auto writeSoftWf = [&] { iocPutShorts("BENCH:SOFT_WF", samples.data(), kSamples); };
    bench::Pair caPut, dbPut, monitor, processing;
    for (int i = 0; i < reps; i++) {
        const bool first = i % 2 == 0;
        measurePair(caPut, first, [&] { return caPutSeconds(gain); },
                    [&] { return caPutSeconds(softAo); });
        measurePair(dbPut, first, [] { return dbPutSeconds("BENCH:B_GAIN_I"); },
                    [] { return dbPutSeconds("BENCH:SOFT_AO"); });
        measurePair(monitor, first, [&] { return monitorSeconds(wf, processWf); },
                    [&] { return monitorSeconds(softWf, writeSoftWf); });
        measurePair(processing, first, [&] { return secondsOfRepeat(processWf); },
                    [&] { return secondsOfRepeat(writeSoftWf); });
    }
    unsigned int word = 0;
    SKL_sim_getRegister(board, 0, 0x485, &word);
    const bool right = word == 0x2000 && wf.elements == kSamples && softWf.elements == kSamples;

    std::printf("# records, Channel Access on loopback\n");
    bench::row("B_GAIN_I put with completion over CA", caPut, "soft ao, same", "1.1");
    bench::row("B_GAIN_I dbPutField in the IOC", dbPut, "soft ao, same", "-");
    bench::row("WF_ADC0 65536-sample monitor over CA", monitor, "soft waveform, same", "1.1");
    bench::row("WF_ADC0 processed in the IOC", processing, "soft waveform written", "-");
    if (!right)
        std::printf("benchRecords: WRONG: gain register 0x%x (0x2000 expected), monitors of "
                    "%lu and %lu samples\n",
                    word, wf.elements.load(), softWf.elements.load());
    ca_context_destroy();
    stopIoc();
    return right ? 0 : 1;
}
