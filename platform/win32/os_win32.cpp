// The seam bound straight to the Windows API. Each operation calls its
// Windows function; a call that fails is recorded in the setup log with its
// arguments and error before the error is handed back unchanged.
// Libraries outside Windows' KnownDLLs list (version, crypt32) are loaded at
// run time from the system directory only.
#include "platform/win32/os_win32.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/binding.h"
#include "platform/os.h"
#include "platform/message_answers.h"
#include "platform/setup_log.h"

namespace {

// Formats a narrow argument for the log. A null pointer gives null, and an integer resource id
// gives '#' and its number, so MAKEINTRESOURCE(101) gives #101. Anything else is put in quotes.
// The IS_INTRESOURCE test must come before the text is read, since such a value does not point at
// characters.
std::string Q(const char* text) {
    if (!text)
        return "null";
    if (IS_INTRESOURCE(text))
        return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(text));
    return std::string("\"") + text + "\"";
}

// A wide name for the log: its ASCII characters, others as '?'.
std::string WideQ(const WCHAR* text) {
    if (!text)
        return "null";
    std::string out = "\"";
    for (; *text; ++text)
        out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
    return out + "\"";
}

// Widens to unsigned long long so one %llX format serves both 32- and 64-bit ULONG_PTR; 255 gives
// "0xFF". Thirty-two bytes fit the widest value, "0x" plus 16 digits plus the terminator.
std::string Hex(ULONG_PTR value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Only the three roots compared here get short names. Any other key, including every opened
// subkey, appears as its handle value in hex.
std::string KeyName(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (key == HKEY_CURRENT_USER)
        return "HKCU";
    if (key == HKEY_CLASSES_ROOT)
        return "HKCR";
    return Hex(reinterpret_cast<ULONG_PTR>(key));
}

// Logs a failed call with the last error, and keeps that error for the
// caller (logging may itself change it).
void Failed(const char* operation, const std::string& arguments) {
    DWORD error = ::GetLastError();
    setup_log::Failure(operation, arguments, error);
    ::SetLastError(error);
}

// Registry functions return their error code rather than setting the last error, so the result
// itself is logged as the error and handed back unchanged. ERROR_SUCCESS logs nothing.
LONG Checked(LONG result, const char* operation, const std::string& arguments) {
    if (result != ERROR_SUCCESS)
        setup_log::Failure(operation, arguments, static_cast<DWORD>(result));
    return result;
}

template <typename Fn>
Fn Resolve(const char* library, const char* name) {
    // Fn must be the same size as FARPROC, as a plain function pointer is, so the conversion keeps
    // every bit.
    static_assert(sizeof(Fn) == sizeof(FARPROC), "function pointer");
    HMODULE module = LoadSystemLibrary(library);
    return module ? os::ProcAs<Fn>(::GetProcAddress(module, name)) : nullptr;
}

// The log's lock, made by whichever thread first asks for it; the others
// wait until it is made.
CRITICAL_SECTION* LogLock() {
    static CRITICAL_SECTION lock;
    static volatile LONG state = 0;  // 0 none, 1 being made, 2 made
    // Only the thread that moves state from 0 to 1 initializes the section; every later caller
    // takes the other branch.
    if (::InterlockedCompareExchange(&state, 1, 0) == 0) {
        ::InitializeCriticalSection(&lock);
        ::InterlockedExchange(&state, 2);
    } else {
        // Exchanging 2 for 2 changes nothing, so this serves as an atomic read of state. Sleep(0)
        // yields until the making thread stores 2. The section is never deleted and lasts for the
        // process.
        while (::InterlockedCompareExchange(&state, 2, 2) != 2)
            ::Sleep(0);
    }
    return &lock;
}

}  // namespace

// Loads only from the system directory. The first attempt asks LoadLibraryExA for the
// system32-only search. Windows that do not know that flag reject it with ERROR_INVALID_PARAMETER,
// and only then is a full path built by hand. Any other failure, such as the file not being found,
// returns null without a retry.
HMODULE LoadSystemLibrary(const char* name) {
    HMODULE module = ::LoadLibraryExA(name, nullptr, 0x00000800 /*LOAD_LIBRARY_SEARCH_SYSTEM32*/);
    if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Windows without the search flags: SetDllDirectoryA("") has already
        // taken the current folder out of the search, and the system
        // directory comes first.
        char path[MAX_PATH + 32] = {0};
        // GetSystemDirectoryA returns the length without the terminator on success, the needed
        // size when the buffer is too small, or 0 on failure. Checking 0 < length < MAX_PATH lets
        // only the success case through.
        UINT length = ::GetSystemDirectoryA(path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            // The 32 spare bytes past MAX_PATH hold the backslash and the name. For example,
            // "C:\Windows\system32" (19 characters) becomes "C:\Windows\system32\version.dll".
            // snprintf keeps the write inside what is left of the buffer.
            std::snprintf(path + length, sizeof path - length, "\\%s", name);
            module = ::LoadLibraryA(path);
        }
    }
    return module;
}

