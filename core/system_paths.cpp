/*
 * Converts system text between fixed buffers, the ANSI code page and UTF-16, reads shell and
 * system folders, maps paths for the restart list, and keeps the running program's path that
 * staging recorded. Each conversion first asks for the size it needs, then converts, and answers
 * empty text if either call fails.
 */
#include "core/system_paths.h"

#include <vector>

#include "core/setup_state.h"
#include "platform/rules/redirection.h"
#include "platform/os.h"

namespace {

std::string g_ownModulePath;

}  // namespace

std::string TextFromBuffer(const char* buffer, size_t capacity) {
    size_t length = 0;
    // The loop stops at capacity, so a buffer without a zero yields at most capacity characters.
    while (length < capacity && buffer[length] != '\0')
        ++length;
    return std::string(buffer, length);
}

std::wstring WideText(const std::string& text) {
    const int count = os::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (count <= 0)
        return std::wstring();
    std::vector<WCHAR> wide(static_cast<size_t>(count), 0);
    if (os::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), count) <= 0)
        return std::wstring();
    // Built from the zero-terminated data, so the terminator that count includes is dropped.
    return std::wstring(wide.data());
}

std::string AnsiText(const std::wstring& text) {
    const int count =
        os::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (count <= 0)
        return std::string();
    std::vector<char> narrow(static_cast<size_t>(count), 0);
    if (os::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), count, nullptr,
                                nullptr) <= 0)
        return std::string();
    return std::string(narrow.data());
}

std::string ShellFolderPath(int folder) {
    char path[MAX_PATH + 1] = {0};
    if (!os::SHGetSpecialFolderPathA(nullptr, path, folder, FALSE))
        return "";
    return TextFromBuffer(path, sizeof path);
}

std::string SystemDirectoryText() {
    char buffer[MAX_PATH + 1] = {0};
    os::GetSystemDirectoryA(buffer, MAX_PATH);
    return TextFromBuffer(buffer, sizeof buffer) + "\\";
}

std::string PathForRestart(const std::string& path) {
    // On 32-bit Windows, or with redirection already off on this thread, the path already reaches
    // the file it names and is kept as it is.
    if (!Facts().is64BitWindows || RedirectionOff::IsOff())
        return path;
    char windows[MAX_PATH + 1] = {0};
    // Without the Windows directory the path cannot be mapped and is returned unchanged.
    if (os::GetWindowsDirectoryA(windows, MAX_PATH) == 0)
        return path;
    return rules::RedirectedPath(
        path, TextFromBuffer(windows, sizeof windows),
        [](unsigned char byte) { return os::IsDBCSLeadByte(byte) != FALSE; });
}

const std::string& OwnModulePath() {
    return g_ownModulePath;
}

void SetOwnModulePath(const std::string& path) {
    g_ownModulePath = path;
}
