/* QuenvarLlrf: reads and puts on the module's records. */
#include "qnvLlrfRecords.h"

#include <cstdio>
#include <cstring>

#include <dbAccess.h>
#include <errlog.h>

namespace qnv_llrf {

bool Records::get(const char *name, double &value) const
{
    DBADDR addr;
    long count = 1;
    return dbNameToAddr(pv(name).c_str(), &addr) == 0 &&
           dbGetField(&addr, DBR_DOUBLE, &value, nullptr, &count, nullptr) == 0 && count == 1;
}

bool Records::getArray(const char *name, std::vector<double> &values) const
{
    DBADDR addr;
    if (dbNameToAddr(pv(name).c_str(), &addr) != 0)
        return false;
    long count = addr.no_elements;
    values.resize(std::size_t(count));
    if (dbGetField(&addr, DBR_DOUBLE, values.data(), nullptr, &count, nullptr) != 0)
        return false;
    values.resize(std::size_t(count));
    return true;
}

bool Records::put(const char *name, double value) const
{
    DBADDR addr;
    const std::string p = pv(name);
    if (dbNameToAddr(p.c_str(), &addr) != 0) {
        errlogPrintf("QuenvarLlrf: no record %s to put %g on\n", p.c_str(), value);
        return false;
    }
    if (dbPutField(&addr, DBR_DOUBLE, &value, 1) != 0) {
        errlogPrintf("QuenvarLlrf: put of %g on %s refused\n", value, p.c_str());
        return false;
    }
    return true;
}

bool Records::putArray(const char *name, const std::vector<double> &values) const
{
    DBADDR addr;
    const std::string p = pv(name);
    if (dbNameToAddr(p.c_str(), &addr) != 0) {
        errlogPrintf("QuenvarLlrf: no record %s to put %zu values on\n", p.c_str(), values.size());
        return false;
    }
    if (dbPutField(&addr, DBR_DOUBLE, values.data(), long(values.size())) != 0) {
        errlogPrintf("QuenvarLlrf: put of %zu values on %s refused\n", values.size(), p.c_str());
        return false;
    }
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
    text.assign(buf, strnlen(buf, sizeof buf));
    return true;
}

bool Records::putText(const char *name, const std::string &text) const
{
    DBADDR addr;
    const std::string p = pv(name);
    char buf[MAX_STRING_SIZE] = {0};
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
    if (dbNameToAddr(p.c_str(), &addr) != 0 || dbPutField(&addr, DBR_STRING, buf, 1) != 0) {
        errlogPrintf("QuenvarLlrf: put of \"%s\" on %s refused\n", buf, p.c_str());
        return false;
    }
    return true;
}

} // namespace qnv_llrf