// Only 32-bit builds do anything here, since 64-bit processes always run with DEP.
// SetProcessDEPPolicy is looked up at run time because older kernel32 builds lack it. When it is
// missing nothing happens, and its result is not checked.
void KeepDataExecutionPrevention() {
#ifndef _WIN64
    typedef BOOL(WINAPI * SetProcessDEPPolicyFn)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto setPolicy =
        kernel ? os::ProcAs<SetProcessDEPPolicyFn>(::GetProcAddress(kernel, "SetProcessDEPPolicy"))
               : nullptr;
    if (setPolicy)
        setPolicy(0x00000001 /*PROCESS_DEP_ENABLE*/);
#endif
}

// SystemFunction036 is the export behind RtlGenRandom. It is looked for first in cryptbase.dll,
// loaded from the system directory. Failing that, it is looked for in advapi32.dll, but only if
// that module is already loaded, since GetModuleHandleA never loads anything. The result is null
// when neither source has it.
SystemRandomFn FindSystemRandom() {
    HMODULE module = LoadSystemLibrary("cryptbase.dll");
    if (!module)
        module = ::GetModuleHandleA("advapi32.dll");
    return module ? os::ProcAs<SystemRandomFn>(::GetProcAddress(module, "SystemFunction036"))
                  : nullptr;
}

// Prefers SetDefaultDllDirectories limited to system32. When that function is missing or fails,
// SetDllDirectoryA("") takes the current folder out of the search order, which is what
// LoadSystemLibrary's fallback path relies on. This only affects libraries loaded after it runs.
void RestrictLibrarySearch() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto setDefault = kernel ? os::ProcAs<SetDefaultDllDirectoriesFn>(
                                   ::GetProcAddress(kernel, "SetDefaultDllDirectories"))
                             : nullptr;
    if (!setDefault || !setDefault(0x00000800 /*LOAD_LIBRARY_SEARCH_SYSTEM32*/)) {
        ::SetDllDirectoryA("");
    }
}

