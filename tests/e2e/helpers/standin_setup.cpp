// standin_setup.exe: stands in for the setup inside a test MSI package (and for its installed
// uninstaller), to show how the package's actions start it and map its exit codes.
//
//   standin_setup.exe [ARGUMENT...]
//
// Appends one line to C:\standin\journal.txt (UTF-8), its fields separated by "|":
//   args=<its arguments>, exe=<its own path>, cwd=<its current folder>, held=<yes|no>,
//   folderheld=<yes|no>
// where "held" tells whether its own file refused to be renamed (the package's action holds the
// staged setup without delete sharing) and "folderheld" the same of its folder. It then ends with
// the next exit code of C:\standin\codes.txt: decimal codes separated by blanks, the n-th run
// taking the n-th code and every later run the last one; 0 without the file.
#include "helper_common.h"

#include <stdlib.h>

namespace {

const wchar_t kJournal[] = L"C:\\standin\\journal.txt";
const wchar_t kCodes[] = L"C:\\standin\\codes.txt";

// Whether `path` refuses to be renamed; a rename that worked is undone.
bool RefusesRenaming(const wchar_t* path) {
    e2e::PathWithSuffix moved(path, L".moved");
    if (!MoveFileW(path, moved.text)) {
        return true;
    }
    MoveFileW(moved.text, path);
    return false;
}

// How many runs the journal records so far.
int RunsSoFar() {
    HANDLE file = CreateFileW(kJournal, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int lines = 0;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        for (DWORD i = 0; i < read; ++i) {
            lines += buffer[i] == '\n';
        }
    }
    CloseHandle(file);
    return lines;
}

// The code of run number `run` (from 0).
DWORD CodeOfRun(int run) {
    HANDLE file = CreateFileW(kCodes, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    char text[1024] = {};
    DWORD read = 0;
    ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(file);
    DWORD code = 0;
    char* at = text;
    for (int i = 0; i <= run; ++i) {
        char* end = nullptr;
        unsigned long value = strtoul(at, &end, 10);
        if (end == at) {
            break;
        }
        code = static_cast<DWORD>(value);
        at = end;
    }
    return code;
}

void Append(const char* key, const wchar_t* value, char* line, size_t capacity) {
    char utf8[MAX_PATH * 4] = {};
    WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
    size_t used = strlen(line);
    _snprintf(line + used, capacity - used - 1, "%s%s=%s", used ? "|" : "", key, utf8);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t arguments[2048] = {};
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            wcsncat(arguments, L" ", 2047 - wcslen(arguments));
        }
        wcsncat(arguments, argv[i], 2047 - wcslen(arguments));
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH] = {};
    wcsncpy(folder, self, MAX_PATH - 1);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash != nullptr) {
        *slash = L'\0';
    }
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);

    char line[8192] = {};
    Append("args", arguments, line, sizeof(line));
    Append("exe", self, line, sizeof(line));
    Append("cwd", current, line, sizeof(line));
    Append("held", RefusesRenaming(self) ? L"yes" : L"no", line, sizeof(line));
    Append("folderheld", RefusesRenaming(folder) ? L"yes" : L"no", line, sizeof(line));
    strncat(line, "\n", sizeof(line) - strlen(line) - 1);

    const DWORD code = CodeOfRun(RunsSoFar());
    CreateDirectoryW(L"C:\\standin", nullptr);
    e2e::WriteText(kJournal, line, true);
    return static_cast<int>(code);
}
