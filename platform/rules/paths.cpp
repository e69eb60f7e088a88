/*
 * Collapses each run of backslashes in a path to one, and then trims the backslashes that close
 * it.
 */
#include "platform/rules/paths.h"

namespace rules {

std::string WithoutExtraBackslashes(const std::string& path) {
    std::string trimmed;
    trimmed.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // Because of i > 1, the first two bytes may both be backslashes, so "\\server" keeps its
        // leading pair.
        if (path[i] == '\\' && i > 1 && !trimmed.empty() && trimmed.back() == '\\')
            continue;
        trimmed += path[i];
    }
    // The limit of 3 keeps the closing backslash of a drive root such as "C:\".
    while (trimmed.size() > 3 && trimmed.back() == '\\')
        trimmed.pop_back();
    return trimmed;
}

}  // namespace rules
