/* Nodara tests: capture of errlog messages and small helpers. */
#ifndef NDR_TEST_SUPPORT_H
#define NDR_TEST_SUPPORT_H

#include <string>
#include <vector>

#include <epicsGuard.h>
#include <epicsMutex.h>
#include <epicsUnitTest.h>
#include <errlog.h>

/* Collects every errlog message while it exists. */
class ErrlogCapture {
public:
    ErrlogCapture() { errlogAddListener(&ErrlogCapture::listen, this); }
    ~ErrlogCapture() { errlogRemoveListeners(&ErrlogCapture::listen, this); }

    /* Messages so far that contain every one of the given texts. */
    int count(const std::vector<std::string> &texts)
    {
        errlogFlush();
        epicsGuard<epicsMutex> g(lock_);
        int n = 0;
        for (const std::string &m : messages_) {
            bool all = true;
            for (const std::string &t : texts)
                all = all && m.find(t) != std::string::npos;
            n += all;
        }
        return n;
    }
    /* Asserts that exactly one message holds all texts; shows them on failure. */
    void expectOne(const std::vector<std::string> &texts, const char *what)
    {
        int n = count(texts);
        if (!testOk(n == 1, "%s: one message (saw %d)", what, n)) {
            std::string all;
            for (const std::string &t : texts)
                all += " [" + t + "]";
            testDiag("wanted:%s", all.c_str());
            dump();
        }
    }
    void clear()
    {
        errlogFlush();
        epicsGuard<epicsMutex> g(lock_);
        messages_.clear();
    }
    size_t size()
    {
        errlogFlush();
        epicsGuard<epicsMutex> g(lock_);
        return messages_.size();
    }
    void dump()
    {
        epicsGuard<epicsMutex> g(lock_);
        for (const std::string &m : messages_)
            testDiag("logged: %s", m.c_str());
    }

private:
    static void listen(void *self, const char *message)
    {
        ErrlogCapture *c = static_cast<ErrlogCapture *>(self);
        epicsGuard<epicsMutex> g(c->lock_);
        c->messages_.emplace_back(message);
    }
    epicsMutex lock_;
    std::vector<std::string> messages_;
};

#endif /* NDR_TEST_SUPPORT_H */
