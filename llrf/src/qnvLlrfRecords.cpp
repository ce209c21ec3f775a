/* QuenvarLlrf: reads and puts on the module's records. */
#include "qnvLlrfRecords.h"

#include <cstdio>
#include <cstring>

#include <alarm.h>
#include <asDbLib.h>
#include <dbAccess.h>
#include <dbChannel.h>
#include <errlog.h>
#include <special.h>

#include "qnvLlrfIdentity.h"

namespace qnv_llrf {
namespace {

// Reads and changes IOC records from inside the IOC, by prefix and name. Numeric reads use
// dbGetField and judge the alarm fetched with the values; operator-style puts run through rebind,
// channel and allowed before dbChannelPutField, so access security and the put log see a named
// client. Channels and clients are made on first use and kept, and the clients share one pair of
// user and host buffers, built here as writable, NUL-terminated copies. A refused step leaves its
// cause in failure_, which the next failing call overwrites.
std::vector<char> chars(const std::string &s)
{
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
}

} // namespace

/* One read with the record's status in front of the values: a header of
 * one double's size at buffer[0]; count (all elements when negative) becomes
 * the count read. */
bool Records::read(const char *name, std::vector<double> &buffer, long &count, bool evenInvalid)
{
    // DBRstatus expands to four 16-bit fields, 8 bytes in all, which dbGetField puts ahead of the
    // values when DBR_STATUS is asked for. The values therefore start, aligned, at buffer[1].
    struct Status {
        DBRstatus
    };
    static_assert(sizeof(Status) == sizeof(double), "the status header takes one element");
    const std::string p = pv(name);
    DBADDR addr;
    if (dbNameToAddr(p.c_str(), &addr) != 0) {
        failure_ = "no record " + p;
        return false;
    }
    // no_elements is the capacity, and dbGetField lowers count to what is filled: a waveform of
    // 1000 elements holding 200 gets a buffer of 1001 doubles and returns count 200.
    if (count < 0)
        count = addr.no_elements;
    buffer.resize(std::size_t(count) + 1);
    long options = DBR_STATUS;
    if (dbGetField(&addr, DBR_DOUBLE, buffer.data(), &options, &count, nullptr) != 0) {
        failure_ = p + " unreadable";
        return false;
    }
    Status status;
    std::memcpy(&status, buffer.data(), sizeof status);
    // Severities rise from none through MINOR and MAJOR to INVALID, so a value in MINOR or MAJOR
    // alarm is still accepted.
    if (!evenInvalid && status.severity >= INVALID_ALARM) {
        failure_ = p + " INVALID";
        return false;
    }
    return true;
}

// value is assigned only on success, so the caller's earlier number survives a failed read.
bool Records::scalar(const char *name, double &value, bool evenInvalid)
{
    long count = 1;
    if (!read(name, scalar_, count, evenInvalid) || count != 1)
        return false;
    value = scalar_[1];
    return true;
}

bool Records::array(const char *name, std::vector<double> &values, bool evenInvalid)
{
    long count = -1;
    if (!read(name, values, count, evenInvalid))
        return false;
    // The header goes first because count leaves it out: 1001 entries become 1000, then 200.
    // Resizing first would lose the last value.
    values.erase(values.begin());
    values.resize(std::size_t(count));
    return true;
}

bool Records::getText(const char *name, std::string &text) const
{
    DBADDR addr;
    char buf[MAX_STRING_SIZE] = {0};
    long count = 1;
    if (dbNameToAddr(pv(name).c_str(), &addr) != 0 ||
        dbGetField(&addr, DBR_STRING, buf, nullptr, &count, nullptr) != 0)
        return false;
    // The bounded length covers a text that fills all 40 bytes without a terminator.
    text.assign(buf, strnlen(buf, sizeof buf));
    return true;
}

bool Records::putOwnText(const char *name, const std::string &text) const
{
    DBADDR addr;
    const std::string p = pv(name);
    char buf[MAX_STRING_SIZE] = {0};
    // Cuts the text to 39 characters and a terminator.
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
    if (dbNameToAddr(p.c_str(), &addr) != 0 || dbPutField(&addr, DBR_STRING, buf, 1) != 0) {
        errlogPrintf("QuenvarLlrf: put of \"%s\" on %s refused\n", buf, p.c_str());
        return false;
    }
    return true;
}

/* A changed identity: every client gets the new user and host before the
 * old buffers go. */
void Records::rebind()
{
    // chars always yields at least the terminator, so user_ is empty only before the first
    // binding; that call goes on even if the generation is still 0.
    if (generation_ == identityGeneration() && !user_.empty())
        return;
    const Identity id = identity();
    std::vector<char> user = chars(id.user), host = chars(id.host);
    for (auto &entry : channels_)
        if (entry.second.client)
            asChangeClient(entry.second.client, asDbGetAsl(entry.second.chan), user.data(), host.data());
    // Swapping vectors keeps their storage in place, so the pointers just given to the clients
    // stay good. The old buffers are freed on return, when no client uses them.
    user_.swap(user);
    host_.swap(host);
    // Taken from the copy that was bound, so a change of identity arriving meanwhile is picked up
    // by the next call.
    generation_ = id.generation;
}

// The pointer stays valid as channels are added, since map entries do not move. A failed open is
// not remembered, so the next call tries again.
Records::Channel *Records::channel(const std::string &pv)
{
    auto found = channels_.find(pv);
    if (found != channels_.end())
        return &found->second;
    dbChannel *chan = dbChannelCreate(pv.c_str());
    if (!chan || dbChannelOpen(chan) != 0) {
        if (chan)
            dbChannelDelete(chan);
        failure_ = "no record " + pv;
        return nullptr;
    }
    Channel &c = channels_[pv];
    c.chan = chan;
    return &c;
}

/* As the Channel Access server checks a client's put. A client is made
 * once access security runs (it may start after the channel). */
bool Records::allowed(Channel &c, const std::string &pv)
{
    // A field marked not modifiable is turned down even while access security is off.
    if (dbChannelSpecial(c.chan) == SPC_NOMOD) {
        failure_ = pv + " is not writable";
        return false;
    }
    if (!asActive)
        return true;
    ASMEMBERPVT member = static_cast<ASMEMBERPVT>(asDbGetMemberPvt(c.chan));
    if (!c.client && asAddClient(&c.client, member, asDbGetAsl(c.chan), user_.data(), host_.data()) != 0) {
        c.client = nullptr;
        failure_ = pv + ": no access security client";
        return false;
    }
    if (!asCheckPut(c.client)) {
        failure_ = pv + " refused by access security";
        return false;
    }
    return true;
}

// Takes the same steps as write, short of the put, so a caller can check both tables before
// changing either. The answer holds for this moment only.
bool Records::writable(const char *name)
{
    rebind();
    const std::string p = pv(name);
    Channel *c = channel(p);
    return c && allowed(*c, p);
}

bool Records::write(const char *name, short dbrType, const void *data, long count, const char *what)
{
    rebind();
    const std::string p = pv(name);
    Channel *c = channel(p);
    if (!c) {
        errlogPrintf("QuenvarLlrf: no record %s to put %s on\n", p.c_str(), what);
        return false;
    }
    if (!allowed(*c, p)) {
        // Fifty refusals in a row log one line; the flag clears with the next put that succeeds.
        if (!c->refused)
            errlogPrintf("QuenvarLlrf: put of %s: %s (user %s, host %s)\n", what, failure_.c_str(), user_.data(),
                         host_.data());
        c->refused = true;
        return false;
    }
    /* No client while access security does not run: nothing to trap. */
    void *trap = c->client ? asTrapWriteWithData(c->client, user_.data(), host_.data(), c->chan, dbrType,
                                                 int(count), const_cast<void *>(data))
                           : nullptr;
    // The status is held back until the trap is closed, so a failed put also ends its trap.
    const long status = dbChannelPutField(c->chan, dbrType, data, count);
    asTrapWriteAfter(trap);
    if (status != 0) {
        failure_ = p + ": put failed";
        errlogPrintf("QuenvarLlrf: put of %s on %s failed\n", what, p.c_str());
        return false;
    }
    if (c->refused)
        errlogPrintf("QuenvarLlrf: put of %s on %s taken again\n", what, p.c_str());
    c->refused = false;
    return true;
}

bool Records::put(const char *name, double value)
{
    char what[32];
    // Six significant digits for the log only; the record gets the full double.
    std::snprintf(what, sizeof what, "%g", value);
    return write(name, DBR_DOUBLE, &value, 1, what);
}

bool Records::putArray(const char *name, const std::vector<double> &values)
{
    char what[32];
    std::snprintf(what, sizeof what, "%zu values", values.size());
    return write(name, DBR_DOUBLE, values.data(), long(values.size()), what);
}

} // namespace qnv_llrf
