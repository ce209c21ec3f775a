/* The put log's lines and their limit per PV, as a sequence of puts and
 * flushes at given times with the lines each must write: the first put of
 * a PV at once, the puts within the interval after its line held and
 * summed up once the interval has passed (first old value, last new value,
 * the count, the last client), other PVs unaffected, a quiet PV's next put
 * at once again, no limit at interval 0, and everything held written at
 * exit. */
#include <string>
#include <vector>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "qnvPutLog.h"

namespace {

using qnv_access::Put;
using qnv_access::PutLog;

struct Step {
    double t;
    const char *pv, *oldValue, *newValue, *user; /* pv null: a flush at t */
    std::vector<std::string> lines;              /* written by this step */
    double nextDue;                              /* flush: what it returns */
};

void runSteps(double interval, const std::vector<Step> &steps, bool flushAllAtEnd,
              const std::vector<std::string> &atEnd)
{
    std::vector<std::string> written;
    PutLog log(interval, [&](const std::string &line) { written.push_back(line); });
    for (const Step &s : steps) {
        written.clear();
        double due = 0;
        if (s.pv)
            log.put(Put{s.pv, s.user, "h", s.oldValue, s.newValue}, s.t);
        else
            due = log.flush(s.t);
        bool same = written == s.lines && (s.pv || due == s.nextDue);
        testOk(same, "t=%g %s%s: %zu line(s)%s%s", s.t, s.pv ? "put " : "flush", s.pv ? s.pv : "",
               written.size(), written.empty() ? "" : ", first: ",
               written.empty() ? "" : written[0].c_str());
        if (!same) {
            for (const std::string &l : s.lines)
                testDiag("expected: %s", l.c_str());
            if (!s.pv)
                testDiag("next due %g (expected %g)", due, s.nextDue);
        }
    }
    if (flushAllAtEnd) {
        written.clear();
        log.flushAll();
        testOk(written == atEnd, "at exit: %zu line(s) (expected %zu)", written.size(), atEnd.size());
    }
}

} // namespace

MAIN(testPutLog)
{
    testPlan(16);
    testDiag("one line per PV and second");
    runSteps(1.0,
             {
                 {0.0, "A", "0", "1", "u", {"A: 0 -> 1 by u@h"}, 0},
                 {0.2, "A", "1", "2", "u", {}, 0},
                 {0.5, "A", "2", "3", "v", {}, 0},
                 {0.5, "B", "5", "6", "u", {"B: 5 -> 6 by u@h"}, 0},
                 {0.9, nullptr, "", "", "", {}, 1.0},
                 {1.0, nullptr, "", "", "", {"A: 1 -> 3 by 2 more puts within 1 s, the last by v@h"}, -1},
                 {1.5, "A", "3", "4", "u", {}, 0},
                 {2.0, nullptr, "", "", "", {"A: 3 -> 4 by 1 more put within 1 s, the last by u@h"}, -1},
                 {3.5, nullptr, "", "", "", {}, -1},
                 {3.6, "A", "4", "5", "u", {"A: 4 -> 5 by u@h"}, 0},
                 {3.7, "A", "5", "6", "u", {}, 0},
             },
             true, {"A: 5 -> 6 by 1 more put within 1 s, the last by u@h"});
    testDiag("interval 0: a line per put");
    runSteps(0.0,
             {
                 {0.0, "A", "0", "1", "u", {"A: 0 -> 1 by u@h"}, 0},
                 {0.0, "A", "1", "2", "u", {"A: 1 -> 2 by u@h"}, 0},
                 {0.0, nullptr, "", "", "", {}, -1},
             },
             true, {});
    return testDone();
}
