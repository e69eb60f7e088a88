/*
 * Starts other programs, either with the setup's own token (Start, StartAndWait) or as the
 * desktop's user (StartAsLoggedOnUser). Start and the SYSTEM branch of StartAsLoggedOnUser name
 * the program path explicitly, so no search path is used. Neither inherits the setup's handles,
 * and each closes the new thread's handle. StartAsLoggedOnUser picks a token in this order: the
 * shell window's owner, then the console session's user. It refuses SYSTEM itself, then starts
 * through CreateProcessAsUserA when running as SYSTEM, else through CreateProcessWithTokenW after
 * turning the ANSI strings into UTF-16.
 */
#include "core/program_start.h"

#include <cstring>
#include <vector>

#include "core/security.h"
#include "platform/setup_log.h"

namespace program_start {
namespace {

// The quoted program and its arguments after a blank, as the shell joins
// them: arguments that begin with a blank of their own keep it.
std::string CommandLine(const std::string& program, const std::string& arguments) {
    // Quoting keeps a path with blanks whole: "C:\Kit\a b.exe" with "/S" gives "\"C:\Kit\a b.exe\"
    // /S"; empty arguments add no trailing blank.
    std::string line = "\"" + program + "\"";
    if (!arguments.empty())
        line += " " + arguments;
    return line;
}

std::wstring Wide(const std::string& text) {
    // Length -1 makes the count include the terminating null, so an empty text yields 1 and comes
    // back as an empty wide string, as does a failed conversion.
    const int count = os::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (count <= 0)
        return std::wstring();
    // One element beyond the count keeps the buffer null-terminated even if the second call fills
    // it.
    std::vector<WCHAR> wide(static_cast<size_t>(count) + 1, 0);
    if (os::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), count) <= 0)
        return std::wstring();
    return std::wstring(wide.data());
}

// Rights of the duplicated primary token; CreateProcessWithTokenW needs at least query, duplicate
// and assign-primary.
const DWORD kUserTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                               TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// The user a token belongs to.
security::Sid UserOf(HANDLE token) {
    DWORD needed = 0;
    // A size query with no buffer; it fails but sets `needed`, and zero means even that query
    // failed.
    os::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (needed == 0)
        return security::Sid();
    std::vector<BYTE> buffer(needed);
    if (!os::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed))
        return security::Sid();
    const BYTE* sid =
        static_cast<const BYTE*>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    // A SID is 8 bytes plus 4 per sub-authority, whose count is byte 1: five sub-authorities give
    // 28 bytes.
    return security::Sid(sid, sid + 8 + 4 * sid[1]);
}

// A primary token of the user whose shell runs the desktop, or null.
os::UniqueHandle ShellUserToken() {
    // The process owning the shell window tells whose desktop this is.
    HWND shell = os::GetShellWindow();
    DWORD pid = 0;
    if (!shell || !os::GetWindowThreadProcessId(shell, &pid) || pid == 0)
        return os::UniqueHandle();
    const os::UniqueHandle process(os::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return os::UniqueHandle();
    HANDLE opened = nullptr;
    if (!os::OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_DUPLICATE, &opened))
        return os::UniqueHandle();
    const os::UniqueHandle token(opened);
    HANDLE primary = nullptr;
    // The opened token is only a handle to the process's own token; a primary copy is needed to
    // start a process with it.
    if (!os::DuplicateTokenEx(token.Get(), kUserTokenAccess, nullptr, SecurityImpersonation,
                              TokenPrimary, &primary)) {
        return os::UniqueHandle();
    }
    return os::UniqueHandle(primary);
}

// The token of the user logged on at the physical console, or null. Only
// SYSTEM may ask for it.
os::UniqueHandle ConsoleUserToken() {
    const DWORD session = os::WTSGetActiveConsoleSessionId();
    HANDLE token = nullptr;
    if (session == 0xFFFFFFFF || !os::WTSQueryUserToken(session, &token))
        return os::UniqueHandle();
    return os::UniqueHandle(token);
}

}  // namespace

