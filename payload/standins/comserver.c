// Stand-in for the COM libraries that the setup registers with the system's COM
// registration server. Registration records the library's own class, under its own
// class identifier (given at build time, one per library), with this file as the
// in-process server; unregistration takes the class away again. The class itself is
// not provided: asking for it answers that it is not available.

#include <windows.h>
#include <olectl.h>

#include "minicrt.h"

#ifndef STANDIN_CLSID
#error "STANDIN_CLSID (the class identifier in braces) must be defined"
#endif
#ifndef STANDIN_CLASS_NAME
#error "STANDIN_CLASS_NAME must be defined"
#endif

#define CLASS_KEY "CLSID\\" STANDIN_CLSID
#define SERVER_KEY CLASS_KEY "\\InprocServer32"

static HINSTANCE gModule;

static BOOL SetStringValue(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)lstrlenA(text) + 1) ==
           ERROR_SUCCESS;
}

static BOOL WriteKey(const char* path, const char* name, const char* text) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        NULL, &key, NULL) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL ok = SetStringValue(key, name, text);
    RegCloseKey(key);
    return ok;
}

HRESULT WINAPI DllRegisterServer(void) {
    char path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(gModule, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return SELFREG_E_CLASS;
    }
    if (!WriteKey(CLASS_KEY, NULL, STANDIN_CLASS_NAME) || !WriteKey(SERVER_KEY, NULL, path) ||
        !WriteKey(SERVER_KEY, "ThreadingModel", "Apartment")) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT WINAPI DllUnregisterServer(void) {
    LONG server = RegDeleteKeyA(HKEY_CLASSES_ROOT, SERVER_KEY);
    LONG cls = RegDeleteKeyA(HKEY_CLASSES_ROOT, CLASS_KEY);
    if ((server != ERROR_SUCCESS && server != ERROR_FILE_NOT_FOUND) ||
        (cls != ERROR_SUCCESS && cls != ERROR_FILE_NOT_FOUND)) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* object) {
    (void)classId;
    (void)interfaceId;
    if (object) {
        *object = NULL;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT WINAPI DllCanUnloadNow(void) {
    return S_OK;
}

STANDIN_ENTRY BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = instance;
    }
    return TRUE;
}