namespace setup_log {

namespace {

// The log stays open for appending for the life of the process (one write a
// line); others may read it, or append, meanwhile.
HANDLE g_logFile = INVALID_HANDLE_VALUE;
// The path the open handle belongs to. SinkWrite writes only when asked for this same path. This
// value and g_logFile change together, under LogLock.
std::string g_logPath;

// A file the setup writes its own output to: on a disk, not a folder nor a
// link to elsewhere, and no other name for the same file.
bool IsPlainFile(HANDLE file) {
    // FILE_TYPE_DISK rules out pipes and devices. The reparse-point attribute catches symbolic
    // links and junctions, which OpenOutput opens as themselves. A link count of 1 rules out hard
    // links.
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           info.nNumberOfLinks == 1;
}

// Opens (or makes) an output file without following a link in its place,
// and keeps it only if it is plain.
HANDLE OpenOutput(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    // FILE_READ_ATTRIBUTES is added so GetFileInformationByHandle works even on a handle opened
    // only to append. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so
    // IsPlainFile can see it and refuse it.
    HANDLE file =
        ::CreateFileA(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    if (!IsPlainFile(file)) {
        ::CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

}  // namespace

// With createNew set, CREATE_NEW fails if the file already exists; otherwise the file is opened or
// made. On failure the earlier log stays open and in use; on success the new handle replaces it.
// FILE_APPEND_DATA sends every write to the current end even while others append. The swap happens
// under LogLock so SinkWrite never uses a closed handle.
bool SinkOpen(const std::string& path, bool createNew) {
    EnterCriticalSection(LogLock());
    HANDLE file = OpenOutput(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             createNew ? CREATE_NEW : OPEN_ALWAYS);
    const bool opened = file != INVALID_HANDLE_VALUE;
    if (opened) {
        if (g_logFile != INVALID_HANDLE_VALUE)
            ::CloseHandle(g_logFile);
        g_logFile = file;
        g_logPath = path;
    }
    LeaveCriticalSection(LogLock());
    return opened;
}

void SinkWrite(const std::string& path, const std::string& line) {
    EnterCriticalSection(LogLock());
    // Nothing is written when no log is open or the path differs from the one last opened. For
    // example, after SinkOpen fails for a new path, lines for the old path still reach the old
    // file. The WriteFile result is not checked.
    if (g_logFile != INVALID_HANDLE_VALUE && g_logPath == path) {
        std::string text = line + "\r\n";
        DWORD written = 0;
        ::WriteFile(g_logFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    LeaveCriticalSection(LogLock());
}

// Works on its own handle, outside LogLock, and shares only reading while it is open. OPEN_ALWAYS
// leaves the position at 0, so SetEndOfFile cuts any old content before the write. Success needs
// every byte written; empty contents leave an empty file and return true.
bool SinkReplace(const std::string& path, const std::string& contents) {
    HANDLE file = OpenOutput(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = ::SetEndOfFile(file) &&
                    ::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()),
                                &written, nullptr) &&
                    written == contents.size();
    ::CloseHandle(file);
    return ok;
}

// Asks for the US English text first, then falls back to language 0, the system's own lookup
// order, when English text is not available. If both fail, length stays 0 and the result is empty.
// Trailing CR, LF and spaces are removed, so "Access is denied.\r\n" becomes "Access is denied.".
std::string ErrorText(DWORD error) {
    char text[512] = {0};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    text, sizeof text - 1, nullptr);
    if (length == 0) {
        length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text - 1, nullptr);
    }
    std::string out(text, length);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

std::string Stamp() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char text[48];
    // 9:05:03.007 on thread 1234 gives "[09:05:03.007  1234]". %5lu right-aligns ids of up to five
    // digits, and longer ids widen the field, which 48 bytes still fits.
    std::snprintf(text, sizeof text, "[%02u:%02u:%02u.%03u %5lu]", now.wHour, now.wMinute,
                  now.wSecond, now.wMilliseconds,
                  static_cast<unsigned long>(::GetCurrentThreadId()));
    return text;
}

}  // namespace setup_log

namespace os {
namespace win32 {

// ---- registry ---------------------------------------------------------------------

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    // The access mask is logged in hex, and a null subkey shows as null through Q.
    return Checked(::RegOpenKeyExA(key, subKey, options, access, result), "RegOpenKeyExA",
                   KeyName(key) + ", " + Q(subKey) + ", " + Hex(access));
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return Checked(::RegOpenKeyA(key, subKey, result), "RegOpenKeyA",
                   KeyName(key) + ", " + Q(subKey));
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition) {
    return Checked(::RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security,
                                     result, disposition),
                   "RegCreateKeyExA", KeyName(key) + ", " + Q(subKey) + ", " + Hex(access));
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    // The value type is logged as its plain number.
    return Checked(::RegSetValueExA(key, name, reserved, type, data, size), "RegSetValueExA",
                   KeyName(key) + ", " + Q(name) + ", type " + std::to_string(type));
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    return Checked(::RegQueryValueExA(key, name, reserved, type, data, size), "RegQueryValueExA",
                   KeyName(key) + ", " + Q(name));
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD descriptorSize,
                      PFILETIME lastWrite) {
    return Checked(
        ::RegQueryInfoKeyA(key, keyClass, classSize, reserved, subKeys, maxSubKeyLen, maxClassLen,
                           values, maxValueNameLen, maxValueLen, descriptorSize, lastWrite),
        "RegQueryInfoKeyA", KeyName(key));
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite) {
    LONG result =
        ::RegEnumKeyExA(key, index, name, nameSize, reserved, keyClass, classSize, lastWrite);
    // Reading past the last index, such as index 3 of a key with three subkeys, ends the
    // enumeration and is not logged. ERROR_MORE_DATA from a too-small name buffer is still logged.
    if (result != ERROR_NO_MORE_ITEMS) {
        Checked(result, "RegEnumKeyExA", KeyName(key) + ", " + std::to_string(index));
    }
    return result;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    const LONG result = ::RegEnumValueA(key, index, name, nameSize, reserved, type, data, dataSize);
    // The end of the list is how every walk ends, no failure.
    if (result != ERROR_NO_MORE_ITEMS)
        Checked(result, "RegEnumValueA", KeyName(key) + ", " + std::to_string(index));
    return result;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    // WideQ shows only ASCII, so names that differ only in other characters look alike in the log.
    return Checked(::RegQueryValueExW(key, name, reserved, type, data, size), "RegQueryValueExW",
                   KeyName(key) + ", " + WideQ(name));
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return Checked(::RegSetValueExW(key, name, reserved, type, data, size), "RegSetValueExW",
                   KeyName(key) + ", " + WideQ(name) + ", type " + std::to_string(type));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    return Checked(::RegDeleteValueA(key, name), "RegDeleteValueA", KeyName(key) + ", " + Q(name));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return Checked(::RegDeleteKeyA(key, subKey), "RegDeleteKeyA", KeyName(key) + ", " + Q(subKey));
}

LONG RegCloseKey(HKEY key) {
    return Checked(::RegCloseKey(key), "RegCloseKey", KeyName(key));
}

// ---- modules ------------------------------------------------------------------------

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    // A zero length is the only failure. A truncated path returns size with
    // ERROR_INSUFFICIENT_BUFFER and is not logged here.
    DWORD length = ::GetModuleFileNameA(module, buffer, size);
    if (length == 0)
        Failed("GetModuleFileNameA", Hex(reinterpret_cast<ULONG_PTR>(module)));
    return length;
}

// ---- files ------------------------------------------------------------------------------

#define BOOL_CALL(call, name, args) \
    BOOL ok_ = (call);              \
    if (!ok_)                       \
        Failed(name, args);         \
    return ok_

// Functions found at run time where Windows has them.
template <typename Fn>
Fn Optional(const char* library, const char* name) {
    // Unlike Resolve, this looks only at modules already loaded and loads nothing. The result is
    // null when the module is not loaded or lacks the export.
    HMODULE module = ::GetModuleHandleA(library);
    return module ? os::ProcAs<Fn>(::GetProcAddress(module, name)) : nullptr;
}

// Makes a missing function look like a failed call, FALSE with ERROR_PROC_NOT_FOUND as the last
// error, without writing to the log.
BOOL NotThere() {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
    typedef BOOL(WINAPI * Fn)(HANDLE, PBOOL);
    // Looked up once, on the first call; a static local's initialization is thread-safe in C++11.
    static const Fn fn = Optional<Fn>("kernel32.dll", "IsWow64Process");
    if (!fn)
        return NotThere();
    BOOL_CALL(fn(process, wow64), "IsWow64Process", "");
}

namespace {

typedef BOOL(WINAPI* Wow64DisableFn)(PVOID*);
typedef BOOL(WINAPI* Wow64RevertFn)(PVOID);

// The pair, or neither.
struct RedirectionPair {
    // When only one of the two exports exists, both are cleared, so redirection is never turned
    // off without a way to turn it back on.
    RedirectionPair()
        : disable(Optional<Wow64DisableFn>("kernel32.dll", "Wow64DisableWow64FsRedirection")),
          revert(Optional<Wow64RevertFn>("kernel32.dll", "Wow64RevertWow64FsRedirection")) {
        if (!disable || !revert)
            disable = nullptr, revert = nullptr;
    }
    Wow64DisableFn disable;
    Wow64RevertFn revert;
};

const RedirectionPair& Redirection() {
    static const RedirectionPair pair;
    return pair;
}

}  // namespace

// The state saved in *previous must later go to Wow64RevertWow64FsRedirection on the same thread.
BOOL Wow64DisableWow64FsRedirection(PVOID* previous) {
    if (!Redirection().disable)
        return NotThere();
    BOOL_CALL(Redirection().disable(previous), "Wow64DisableWow64FsRedirection", "");
}

BOOL Wow64RevertWow64FsRedirection(PVOID previous) {
    if (!Redirection().revert)
        return NotThere();
    BOOL_CALL(Redirection().revert(previous), "Wow64RevertWow64FsRedirection", "");
}

// Reports a missing export the way registry calls report errors: it returns ERROR_PROC_NOT_FOUND
// and also sets the last error. The absence is not logged.
LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved) {
    typedef LONG(WINAPI * Fn)(HKEY, LPCSTR, REGSAM, DWORD);
    static const Fn fn = Optional<Fn>("advapi32.dll", "RegDeleteKeyExA");
    if (!fn) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return ERROR_PROC_NOT_FOUND;
    }
    return Checked(fn(key, subKey, access, reserved), "RegDeleteKeyExA",
                   KeyName(key) + ", " + Q(subKey) + ", " + Hex(access));
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    BOOL_CALL(::CreateDirectoryA(path, security), "CreateDirectoryA", Q(path));
}

