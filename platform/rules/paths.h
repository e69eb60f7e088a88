// Windows' rules for names and paths in the narrow ANSI code page, pure: one
// case-insensitive comparison for every path and program name the setup
// compares, aware of the double-byte characters of the Chinese code pages,
// whose second byte may look like an ASCII letter or a backslash.
//
// `IsLeadByte` answers whether a byte starts a double-byte character of the
// code page (os::IsDBCSLeadByte for the system's, or a test's own).
#pragma once

#include <cstddef>
#include <string>

namespace rules {

// ASCII letters in upper case; every other byte as it is.
inline char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with its ASCII letters in upper case, the bytes of double-byte
// characters kept as they are: two texts that Windows takes for the same
// name fold to the same bytes.
template <typename IsLeadByte>
std::string FoldName(const std::string& text, IsLeadByte isLeadByte) {
    std::string folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 && i + 1 < text.size() && isLeadByte(byte)) {
            folded += text[i];
            folded += text[++i];
            continue;
        }
        folded += FoldAscii(text[i]);
    }
    return folded;
}

// Whether two names or paths are the same to Windows (case of ASCII letters
// aside; double-byte characters compared whole).
template <typename IsLeadByte>
bool SameName(const std::string& a, const std::string& b, IsLeadByte isLeadByte) {
    return a.size() == b.size() && FoldName(a, isLeadByte) == FoldName(b, isLeadByte);
}

// Whether `path` is `folder` or lies below it (`folder` without a closing
// backslash).
template <typename IsLeadByte>
bool IsAtOrBelow(const std::string& path, const std::string& folder, IsLeadByte isLeadByte) {
    if (path.size() < folder.size())
        return false;
    // Folding keeps every byte in its place, so the folded path begins with
    // the folded folder exactly when the path's head is the folder.
    const std::string folded = FoldName(path, isLeadByte);
    if (folded.compare(0, folder.size(), FoldName(folder, isLeadByte)) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '\\';
}

// Whether a text ends with an ASCII suffix that starts with a dot (".exe"),
// case of ASCII letters aside. No byte of a double-byte character is a dot,
// so such a suffix never begins inside one.
inline bool EndsWithAscii(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        if (FoldAscii(text[text.size() - tail.size() + i]) != FoldAscii(tail[i]))
            return false;
    }
    return true;
}

// The path as Windows reads it: repeated backslashes count as one (a network
// path keeps its two in front), and none closes it but a drive's root's.
std::string WithoutExtraBackslashes(const std::string& path);

}  // namespace rules
