/* QuenvarLlrf: the module's records by PV name, as an operator sees them.
 * Settings are read through the records (dbGetField, with the record's
 * alarm: one in INVALID alarm is no setting to rely on) and changed the way
 * the IOC's Channel Access server changes them for a client: a channel of
 * the tools' own for each record, an access security client of it with
 * the tools' user and host (qnvLlrfIdentity.h), the put refused when
 * access security refuses it, and otherwise trapped for the put log
 * around dbChannelPutField. Every change processes the record, reaches
 * the firmware through its node and shows on the record; the put log
 * names the tools as the client. Used by the tools' thread only; the
 * caller holds no lock of the module's nodes meanwhile. */
#ifndef QNV_LLRF_RECORDS_H
#define QNV_LLRF_RECORDS_H

#include <map>
#include <string>
#include <vector>

#include <asLib.h>

struct dbChannel;

namespace qnv_llrf {

class Records {
public:
    explicit Records(const std::string &prefix) : prefix_(prefix) {}
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;

    /* A value the tools may rely on: false, with failure() naming the PV
     * and why, when there is no such record, the read fails or the record
     * is in INVALID alarm. */
    bool get(const char *name, double &value) { return scalar(name, value, false); }
    /* Up to NELM elements into values (resized to the count read). */
    bool getArray(const char *name, std::vector<double> &values) { return array(name, values, false); }
    /* What the record holds, whatever its alarm. */
    bool getHeld(const char *name, double &value) { return scalar(name, value, true); }
    bool getArrayHeld(const char *name, std::vector<double> &values) { return array(name, values, true); }
    /* A field as text (a link, for instance), up to 40 characters. */
    bool getText(const char *name, std::string &text) const;

    /* The operator's path. false, with failure() naming the PV and why
     * ("... refused by access security"), when the put was not made. */
    bool put(const char *name, double value);
    bool putArray(const char *name, const std::vector<double> &values);
    /* Whether a put on name would be taken now; false with failure(). */
    bool writable(const char *name);
    const std::string &failure() const { return failure_; }

    /* A field of the tools' own records (their aSub's links), which no
     * operator writes: put in the IOC, past access security. */
    bool putOwnText(const char *name, const std::string &text) const;

    std::string pv(const char *name) const { return prefix_ + name; }

private:
    struct Channel {
        dbChannel *chan = nullptr;
        ASCLIENTPVT client = nullptr;
        bool refused = false;   /* logged once until a put is taken again */
    };

    bool read(const char *name, std::vector<double> &buffer, long &count, bool evenInvalid);
    bool scalar(const char *name, double &value, bool evenInvalid);
    bool array(const char *name, std::vector<double> &values, bool evenInvalid);
    Channel *channel(const std::string &pv);
    bool allowed(Channel &c, const std::string &pv);
    bool write(const char *name, short dbrType, const void *data, long count, const char *what);
    void rebind();

    const std::string prefix_;
    std::map<std::string, Channel> channels_;
    /* The identity the clients were given; access security keeps the
     * pointers, so the buffers stay put until every client has new ones. */
    std::vector<char> user_, host_;
    unsigned generation_ = 0;
    std::string failure_;
    std::vector<double> scalar_;   /* a scalar read's status and value */
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_RECORDS_H */
