// Where the 32-bit setup's names lead on 64-bit Windows, pure. A 32-bit
// program that names the system directory reaches SysWOW64 while file-system
// redirection applies, and a key of HKLM\SOFTWARE it names lies under
// SOFTWARE\Wow6432Node (the registry's 32-bit view).
#pragma once

#include <string>

#include "platform/rules/paths.h"

namespace rules {

// The folder a path reaches for a 32-bit program while redirection applies:
// below "<windows>\system32" it is "<windows>\SysWOW64" (the rest as named);
// any other path as it is. `windowsFolder` has no closing backslash.
template <typename IsLeadByte>
std::string RedirectedPath(const std::string& path, const std::string& windowsFolder,
                           IsLeadByte isLeadByte) {
    const std::string system = windowsFolder + "\\system32";
    if (!IsAtOrBelow(path, system, isLeadByte))
        return path;
    return windowsFolder + "\\SysWOW64" + path.substr(system.size());
}

// The key below HKLM where the registry keeps a key of SOFTWARE that a
// 32-bit program names on 64-bit Windows: SOFTWARE\Wow6432Node\..., spelt
// as the registry spells those two keys (a key named under Wow6432Node
// already, and any key outside SOFTWARE, as it is).
std::string Wow64KeyPath(const std::string& subKey);

}  // namespace rules
