/* QuenvarLlrf: the module's records by PV name, as an operator sees them.
 * Settings are read and changed through the records (dbGetField and
 * dbPutField), so that every change processes the record, reaches the
 * firmware through its node and shows on the record. The caller holds no
 * lock of the module's nodes meanwhile. */
#ifndef QNV_LLRF_RECORDS_H
#define QNV_LLRF_RECORDS_H

#include <string>
#include <vector>

namespace qnv_llrf {

class Records {
public:
    explicit Records(const std::string &prefix) : prefix_(prefix) {}

    /* false when there is no such record or the read is refused. */
    bool get(const char *name, double &value) const;
    /* Up to NELM elements into values (resized to the count read). */
    bool getArray(const char *name, std::vector<double> &values) const;
    /* false, with a message naming the PV, when the put is refused. */
    bool put(const char *name, double value) const;
    bool putArray(const char *name, const std::vector<double> &values) const;
    /* A field as text (a link, for instance), up to 40 characters. */
    bool getText(const char *name, std::string &text) const;
    bool putText(const char *name, const std::string &text) const;

    std::string pv(const char *name) const { return prefix_ + name; }

private:
    const std::string prefix_;
};

} // namespace qnv_llrf

#endif /* QNV_LLRF_RECORDS_H */
