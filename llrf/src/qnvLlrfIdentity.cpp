/* QuenvarLlrf: the tools' user and host. */
#include "qnvLlrfIdentity.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

#include <asLib.h>
#include <errlog.h>
#include <osiSock.h>

namespace qnv_llrf {

const char kDefaultUser[] = "quenvar-llrf";
const char kDefaultHost[] = "localhost";

namespace {

/* Access security keeps names of any length; a put log line stays readable. */
constexpr std::size_t kMaxName = 64;

struct Names {
    std::mutex lock;                    /* guards user and host */
    std::string user = kDefaultUser, host = kDefaultHost;
    std::atomic<unsigned> generation{1};
};

Names &names()
{
    static Names *n = new Names;   /* lives as long as the IOC */
    return *n;
}

bool plainName(const char *name)
{
    if (!name || !*name)
        return false;
    std::size_t n = 0;
    for (; name[n]; ++n)
        if (n >= kMaxName || std::isspace(static_cast<unsigned char>(name[n])))
            return false;
    return true;
}

/* The host as access security compares it: lower case, as it keeps a
 * client's host; with asCheckClientIP its address, as it resolves the
 * host lists of its file. */
std::string compared(const std::string &host)
{
    if (asCheckClientIP) {
        struct sockaddr_in addr;
        if (aToIPAddr(host.c_str(), 0, &addr) == 0) {
            const unsigned ip = ntohl(addr.sin_addr.s_addr);
            char dotted[24];
            std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff,
                          (ip >> 8) & 0xff, ip & 0xff);
            return dotted;
        }
        errlogPrintf("QuenvarLlrf: the tools' host %s does not resolve to an address: no host list grants it\n",
                     host.c_str());
    }
    std::string lower = host;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

Identity identity()
{
    Names &n = names();
    Identity id;
    {
        std::lock_guard<std::mutex> g(n.lock);
        id.user = n.user;
        id.host = n.host;
        id.generation = n.generation.load();
    }
    id.host = compared(id.host);
    return id;
}

unsigned identityGeneration()
{
    return names().generation.load();
}

bool setIdentity(const char *user, const char *host, std::string &why)
{
    if (!plainName(user) || !plainName(host)) {
        why = "user and host must be names of 1 to 64 characters without blanks";
        return false;
    }
    Names &n = names();
    std::lock_guard<std::mutex> g(n.lock);
    n.user = user;
    n.host = host;
    ++n.generation;
    return true;
}

} // namespace qnv_llrf
