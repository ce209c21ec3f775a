/* aSub functions that show identity words of the firmware the way the
 * firmware defines them: a name code as its four characters ("IQFB" from
 * 0x49514642, the first character in the top byte; a byte that is no
 * printable character shows as '.'), an identifier in hex ("0x83000107").
 * INPA is the word (FTA ULONG or LONG), VALA the text (FTVA STRING). */
#include <cctype>
#include <cstdio>

#include <aSubRecord.h>
#include <menuFtype.h>
#include <epicsExport.h>
#include <registryFunction.h>

namespace {

bool suits(const aSubRecord *prec)
{
    return prec->a && prec->vala && (prec->fta == menuFtypeULONG || prec->fta == menuFtypeLONG) &&
           prec->ftva == menuFtypeSTRING;
}

long QNV_wordAsText(aSubRecord *prec)
{
    if (!suits(prec))
        return -1;
    const epicsUInt32 word = *static_cast<const epicsUInt32 *>(prec->a);
    char *text = static_cast<char *>(prec->vala);
    for (int i = 0; i < 4; i++) {
        const unsigned char c = static_cast<unsigned char>(word >> (24 - 8 * i));
        text[i] = std::isprint(c) ? static_cast<char>(c) : '.';
    }
    text[4] = '\0';
    return 0;
}

long QNV_wordAsHex(aSubRecord *prec)
{
    if (!suits(prec))
        return -1;
    std::snprintf(static_cast<char *>(prec->vala), MAX_STRING_SIZE, "0x%08X",
                  static_cast<unsigned>(*static_cast<const epicsUInt32 *>(prec->a)));
    return 0;
}

} // namespace

extern "C" {
epicsRegisterFunction(QNV_wordAsText);
epicsRegisterFunction(QNV_wordAsHex);
}
