/* The process ends cleanly while data-path threads still call into modules:
 * the registry's lock and bookkeeping must outlive the exit handlers that run
 * while those threads go on. Each run is a child process whose main returns
 * while four threads call the data path as fast as they can; a thread that
 * sees a live module refused (the registry torn down under it) ends the
 * child with a failure status, and so does a crash or a sanitizer report. */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <sys/wait.h>

#include <epicsThread.h>
#include <epicsUnitTest.h>

#include "Quenvar_main.h"

namespace {

constexpr int callers = 4;
constexpr int refusedStatus = 3;

std::atomic<int> warmedUp{0};

/* Calls the data path until the process ends; every result must stay what
 * it was on the first call, as nothing ever deletes the module. */
void callForever(void *arg)
{
    QNV_struc_moduleData *module = static_cast<QNV_struc_moduleData *>(arg);
    const int daq = QNV_func_getDAQData(module);
    const int pha = QNV_func_setPha_deg(module, 1.0);
    if (daq == -1 || pha == -1)
        _exit(refusedStatus);
    for (long n = 0;; ++n) {
        if (QNV_func_getDAQData(module) != daq || QNV_func_setPha_deg(module, 1.0) != pha)
            _exit(refusedStatus);
        if (n == 1000)
            ++warmedUp;
    }
}

/* The child: modules of both firmware builds, callers on each, then main
 * returns under them. */
int runChild()
{
    const char *types[] = {"SIS8300:STRUCK:IQFB", "SIS8300:EICSYS:IQFB"};
    QNV_struc_moduleData *modules[2];
    for (int i = 0; i < 2; ++i) {
        const std::string name = "EXIT" + std::to_string(i);
        if (QNV_API_createModule(name.c_str(), types[i]) != 0 ||
            !(modules[i] = QNV_API_getModule(name.c_str()))) {
            std::fprintf(stderr, "cannot create module %s\n", name.c_str());
            return 1;
        }
    }
    for (int t = 0; t < callers; ++t)
        epicsThreadMustCreate("caller", epicsThreadPriorityMedium,
                              epicsThreadGetStackSize(epicsThreadStackSmall), callForever,
                              modules[t % 2]);
    while (warmedUp.load() < callers)
        epicsThreadSleep(0.001);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return runChild();

    testPlan(0);
    testDiag("a process whose data-path threads run on while it exits");
    const std::string command = std::string("'") + argv[0] + "' --child";
    constexpr int runs = 10;
    int clean = 0;
    std::string failures;
    for (int run = 0; run < runs; ++run) {
        const int status = std::system(command.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++clean;
        } else {
            char what[64];
            if (WIFEXITED(status))
                std::snprintf(what, sizeof what, " exit %d", WEXITSTATUS(status));
            else
                std::snprintf(what, sizeof what, " signal %d", WTERMSIG(status));
            failures += what;
        }
    }
    testOk(clean == runs, "%d of %d runs exited cleanly (failures:%s)", clean, runs,
           failures.empty() ? " none" : failures.c_str());
    return testDone();
}
