// linkinfo.exe: prints what a shell link (.lnk) holds, read back through the shell's own
// IShellLink and IPersistFile, one "name=value" line each, as UTF-8:
//   target=<path>  args=<arguments>  workdir=<folder>  icon=<path>,<index>  showcmd=<n>
//   description=<text>
// The wide interface is used so that Chinese paths read back unchanged whatever the prefix's
// ANSI code page is. The show command is read from the file's header (the 32-bit ShowCommand
// field at offset 0x3C) instead: Wine 8's shell link loader leaves it at SW_SHOWNORMAL whatever
// the file holds.
#include "helper_common.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

void PrintField(const char* name, const wchar_t* value) {
    printf("%s=", name);
    e2e::PrintUtf8(value);
    fputs("\n", stdout);
}

// The ShowCommand field of the link's header, or -1 when the header cannot be read.
long ReadHeaderShowCommand(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BYTE header[0x4C];
    DWORD got = 0;
    BOOL ok = ReadFile(file, header, sizeof(header), &got, nullptr);
    CloseHandle(file);
    if (!ok || got != sizeof(header)) {
        return -1;
    }
    DWORD value = 0;
    memcpy(&value, header + 0x3C, sizeof(value));
    return static_cast<long>(value);
}

int PrintLink(const wchar_t* path) {
    IShellLinkW* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr)) {
        fprintf(stderr, "linkinfo: no ShellLink object, hr 0x%08lx\n", hr);
        return 1;
    }
    IPersistFile* file = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        hr = file->Load(path, STGM_READ);
        file->Release();
    }
    if (FAILED(hr)) {
        fprintf(stderr, "linkinfo: cannot load the link, hr 0x%08lx\n", hr);
        link->Release();
        return 1;
    }
    wchar_t text[1024];
    text[0] = L'\0';
    link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
    PrintField("target", text);
    text[0] = L'\0';
    link->GetArguments(text, 1024);
    PrintField("args", text);
    text[0] = L'\0';
    link->GetWorkingDirectory(text, 1024);
    PrintField("workdir", text);
    int iconIndex = 0;
    text[0] = L'\0';
    link->GetIconLocation(text, 1024, &iconIndex);
    printf("icon=");
    e2e::PrintUtf8(text);
    printf(",%d\n", iconIndex);
    printf("showcmd=%ld\n", ReadHeaderShowCommand(path));
    text[0] = L'\0';
    link->GetDescription(text, 1024);
    PrintField("description", text);
    link->Release();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return e2e::Usage("linkinfo.exe PATH.lnk");
    }
    CoInitialize(nullptr);
    int result = PrintLink(argv[1]);
    CoUninitialize();
    return result;
}
