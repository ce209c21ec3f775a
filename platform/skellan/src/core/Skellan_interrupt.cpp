/* Skellan: interrupt delivery with timeout and shutdown. */
#include "Skellan_interrupt.h"

#include <chrono>

#include "Skellan_requiredInterface.h"

namespace skellan {

void Interrupt::raise()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Merged raises count here too: two raises before one wait give raised 2, merged 1,
        // delivered 1.
        ++counts_.raised;
        if (pending_)
            ++counts_.merged;
        pending_ = true;
    }
    cond_.notify_all();
}

void Interrupt::countLost()
{
    std::lock_guard<std::mutex> g(mutex_);
    ++counts_.raised;
}

int Interrupt::wait(double timeout_s)
{
    using clock = std::chrono::steady_clock;
    // Fixed once, so wake-ups that bring nothing do not lengthen the wait.
    const auto deadline =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_s));
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        // Tested before pending_, so after shutdown a pending interrupt is no longer delivered.
        if (shutDown())
            return SKL_INTR_SHUTDOWN;
        if (pending_) {
            pending_ = false;
            ++counts_.delivered;
            return 0;
        }
        // Waiting releases the mutex. An interrupt raised right at the deadline is not a timeout:
        // the loop goes round once more and delivers it.
        if (cond_.wait_until(g, deadline) == std::cv_status::timeout && !pending_ && !shutDown()) {
            ++counts_.timeouts;
            return SKL_INTR_TIMEOUT;
        }
    }
}

void Interrupt::wakeAll()
{
    {
        /* Taking the lock orders the wake after any waiter's check. */
        std::lock_guard<std::mutex> g(mutex_);
    }
    cond_.notify_all();
}

InterruptCounts Interrupt::counts() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return counts_;
}

} // namespace skellan
