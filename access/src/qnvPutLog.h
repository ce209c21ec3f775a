/* QuenvarAccess: the put log's core, plain code without the IOC. Each
 * accepted put gives one line; a PV gets at most one line per interval:
 * the puts that arrive within the interval after its last line are held
 * and written as one summary line when the interval has passed (the value
 * before the first of them, the value after the last, how many, and the
 * client of the last). Nothing is dropped: every put is in a line or in
 * the count of one. Not locked: the binding holds its lock around it. */
#ifndef QNV_PUT_LOG_H
#define QNV_PUT_LOG_H

#include <functional>
#include <map>
#include <string>

namespace qnv_access {

struct Put {
    std::string pv, user, host, oldValue, newValue;
};

class PutLog {
public:
    using Sink = std::function<void(const std::string &line)>;

    PutLog(double interval_s, Sink sink) : interval_(interval_s), sink_(std::move(sink)) {}

    void setInterval(double interval_s) { interval_ = interval_s; }
    double interval() const { return interval_; }

    /* A put seen at now (seconds of a monotonic clock). */
    void put(const Put &p, double now);

    /* The summary lines due at now; returns the time the next one is due,
     * or a negative value when no put is held. */
    double flush(double now);

    /* The summary lines of every held put, due or not (at exit). */
    void flushAll();

private:
    struct Pv {
        double lastLine = 0;
        unsigned long held = 0;
        std::string firstOld, lastNew, user, host;
    };

    void summarise(const std::string &pv, Pv &s, double now);

    double interval_;
    Sink sink_;
    std::map<std::string, Pv> pvs_;   /* PVs with a line within the interval */
};

} // namespace qnv_access

#endif /* QNV_PUT_LOG_H */
