/*
 * Maps a key path below HKLM that a 32-bit program names to where the registry's 32-bit view keeps
 * it, comparing the first one or two key names case-blind through FoldAscii.
 */
#include "platform/rules/redirection.h"

namespace rules {

std::string Wow64KeyPath(const std::string& subKey) {
    auto folded = [](const std::string& text) {
        std::string out = text;
        for (char& c : out)
            c = FoldAscii(c);
        return out;
    };
    std::string path = subKey;
    while (!path.empty() && path[0] == '\\')
        path.erase(0, 1);
    const size_t cut = path.find('\\');
    const std::string first = path.substr(0, cut);
    // Example: "\Software\Vendor" loses its leading backslash, so first is "Software" and rest is
    // "Vendor", giving "SOFTWARE\Wow6432Node\Vendor".
    if (folded(first) != "SOFTWARE")
        return subKey;
    const std::string rest = cut == std::string::npos ? "" : path.substr(cut + 1);
    const size_t next = rest.find('\\');
    if (folded(rest.substr(0, next)) == "WOW6432NODE")
        return subKey;
    // Named as the registry spells its keys, whatever case the caller used.
    return "SOFTWARE\\Wow6432Node" + (rest.empty() ? "" : "\\" + rest);
}

}  // namespace rules