BOOL RemoveDirectoryA(LPCSTR path) {
    BOOL_CALL(::RemoveDirectoryA(path), "RemoveDirectoryA", Q(path));
}

BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    BOOL_CALL(::CopyFileA(source, target, failIfExists), "CopyFileA", Q(source) + ", " + Q(target));
}

BOOL DeleteFileA(LPCSTR path) {
    BOOL_CALL(::DeleteFileA(path), "DeleteFileA", Q(path));
}

BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    BOOL_CALL(::MoveFileExA(source, target, flags), "MoveFileExA",
              Q(source) + ", " + Q(target) + ", " + Hex(flags));
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
    BOOL_CALL(::SetFileAttributesA(path, attributes), "SetFileAttributesA", Q(path));
}

// INVALID_FILE_ATTRIBUTES is logged even when the path simply does not exist, and the error is
// kept for the caller to tell the two apart.
DWORD GetFileAttributesA(LPCSTR path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        Failed("GetFileAttributesA", Q(path));
    return attributes;
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    HANDLE find = ::FindFirstFileA(pattern, data);
    if (find == INVALID_HANDLE_VALUE)
        Failed("FindFirstFileA", Q(pattern));
    return find;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    BOOL ok = ::FindNextFileA(find, data);
    // ERROR_NO_MORE_FILES is how a listing ends, so only other errors are logged.
    if (!ok && ::GetLastError() != ERROR_NO_MORE_FILES)
        Failed("FindNextFileA", "");
    return ok;
}

BOOL FindClose(HANDLE find) {
    BOOL_CALL(::FindClose(find), "FindClose", "");
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    HANDLE file = ::CreateFileA(path, access, share, security, disposition, flags, templateFile);
    if (file == INVALID_HANDLE_VALUE)
        Failed("CreateFileA", Q(path) + ", " + Hex(access));
    return file;
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    BOOL_CALL(::WriteFile(file, data, size, written, overlapped), "WriteFile",
              std::to_string(size) + " bytes");
}

BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    BOOL_CALL(::ReadFile(file, data, size, read, overlapped), "ReadFile",
              std::to_string(size) + " bytes");
}

// INVALID_SET_FILE_POINTER can be a real low half of a position when distanceHigh is used. For
// example, position 0x1FFFFFFFF returns 0xFFFFFFFF with high part 1. For that reason the last
// error is cleared first, and a failure is counted only when the call sets it.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    ::SetLastError(NO_ERROR);
    DWORD position = ::SetFilePointer(file, distance, distanceHigh, method);
    if (position == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
        Failed("SetFilePointer", std::to_string(distance));
    return position;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    BOOL_CALL(::GetFileInformationByHandle(file, info), "GetFileInformationByHandle", "");
}

BOOL CloseHandle(HANDLE handle) {
    BOOL_CALL(::CloseHandle(handle), "CloseHandle", Hex(reinterpret_cast<ULONG_PTR>(handle)));
}

// These pass straight through without logging, so callers read the very error that Failed kept.
DWORD GetLastError() {
    return ::GetLastError();
}
void SetLastError(DWORD error) {
    ::SetLastError(error);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    DWORD length = ::GetTempPathA(size, buffer);
    if (length == 0)
        Failed("GetTempPathA", "");
    return length;
}

