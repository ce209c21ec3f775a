/* Helpers of the framework tests: message capture and text comparison
 * (testEq comes from the shared test/common/testEq.h). */
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <string>

#include <epicsGuard.h>
#include <epicsMutex.h>
#include <epicsUnitTest.h>
#include <errlog.h>

#include "testEq.h"

inline int testEqualText(const std::string &actual, const std::string &expected,
                         const char *actualText)
{
    return testOk(actual == expected, "%s: got \"%s\", expected \"%s\"", actualText,
                  actual.c_str(), expected.c_str());
}

/* The text with its newlines shown as \n, for one-line test messages. */
inline std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

#define testEqStr(actual, expected) testEqualText((actual), (expected), #actual)

/* Collects what errlogPrintf prints while a test step runs. */

class ErrlogCapture {
public:
    ErrlogCapture()
    {
        errlogAddListener(&ErrlogCapture::listen, this);
        eltc(0); /* the test output shows the messages itself */
    }
    ~ErrlogCapture()
    {
        errlogFlush();
        errlogRemoveListeners(&ErrlogCapture::listen, this);
        eltc(1);
    }

    /* Everything printed since the last take(), then forgets it. */
    std::string take()
    {
        errlogFlush();
        epicsGuard<epicsMutex> guard(lock);
        std::string out;
        out.swap(text);
        return out;
    }

private:
    static void listen(void *self, const char *message)
    {
        ErrlogCapture *capture = static_cast<ErrlogCapture *>(self);
        epicsGuard<epicsMutex> guard(capture->lock);
        capture->text += message;
    }
    epicsMutex lock;
    std::string text;
};

#endif /* TEST_SUPPORT_H */
