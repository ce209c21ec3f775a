#include "stationFixture.h"
extern "C" int testStationPhysics_registerRecordDeviceDriver(struct dbBase *pdbbase);
MAIN(testStationPhysics)
{
    testPlan(0);
    startStationIoc("testStationPhysics.dbd", testStationPhysics_registerRecordDeviceDriver);
    testIocShutdownOk();
    testdbCleanup();
    return testDone();
}
