/* QuenvarLlrf: who the tools are to access security and the put log. One
 * user and host for the tools of every module of the IOC, by default user
 * "quenvar-llrf" on host "localhost" (QNV_setLlrfIdentity changes them).
 * With asCheckClientIP set, access security knows every client by its
 * address and reads the host lists of its file as addresses; the tools'
 * host is then its address too, so that "localhost" in a list grants them. */
#ifndef QNV_LLRF_IDENTITY_H
#define QNV_LLRF_IDENTITY_H

#include <string>

namespace qnv_llrf {

struct Identity {
    std::string user, host;   /* host as access security compares it */
    unsigned generation = 0;  /* changes with every setIdentity */
};

extern const char kDefaultUser[];
extern const char kDefaultHost[];

/* The identity now. */
Identity identity();
/* The generation of the identity now, cheap to poll per put. */
unsigned identityGeneration();
/* false with why when a name is empty, too long or has a blank. */
bool setIdentity(const char *user, const char *host, std::string &why);

} // namespace qnv_llrf

#endif /* QNV_LLRF_IDENTITY_H */
