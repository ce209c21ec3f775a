/* The pages of a firmware data record that its build never writes are
 * given back: at init, and for every module once the IOC has locked its
 * memory at iocInit (here, where this process may lock it). Given back
 * means not resident and reading zero; a page in those arrays that holds
 * something is kept as it is, and so is every array the build fills. */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsThread.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Quenvar_main.h"
#include "Torvane_sis8300_eicsys_iqfb.h"
#include "Torvane_sis8300_struck_iqfb.h"

extern "C" int testUnusedPages_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

/* Resident pages among the whole pages within [begin, end), and how many
 * whole pages there are. */
struct Residency {
    std::size_t resident = 0, pages = 0;
};

Residency residency(const void *begin, const void *end)
{
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) / kPage * kPage;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / kPage * kPage;
    Residency r;
    if (to <= from)
        return r;
    r.pages = (to - from) / kPage;
    std::vector<unsigned char> in(r.pages);
    if (mincore(reinterpret_cast<void *>(from), to - from, in.data()) != 0)
        return {r.pages + 1, r.pages}; /* shows as a failure */
    for (unsigned char c : in)
        r.resident += c & 1;
    return r;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* VmLck of this process, KiB. */
long lockedKiB()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmLck: %ld", &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib;
}
#endif

template <class T>
bool allZero(const T *a, std::size_t n)
{
    for (std::size_t k = 0; k < n; k++)
        if (a[k] != 0)
            return false;
    return true;
}

/* Records mapped on their own, so that residency is theirs alone. */
template <class Record>
Record *mapRecord()
{
    void *p = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Record *>(p);
}

template <class Record>
void unmapRecord(Record *r)
{
    munmap(r, sizeof(Record));
}

/* The raw, amplitude and phase arrays of every waveform record, written
 * (zeros: the pages become resident all the same). */
template <class Record>
void touchUnused(Record &r)
{
    for (ULMA_struc_RFWaveform *wf : {&r.rfData_refCh, &r.rfData_fbkCh, &r.rfData_tracked, &r.rfData_err,
                                      &r.rfData_act, &r.rfData_DACOut}) {
        std::memset(wf->wfRaw, 0, sizeof wf->wfRaw);
        std::memset(wf->wfAmp, 0, sizeof wf->wfAmp + sizeof wf->wfPha_deg);
    }
}

/* What the build's driver row gives back, on a record whose unused arrays
 * are resident: the raw, amplitude and phase arrays of all six waveform
 * records (one page of them holding a value, kept), and beyond daqPoints
 * the I/Q arrays; the filled part of the I/Q arrays kept. */
template <class Record>
void testDriverRow(const char *build, const QNV_struc_driver &driver, int (*init)(void *), std::size_t daqPoints)
{
    testDiag("%s: the driver row's release", build);
    Record *r = mapRecord<Record>();
    if (!r) {
        testAbort("cannot map a %s record", build);
        return;
    }
    testOk1(init(r) == 0);
    touchUnused(*r);
    ULMA_struc_RFWaveform &wf = r->rfData_fbkCh;
    for (std::size_t k = 0; k < daqPoints; k++)
        wf.wfI[k] = wf.wfQ[k] = static_cast<short>(k + 1);
    std::memset(wf.wfI + daqPoints, 0, (ULMA_WF_MAX_POINTS - daqPoints) * sizeof(short));
    std::memset(wf.wfQ + daqPoints, 0, (ULMA_WF_MAX_POINTS - daqPoints) * sizeof(short));
    r->rfData_act.wfAmp[3000] = 2.5; /* a page an application filled */
    const std::size_t released = driver.releaseUnusedPages(r);

    const Residency raw = residency(wf.wfRaw, wf.wfI), ampPha = residency(wf.wfAmp, wf.wfPha_deg + ULMA_WF_MAX_POINTS);
    testOk(raw.resident == 0 && ampPha.resident == 0 && raw.pages > 0,
           "%s: raw, amplitude and phase pages not resident (%zu of %zu, %zu of %zu)", build, raw.resident,
           raw.pages, ampPha.resident, ampPha.pages);
    testOk(allZero(wf.wfRaw, ULMA_WF_MAX_POINTS) && allZero(wf.wfAmp, ULMA_WF_MAX_POINTS) &&
               allZero(wf.wfPha_deg, ULMA_WF_MAX_POINTS),
           "%s: and they read zero", build);
    const Residency act = residency(r->rfData_act.wfAmp, r->rfData_act.wfAmp + ULMA_WF_MAX_POINTS);
    testOk(r->rfData_act.wfAmp[3000] == 2.5 && act.resident == 1,
           "%s: the page holding a value kept (%zu resident)", build, act.resident);
    bool filled = true;
    for (std::size_t k = 0; k < daqPoints; k++)
        filled = filled && wf.wfI[k] == short(k + 1) && wf.wfQ[k] == short(k + 1);
    const Residency tailI = residency(wf.wfI + daqPoints, wf.wfQ), tailQ = residency(wf.wfQ + daqPoints, wf.wfAmp);
    testOk(filled && tailI.resident == 0 && tailQ.resident == 0,
           "%s: %zu I/Q points kept, the %zu pages beyond them not resident", build, daqPoints,
           tailI.pages + tailQ.pages);
    /* the six records' unused arrays, less the page kept, within a page at
     * each end of every range */
    const std::size_t perWaveform = (raw.pages + ampPha.pages + tailI.pages + tailQ.pages) * kPage;
    testOk(released + 2 * kPage >= 6 * perWaveform && released <= 6 * perWaveform + 18 * kPage,
           "%s: %zu KiB given back, six waveform records' %zu KiB each", build, released / 1024,
           perWaveform / 1024);
    testOk1(driver.releaseUnusedPages(nullptr) == 0);
    unmapRecord(r);
}

