/* The record template of a firmware build against the nodes its module
 * creates (as the recording node library captured them): one record with
 * DTYP "Nodara" per node, in any order in the file, named "$(P)<node>", of
 * the record type that serves the node's kind, with the link
 * "@$(MODULE) <node>" in INP or OUT, the node's scan and, for arrays, its
 * element type and count. The records the pulse loop processes once per
 * pulse (the I/Q and ADC waveforms, B_PUL_CNT) scan and stamp through the
 * macros PULSE_SCAN and PULSE_TSE, I/O Intr and -2 by default, in place of
 * the node's scan. Records of other device support (soft records that
 * compute from the node records) may stand beside them. Shared by the
 * driver tests of both builds. */
#ifndef NODE_TEMPLATE_CHECK_H
#define NODE_TEMPLATE_CHECK_H

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <epicsUnitTest.h>

#include "ndrCapture.h"

struct TemplateRecord {
    std::string type, name;
    std::map<std::string, std::string> fields;
};

/* The end of the record body that opens at text[open]: the position of its
 * closing brace, skipping quoted strings (info tags hold JSON with braces);
 * npos when it does not close. */
inline size_t bodyEnd(const std::string &text, size_t open)
{
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            while (++i < text.size() && text[i] != '"')
                if (text[i] == '\\')
                    ++i;
        } else if (c == '#') {
            i = text.find('\n', i);
            if (i == std::string::npos)
                return i;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

inline std::vector<TemplateRecord> readTemplate(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::vector<TemplateRecord> out;
    const std::regex record(R"re(record\(\s*(\w+)\s*,\s*"([^"]*)"\s*\)\s*\{)re");
    const std::regex field(R"re(field\(\s*(\w+)\s*,\s*"([^"]*)"\s*\))re");
    for (std::sregex_iterator it(s.begin(), s.end(), record), end; it != end; ++it) {
        const size_t open = it->position(0) + it->length(0) - 1;
        const size_t close = bodyEnd(s, open);
        if (close == std::string::npos)
            break;
        TemplateRecord r{(*it)[1], (*it)[2], {}};
        const std::string body = s.substr(open + 1, close - open - 1);
        for (std::sregex_iterator f(body.begin(), body.end(), field); f != end; ++f)
            r.fields[(*f)[1]] = (*f)[2];
        out.push_back(r);
    }
    return out;
}

inline void checkTemplate(const std::string &path, const std::vector<CapturedNode> &nodes)
{
    std::vector<TemplateRecord> records;
    for (TemplateRecord &r : readTemplate(path))
        if (r.fields.count("DTYP") && r.fields["DTYP"] == "Nodara")
            records.push_back(r);
    testOk(records.size() == nodes.size(), "%s: %zu Nodara records for %zu nodes", path.c_str(),
           records.size(), nodes.size());
    std::map<std::string, const TemplateRecord *> byName;
    for (const TemplateRecord &r : records)
        byName[r.name] = &r;

    static const char *const recordTypes[] = {"ao",      "ai",     "bo",   "bi",  "longout",
                                              "longin",  "mbbo",   "mbbi", "aao", "waveform"};
    static const char *const ftvl[] = {"CHAR", "UCHAR", "SHORT", "USHORT", "LONG",
                                       "ULONG", "LONG", "ULONG", "FLOAT", "DOUBLE"};
    auto scanName = [](NDR_enum_scanType s) {
        return s == NDR_PASSIVE ? "Passive" : s == NDR_10S ? "10 second" : s == NDR_1S ? "1 second" : "?";
    };
    auto perPulse = [](const std::string &node) {
        return node == "B_PUL_CNT" ||
               (node.compare(0, 3, "WF_") == 0 && node != "WF_DAQX" && node != "WF_ADCX");
    };
    for (const CapturedNode &n : nodes) {
        const auto found = byName.find("$(P)" + n.dataName);
        if (found == byName.end()) {
            testFail("%s: no record $(P)%s", n.dataName.c_str(), n.dataName.c_str());
            continue;
        }
        const TemplateRecord &t = *found->second;
        auto get = [&](const char *f) {
            auto it = t.fields.find(f);
            return it == t.fields.end() ? std::string("<none>") : it->second;
        };
        const bool output = n.recordType == NDR_AO || n.recordType == NDR_BO ||
                            n.recordType == NDR_LO || n.recordType == NDR_MBBO ||
                            n.recordType == NDR_WFO;
        const bool array = n.recordType == NDR_WFO || n.recordType == NDR_WFI;
        const std::string link = "@$(MODULE) " + n.dataName;
        const bool scanOk = perPulse(n.dataName)
                                ? get("SCAN") == "$(PULSE_SCAN=I/O Intr)" &&
                                      get("TSE") == "$(PULSE_TSE=-2)"
                                : get("SCAN") == scanName(n.scanType);
        bool ok = t.type == recordTypes[n.recordType] &&
                  get("DTYP") == "Nodara" && get(output ? "OUT" : "INP") == link &&
                  t.fields.count(output ? "INP" : "OUT") == 0 && scanOk;
        if (array)
            ok = ok && get("FTVL") == ftvl[n.dataType] && get("NELM") == std::to_string(n.pno);
        testOk(ok, "%s: %s record %s, %s %s, SCAN %s%s%s", n.dataName.c_str(), t.type.c_str(),
               t.name.c_str(), output ? "OUT" : "INP", get(output ? "OUT" : "INP").c_str(),
               get("SCAN").c_str(), array ? ", FTVL " : "", array ? get("FTVL").c_str() : "");
    }
}

#endif /* NODE_TEMPLATE_CHECK_H */
