/* Benchmark: the eicsys DMA readout of one pulse (getDAQData: frames of 32
 * bytes unpacked into sixteen channel arrays) against a memcpy of the same
 * bytes out of the same pool into a buffer of its own, each pair in the
 * same cache state:
 *   hot      pool and destinations in the cache (the readout repeated);
 *   live     the pool just written by a thread on another core, as the
 *            simulator's thread leaves it in the IOC;
 *   flushed  the pool evicted from every cache level, destinations warm;
 *   cold     pool and destinations evicted.
 * At 65536 points all four; hot and live also at 1024, 4096 and 16384
 * points. The record has its data nodes, as in the IOC. The fixed part of
 * a call, and the board accesses in it, alone. Then live in windows of
 * half a second, each window's ratio the median of its pairs: the median
 * window, and the share of windows within 1.3 x memcpy, as a busy host
 * slows some periods and not others.
 * Usage: benchDAQData [repetitions [path [windows]]] (default 101, the
 * widest path the host runs, 200 windows; path: portable, SSE2, AVX2,
 * AVX-512). */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Skellan_main.h"
#include "Skellan_requiredInterface.h"
#include "Skellan_sim.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_eicsys_iqfb_registerMap.h"
#include "benchSupport.h"
#include "benchVectorPath.h"

namespace {

constexpr unsigned int kPoints = 65536;
constexpr unsigned int kFrameBytes = 32;
constexpr double kWindow_s = 0.5;

using Record = TVN_sis8300_eicsys_iqfb_struc_data;

enum State { hot, live, flushed, cold };
const char *const stateNames[] = {"hot", "live", "flushed", "cold"};

class Readout {
public:
    /* The copy goes to a page boundary, as the pool lies: glibc's memcpy
     * (rep movsb at these sizes on this processor family) slows several
     * times into a destination 16 bytes off one, where malloc puts a
     * large vector. */
    Readout(void *board, Record *r)
        : board_(board), r_(r),
          copy_(static_cast<unsigned char *>(std::aligned_alloc(4096, kPoints * kFrameBytes)))
    {
        std::memset(copy_, 0, kPoints * kFrameBytes);
    }
    ~Readout() { std::free(copy_); }
    Readout(const Readout &) = delete;
    Readout &operator=(const Readout &) = delete;

    /* Arms points, runs one transfer and keeps its frames for the writer. */
    bool arm(unsigned int points)
    {
        r_->board_ADCSamplePno = static_cast<epicsInt32>(points);
        TVN_sis8300_eicsys_iqfb_func_getDAQData(r_); /* arms the new count */
        SKL_sim_trigger(board_);
        unsigned int poolBytes = 0;
        const auto *pool =
            static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(board_, &poolBytes));
        bytes_ = points * kFrameBytes;
        if (!pool || poolBytes != bytes_) {
            std::fprintf(stderr, "benchDAQData: the pool holds %u bytes, not %u\n", poolBytes,
                         bytes_);
            return false;
        }
        points_ = points;
        frames_.assign(pool, pool + bytes_);
        return true;
    }

    unsigned int bytes() const { return bytes_; }

    /* One measurement of the readout or of the memcpy in state s. */
    double measure(State s, bool isReadout)
    {
        if (s == live)
            writer_.run([&] { SKL_sim_fillDMAPool(board_, frames_.data(), bytes_); });
        if (s == flushed || s == cold)
            bench::flush(pool(), bytes_);
        if (s == cold)
            isReadout ? bench::flush(r_, sizeof *r_) : bench::flush(copy_, bytes_);
        return isReadout ? bench::secondsOf([&] { TVN_sis8300_eicsys_iqfb_func_getDAQData(r_); })
                         : bench::secondsOf([&] { std::memcpy(copy_, pool(), bytes_); });
    }

    /* A pair, the two taking turns at going first, so that neither always
     * follows the other's traffic. */
    void measurePair(State s, bench::Pair &p)
    {
        const bool readoutFirst = turn_++ % 2 == 0;
        const double first = measure(s, readoutFirst);
        const double second = measure(s, !readoutFirst);
        p.add(readoutFirst ? first : second, readoutFirst ? second : first);
    }

    /* Every sample of the sixteen arrays against the pool. */
    bool matches()
    {
        const short *byWord[16] = {
            r_->board_ADC8_raw,    r_->board_ADC9_raw,    r_->rfData_refCh.wfI,
            r_->rfData_refCh.wfQ,  r_->rfData_fbkCh.wfI,  r_->rfData_fbkCh.wfQ,
            r_->rfData_tracked.wfI, r_->rfData_tracked.wfQ, r_->board_ADC0_raw,
            r_->board_ADC1_raw,    r_->board_ADC2_raw,    r_->board_ADC3_raw,
            r_->board_ADC4_raw,    r_->board_ADC5_raw,    r_->board_ADC6_raw,
            r_->board_ADC7_raw};
        const unsigned char *frames = pool();
        for (unsigned int i = 0; i < points_; i++)
            for (unsigned int w = 0; w < 16; w++) {
                const unsigned char *p = frames + kFrameBytes * i + 2 * w;
                if (byWord[w][i] != static_cast<short>(p[0] | p[1] << 8))
                    return false;
            }
        return true;
    }

private:
    const unsigned char *pool() const
    {
        unsigned int bytes = 0;
        return static_cast<const unsigned char *>(SKL_func_getDMADataPoolPtr(board_, &bytes));
    }

    void *board_;
    Record *r_;
    unsigned char *copy_;
    std::vector<unsigned char> frames_;
    unsigned int points_ = 0, bytes_ = 0;
    unsigned long turn_ = 0;
    bench::OtherCore writer_;
};

