/*
 * Small helpers shared by the plan's parts. Folding and trimming are handed to rules. ParentOf and
 * NameOf split a trimmed path at its last backslash. Fail mimics a failing Windows call by setting
 * the machine's last error before it answers false.
 */
#include "platform/plan/plan_common.h"

#include "platform/rules/paths.h"

namespace plan {

std::string Fold(os::Binding& machine, const std::string& text) {
    // The callback asks the machine which bytes open a double-byte character, so folding follows
    // the machine's ANSI code page.
    return rules::FoldName(
        text, [&](unsigned char byte) { return machine.IsDBCSLeadByte(byte) != FALSE; });
}

bool StartsWithFolded(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (rules::FoldAscii(text[i]) != rules::FoldAscii(prefix[i]))
            return false;
    }
    return true;
}

std::string TrimSlash(const std::string& path) {
    return rules::WithoutExtraBackslashes(path);
}

std::string ParentOf(const std::string& path) {
    const std::string trimmed = TrimSlash(path);
    const size_t cut = trimmed.rfind('\\');
    if (cut == std::string::npos)
        return "";
    // A cut at index 2 means a drive root, which keeps its backslash: "C:\a" gives "C:\", while
    // "C:\a\b" gives "C:\a". A path with no backslash has no parent and gives an empty text.
    return cut == 2 ? trimmed.substr(0, 3) : trimmed.substr(0, cut);
}

std::string NameOf(const std::string& path) {
    const std::string trimmed = TrimSlash(path);
    const size_t cut = trimmed.rfind('\\');
    // With no backslash, the whole trimmed path is the name.
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Bytes(uint64_t size) {
    return std::to_string(size) + " bytes";
}

bool Fail(os::Binding& machine, DWORD error) {
    machine.SetLastError(error);
    return false;
}

}  // namespace plan
