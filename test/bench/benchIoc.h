/* What the benchmarks with an IOC share: Channel Access of this process on
 * loopback only at private ports, and the IOC's start-up chatter kept off
 * the table. No EPICS database or CA headers, so both sides may include it. */
#ifndef QNV_BENCH_IOC_H
#define QNV_BENCH_IOC_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <envDefs.h>

namespace bench {

/* A TCP port of 127.0.0.1 that nothing listens on now. */
inline unsigned short freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    unsigned short port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

/* Channel Access of this process on loopback only, at private ports. */
inline void loopbackOnly()
{
    const std::string ca = std::to_string(freePort()), repeater = std::to_string(freePort());
    const char *const env[][2] = {
        {"EPICS_CA_AUTO_ADDR_LIST", "NO"},          {"EPICS_CA_ADDR_LIST", "127.0.0.1"},
        {"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1"},  {"EPICS_CAS_AUTO_BEACON_ADDR_LIST", "NO"},
        {"EPICS_CAS_BEACON_ADDR_LIST", "127.0.0.1"}, {"EPICS_PVA_AUTO_ADDR_LIST", "NO"},
        {"EPICS_PVA_ADDR_LIST", "127.0.0.1"},       {"EPICS_PVAS_INTF_ADDR_LIST", "127.0.0.1"},
        {"EPICS_CA_SERVER_PORT", ca.c_str()},       {"EPICS_CAS_SERVER_PORT", ca.c_str()},
        {"EPICS_CA_REPEATER_PORT", repeater.c_str()}};
    for (const auto &e : env)
        epicsEnvSet(e[0], e[1]);
}

/* Runs f with this process's standard output and error sent nowhere (the
 * IOC's start-up chatter would break the table). */
template <class F>
void quietly(F f)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    close(null);
}

} // namespace bench

#endif /* QNV_BENCH_IOC_H */
