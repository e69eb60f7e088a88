/*
 * Turns the setup's narrow text into report form. Utf8 re-encodes ANSI code page text to UTF-8 by
 * way of UTF-16, and JsonText escapes that UTF-8 into a quoted JSON string. The two other helpers
 * name registry types and write bytes as lowercase hex.
 */
#include "platform/report_text.h"

#include <cstdio>

namespace report_text {

// Text that is empty or all below 0x80 comes back as it is. If either conversion call reports no
// size, the input also comes back unchanged rather than empty.
std::string Utf8(const std::string& text) {
    bool plain = true;
    for (char c : text)
        plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain || text.empty())
        return text;
    // Each conversion is called twice: first with no buffer to learn the size, then again to fill
    // a buffer of exactly that size.
    const int wideSize =
        os::MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    if (wideSize <= 0)
        return text;
    std::vector<WCHAR> wide(static_cast<size_t>(wideSize));
    os::MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), wide.data(),
                            wideSize);
    const int size =
        os::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return text;
    std::string out(static_cast<size_t>(size), '\0');
    os::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, &out[0], size, nullptr, nullptr);
    return out;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : Utf8(text)) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        default:
            return "REG_NONE";
    }
}

// Each byte gives two lowercase hex digits, so {0x0A, 0xFF} gives "0aff" and no bytes give "". The
// buffer `pair` holds the two digits and snprintf's closing null.
std::string Hex(const std::vector<BYTE>& data) {
    std::string out;
    char pair[4];
    for (BYTE byte : data) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

}  // namespace report_text
