/* Stand-in driver table for the framework tests. */
#include <cstdio>
#include <cstring>

#include "Quenvar_drivers.h"
#include "standInDriver.h"

StandInControl standIn;

namespace {

void note(const char *what, const void *record)
{
    char line[64];
    std::snprintf(line, sizeof line, "%s(%s) ", what, record ? "rec" : "null");
    standIn.calls += line;
}

int init(void *m)
{
    note("init", m);
    if (m)
        static_cast<StandInRecord *>(m)->initialised = 1;
    return standIn.initResult;
}

int createEpicsData(void *m, const char *name)
{
    note("create", m);
    standIn.calls += std::string("[") + name + "] ";
    standIn.nodesPublishedIn = m;
    return standIn.createResult;
}

int deleteEpicsData(void *m, const char *)
{
    note("delete", m);
    if (standIn.duringDelete)
        standIn.duringDelete(standIn.duringDeleteArg);
    // Runs after the hook, which therefore still sees the nodes as published. A failed deletion,
    // or one for another record, leaves them so.
    if (standIn.deleteResult == 0 && standIn.nodesPublishedIn == m)
        standIn.nodesPublishedIn = nullptr;
    return standIn.deleteResult;
}

int getBoard(void *m, const char *boardName)
{
    note("board", m);
    // Stored before the result is returned, so a refused binding changes this record too;
    // testForwarding checks for that.
    std::snprintf(static_cast<StandInRecord *>(m)->boardName, 128, "%s", boardName);
    return standIn.boardResult;
}

int getDAQData(void *m) { note("daq", m); return 7; }
int getADCData(void *m, QNV_ulong ch, short *, double *, double *, QNV_long *, QNV_long *)
{
    note("adc", m);
    return ch > 9 ? -1 : 0;
}
int getIQData(void *m) { note("iq", m); return -3; }
int setPha(void *m, double deg) { note("pha", m); static_cast<StandInRecord *>(m)->phase = deg; return 0; }
int setAmp(void *m, double) { note("amp", m); return 0; }
int waitIntr(void *m)
{
    note("wait", m);
    if (standIn.duringWait)
        standIn.duringWait(standIn.duringWaitArg);
    return 2;
}
int meaIntrLatency(void *m, QNV_long *lat, QNV_long *pul)
{
    note("latency", m);
    if (!lat || !pul)
        return -1;
    *lat = 11;
    *pul = 22;
    return 0;
}

// The operations are matched to their slots by position, so their order must follow the
// structure's.
const QNV_struc_driver standInDriver = {
    STAND_IN_TYPE,
    {init, createEpicsData, deleteEpicsData, getBoard, getDAQData, getADCData, getIQData, setPha,
     setAmp, waitIntr, meaIntrLatency},
    sizeof(StandInRecord), nullptr};

} // namespace

const QNV_struc_driver *const *QNV_driverTable(std::size_t *count)
{
    static const QNV_struc_driver *const table[] = {&standInDriver};
    *count = 1;
    return table;
}
