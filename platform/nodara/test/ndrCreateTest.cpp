/* Nodara: creation refusals, copied names and withdrawal by address range
 * (with the value states a module sets by address), without an IOC. */
#include <cstdint>
#include <cstring>
#include <string>

#include <epicsTypes.h>
#include <epicsUnitTest.h>
#include <testMain.h>

#include "Nodara.h"
#include "ndrTestSupport.h"

namespace {

// Drives the node creation, withdrawal and value-state calls directly and judges them by their
// return values, the captured log and the node counts; no records or IOC take part. The one global
// scalar can stand behind many nodes because a node is told apart by its module and name, not by
// its address. Nodes live on from one test to the next in the process, so the tests keep to module
// names of their own.
double scalar;

// Takes the enumerations as int so that the refusal table can hand over numbers such as 10, and
// defaults the rest to a valid passive double node for ao.
int createNode(const char *module, const char *node, void *data, unsigned count = 1,
               int type = NDR_DOUBLE, int kind = NDR_AO, int scan = NDR_PASSIVE)
{
    return NDR_API_createDataNode(module, node, data, nullptr, count, nullptr,
                                  static_cast<NDR_enum_dataType>(type), nullptr, nullptr,
                                  nullptr, nullptr, static_cast<NDR_enum_recordType>(kind),
                                  static_cast<NDR_enum_scanType>(scan));
}

void testRefusals()
{
    testDiag("refused creations: -1 and a message naming module and node");
    const std::string long128(128, 'x');
    const std::string long127(127, 'y');
    // Each row breaks one argument and leaves the others valid, so the expected reason names the
    // fault under test. In the last row the address is the highest multiple of 8: two doubles need
    // 16 bytes there and only 8 remain before addresses wrap.
    struct Case {
        const char *module;
        const char *node;
        void *data;
        unsigned count;
        int type, kind, scan;
        // Fragments expected in the log line: a null name appears as (null), an empty one as
        // nothing between its neighbours, and 128 characters are cut to a few followed by dots.
        const char *moduleShown, *nodeShown, *why;
    } cases[] = {
        {nullptr, "N1", &scalar, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "(null)", "N1", "module name is null"},
        {"", "N1", &scalar, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "module  node", "N1", "module name is empty"},
        {long128.c_str(), "N1", &scalar, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "xxxx...", "N1", "128 characters or more"},
        {"cm", nullptr, &scalar, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "cm", "(null)", "node name is null"},
        {"cm", "", &scalar, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "cm", "node :", "node name is empty"},
        {"cm", long128.c_str(), &scalar, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "cm", "xxxx...", "128 characters or more"},
        {"cm", "N2", nullptr, 1, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "cm", "N2", "data pointer is null"},
        {"cm", "N3", &scalar, 0, NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "cm", "N3", "count is 0"},
        {"cm", "N4", &scalar, 1, 10, NDR_AO, NDR_PASSIVE, "cm", "N4", "unknown data type 10"},
        {"cm", "N6", &scalar, 1, NDR_DOUBLE, 10, NDR_PASSIVE, "cm", "N6", "unknown record type 10"},
        {"cm", "N7", &scalar, 1, NDR_DOUBLE, NDR_AO, 9, "cm", "N7", "unknown scan type 9"},
        {"cm", "N8", reinterpret_cast<void *>(~static_cast<std::uintptr_t>(7)), 2,
         NDR_DOUBLE, NDR_AO, NDR_PASSIVE, "cm", "N8", "end of the address space"},
    };
    ErrlogCapture log;
    for (const Case &c : cases) {
        // Drops the previous row's message, so expectOne judges this refusal alone.
        log.clear();
        int result = createNode(c.module, c.node, c.data, c.count, c.type, c.kind, c.scan);
        testOk(result == -1, "%s: refused (result %d)", c.why, result);
        log.expectOne({"NDR_API_createDataNode: module ", c.moduleShown, c.nodeShown, c.why},
                      c.why);
    }
    testOk(NDR_API_listNodes("cm") == 0, "no node of module cm was created");

    // 127 is the longest length taken; the same name twice then shows that long names are compared
    // for duplicates as well.
    testOk(createNode(long127.c_str(), long127.c_str(), &scalar) == 0,
           "names of 127 characters are accepted");
    testOk(createNode(long127.c_str(), long127.c_str(), &scalar) == -1,
           "the same long (module, node) again is refused");
    testOk1(createNode("cm", "B_GAIN_I", &scalar) == 0);
    log.clear();
    testOk(createNode("cm", "B_GAIN_I", &scalar) == -1,
           "the same (module, node) again is refused");
    log.expectOne({"module cm node B_GAIN_I: a node of this module and name already exists"},
                  "duplicate");
    testOk(createNode("cm2", "B_GAIN_I", &scalar) == 0,
           "the same node name in another module is a different node");
}

void testNamesCopied()
{
    testDiag("names are copied: the caller reuses its buffer right away");
    static short wfI[4], wfQ[4];
    char module[16] = "copy";
    char name[64] = "WF_X_I";
    testOk1(createNode(module, name, wfI, 4, NDR_SHORT, NDR_WFI, NDR_1S) == 0);
    // Had the first node kept only the pointer, it would now be called WF_X_Q and the creation
    // below would be refused as a duplicate.
    std::strcpy(name, "WF_X_Q");
    std::strcpy(module, "other");
    testOk1(createNode("copy", name, wfQ, 4, NDR_SHORT, NDR_WFI, NDR_1S) == 0);
    ErrlogCapture log;
    testOk(createNode("copy", "WF_X_I", &scalar) == -1,
           "the first node kept its own name");
    testOk(NDR_API_listNodes("copy") == 2, "module copy has both nodes");
    testOk(NDR_API_listNodes("other") == 0, "module other has none");
}

void testWithdrawRange()
{
    testDiag("withdrawal removes exactly the nodes whose memory lies inside the range");
    // The order of the members is the test: with 8-byte aligned doubles, before takes bytes 0 to
    // 7, first 8 to 11, pair 12 to 15, last 16 to 23 and straddle 24 to 27.
    struct Block {
        double before;
        epicsInt32 first;       /* first byte of the range */
        epicsInt16 pair[2];
        double last;            /* ends on the last byte of the range */
        epicsUInt16 straddle[2]; /* first element inside, second past the end */
    };
    static Block b;
    static double outside;
    const char *names[] = {"before", "first", "pair", "last", "straddle", "outside"};
    testOk1(createNode("wd", "before", &b.before) == 0);
    testOk1(createNode("wd", "first", &b.first, 1, NDR_LONG, NDR_LI, NDR_1S) == 0);
    testOk1(createNode("wd", "pair", b.pair, 2, NDR_SHORT, NDR_WFI, NDR_1S) == 0);
    testOk1(createNode("wd", "last", &b.last) == 0);
    testOk1(createNode("wd", "straddle", b.straddle, 2, NDR_USHORT, NDR_WFO) == 0);
    testOk1(createNode("wd", "outside", &outside) == 0);

    const char *start = reinterpret_cast<const char *>(&b.first);
    // From first to the end of last are 16 bytes, and 2 more reach into straddle: 18 bytes,
    // offsets 8 to 25. Taking off 3 leaves offsets 8 to 22, which miss the final byte of last.
    const size_t size = reinterpret_cast<const char *>(&b.last) + sizeof b.last - start +
                        sizeof(epicsUInt16);
    testOk(NDR_API_withdrawDataNodes(start, 0) == 0, "an empty range withdraws nothing");
    testOk(NDR_API_withdrawDataNodes(start, size - sizeof(epicsUInt16) - 1) == 2,
           "a range one byte short of the last field withdraws first and pair only");
    // The call returns how many nodes it reached, so 0 stands for a withdrawn address.
    auto marked = [](const void *p) { return NDR_API_setValueState(p, NDR_VALUE_OK); };
    testOk(marked(&b.first) == 0 && marked(b.pair) == 0 && marked(&b.before) == 1 && marked(&b.last) == 1,
           "a value state reaches the nodes of its memory that remain, none withdrawn");
    testOk(NDR_API_withdrawDataNodes(start, size) == 1,
           "the full range then withdraws last (straddle is only half inside)");
    testOk(NDR_API_withdrawDataNodes(start, size) == 0, "withdrawing again finds nothing");
    testOk(NDR_API_listNodes("wd") == 3, "before, straddle and outside remain");

    ErrlogCapture log;
    int recreated = 0, refused = 0;
    for (const char *n : names) {
        // Every name is now tried on the field outside. first, pair and last are free and succeed,
        // while the other three still exist; with the original outside node that makes the four
        // nodes counted below.
        int r = createNode("wd", n, &outside);
        recreated += r == 0;
        refused += r == -1;
    }
    testOk(recreated == 3 && refused == 3,
           "withdrawn names can be created again, remaining ones are duplicates "
           "(%d created, %d refused)", recreated, refused);
    testOk(marked(&outside) == 4, "a value state reaches every node bound to one field");
    testOk(NDR_API_withdrawDataNodes(&outside, sizeof outside) == 4,
           "every node bound to one field goes at once");
    testOk(marked(&outside) == 0, "and then none");
}

} // namespace

MAIN(ndrCreateTest)
{
    testPlan(0);
    testRefusals();
    testNamesCopied();
    testWithdrawRange();
    return testDone();
}
