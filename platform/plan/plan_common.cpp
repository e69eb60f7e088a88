#include "platform/plan/plan_common.h"

namespace plan {

char FoldChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Fold(os::Binding& machine, const std::string& text) {
    std::string folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const BYTE byte = static_cast<BYTE>(text[i]);
        if (byte >= 0x80 && i + 1 < text.size() && machine.IsDBCSLeadByte(byte)) {
            folded += text[i];
            folded += text[++i];
            continue;
        }
        folded += FoldChar(text[i]);
    }
    return folded;
}

bool StartsWithFolded(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (FoldChar(text[i]) != FoldChar(prefix[i]))
            return false;
    }
    return true;
}

std::string TrimSlash(const std::string& path) {
    std::string trimmed;
    trimmed.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && i > 1 && !trimmed.empty() && trimmed.back() == '\\')
            continue;
        trimmed += path[i];
    }
    while (trimmed.size() > 3 && trimmed.back() == '\\')
        trimmed.pop_back();
    return trimmed;
}

std::string ParentOf(const std::string& path) {
    const std::string trimmed = TrimSlash(path);
    const size_t cut = trimmed.rfind('\\');
    if (cut == std::string::npos)
        return "";
    return cut == 2 ? trimmed.substr(0, 3) : trimmed.substr(0, cut);
}

std::string NameOf(const std::string& path) {
    const std::string trimmed = TrimSlash(path);
    const size_t cut = trimmed.rfind('\\');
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
