/* A stand-in firmware driver for the framework tests: its operations record
 * each call and return what the test asks for. */
#ifndef STAND_IN_DRIVER_H
#define STAND_IN_DRIVER_H

#include <string>

#define STAND_IN_TYPE "TEST:STAND-IN"

struct StandInRecord {
    int initialised;
    char boardName[128];
    double phase;
};

struct StandInControl {
    int initResult = 0;
    int createResult = 0;
    int deleteResult = 0;
    int boardResult = 0;
    std::string calls;               /* "init(m) create(m) ..." in call order */
    const void *nodesPublishedIn = nullptr; /* record whose nodes exist */
    void (*duringWait)(void *) = nullptr;   /* run inside the interrupt wait */
    void *duringWaitArg = nullptr;
    void (*duringDelete)(void *) = nullptr; /* run inside the nodes' deletion */
    void *duringDeleteArg = nullptr;
    void reset() { *this = StandInControl(); }
};

extern StandInControl standIn;

#endif /* STAND_IN_DRIVER_H */
