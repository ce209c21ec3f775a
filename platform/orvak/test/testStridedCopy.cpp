/* The strided copy: which elements it takes, and that it reads nothing past
 * the given length and writes nothing past what it took. */
#include <cstddef>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Orvak_math.h"

namespace {

// Compares copies with expected lists and then gives the function one bad argument at a time,
// expecting -1. Both tests fill the destination with a marker beforehand, so that a stray write
// shows.
void testCopies()
{
    short src[10];
    // Each value tells its index, so 103 can only come from src[3], and none equals the marker -1.
    for (int i = 0; i < 10; i++)
        src[i] = static_cast<short>(100 + i);
    struct Case {
        int len, start, n;
        std::vector<short> expected;
    } cases[] = {
        {10, 0, 1, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
        {10, 3, 4, {103, 107}},
        {10, 1, 3, {101, 104, 107}},
        {9, 1, 4, {101, 105}},  /* index 9 lies past the length */
        {8, 9, 2, {}},          /* start past the length: nothing */
        {0, 0, 1, {}},
    };
    for (const Case &c : cases) {
        // Two elements longer than the longest result, which leaves room to notice a write past
        // the end.
        short dst[12];
        for (short &d : dst)
            d = -1;
        int status = ORVAK_getEveryNSubArray(src, c.len, dst, c.start, c.n);
        bool ok = status == 0;
        for (std::size_t j = 0; j < c.expected.size(); j++)
            ok = ok && dst[j] == c.expected[j];
        for (std::size_t j = c.expected.size(); j < 12; j++)
            ok = ok && dst[j] == -1;
        testOk(ok, "length %d, start %d, stride %d: %zu elements, the rest untouched", c.len,
               c.start, c.n, c.expected.size());
    }
}

void testRefusals()
{
    // All the calls share this destination, so the one check at the end covers every refusal.
    short src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
    testOk1(ORVAK_getEveryNSubArray(nullptr, 4, dst, 0, 1) == -1);
    testOk1(ORVAK_getEveryNSubArray(src, 4, nullptr, 0, 1) == -1);
    testOk1(ORVAK_getEveryNSubArray(src, 4, dst, 0, 0) == -1);
    testOk1(ORVAK_getEveryNSubArray(src, 4, dst, 0, -2) == -1);
    testOk1(ORVAK_getEveryNSubArray(src, 4, dst, -1, 1) == -1);
    testOk1(ORVAK_getEveryNSubArray(src, -4, dst, 0, 1) == -1);
    testOk(dst[0] == 9 && dst[3] == 9, "a refused copy writes nothing");
}

} // namespace

MAIN(testStridedCopy)
{
    testPlan(0);
    testCopies();
    testRefusals();
    return testDone();
}
