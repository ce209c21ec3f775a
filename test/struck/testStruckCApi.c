/* The Struck driver's public headers compiled as C: the record, the driver
 * row of the registry with its eleven operations in slot order, and the
 * register layer's C linkage. */
#include <stddef.h>
#include <string.h>

#include <epicsUnitTest.h>
#include <testMain.h>

#include "Torvane_sis8300_struck_iqfb.h"
#include "Torvane_sis8300_struck_iqfb_board.h"

/* Checks from C, with no record made and no board set up, that the Struck headers compile as C and
   that the driver row carries the right type string, record size and operation pointers. The last
   check calls into the register layer, so the program links only if that function has C linkage. */
MAIN(testStruckCApi)
{
    const QNV_struc_driver *d = &TVN_sis8300_struck_iqfb_driver;
    const QNV_struc_fwAccessFunc *f = &d->operations;
    /* The plan must equal the number of testOk calls below, so a new check needs this number
       raised too. */
    testPlan(5);
    testOk(strcmp(d->firmwareType, "SIS8300:STRUCK:IQFB") == 0, "type \"%s\"", d->firmwareType);
    testOk(d->recordSize == sizeof(TVN_sis8300_struck_iqfb_struc_data), "record size %zu",
           d->recordSize);
    /* The slot names match the function names except for one: TVN_func_bindBoard holds the
       function called getBoard. */
    testOk(f->TVN_func_init == TVN_sis8300_struck_iqfb_func_init &&
               f->TVN_func_createEpicsData == TVN_sis8300_struck_iqfb_func_createEpicsData &&
               f->TVN_func_deleteEpicsData == TVN_sis8300_struck_iqfb_func_deleteEpicsData &&
               f->TVN_func_bindBoard == TVN_sis8300_struck_iqfb_func_getBoard &&
               f->TVN_func_getDAQData == TVN_sis8300_struck_iqfb_func_getDAQData &&
               f->TVN_func_getADCData == TVN_sis8300_struck_iqfb_func_getADCData &&
               f->TVN_func_getIQData == TVN_sis8300_struck_iqfb_func_getIQData &&
               f->TVN_func_setPha_deg == TVN_sis8300_struck_iqfb_func_setPha_deg &&
               f->TVN_func_setAmp == TVN_sis8300_struck_iqfb_func_setAmp &&
               f->TVN_func_waitIntr == TVN_sis8300_struck_iqfb_func_waitIntr &&
               f->TVN_func_meaIntrLatency == TVN_sis8300_struck_iqfb_func_meaIntrLatency,
           "the eleven slots hold the Struck operations in order");
    testOk(offsetof(TVN_sis8300_struck_iqfb_struc_data, moduleNodes) >
               offsetof(TVN_sis8300_struck_iqfb_struc_data, ADCTimeAxis_ns),
           "the module's nodes follow the documented fields");
    /* A failed lookup is reported as NULL, so a caller must test the handle before using it. */
    testOk(TVN_sis8300_struck_iqfb_func_getBoardHandle("no such board") == NULL,
           "an unknown board module has no handle");
    return testDone();
}