// On Windows without GetTempPath2A, this returns 0 with ERROR_PROC_NOT_FOUND and no log line,
// unlike a real failure of the call.
DWORD GetTempPath2A(DWORD size, LPSTR buffer) {
    typedef DWORD(WINAPI * Fn)(DWORD, LPSTR);
    static Fn fn =
        os::ProcAs<Fn>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetTempPath2A"));
    if (!fn) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    DWORD length = fn(size, buffer);
    if (length == 0)
        Failed("GetTempPath2A", "");
    return length;
}

// Returns 0 on failure. With unique set to 0, Windows also creates the empty file named in result.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR result) {
    UINT number = ::GetTempFileNameA(folder, prefix, unique, result);
    if (number == 0)
        Failed("GetTempFileNameA", Q(folder) + ", " + Q(prefix));
    return number;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    UINT length = ::GetWindowsDirectoryA(buffer, size);
    if (length == 0)
        Failed("GetWindowsDirectoryA", "");
    return length;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    UINT length = ::GetSystemDirectoryA(buffer, size);
    if (length == 0)
        Failed("GetSystemDirectoryA", "");
    return length;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    BOOL_CALL(::SetCurrentDirectoryA(path), "SetCurrentDirectoryA", Q(path));
}

// The folder id is logged in hex, and the last error is read right after the call and passed to
// the log.
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create) {
    BOOL ok = ::SHGetSpecialFolderPathA(owner, path, folder, create);
    if (!ok)
        setup_log::Failure("SHGetSpecialFolderPathA", Hex(folder), ::GetLastError());
    return ok;
}

BOOL PathFileExistsA(LPCSTR path) {
    return ::PathFileExistsA(path);
}
// PathQuoteSpacesA adds quotes only when the path holds a space, so a change in length shows that
// quoting happened. "C:\Program Files" grows from 16 to 18 characters and gives TRUE; "C:\Tools"
// stays at 8 and gives FALSE. The buffer must have room for the two quote marks.
BOOL PathQuoteSpacesA(LPSTR path) {
    // Declared without its result in some SDK headers: the quotes tell.
    const size_t before = std::strlen(path);
    ::PathQuoteSpacesA(path);
    return std::strlen(path) != before;
}
void PathUnquoteSpacesA(LPSTR path) {
    ::PathUnquoteSpacesA(path);
}

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) {
    ::SHChangeNotify(eventId, flags, item1, item2);
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL_CALL(::GetVersionExA(info), "GetVersionExA", "");
#pragma GCC diagnostic pop
}

// ---- resources and version blocks ------------------------------------------------------

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    HRSRC resource = ::FindResourceA(module, name, type);
    if (!resource)
        Failed("FindResourceA", Q(name) + ", " + Q(type));
    return resource;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    HGLOBAL data = ::LoadResource(module, resource);
    if (!data)
        Failed("LoadResource", "");
    return data;
}

// Pass-throughs without logging: null from LockResource or 0 from SizeofResource is how each
// signals failure.
LPVOID LockResource(HGLOBAL data) {
    return ::LockResource(data);
}
DWORD SizeofResource(HMODULE module, HRSRC resource) {
    return ::SizeofResource(module, resource);
}

// If version.dll cannot be found, this returns 0 with no log line and no last error of its own.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    typedef DWORD(WINAPI * Fn)(LPCSTR, LPDWORD);
    static Fn fn = Resolve<Fn>("version.dll", "GetFileVersionInfoSizeA");
    if (!fn)
        return 0;
    DWORD size = fn(path, handle);
    if (size == 0)
        Failed("GetFileVersionInfoSizeA", Q(path));
    return size;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    typedef BOOL(WINAPI * Fn)(LPCSTR, DWORD, DWORD, LPVOID);
    static Fn fn = Resolve<Fn>("version.dll", "GetFileVersionInfoA");
    if (!fn)
        return FALSE;
    BOOL_CALL(fn(path, handle, size, data), "GetFileVersionInfoA", Q(path));
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT size) {
    typedef BOOL(WINAPI * Fn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    static Fn fn = Resolve<Fn>("version.dll", "VerQueryValueA");
    if (!fn)
        return FALSE;
    BOOL_CALL(fn(block, subBlock, buffer, size), "VerQueryValueA", Q(subBlock));
}

// ---- access lists and tokens -----------------------------------------------------------

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    BOOL_CALL(::InitializeSecurityDescriptor(descriptor, revision), "InitializeSecurityDescriptor",
              "");
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
    // Only the first subauthority goes into the log.
    BOOL_CALL(::AllocateAndInitializeSid(authority, count, sub0, sub1, sub2, sub3, sub4, sub5, sub6,
                                         sub7, sid),
              "AllocateAndInitializeSid", std::to_string(sub0));
}

DWORD GetLengthSid(PSID sid) {
    return ::GetLengthSid(sid);
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
    BOOL_CALL(::InitializeAcl(acl, size, revision), "InitializeAcl", std::to_string(size));
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
    BOOL_CALL(::AddAccessAllowedAce(acl, revision, mask, sid), "AddAccessAllowedAce", Hex(mask));
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
    BOOL_CALL(::AddAccessAllowedAceEx(acl, revision, flags, mask, sid), "AddAccessAllowedAceEx",
              Hex(mask));
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl,
                               BOOL defaulted) {
    BOOL_CALL(::SetSecurityDescriptorDacl(descriptor, present, acl, defaulted),
              "SetSecurityDescriptorDacl", "");
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
    BOOL_CALL(::SetSecurityDescriptorOwner(descriptor, owner, defaulted),
              "SetSecurityDescriptorOwner", "");
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                  SECURITY_DESCRIPTOR_CONTROL bits) {
    BOOL_CALL(::SetSecurityDescriptorControl(descriptor, mask, bits),
              "SetSecurityDescriptorControl", Hex(mask));
}

BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
    BOOL_CALL(::SetFileSecurityA(path, what, descriptor), "SetFileSecurityA",
              Q(path) + ", " + Hex(what));
}

PVOID FreeSid(PSID sid) {
    return ::FreeSid(sid);
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    BOOL_CALL(::OpenProcessToken(process, access, token), "OpenProcessToken", Hex(access));
}

BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                             PSECURITY_DESCRIPTOR descriptor, DWORD size, LPDWORD needed) {
    // Callers first call this with a null descriptor to learn the needed size, which fails by
    // design. Logging only when a descriptor is given keeps that sizing call out of the log.
    // GetTokenInformation below follows the same rule.
    BOOL ok = ::GetKernelObjectSecurity(object, what, descriptor, size, needed);
    if (!ok && descriptor)
        Failed("GetKernelObjectSecurity", Hex(what));
    return ok;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
    BOOL_CALL(::GetSecurityDescriptorOwner(descriptor, owner, defaulted),
              "GetSecurityDescriptorOwner", "");
}

BOOL DuplicateTokenEx(HANDLE token, DWORD access, LPSECURITY_ATTRIBUTES security,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE result) {
    BOOL_CALL(::DuplicateTokenEx(token, access, security, level, type, result), "DuplicateTokenEx",
              Hex(access));
}

// The function is found once. A missing function and a failed call are both logged with
// ERROR_PROC_NOT_FOUND and return FALSE.
BOOLEAN RtlGenRandom(PVOID buffer, ULONG size) {
    static SystemRandomFn fn = FindSystemRandom();
    if (!fn || !fn(buffer, size)) {
        setup_log::Failure("RtlGenRandom", std::to_string(size), ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size,
                         PDWORD needed) {
    BOOL ok = ::GetTokenInformation(token, kind, data, size, needed);
    if (!ok && data)
        Failed("GetTokenInformation", std::to_string(kind));
    return ok;
}

// ---- processes ----------------------------------------------------------------------------

HANDLE GetCurrentProcess() {
    return ::GetCurrentProcess();
}
DWORD GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(flags, processId);
    if (snapshot == INVALID_HANDLE_VALUE)
        Failed("CreateToolhelp32Snapshot", Hex(flags));
    return snapshot;
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    BOOL_CALL(::Process32First(snapshot, entry), "Process32First", "");
}

BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    BOOL ok = ::Process32Next(snapshot, entry);
    // ERROR_NO_MORE_FILES marks the end of the snapshot, so it is not logged.
    if (!ok && ::GetLastError() != ERROR_NO_MORE_FILES)
        Failed("Process32Next", "");
    return ok;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = ::OpenProcess(access, inherit, processId);
    if (!process)
        Failed("OpenProcess", std::to_string(processId));
    return process;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    // The process id for the log is read from the handle with GetProcessId.
    BOOL_CALL(::TerminateProcess(process, exitCode), "TerminateProcess",
              std::to_string(::GetProcessId(process)));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // Only WAIT_FAILED is logged; WAIT_TIMEOUT and the signalled result return unlogged.
    DWORD result = ::WaitForSingleObject(handle, milliseconds);
    if (result == WAIT_FAILED)
        Failed("WaitForSingleObject", std::to_string(milliseconds));
    return result;
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                    LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                    LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info) {
    // The command line is copied before the call because it is a writable buffer the call may
    // change, so the log shows it as it was passed. Success is logged too, as a started: line.
    std::string shown = commandLine ? commandLine : "";
    BOOL ok = ::CreateProcessA(application, commandLine, processSecurity, threadSecurity, inherit,
                               flags, environment, folder, startup, info);
    if (!ok) {
        Failed("CreateProcessA", Q(application) + ", " + Q(shown.c_str()));
    } else {
        setup_log::Line("started: %s", shown.c_str());
    }
    return ok;
}

BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                          LPSECURITY_ATTRIBUTES processSecurity,
                          LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                          LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                          LPPROCESS_INFORMATION info) {
    std::string shown = commandLine ? commandLine : "";
    BOOL ok =
        ::CreateProcessAsUserA(token, application, commandLine, processSecurity, threadSecurity,
                               inherit, flags, environment, folder, startup, info);
    if (!ok) {
        Failed("CreateProcessAsUserA", Q(application) + ", " + Q(shown.c_str()));
    } else {
        setup_log::Line("started: %s", shown.c_str());
    }
    return ok;
}

BOOL CreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR application,
                             LPWSTR commandLine, DWORD flags, LPVOID environment, LPCWSTR folder,
                             LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
    std::string shown = WideQ(commandLine);
    // WideQ wraps the text in quotes; this strips them, so L"setup.exe /s" is logged as setup.exe
    // /s.
    shown = shown.size() >= 2 ? shown.substr(1, shown.size() - 2) : shown;
    BOOL ok = ::CreateProcessWithTokenW(token, logonFlags, application, commandLine, flags,
                                        environment, folder, startup, info);
    if (!ok) {
        Failed("CreateProcessWithTokenW", WideQ(application) + ", " + shown);
    } else {
        setup_log::Line("started: %s", shown.c_str());
    }
    return ok;
}

