// Small pieces shared by the Windows helper programs of the end-to-end tests.
//
// The helpers talk to the tests through files: a helper that must be "up" before a test goes on
// writes a ".ready" file, and a helper that holds something until told to stop polls for a stop
// file. Paths and arguments are taken as UTF-16 (wmain), so Chinese names survive whatever the
// prefix's ANSI code page is; text meant for the test is written as UTF-8.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace e2e {

// How often a waiting helper looks for its stop file.
constexpr DWORD kPollMilliseconds = 25;

inline bool FileExists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Writes (or appends) `text` to `path`. The file is opened and closed for each call so that a test
// reading it from Linux sees every line as soon as this returns.
inline bool WriteText(const wchar_t* path, const char* text, bool append) {
    HANDLE file = CreateFileW(path, append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
    return ok && written == strlen(text);
}

// Writes `text` to `path` so that a reader never sees the file without its text: written under
// a temporary name first, then renamed. For the ".ready" files that tests wait for.
inline bool PublishText(const wchar_t* path, const char* text);

// `base` followed by `suffix`, in a buffer long enough for any path the tests use.
struct PathWithSuffix {
    wchar_t text[MAX_PATH * 2];
    PathWithSuffix(const wchar_t* base, const wchar_t* suffix) {
        _snwprintf(text, sizeof(text) / sizeof(text[0]) - 1, L"%ls%ls", base, suffix);
        text[sizeof(text) / sizeof(text[0]) - 1] = L'\0';
    }
};

inline bool PublishText(const wchar_t* path, const char* text) {
    PathWithSuffix temporary(path, L".tmp");
    return WriteText(temporary.text, text, false) &&
           MoveFileExW(temporary.text, path, MOVEFILE_REPLACE_EXISTING);
}

// Writes "<stopfile>.ready" with `state` and then waits until `stopfile` exists.
inline void SignalReadyAndWaitForStop(const wchar_t* stopfile, const char* state) {
    PathWithSuffix ready(stopfile, L".ready");
    PublishText(ready.text, state);
    while (!FileExists(stopfile)) {
        Sleep(kPollMilliseconds);
    }
}

// Prints UTF-16 text to stdout as UTF-8.
inline void PrintUtf8(const wchar_t* text) {
    if (text == nullptr) {
        return;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return;
    }
    char* buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (buffer == nullptr) {
        return;
    }
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, size, nullptr, nullptr);
    fputs(buffer, stdout);
    HeapFree(GetProcessHeap(), 0, buffer);
}

// Prints `usage` to stderr and returns the exit code for a bad command line.
inline int Usage(const char* usage) {
    fprintf(stderr, "usage: %s\n", usage);
    return 2;
}

}  // namespace e2e
