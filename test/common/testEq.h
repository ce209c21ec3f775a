/* The comparison every test program uses: testEq(actual, expected) passes
 * when both are equal and prints both expressions and both values, in
 * decimal and in hex (register words read best in hex, counts and status
 * codes in decimal). */
#ifndef TEST_EQ_H
#define TEST_EQ_H

#include <epicsUnitTest.h>

template <class A, class B>
inline int testEqual(const A &actual, const B &expected, const char *actualText,
                     const char *expectedText)
{
    const long long got = (long long)actual, want = (long long)expected;
    return testOk(actual == expected, "%s == %s (got %lld = 0x%llx, expected %lld = 0x%llx)",
                  actualText, expectedText, got, (unsigned long long)got, want,
                  (unsigned long long)want);
}

#define testEq(actual, expected) testEqual((actual), (expected), #actual, #expected)

#endif /* TEST_EQ_H */
