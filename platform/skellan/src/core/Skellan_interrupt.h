/* Skellan: one device's interrupt line. A raised interrupt stays pending
 * until one waiter takes it; raising it again while pending merges the two.
 * Has its own lock, never taken together with the board lock. */
#ifndef SKELLAN_INTERRUPT_H
#define SKELLAN_INTERRUPT_H

#include <condition_variable>
#include <mutex>

namespace skellan {

struct InterruptCounts {
    unsigned long raised = 0;
    unsigned long delivered = 0;
    unsigned long merged = 0;
    unsigned long timeouts = 0;
};

class Interrupt {
public:
    void raise();
    /* 0, SKL_INTR_TIMEOUT after timeout_s, or SKL_INTR_SHUTDOWN once the
     * library is shut down (at once if it already is). */
    int wait(double timeout_s);
    /* Wakes every waiter so it sees the shutdown. */
    void wakeAll();
    /* A raise that a fault swallowed: counted, never delivered. */
    void countLost();
    InterruptCounts counts() const;

private:
    mutable std::mutex mutex_;   /* pending_ and counts_; never taken under the board lock */
    std::condition_variable cond_;
    bool pending_ = false;
    InterruptCounts counts_;
};

/* Set once by the shutdown; read by every waiter. */
bool shutDown();

} // namespace skellan

#endif /* SKELLAN_INTERRUPT_H */
