// Stand-in for the self-delete library. An uninstaller cannot delete its own file while
// it runs, so at its very end it starts
//     rundll32.exe <folder>\TraceWipe.dll,_TraceWipe@16 <path of the uninstaller>
// and ends. This entry waits until the file can be deleted (that is, until the
// uninstaller process has ended, which in an interactive run is when the user closes its
// window), deletes it and removes its folder if nothing else is left in it. After a
// bounded wait it leaves the deletion to the next restart instead of holding on for ever.

#include <windows.h>

#include "minicrt.h"

#define POLL_INTERVAL_MS 200
#define GIVE_UP_AFTER_MS 60000

// Copies the command-line text without surrounding blanks and double quotes.
static BOOL TakePath(char* path, size_t cap, const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '"') {
        ++text;
    }
    if (!CopyText(path, cap, text)) {
        return FALSE;
    }
    int length = lstrlenA(path);
    while (length > 0 &&
           (path[length - 1] == ' ' || path[length - 1] == '\t' || path[length - 1] == '"' ||
            path[length - 1] == '\r' || path[length - 1] == '\n')) {
        path[--length] = '\0';
    }
    return length > 0;
}

// The folder part of a path, or FALSE when there is none.
static BOOL ParentFolder(char* folder, size_t cap, const char* path) {
    const char* name = FileNamePart(path);
    size_t length = (size_t)(name - path);
    if (length < 2 || length > cap) {
        return FALSE;
    }
    memcpy(folder, path, length - 1);
    folder[length - 1] = '\0';
    return TRUE;
}

static BOOL FileIsGone(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void CALLBACK TraceWipe(HWND window, HINSTANCE instance, LPSTR commandLine, int show) {
    (void)window;
    (void)instance;
    (void)show;
    char path[MAX_PATH + 1];
    char folder[MAX_PATH + 1];
    if (!commandLine || !TakePath(path, sizeof path, commandLine)) {
        return;
    }
    BOOL haveFolder = ParentFolder(folder, sizeof folder, path);
    for (DWORD waited = 0; waited < GIVE_UP_AFTER_MS; waited += POLL_INTERVAL_MS) {
        if (FileIsGone(path)) {
            return;  // someone else took it away already: leave its folder alone
        }
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(path)) {
            if (haveFolder) {
                RemoveDirectoryA(folder);  // fails, as it should, unless the folder is empty
            }
            return;
        }
        Sleep(POLL_INTERVAL_MS);
    }
    // Still held: the pending-rename list is worked through in order at the next restart,
    // so the folder entry after the file goes too if nothing else is left in it by then.
    MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (haveFolder) {
        MoveFileExA(folder, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

STANDIN_ENTRY BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