os::UniqueHandle Start(const std::string& program, const std::string& arguments,
                       const std::string& folder, int show, const std::vector<WCHAR>* environment) {
    std::string line = CommandLine(program, arguments);
    // CreateProcessA may write into the command line, so it gets a writable, null-terminated copy
    // rather than the string's buffer.
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back('\0');
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // With kProgramDecides dwFlags stays 0, so wShowWindow is ignored.
    if (show != kProgramDecides) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show);
    }
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    LPVOID block = environment ? const_cast<WCHAR*>(environment->data()) : nullptr;
    // The CREATE_UNICODE_ENVIRONMENT flag is set only when a UTF-16 block is passed; otherwise the
    // child gets this process's environment.
    if (!os::CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, FALSE,
                            environment ? CREATE_UNICODE_ENVIRONMENT : 0, block,
                            folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return os::UniqueHandle();
    }
    // The thread handle is closed when this function returns; only the process handle goes to the
    // caller.
    const os::UniqueHandle thread(info.hThread);
    return os::UniqueHandle(info.hProcess);
}

bool StartAndWait(const std::string& program, const std::string& arguments,
                  const std::string& folder, int show) {
    const os::UniqueHandle process = Start(program, arguments, folder, show);
    if (!process)
        return false;
    os::WaitForSingleObject(process.Get(), INFINITE);
    // True only means it started; the exit code is not looked at.
    return true;
}

bool StartAsLoggedOnUser(const std::string& program, const std::string& arguments,
                         const std::string& folder) {
    const bool asSystem = security::RunningAsSystem();
    // As SYSTEM the shell lookup is skipped and only the console user is tried.
    os::UniqueHandle token = asSystem ? os::UniqueHandle() : ShellUserToken();
    if (!token)
        token = ConsoleUserToken();
    // SYSTEM's own shell (a kiosk) is no user to start a tool for.
    if (token && UserOf(token.Get()) == security::SystemSid())
        token.Reset();
    if (!token) {
        setup_log::Line(
            "not started: %s (no user is logged on to the desktop; its log-on entry starts it at "
            "the next log-on)",
            program.c_str());
        return false;
    }
    const std::string line = CommandLine(program, arguments);
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    bool started = false;
    if (asSystem) {
        // SYSTEM may give the process the user's token as its own; the
        // process gets the user's environment, not SYSTEM's.
        LPVOID environment = nullptr;
        // FALSE builds the block from the user's settings alone, without this process's variables.
        if (!os::CreateEnvironmentBlock(&environment, token.Get(), FALSE)) {
            setup_log::Line("not started: %s (the logged-on user's environment is not there)",
                            program.c_str());
            return false;
        }
        std::vector<char> writable(line.begin(), line.end());
        writable.push_back('\0');
        // lpDesktop is a non-const pointer, so the name lives in a writable array.
        char desktop[] = "winsta0\\default";
        STARTUPINFOA startup;
        std::memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        started = os::CreateProcessAsUserA(token.Get(), program.c_str(), writable.data(), nullptr,
                                           nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment,
                                           folder.c_str(), &startup, &info) != FALSE;
        // The block is freed whether or not the process started.
        os::DestroyEnvironmentBlock(environment);
    } else {
        // An administrator may not assign a primary token, but the secondary
        // logon starts a process with the token of the desktop's user.
        std::wstring wideProgram = Wide(program);
        std::wstring wideLine = Wide(line);
        std::wstring wideFolder = Wide(folder);
        std::vector<WCHAR> writable(wideLine.begin(), wideLine.end());
        writable.push_back(0);
        WCHAR desktop[] = L"winsta0\\default";
        STARTUPINFOW startup;
        std::memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        // An empty program or line means the conversion failed, so nothing is started.
        started = !wideProgram.empty() && !wideLine.empty() &&
                  os::CreateProcessWithTokenW(token.Get(), LOGON_WITH_PROFILE, wideProgram.c_str(),
                                              writable.data(), 0, nullptr,
                                              wideFolder.empty() ? nullptr : wideFolder.c_str(),
                                              &startup, &info) != FALSE;
    }
    token.Reset();
    if (!started)
        return false;
    // Both handles close on return; the process runs on and is not waited for.
    const os::UniqueHandle thread(info.hThread);
    const os::UniqueHandle process(info.hProcess);
    setup_log::Line("%s runs as %s", program.c_str(),
                    asSystem ? "the user logged on at the console" : "the desktop's user");
    return true;
}

}  // namespace program_start
