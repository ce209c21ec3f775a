/* Node creation with the enum arguments as C callers pass them: any int is
 * legal from C, and a value outside the enumerators is refused with a
 * message, the node not created. */
#include <limits.h>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"

static double scalar;
static const int outsideValues[] = {-1, 10, 16, 255, 65536, INT_MAX, INT_MIN};
#define OUTSIDE_COUNT (int)(sizeof outsideValues / sizeof outsideValues[0])

static int createWith(int type, int kind, int scan)
{
    return NDR_API_createDataNode("ce", "N", &scalar, NULL, 1, NULL, (NDR_enum_dataType)type,
                                  NULL, NULL, NULL, NULL, (NDR_enum_recordType)kind,
                                  (NDR_enum_scanType)scan);
}

MAIN(ndrCreateEnumTest)
{
    int i;
    testPlan(0);
    for (i = 0; i < OUTSIDE_COUNT; ++i) {
        const int v = outsideValues[i];
        testOk(createWith(v, NDR_AO, NDR_PASSIVE) == -1, "data type %d refused", v);
        testOk(createWith(NDR_DOUBLE, v, NDR_PASSIVE) == -1, "record type %d refused", v);
        if (v > NDR_D1S || v < 0)
            testOk(createWith(NDR_DOUBLE, NDR_AO, v) == -1, "scan type %d refused", v);
    }
    testOk(NDR_API_listNodes("ce") == 0, "no node was created");
    testOk(createWith(NDR_DOUBLE, NDR_AO, NDR_PASSIVE) == 0, "known values are accepted");
    return testDone();
}
