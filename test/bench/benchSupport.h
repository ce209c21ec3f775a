/* What the benchmarks share: repetitions from the command line, medians,
 * a clock, the cache flush of the cold cases and one row format, so that
 * tools/bench prints every benchmark's rows as one table.
 *
 * A row: what was measured, its median, the reference measured in the same
 * run and its median, the median of the per-repetition ratios, and the
 * target that ratio is held to (or "-"). */
#ifndef QNV_BENCH_SUPPORT_H
#define QNV_BENCH_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define QNV_BENCH_CAN_FLUSH 1
#else
#define QNV_BENCH_CAN_FLUSH 0
#endif

namespace bench {

using Clock = std::chrono::steady_clock;

/* Repetitions: the first argument, or the default. */
inline int repetitions(int argc, char **argv, int fallback)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    return n > 0 ? n : fallback;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* Seconds f takes. */
template <class F>
double secondsOf(F &&f)
{
    const Clock::time_point t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/* Seconds of one call of f, the median of reps batches of 1000 calls: for
 * calls of a few microseconds or less, which one clock reading each would
 * not resolve. */
template <class F>
double perCall(int reps, F &&f)
{
    constexpr int kCalls = 1000;
    std::vector<double> batches;
    for (int k = 0; k < reps; k++)
        batches.push_back(secondsOf([&] {
                              for (int i = 0; i < kCalls; i++)
                                  f();
                          }) /
                          kCalls);
    return median(batches);
}

/* Medians of a measurement and of its reference, taken in alternation. */
struct Pair {
    std::vector<double> value, reference, ratio;

    void add(double v, double r)
    {
        value.push_back(v);
        reference.push_back(r);
        ratio.push_back(r > 0 ? v / r : 0);
    }
};

/* A row of times, in microseconds. */
inline void row(const char *what, const Pair &p, const char *reference, const char *target)
{
    std::printf("%-46s %9.1f us  %-30s %9.1f us  %6.2f  %s\n", what, median(p.value) * 1e6,
                reference, median(p.reference) * 1e6, median(p.ratio), target);
}

/* A row of one figure without a reference (a share of a core, a cost). */
inline void figure(const char *what, double value, const char *unit, const char *note)
{
    std::printf("%-46s %9.1f %-3s %-30s %12s  %6s  %s\n", what, value, unit, note, "", "", "-");
}

/* A row of a percentage held to a target of its own (a share of windows). */
inline void share(const char *what, double percent, const char *note, const char *target)
{
    std::printf("%-46s %9.1f %-3s %-30s %12s  %6s  %s\n", what, percent, "%", note, "", "",
                target);
}

/* Pins the calling thread to the index-th processor it may run on (counted
 * round), so that "another thread" is another core whenever the process may
 * use two; false where that cannot be done. */
inline bool pinToProcessor(unsigned int index)
{
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    const int count = CPU_COUNT(&allowed);
    if (count == 0)
        return false;
    int want = static_cast<int>(index % static_cast<unsigned int>(count));
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &allowed) || want-- > 0)
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
#else
    (void)index;
#endif
    return false;
}

/* A thread on the second processor the process may use (the first one's
 * neighbour), which runs a job on request, as the simulator's thread or a
 * board's DMA writes memory that the measured code then reads. */
class OtherCore {
public:
    OtherCore() : thread_([this] { serve(); }) {}
    ~OtherCore()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    OtherCore(const OtherCore &) = delete;
    OtherCore &operator=(const OtherCore &) = delete;

    /* Runs job there and returns when it is done. */
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> g(m_);
        job_ = std::move(job);
        const unsigned long want = ++requested_;
        cv_.notify_all();
        cv_.wait(g, [&] { return done_ == want; });
    }

private:
    void serve()
    {
        pinToProcessor(1);
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [&] { return quit_ || requested_ != done_; });
            if (quit_)
                return;
            job_();
            done_ = requested_;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> job_;
    unsigned long requested_ = 0, done_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

/* Evicts [p, p + bytes) from every cache level. */
inline void flush(const void *p, std::size_t bytes)
{
#if QNV_BENCH_CAN_FLUSH
    const char *c = static_cast<const char *>(p);
    for (std::size_t b = 0; b < bytes; b += 64)
        _mm_clflush(c + b);
    _mm_clflush(c + bytes - 1);
    _mm_mfence();
#else
    (void)p;
    (void)bytes;
#endif
}

} // namespace bench

#endif /* QNV_BENCH_SUPPORT_H */
