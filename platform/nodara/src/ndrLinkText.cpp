/* Nodara: the link texts of the records: their parser, and the texts as
 * the database wrote them.
 *
 * Base turns a Nodara link that lacks the "@" of an INST_IO link into an
 * empty one before init_record runs, so a message built from the link would
 * hide what was written. Device-support init, which runs before base does
 * that, keeps the written text of every such record until the records have
 * been initialised. Only the iocInit thread runs here. */
#include <cctype>
#include <cstring>
#include <map>
#include <string>

#include <dbAccess.h>
#include <dbBase.h>
#include <dbCommon.h>
#include <dbStaticLib.h>
#include <link.h>

#include "Nodara.h"
#include "ndrLink.h"

namespace ndr {
namespace {

/* Written link text by record, for the records whose text has no "@". */
std::map<const dbCommon *, std::string> *writtenTexts;

bool isNodara(const dbRecordType &type, const dbCommon &rec)
{
    /* devSup begins with its list node */
    const devSup *dev = reinterpret_cast<const devSup *>(
        ellNth(const_cast<ELLLIST *>(&type.devList), rec.dtyp + 1));
    return dev && dev->choice && std::strcmp(dev->choice, "Nodara") == 0;
}

/* The text of the record's device link when it does not start with "@"
 * (blanks aside); false when it does or there is no device link. */
bool textWithoutAt(const dbRecordType &type, const dbCommon &rec, std::string &text)
{
    for (short i = 0; i < type.no_links; ++i) {
        const dbFldDes *field = type.papFldDes[type.link_ind[i]];
        if (!field->isDevLink)
            continue;
        const DBLINK *link =
            reinterpret_cast<const DBLINK *>(reinterpret_cast<const char *>(&rec) + field->offset);
        const char *p = link->text ? link->text : "";
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '@')
            return false;
        text = p;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        return true;
    }
    return false;
}

void keepWrittenTexts()
{
    writtenTexts = new std::map<const dbCommon *, std::string>;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    for (long t = dbFirstRecordType(&entry); !t; t = dbNextRecordType(&entry)) {
        for (long r = dbFirstRecord(&entry); !r; r = dbNextRecord(&entry)) {
            if (dbIsAlias(&entry))
                continue;
            const dbCommon *rec = static_cast<const dbCommon *>(entry.precnode->precord);
            std::string text;
            if (isNodara(*entry.precordType, *rec) && textWithoutAt(*entry.precordType, *rec, text))
                (*writtenTexts)[rec] = text;
        }
    }
    dbFinishEntry(&entry);
}

} // namespace

bool parseLink(const char *text, std::string &module, std::string &node)
{
    const char *p = text ? text : "";
    auto word = [&p](std::string &out) {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        const char *begin = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        out.assign(begin, p);
        return !out.empty() && out.size() < NDR_NAME_SIZE;
    };
    if (!word(module) || !word(node))
        return false;
    std::string rest;
    word(rest);
    return rest.empty();
}

long initDevice(int after)
{
    try {
        if (after == 0 && !writtenTexts && pdbbase)
            keepWrittenTexts();
    } catch (...) {
        /* Without the texts, messages show the link as base left it. */
    }
    if (after == 1) {
        delete writtenTexts;
        writtenTexts = nullptr;
    }
    return 0;
}

std::string writtenLink(const dbCommon *prec, const char *instio)
{
    if (writtenTexts) {
        auto found = writtenTexts->find(prec);
        if (found != writtenTexts->end())
            return found->second;
    }
    return std::string("@") + (instio ? instio : "");
}

} // namespace ndr
