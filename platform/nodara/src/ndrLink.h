/* Nodara: the link of a record, "@<module> <node>": its parser, and the
 * text as the database wrote it for the messages on a bad link. */
#ifndef NDR_LINK_H
#define NDR_LINK_H

#include <string>

struct dbCommon;

namespace ndr {

/* Parses the INST_IO text after the "@": "<module> <node>", blanks around
 * and between, each name 1 to 127 characters. False for anything else. */
bool parseLink(const char *text, std::string &module, std::string &node);

/* init of every Nodara device support: before the records' links are set
 * up (after 0) it keeps the link texts written without "@", so that the
 * message on such a link shows them; after 1 it drops them. */
long initDevice(int after);
/* The record's link as written: the kept text, else "@" and instio. */
std::string writtenLink(const dbCommon *prec, const char *instio);

} // namespace ndr

#endif /* NDR_LINK_H */
