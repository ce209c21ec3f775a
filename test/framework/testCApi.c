/* The public header compiled as C: the API and a dispatch function are
 * callable from C code of other IOC modules. */
#include <stddef.h>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Quenvar_main.h"

MAIN(testCApi)
{
    QNV_struc_moduleData *module;
    QNV_long latency = 0, pulses = 0;

    testPlan(3);
    module = QNV_API_getModule("notCreated");
    testOk1(module == NULL);
    testOk1(QNV_func_meaIntrLatency(module, &latency, &pulses) == -1);
    testOk1(QNV_func_setAmp(NULL, 1.0) == -1);
    return testDone();
}
