/* Skellan: a board's report, shared by SKL_report and dbior. */
#ifndef SKELLAN_REPORT_H
#define SKELLAN_REPORT_H

#include "Skellan_board.h"

namespace skellan {

/* Health on two or three lines; with level 1 or more also the failures per
 * operation, the simulation's mode and counters. */
void report(Board &b, int level);

} // namespace skellan

#endif /* SKELLAN_REPORT_H */