/* A module created before iocInit whose unused arrays became resident is
 * given them back once the IOC runs, after the memory lock of iocInit
 * (made here as iocInit makes it where threads may run at real-time
 * priorities; the test IOC's start leaves it out). */
void testAfterIocInit()
{
    testDiag("a module's record after iocInit");
    testdbPrepare();
    testdbReadDatabase("testUnusedPages.dbd", "../O.Common", nullptr);
    testUnusedPages_registerRecordDeviceDriver(pdbbase);
    testOk1(QNV_API_createModule("pages", "SIS8300:EICSYS:IQFB") == 0);
    QNV_struc_moduleData *module = QNV_API_getModule("pages");
    if (!module) {
        testAbort("module pages not created");
        return;
    }
    TVN_sis8300_eicsys_iqfb_struc_data &r = *static_cast<TVN_sis8300_eicsys_iqfb_struc_data *>(module->fwModule);
    touchUnused(r);
    const Residency before = residency(r.rfData_tracked.wfAmp, r.rfData_tracked.wfPha_deg + ULMA_WF_MAX_POINTS);
    testOk(before.resident == before.pages, "before iocInit: %zu of %zu pages resident", before.resident,
           before.pages);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    testDiag("memory not locked: a sanitizer's shadow memory is not to be locked");
#else
    epicsThreadRealtimeLock();
    testDiag("memory locked: %s", lockedKiB() > 0 ? "yes" : "no (this process may not)");
#endif
    testIocInitOk();
    const Residency after = residency(r.rfData_tracked.wfAmp, r.rfData_tracked.wfPha_deg + ULMA_WF_MAX_POINTS);
    testOk(after.resident == 0, "running: %zu pages resident", after.resident);
    r.rfData_tracked.wfAmp[10] = 1.0;
    testOk(r.rfData_tracked.wfAmp[10] == 1.0 && r.rfData_tracked.wfAmp[11] == 0,
           "a page written again holds what was written");
    testOk1(QNV_API_deleteModule("pages") == 0);
    testIocShutdownOk();
    testdbCleanup();
}

} // namespace

MAIN(testUnusedPages)
{
    testPlan(0);
    testDriverRow<TVN_sis8300_eicsys_iqfb_struc_data>("eicsys", TVN_sis8300_eicsys_iqfb_driver,
                                                      TVN_sis8300_eicsys_iqfb_func_init,
                                                      TVN_SIS8300_EICSYS_IQFB_DAQ_POINTS);
    testDriverRow<TVN_sis8300_struck_iqfb_struc_data>("Struck", TVN_sis8300_struck_iqfb_driver,
                                                      TVN_sis8300_struck_iqfb_func_init,
                                                      TVN_SIS8300_STRUCK_IQFB_DAQ_POINTS);
    testAfterIocInit();
    return testDone();
}
