// environment.exe: stands in for a companion kit's program (a recorded uninstaller) and tells the
// test what the setup gave it. It writes, as UTF-8, beside itself ("<its own path>.txt"):
//
//   temp=<TEMP>
//   tmp=<TMP>
//   path=<PATH>
//   temp folder=<yes when TEMP names a folder it can make a file and a folder in, else no>
//   command line=<its command line>
//
// and leaves in TEMP what an NSIS setup leaves there while it runs (a folder with a library and
// a file), for the setup to take away after it ended. Exit 0.
#include "helper_common.h"

#include <stdlib.h>

namespace {

void Append(char* text, size_t capacity, const wchar_t* name, const wchar_t* value) {
    char utf8[4096] = {};
    WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
    char label[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, name, -1, label, sizeof label - 1, nullptr, nullptr);
    strncat(text, label, capacity - strlen(text) - 1);
    strncat(text, "=", capacity - strlen(text) - 1);
    strncat(text, utf8, capacity - strlen(text) - 1);
    strncat(text, "\n", capacity - strlen(text) - 1);
}

void Variable(char* text, size_t capacity, const wchar_t* label, const wchar_t* name) {
    wchar_t value[4096] = {};
    if (GetEnvironmentVariableW(name, value, 4095) == 0) {
        wcscpy(value, L"(none)");
    }
    Append(text, capacity, label, value);
}

// Makes a folder with a library and a file in TEMP, as NSIS unpacks its plug-ins there.
bool UseTemp() {
    wchar_t temp[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH - 40);
    if (length == 0 || length >= MAX_PATH - 40) {
        return false;
    }
    wchar_t folder[MAX_PATH] = {};
    wcscpy(folder, temp);
    wcscat(folder, L"\\nsb1.tmp");
    if (!CreateDirectoryW(folder, nullptr)) {
        return false;
    }
    wchar_t file[MAX_PATH] = {};
    wcscpy(file, folder);
    wcscat(file, L"\\System.dll");
    if (!e2e::WriteText(file, "MZ plug-in", false)) {
        return false;
    }
    wcscpy(file, temp);
    wcscat(file, L"\\uninstall.log");
    return e2e::WriteText(file, "removing\n", false);
}

}  // namespace

int wmain() {
    static char text[32768];
    Variable(text, sizeof text, L"temp", L"TEMP");
    Variable(text, sizeof text, L"tmp", L"TMP");
    Variable(text, sizeof text, L"path", L"PATH");
    Append(text, sizeof text, L"temp folder", UseTemp() ? L"yes" : L"no");
    Append(text, sizeof text, L"command line", GetCommandLineW());
    wchar_t report[MAX_PATH + 8] = {};
    if (GetModuleFileNameW(nullptr, report, MAX_PATH) == 0) {
        return 1;
    }
    wcscat(report, L".txt");
    return e2e::WriteText(report, text, false) ? 0 : 1;
}