std::string rowName(unsigned int points, const char *what)
{
    return "eicsys getDAQData " + std::to_string(points) + " points, " + what;
}

std::string reference(unsigned int bytes)
{
    return "memcpy " + (bytes >= 1u << 20 ? std::to_string(bytes >> 20) + " MiB"
                                         : std::to_string(bytes >> 10) + " KiB") +
           ", same state";
}

/* Live in windows of kWindow_s: each window's medians and their ratio. */
bool windowedLive(Readout &readout, int windows)
{
    bench::Pair perWindow;
    unsigned int within = 0;
    double worst = 0;
    for (int w = 0; w < windows; w++) {
        bench::Pair p;
        const bench::Clock::time_point end =
            bench::Clock::now() + std::chrono::duration_cast<bench::Clock::duration>(
                                      std::chrono::duration<double>(kWindow_s));
        while (bench::Clock::now() < end)
            readout.measurePair(live, p);
        const double ratio = bench::median(p.value) / bench::median(p.reference);
        perWindow.value.push_back(bench::median(p.value));
        perWindow.reference.push_back(bench::median(p.reference));
        perWindow.ratio.push_back(ratio);
        within += ratio <= 1.3;
        worst = std::max(worst, ratio);
    }
    const std::string what = rowName(kPoints, "live, median window");
    bench::row(what.c_str(), perWindow, reference(readout.bytes()).c_str(), "1.1");
    char note[64];
    std::snprintf(note, sizeof note, "of %d windows of 0.5 s, worst %.2f", windows, worst);
    bench::share(rowName(kPoints, "live, windows within 1.3").c_str(),
                 100.0 * within / windows, note, ">= 99 %");
    return readout.matches();
}

/* The part of a call that does not grow with the points: the call with
 * nothing to unpack (no transfer armed), and the two board accesses it
 * makes there, alone. Both accesses tell what the last pulse left, so the
 * readout makes them on every call: the pool's address alternates between
 * the simulated board's two buffers and carries the bytes delivered, and
 * the firmware moves the coefficient index from pulse to pulse. */
void fixedPart(void *board, Record *r, int reps)
{
    r->board_ADCSamplePno = 0;
    TVN_sis8300_eicsys_iqfb_func_getDAQData(r); /* arms nothing from now on */
    unsigned int bytes = 0, index = 0;
    const double call = bench::perCall(reps, [&] { TVN_sis8300_eicsys_iqfb_func_getDAQData(r); });
    const double pool = bench::perCall(reps, [&] { SKL_func_getDMADataPoolPtr(board, &bytes); });
    const double coef = bench::perCall(reps, [&] {
        SKL_func_readRegister(board, tvn_eicsys::registerMap.nonIQCoefCur, &index,
                              tvn_eicsys::registerMap.device);
    });
    bench::figure("eicsys getDAQData, fixed part of a call", call * 1e9, "ns", "no points");
    bench::figure("  of it the pool's address", pool * 1e9, "ns", "simulated board");
    bench::figure("  and the coefficient index register", coef * 1e9, "ns", "simulated board");
}

} // namespace

int main(int argc, char **argv)
{
    const int reps = bench::repetitions(argc, argv, 101);
    if (!bench::chooseNamedPath("benchDAQData", argc, argv, 2))
        return 1;
    const int windows = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : 200;
    bench::pinToProcessor(0);
    if (SKL_API_createSimModule("benchBoard", "SIS8300:EICSYS:IQFB") != 0)
        return 1;
    void *board = SKL_API_getModule("benchBoard");
    SKL_sim_setLogCapacity(board, 16);

    auto *r = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    /* With its nodes, as in the IOC: a readout tells them its points and
     * value states. */
    if (!r || TVN_sis8300_eicsys_iqfb_func_init(r) != 0 ||
        TVN_sis8300_eicsys_iqfb_func_getBoard(r, "benchBoard") != 0 ||
        TVN_sis8300_eicsys_iqfb_func_createEpicsData(r, "benchModule") != 0)
        return 1;

    bool right = true;
    Readout readout(board, r);
    std::printf("# eicsys readout, %s path\n", bench::pathInUse());
    struct Case {
        unsigned int points;
        State state;
        const char *target;
    };
    const Case cases[] = {{kPoints, hot, "1.3"},     {kPoints, live, "1.3"},
                          {kPoints, flushed, "1.3"}, {kPoints, cold, "1.3"},
                          {1024, hot, "1.5"},        {1024, live, "1.5"},
                          {4096, hot, "1.5"},        {4096, live, "1.5"},
                          {16384, hot, "1.5"},       {16384, live, "1.5"}};
    for (const Case &c : cases) {
        if (!QNV_BENCH_CAN_FLUSH && (c.state == flushed || c.state == cold))
            continue;
        if (!readout.arm(c.points))
            return 1;
        /* Pairs for a while first, neither recorded: a call of a few
         * microseconds comes out up to 1.3 times slower in the first
         * milliseconds after the case before. */
        bench::Pair p, warmUp;
        const bench::Clock::time_point warm = bench::Clock::now() + std::chrono::milliseconds(50);
        while (bench::Clock::now() < warm)
            readout.measurePair(c.state, warmUp);
        for (int i = 0; i < reps; i++)
            readout.measurePair(c.state, p);
        right = right && readout.matches();
        bench::row(rowName(c.points, stateNames[c.state]).c_str(), p,
                   reference(readout.bytes()).c_str(), c.target);
    }
    fixedPart(board, r, reps);
    right = right && readout.arm(kPoints) && windowedLive(readout, windows);
    if (!right)
        std::printf("benchDAQData: WRONG DATA in the channel arrays\n");
    TVN_sis8300_eicsys_iqfb_func_deleteEpicsData(r, nullptr);
    std::free(r);
    return right ? 0 : 1;
}
