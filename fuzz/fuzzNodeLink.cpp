/* Fuzz target: the parser of a data-node link ("<module> <node>" after the
 * "@"), for any text. What it accepts is two names of 1 to 127 characters
 * without blanks, and written again as "name name" they parse the same;
 * what it refuses has no such reading. */
#include <cctype>
#include <string>
#include <vector>

#include "ndrLink.h"
#include "fuzzInput.h"

namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

/* The words of text, split at blanks, the obvious way. */
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (blank(c)) {
            if (!w.empty())
                out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty())
        out.push_back(w);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    /* The link text ends at its first NUL, as a C string does. */
    FuzzInput in(data, size);
    const std::string text = in.text();
    std::string module = "unset", node = "unset";
    const bool accepted = ndr::parseLink(text.c_str(), module, node);

    const std::vector<std::string> w = words(text);
    const bool expected = w.size() == 2 && w[0].size() < 128 && w[1].size() < 128;
    if (accepted != expected)
        fuzzFail("parseLink(\"%s\") %s it", text.c_str(), accepted ? "accepted" : "refused");
    if (!accepted)
        return 0;
    if (module != w[0] || node != w[1])
        fuzzFail("parseLink(\"%s\") gave \"%s\" \"%s\"", text.c_str(), module.c_str(), node.c_str());
    std::string m2, n2;
    if (!ndr::parseLink((module + " " + node).c_str(), m2, n2) || m2 != module || n2 != node)
        fuzzFail("\"%s %s\" does not parse back", module.c_str(), node.c_str());
    return 0;
}
