// The format of the restart list: the REG_MULTI_SZ value
// PendingFileRenameOperations of the key Session Manager under
// HKLM\SYSTEM\CurrentControlSet\Control, which Windows carries out at its
// next start. Its bytes are
// UTF-16 texts, each ended by a zero, in pairs: a source and a target. A path
// has "\??\" in front; a target with "!" before that replaces a file that is
// there; an empty target deletes the source. An empty text closes the list.
// Every program shares the list, so a reader keeps what it does not change
// byte for byte: Parse and Encode give back the very bytes they were given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rules {

using Bytes = std::vector<uint8_t>;

// One pair of the list, its texts as stored.
struct RestartPair {
    std::u16string source;
    std::u16string target;
    bool operator==(const RestartPair& other) const {
        return source == other.source && target == other.target;
    }
};

// Splits the value into its pairs and the tail (everything from the closing
// empty text on, kept as it is, an odd last byte included). False when the
// bytes are not a list of pairs (a text without its zero): nothing of such a
// value is to be changed.
bool ParseRestartList(const Bytes& value, std::vector<RestartPair>* pairs, Bytes* tail);
// The value of these pairs followed by the tail, as it was (the tail holds
// the closing empty text where the list had one).
Bytes EncodeRestartList(const std::vector<RestartPair>& pairs, const Bytes& tail);

// The texts of one operation on a path (UTF-16, without the "\??\").
std::u16string RestartSource(const std::u16string& path);
// Deletion: an empty target; a move: "\??\path", "!\??\path" to replace.
std::u16string RestartTarget(const std::u16string& path, bool replaceExisting);
// The path of a source or target text, without "!" and "\??\"; whether the
// text asked to replace what is there.
std::u16string RestartPath(const std::u16string& text, bool* replaceExisting = nullptr);

}  // namespace rules