DWORD WTSGetActiveConsoleSessionId() {
    return ::WTSGetActiveConsoleSessionId();
}

BOOL WTSQueryUserToken(ULONG session, PHANDLE token) {
    typedef BOOL(WINAPI * Fn)(ULONG, PHANDLE);
    // wtsapi32.dll is loaded from the system directory on the first call.
    static Fn fn = Resolve<Fn>("wtsapi32.dll", "WTSQueryUserToken");
    if (!fn) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    BOOL_CALL(fn(session, token), "WTSQueryUserToken", std::to_string(session));
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
    typedef BOOL(WINAPI * Fn)(LPVOID*, HANDLE, BOOL);
    static Fn fn = Resolve<Fn>("userenv.dll", "CreateEnvironmentBlock");
    if (!fn) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    BOOL_CALL(fn(environment, token, inherit), "CreateEnvironmentBlock", "");
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
    typedef BOOL(WINAPI * Fn)(LPVOID);
    static Fn fn = Resolve<Fn>("userenv.dll", "DestroyEnvironmentBlock");
    // A missing export or a failed call returns FALSE, and neither is logged.
    return fn ? fn(environment) : FALSE;
}

void Sleep(DWORD milliseconds) {
    ::Sleep(milliseconds);
}

// ---- services -------------------------------------------------------------------------------

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
    SC_HANDLE handle = ::OpenSCManagerA(machine, database, access);
    if (!handle)
        Failed("OpenSCManagerA", Hex(access));
    return handle;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    SC_HANDLE handle = ::OpenServiceA(manager, name, access);
    if (!handle)
        Failed("OpenServiceA", Q(name));
    return handle;
}

BOOL StartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments) {
    BOOL_CALL(::StartServiceA(service, count, arguments), "StartServiceA", "");
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    BOOL_CALL(::ControlService(service, control, status), "ControlService",
              std::to_string(control));
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    BOOL_CALL(::QueryServiceStatus(service, status), "QueryServiceStatus", "");
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    BOOL_CALL(::CloseServiceHandle(handle), "CloseServiceHandle", "");
}

// ---- windows, timers, threads ------------------------------------------------------------

HWND FindWindowA(LPCSTR className, LPCSTR title) {
    return ::FindWindowA(className, title);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(window, message, wParam, lParam);
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
    return ::EnumWindows(callback, lParam);
}

// Accepts and ignores both arguments in this binding.
void NoteRunStep(LPCSTR, BOOL) {}

HWND GetShellWindow() {
    return ::GetShellWindow();
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    return ::GetWindowThreadProcessId(window, processId);
}

// On 64-bit builds the pointer-sized result is narrowed to LONG, which keeps full values for
// 32-bit fields such as GWL_STYLE.
LONG GetWindowLongA(HWND window, int index) {
#ifdef _WIN64
    return static_cast<LONG>(::GetWindowLongPtrA(window, index));
#else
    return ::GetWindowLongA(window, index);
#endif
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback) {
    UINT_PTR result = ::SetTimer(window, id, milliseconds, callback);
    if (!result)
        Failed("SetTimer", std::to_string(id));
    return result;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    return ::KillTimer(window, id);
}

// The handle is closed at once, so the thread runs on with nothing to wait on. Use StartWorker and
// JoinWorker when its end matters.
BOOL BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    HANDLE thread = ::CreateThread(nullptr, 0, procedure, argument, 0, nullptr);
    if (!thread) {
        Failed("CreateThread", "");
        return FALSE;
    }
    ::CloseHandle(thread);  // never joined
    return TRUE;
}

// The returned handle is meant for JoinWorker, which waits with no time limit and then closes it.
HANDLE StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    HANDLE thread = ::CreateThread(nullptr, 0, procedure, argument, 0, nullptr);
    if (!thread)
        Failed("CreateThread", "");
    return thread;
}

void JoinWorker(HANDLE worker) {
    ::WaitForSingleObject(worker, INFINITE);
    ::CloseHandle(worker);
}

// ---- shell links ------------------------------------------------------------------------------

HRESULT CoInitializeEx(LPVOID reserved, DWORD concurrency) {
    HRESULT result = ::CoInitializeEx(reserved, concurrency);
    // S_FALSE, meaning COM was already set up on this thread, counts as success and is not logged.
    // A change of threading model fails and is logged. Each success, S_FALSE included, needs a
    // matching CoUninitialize.
    if (FAILED(result)) {
        setup_log::Failure("CoInitializeEx", std::to_string(concurrency),
                           static_cast<DWORD>(result));
    }
    return result;
}

void CoUninitialize() {
    ::CoUninitialize();
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                         LPVOID* object) {
    HRESULT result = ::CoCreateInstance(clsid, outer, context, iid, object);
    if (FAILED(result))
        setup_log::Failure("CoCreateInstance", "", static_cast<DWORD>(result));
    return result;
}

