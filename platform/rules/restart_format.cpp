/*
 * Reads and writes the restart list's bytes as little-endian UTF-16 texts. ReadText and Append are
 * the two halves of one zero-ended text. ParseRestartList stops at the first empty source and
 * keeps every byte from there on as the tail, so EncodeRestartList, given those pairs and that
 * tail, gives back the same bytes.
 */
#include "platform/rules/restart_format.h"

namespace rules {
namespace {

const char16_t kNtPrefix[] = u"\\??\\";

// Reads one zero-ended text from unit `*at`; false when the value ends first.
bool ReadText(const Bytes& value, size_t* at, std::u16string* text) {
    text->clear();
    // The test i + 1 < size needs both bytes of a unit, so an odd last byte, or no zero unit,
    // makes the read fail.
    for (size_t i = *at; i + 1 < value.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
        if (unit == 0) {
            *at = i + 2;
            return true;
        }
        *text += unit;
    }
    return false;
}

void Append(Bytes* bytes, const std::u16string& text) {
    for (char16_t unit : text) {
        bytes->push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes->push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes->push_back(0);
    bytes->push_back(0);
}

}  // namespace

bool ParseRestartList(const Bytes& value, std::vector<RestartPair>* pairs, Bytes* tail) {
    pairs->clear();
    size_t at = 0;
    // An empty value gives no pairs and an empty tail. A lone last byte ends the loop and becomes
    // the tail.
    while (at + 1 < value.size()) {
        RestartPair pair;
        size_t next = at;
        if (!ReadText(value, &next, &pair.source))
            return false;
        if (pair.source.empty())
            break;  // the closing empty text
        if (!ReadText(value, &next, &pair.target))
            return false;
        pairs->push_back(pair);
        at = next;
    }
    tail->assign(value.begin() + static_cast<std::ptrdiff_t>(at), value.end());
    return true;
}

Bytes EncodeRestartList(const std::vector<RestartPair>& pairs, const Bytes& tail) {
    Bytes value;
    for (const RestartPair& pair : pairs) {
        Append(&value, pair.source);
        Append(&value, pair.target);
    }
    value.insert(value.end(), tail.begin(), tail.end());
    return value;
}

std::u16string RestartSource(const std::u16string& path) {
    return kNtPrefix + path;
}

std::u16string RestartTarget(const std::u16string& path, bool replaceExisting) {
    if (path.empty())
        return std::u16string();
    return (replaceExisting ? u"!" : u"") + std::u16string(kNtPrefix) + path;
}

std::u16string RestartPath(const std::u16string& text, bool* replaceExisting) {
    std::u16string path = text;
    const bool replace = !path.empty() && path[0] == u'!';
    if (replace)
        path.erase(0, 1);
    if (path.compare(0, 4, kNtPrefix) == 0)
        path.erase(0, 4);
    if (replaceExisting)
        *replaceExisting = replace;
    return path;
}

}  // namespace rules
