/*
 * Turns the command line and the program's own path into a RunRequest. ReadRunRequest splits the
 * process's command line, drops the program's name and reads the module path. ParseRunRequest then
 * walks the arguments in order, so a later "/LOG=", "/Plan" or "/Verify" replaces an earlier one.
 * The silent switches only raise flags, and full silence is chosen over silence at the end.
 * IsDevicePath and NamesJsonFile judge a requested report path.
 */
#include "core/run_request.h"

#include <cstring>
#include <cwctype>

#include "platform/os.h"
#include "platform/rules/paths.h"

namespace {

bool Equal(const std::wstring& a, const wchar_t* b) {
    return a == b;
}

// Case of ASCII letters aside (the switches are ASCII words).
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
    // Unequal lengths fail at once, so "/SX" never matches "/S".
    const size_t length = std::wcslen(b);
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i]))
            return false;
    }
    return true;
}

// A path given on the command line: plain ASCII only; anything else is not
// taken (the default place is used rather than somewhere unforeseen).
std::string AsciiPath(const std::wstring& text) {
    std::string path;
    for (wchar_t c : text) {
        // Control characters are refused as well as anything from 0x80 up, and one such character
        // discards the whole path.
        if (c >= 0x80 || c < 0x20)
            return "";
        path += static_cast<char>(c);
    }
    return path;
}

}  // namespace

RunRequest ParseRunRequest(const std::vector<std::wstring>& arguments,
                           const std::string& modulePath) {
    RunRequest request;
    request.modulePath = modulePath;
    // The search is exact-case and anywhere in the path: "C:\App\Uninstall.exe" is a removal,
    // "uninstall.exe" is not.
    request.removal = std::strstr(modulePath.c_str(), "Uninstall.exe") != nullptr;
    bool fullSilent = false;
    bool silent = false;
    for (const std::wstring& arg : arguments) {
        // Only "/FS" ignores case; the long form matches just these two spellings.
        if (EqualNoCase(arg, L"/FS") || Equal(arg, L"/FULLSILENT") || Equal(arg, L"/FullSilent"))
            fullSilent = true;
        if (Equal(arg, L"/SILENT") || Equal(arg, L"/Silent") || EqualNoCase(arg, L"/S") ||
            EqualNoCase(arg, L"-S")) {
            silent = true;
        }
        // Either '/' or '-' may lead and "LOG" is in any case: "-log=C:\x.txt" gives "C:\x.txt",
        // while "/LOG=" with nothing after empties the path, so the default place is used.
        if (arg.size() >= 5 && (arg[0] == L'/' || arg[0] == L'-') &&
            EqualNoCase(arg.substr(1, 3), L"LOG") && arg[4] == L'=') {
            request.logPath = AsciiPath(arg.substr(5));
        }
        // Only a leading '/' is taken here; "/PLANNED" starts with "/PLAN", but its sixth
        // character is not '=', so it changes nothing.
        if (arg.size() >= 5 && EqualNoCase(arg.substr(0, 5), L"/PLAN")) {
            if (arg.size() == 5) {
                request.plan = true;
                request.planPath.clear();
            } else if (arg[5] == L'=') {
                request.plan = true;
                request.planPath = AsciiPath(arg.substr(6));
            }
        }
        // Same rules as "/Plan", with seven characters for the switch.
        if (arg.size() >= 7 && EqualNoCase(arg.substr(0, 7), L"/VERIFY")) {
            if (arg.size() == 7) {
                request.verify = true;
                request.verifyPath.clear();
            } else if (arg[7] == L'=') {
                request.verify = true;
                request.verifyPath = AsciiPath(arg.substr(8));
            }
        }
        if (EqualNoCase(arg, L"/REPAIR"))
            request.repair = true;
    }
    request.mode = fullSilent ? RunMode::FullSilent
                   : silent   ? RunMode::Silent
                              : RunMode::Interactive;
    return request;
}

RunRequest ReadRunRequest() {
    std::vector<std::wstring> arguments;
    int count = 0;
    LPWSTR* args = os::CommandLineToArgvW(os::GetCommandLineW(), &count);
    if (args) {
        for (int i = 1; i < count; ++i)
            arguments.emplace_back(args[i]);
        os::LocalFree(args);
    }
    char module[MAX_PATH + 1] = {0};
    os::GetModuleFileNameA(nullptr, module, MAX_PATH);
    // The last byte is zeroed again because a path cut at MAX_PATH characters may be left without
    // a terminator.
    module[MAX_PATH] = '\0';
    return ParseRunRequest(arguments, module);
}

bool IsDevicePath(const std::string& path) {
    if (path.empty())
        return false;
    auto folded = [](std::string text) {
        for (char& c : text)
            c = rules::FoldAscii(c);
        return text;
    };
    const std::string upper = folded(path);
    // The device namespace; of the \\?\ forms only a drive or a share is a
    // file's path.
    if (upper.rfind("\\\\.\\", 0) == 0 || upper.rfind("//./", 0) == 0)
        return true;
    // After the prefix, "C:\..." and "UNC\..." name files; any other "\\?\" form, such as a volume
    // or GLOBALROOT path, counts as a device.
    if (upper.rfind("\\\\?\\", 0) == 0) {
        const std::string rest = upper.substr(4);
        const bool drive = rest.size() >= 3 && rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] == ':' &&
                           rest[2] == '\\';
        return !drive && rest.rfind("UNC\\", 0) != 0;
    }
    // A DOS device name as the last component, whatever its extension or
    // folder: "C:\\Logs\\nul.txt" is the NUL device too.
    const size_t slash = upper.find_last_of("\\/:");
    // The last component follows the last backslash, slash or colon, so "C:NUL" gives "NUL";
    // cutting the extension and trailing spaces makes "nul .txt" give "NUL" too.
    std::string name = slash == std::string::npos ? upper : upper.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' '))
        name.pop_back();
    static const char* const kDevices[] = {"CON",    "PRN",     "AUX",   "NUL",
                                           "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices) {
        if (name == device)
            return true;
    }
    // Only COM1 to COM9 and LPT1 to LPT9 count here; "COM0" and "COM10" are files.
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

bool NamesJsonFile(const std::string& path) {
    return rules::EndsWithAscii(path, ".json");
}