BOOL IsDBCSLeadByte(BYTE byte) {
    return ::IsDBCSLeadByte(byte);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int size, LPWSTR wide,
                        int wideSize) {
    int count = ::MultiByteToWideChar(codePage, flags, text, size, wide, wideSize);
    // A count of 0 is the only failure; the source text is logged as given.
    if (count == 0)
        Failed("MultiByteToWideChar", Q(text));
    return count;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideSize, LPSTR text,
                        int size, LPCSTR defaultChar, LPBOOL usedDefault) {
    int count = ::WideCharToMultiByte(codePage, flags, wide, wideSize, text, size, defaultChar,
                                      usedDefault);
    if (count == 0)
        Failed("WideCharToMultiByte", WideQ(wide));
    return count;
}

// ---- certificates -------------------------------------------------------------------------------

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY cryptProvider,
                         DWORD flags, const void* parameter) {
    typedef HCERTSTORE(WINAPI * Fn)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
    // crypt32.dll is loaded from the system directory on the first call. A missing export returns
    // null with no log line.
    static Fn fn = Resolve<Fn>("crypt32.dll", "CertOpenStore");
    if (!fn)
        return nullptr;
    HCERTSTORE store = fn(provider, encoding, cryptProvider, flags, parameter);
    if (!store)
        Failed("CertOpenStore", Hex(flags));
    return store;
}

// Each call frees the previous context it is given. Reaching the end of the store returns null and
// is not logged.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    typedef PCCERT_CONTEXT(WINAPI * Fn)(HCERTSTORE, PCCERT_CONTEXT);
    static Fn fn = Resolve<Fn>("crypt32.dll", "CertEnumCertificatesInStore");
    return fn ? fn(store, previous) : nullptr;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT certificate, DWORD property, void* data,
                                       DWORD* size) {
    typedef BOOL(WINAPI * Fn)(PCCERT_CONTEXT, DWORD, void*, DWORD*);
    static Fn fn = Resolve<Fn>("crypt32.dll", "CertGetCertificateContextProperty");
    return fn ? fn(certificate, property, data, size) : FALSE;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    typedef BOOL(WINAPI * Fn)(PCCERT_CONTEXT);
    static Fn fn = Resolve<Fn>("crypt32.dll", "CertDeleteCertificateFromStore");
    if (!fn)
        return FALSE;
    BOOL_CALL(fn(certificate), "CertDeleteCertificateFromStore", "");
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT certificate) {
    typedef BOOL(WINAPI * Fn)(PCCERT_CONTEXT);
    static Fn fn = Resolve<Fn>("crypt32.dll", "CertFreeCertificateContext");
    return fn ? fn(certificate) : FALSE;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags) {
    typedef BOOL(WINAPI * Fn)(HCERTSTORE, DWORD);
    static Fn fn = Resolve<Fn>("crypt32.dll", "CertCloseStore");
    return fn ? fn(store, flags) : FALSE;
}

// ---- start-up facts
// -------------------------------------------------------------------------------

LPWSTR GetCommandLineW() {
    return ::GetCommandLineW();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count) {
    // The array comes back as one block that the caller frees with LocalFree, wrapped below.
    LPWSTR* args = ::CommandLineToArgvW(commandLine, count);
    if (!args)
        Failed("CommandLineToArgvW", "");
    return args;
}

HLOCAL LocalFree(HLOCAL memory) {
    return ::LocalFree(memory);
}
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    return ::lstrcmpiW(a, b);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCSTR name) {
    // If the named mutex already exists, a handle still comes back with ERROR_ALREADY_EXISTS as
    // the last error, and nothing is logged. The caller reads that error to learn the mutex was
    // not new.
    HANDLE mutex = ::CreateMutexA(security, owned, name);
    if (!mutex)
        Failed("CreateMutexA", Q(name));
    return mutex;
}

namespace {

// Null until UseMessageBox sets it; it is read and written without any lock.
MessageBoxFn g_messageBox = nullptr;

}  // namespace

void UseMessageBox(MessageBoxFn show) {
    g_messageBox = show;
}

// With no message box function set, nothing is shown. The answer comes from DefaultMessageAnswer
// for the style, and the skipped message is logged with that answer.
int ShowMessage(HWND parent, const char* text, const char* caption, UINT style) {
    if (g_messageBox)
        return g_messageBox(parent, text, caption, style);
    const int answer = DefaultMessageAnswer(style);
    setup_log::Line("no message box here; took its default button's answer %d: \"%s\"", answer,
                    text ? text : "");
    return answer;
}

// No owner window and an empty caption.
int ShowMessageDefault(const char* text, UINT style) {
    return ShowMessage(nullptr, text, "", style);
}

LANGID GetSystemDefaultLangID() {
    return ::GetSystemDefaultLangID();
}
void GetLocalTime(LPSYSTEMTIME time) {
    ::GetLocalTime(time);
}

}  // namespace win32

namespace {

// The Windows binding: each operation of the seam goes to its function above.
class Win32Binding : public Binding {
  public:
// Each entry in os_calls.def becomes an override that forwards to the win32 function of the same
// name with the same arguments. Every listed operation therefore needs a matching function in
// namespace win32 for this class to compile.
#define OS_CALL(result, name, parameters, arguments) \
    result name parameters override {                \
        return win32::name arguments;                \
    }
#include "platform/os_calls.def"
#undef OS_CALL
};

}  // namespace

// One binding, made on the first call and kept for the life of the process.
Binding& DefaultBinding() {
    static Win32Binding binding;
    return binding;
}

}  // namespace os
