/* QuenvarAccess: the put log's lines and their limit per PV. */
#include <cstdio>

#include "qnvPutLog.h"

namespace qnv_access {

// Limits the lines per PV through a map entry that keeps the time of the last line and sums up the
// puts since. A put writes its line or joins the entry; flush writes the summaries that are due
// and drops expired entries with nothing held. Times passed in must share one clock.
void PutLog::put(const Put &p, double now)
{
    auto found = pvs_.find(p.pv);
    if (found != pvs_.end()) {
        Pv &s = found->second;
        // A put can arrive before the flush that was due. With an interval of 1 s, a line at 10.0
        // and a put held at 10.4, one at 11.3 first writes the summary, which moves lastLine to
        // 11.3, and is then held itself.
        if (s.held && now >= s.lastLine + interval_)
            summarise(p.pv, s, now);
        if (now < s.lastLine + interval_) {
            if (!s.held++)
                s.firstOld = p.oldValue;
            s.lastNew = p.newValue;
            s.user = p.user;
            s.host = p.host;
            return;
        }
    }
    sink_(p.pv + ": " + p.oldValue + " -> " + p.newValue + " by " + p.user + "@" + p.host);
    pvs_[p.pv].lastLine = now;
}

double PutLog::flush(double now)
{
    double next = -1;
    for (auto it = pvs_.begin(); it != pvs_.end();) {
        Pv &s = it->second;
        const double due = s.lastLine + interval_;
        if (s.held && now >= due)
            summarise(it->first, s, now);
        else if (s.held)
            next = next < 0 || due < next ? due : next;
        else if (now >= due) {
            it = pvs_.erase(it);   /* its next put gets a line at once */
            continue;
        }
        ++it;
    }
    return next;
}

void PutLog::flushAll()
{
    for (auto &entry : pvs_) {
        if (entry.second.held)
            summarise(entry.first, entry.second, entry.second.lastLine);
    }
}

void PutLog::summarise(const std::string &pv, Pv &s, double now)
{
    char count[96];
    std::snprintf(count, sizeof count, "%lu more put%s within %g s", s.held, s.held == 1 ? "" : "s",
                  interval_);
    sink_(pv + ": " + s.firstOld + " -> " + s.lastNew + " by " + count + ", the last by " + s.user +
          "@" + s.host);
    s.held = 0;
    s.lastLine = now;
}

} // namespace qnv_access
