// Simulated machine: construction, registry, modules and WOW64, start-up facts,
// windows and timers, mutexes, prompts and threads.
#include "tests/machine/machine.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <stdexcept>
#include <thread>

#include "platform/rules/redirection.h"
#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

// The single machine that every free function in this file reaches through Current(); the Machine
// constructor sets it and the destructor clears it, so only one machine can exist at a time.
Machine* g_current = nullptr;
// Per-thread, as on Windows: a value set on one thread is not seen by GetLastError on another.
thread_local DWORD t_lastError = 0;
// Per-thread file-system redirection flag; a thread started by BeginThread or StartWorker begins
// with it false whatever its parent had set.
thread_local bool t_redirectionOff = false;

// Only these three predefined keys count as roots; any other HKEY value must be a handle issued by
// NewHandle.
bool IsRoot(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

// Any HKEY that is neither HKEY_CURRENT_USER nor HKEY_CLASSES_ROOT falls through to the
// HKEY_LOCAL_MACHINE tree.
RegKey& RootKey(Machine& m, HKEY root) {
    if (root == HKEY_CURRENT_USER)
        return m.hkcu;
    if (root == HKEY_CLASSES_ROOT)
        return m.hkcr;
    return m.hklm;
}

// Descends one path part at a time; an empty path returns root itself. With create, missing parts
// are added along the way. Without it, the first missing part ends the walk with null.
RegKey* Walk(RegKey& root, const std::string& path, bool create) {
    RegKey* key = &root;
    for (const std::string& part : SplitPath(path)) {
        auto it = key->subkeys.find(part);
        if (it == key->subkeys.end()) {
            if (!create)
                return nullptr;
            it = key->subkeys.emplace(part, std::make_unique<RegKey>()).first;
        }
        key = it->second.get();
    }
    return key;
}

// Avoids stray separators when either side is empty, e.g. ("", "Run") gives "Run" and ("A", "B")
// gives "A\B".
std::string JoinKey(const std::string& a, const std::string& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + "\\" + b;
}

// Any of set-value, create-subkey or delete access counts as a write request; pure read masks
// return false.
bool WantsWrite(REGSAM access) {
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x00010000 /*DELETE*/)) != 0;
}

// Resolves (key, subKey) to a root and stored path, applying the registry
// view when the key is a root.
bool Locate(Machine& m, HKEY key, const char* subKey, REGSAM access, HKEY* root,
            std::string* path) {
    // A null subKey is treated as an empty one, so the key itself is meant.
    std::string sub = subKey ? subKey : "";
    if (IsRoot(key)) {
        *root = key;
        // Without KEY_WOW64_64KEY the 32-bit view is chosen, which ViewPath maps only for HKLM on
        // a 64-bit machine.
        View view = (access & KEY_WOW64_64KEY) ? View::k64 : View::k32;
        *path = m.ViewPath(key, sub, view);
        return true;
    }
    // An opened handle already stores a view-resolved path, so the sub-key is appended without
    // mapping it a second time.
    auto handle = LookUp(reinterpret_cast<uintptr_t>(key), Machine::Handle::kKey);
    if (!handle)
        return false;
    *root = handle->root;
    *path = JoinKey(handle->path, sub);
    return true;
}

HKEY NewKeyHandle(HKEY root, const std::string& path, bool writable) {
    // The handle records root and resolved path rather than a node pointer, so later calls re-walk
    // the tree and notice keys deleted meanwhile.
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kKey;
    handle->root = root;
    handle->path = path;
    handle->writable = writable;
    return reinterpret_cast<HKEY>(NewHandle(handle));
}

LONG OpenKey(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result) {
    Machine& m = Current();
    HKEY root;
    std::string path;
    // Cleared first so a caller never sees a stale handle on any failure path.
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!Locate(m, key, subKey, access, &root, &path))
        return ERROR_INVALID_HANDLE;
    // Only opens existing keys; creation is left to RegCreateKeyExA.
    if (!Walk(RootKey(m, root), path, false))
        return ERROR_FILE_NOT_FOUND;
    bool write = WantsWrite(access);
    // Writing under HKLM needs admin rights; other roots accept any access mask.
    if (write && root == HKEY_LOCAL_MACHINE && !m.isAdmin)
        return ERROR_ACCESS_DENIED;
    *result = NewKeyHandle(root, path, write || (root != HKEY_LOCAL_MACHINE || m.isAdmin));
    return ERROR_SUCCESS;
}

// Resolves a root or opened handle to its live node through *node. Null means an unknown handle or
// a key that no longer exists.
std::shared_ptr<Machine::Handle> KeyHandle(HKEY key, RegKey** node) {
    Machine& m = Current();
    std::shared_ptr<Machine::Handle> handle;
    if (IsRoot(key)) {
        // Root keys get a throwaway handle that is never registered, with an empty path so Walk
        // returns the root node itself.
        handle = std::make_shared<Machine::Handle>();
        handle->kind = Machine::Handle::kKey;
        handle->root = key;
        handle->writable = m.isAdmin || key != HKEY_LOCAL_MACHINE;
    } else {
        handle = LookUp(reinterpret_cast<uintptr_t>(key), Machine::Handle::kKey);
    }
    if (!handle)
        return nullptr;
    *node = Walk(RootKey(m, handle->root), handle->path, false);
    if (!*node)
        return nullptr;
    return handle;
}

// Lower-cases with towlower for the case-blind compare in lstrcmpiW.
std::wstring FoldWide(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

}  // namespace

// Deletes only leaf keys, as RegDeleteKey does. The access mask matters only for picking the
// registry view when key is a root.
LONG DeleteKey(HKEY key, LPCSTR subKey, REGSAM access) {
    Machine& m = Current();
    HKEY root;
    std::string path;
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    if (!Locate(m, key, subKey, access, &root, &path))
        return ERROR_INVALID_HANDLE;
    // The admin check runs here rather than through handle->writable, so a writable HKLM handle
    // held by a non-admin still cannot delete.
    if (root == HKEY_LOCAL_MACHINE && !m.isAdmin)
        return ERROR_ACCESS_DENIED;
    RegKey* target = Walk(RootKey(m, root), path, false);
    if (!target)
        return ERROR_FILE_NOT_FOUND;
    // A key with children is refused with ERROR_ACCESS_DENIED rather than removed recursively.
    if (!target->subkeys.empty())
        return ERROR_ACCESS_DENIED;
    // For a top-level key ParentOf yields "", which Walk turns into the root itself, so e.g.
    // "SOFTWARE" is erased from the root's subkeys.
    RegKey* parent = Walk(RootKey(m, root), ParentOf(path), false);
    if (!parent)
        return ERROR_FILE_NOT_FOUND;
    parent->subkeys.erase(BaseName(path));
    return ERROR_SUCCESS;
}

// ---- helpers shared by the implementation files ---------------------------

std::string Fold(const std::string& text) {
    // Upper-cases ASCII letters only; bytes outside a–z, including non-ASCII, pass through
    // unchanged.
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Empty parts from doubled, leading or trailing backslashes are dropped, e.g. "\A\\B\" gives {"A",
// "B"}.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// Keeps a drive root intact: "C:\Dir" gives "C:\" and "C:\" stays "C:\" because trailing
// separators are only trimmed while longer than three characters. "A\B" gives "A"; a path with no
// separator gives "".
std::string ParentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 3 && trimmed.back() == '\\')
        trimmed.pop_back();
    size_t cut = trimmed.rfind('\\');
    if (cut == std::string::npos)
        return "";
    if (cut == 2 && trimmed[1] == ':')
        return trimmed.substr(0, 3);
    return trimmed.substr(0, cut);
}

// Trailing separators are stripped first, so "A\B\" gives "B"; a path without separators is
// returned whole.
std::string BaseName(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '\\')
        trimmed.pop_back();
    size_t cut = trimmed.rfind('\\');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Compares character by character through ILess::Folded; text shorter than prefix never matches.
bool StartsWithFolded(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ILess::Folded(text[i]) != ILess::Folded(prefix[i]))
            return false;
    }
    return true;
}

bool ThreadRedirectionOff() {
    return t_redirectionOff;
}

void SetThreadRedirectionOff(bool off) {
    t_redirectionOff = off;
}

// Returns null both for unknown values and for handles of another kind, so a mutex handle passed
// as an HKEY fails as invalid.
std::shared_ptr<Machine::Handle> LookUp(uintptr_t handle, Machine::Handle::Kind kind) {
    Machine& m = Current();
    auto it = m.handles.find(handle);
    if (it == m.handles.end() || it->second->kind != kind)
        return nullptr;
    return it->second;
}

// Handle values step by 4 from nextHandle and are never reused within one machine.
uintptr_t NewHandle(std::shared_ptr<Machine::Handle> handle) {
    Machine& m = Current();
    uintptr_t value = m.nextHandle;
    m.nextHandle += 4;
    m.handles[value] = std::move(handle);
    return value;
}

void DropHandle(uintptr_t handle) {
    Current().handles.erase(handle);
}

// Every simulated call made without a live Machine throws instead of touching freed state.
Machine& Current() {
    if (!g_current)
        throw std::logic_error("no simulated machine");
    return *g_current;
}

// ---- Machine ------------------------------------------------------------

std::string RegValue::Text() const {
    // Stops at the first NUL, so the terminator SetString appends, and anything after an embedded
    // NUL, is not returned.
    std::string text(data.begin(), data.end());
    size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

DWORD RegValue::Dword() const {
    DWORD value = 0;
    // Data shorter than four bytes fills only the leading bytes of value; the rest stay zero.
    // Empty data yields 0.
    std::memcpy(&value, data.data(), std::min<size_t>(4, data.size()));
    return value;
}

Machine::Machine() {
    // A second Machine while one lives throws, which keeps g_current pointing at exactly one
    // instance.
    if (g_current)
        throw std::logic_error("two simulated machines at once");
    g_current = this;
    // Resets only the constructing thread's error and redirection state; other threads keep
    // theirs.
    t_lastError = 0;
    t_redirectionOff = false;
    // On a 32-bit machine both program-files folders are the same; Make64Bit later moves both.
    shellFolders[CSIDL_PROGRAM_FILES] = "C:\\Program Files";
    shellFolders[CSIDL_PROGRAM_FILESX86] = "C:\\Program Files";
    shellFolders[CSIDL_COMMON_PROGRAMS] =
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    shellFolders[CSIDL_COMMON_DESKTOPDIRECTORY] = "C:\\Users\\Public\\Desktop";
    shellFolders[CSIDL_COMMON_APPDATA] = "C:\\ProgramData";
    for (const auto& [id, path] : shellFolders)
        AddFolder(path);
    AddFolder(windowsDir + "\\system32");
    AddFolder(windowsDir + "\\TEMP");
    AddFile(windowsDir + "\\rundll32.exe", "MZ");
    AddFile(windowsDir + "\\system32\\rundll32.exe", "MZ");
    AddFile(windowsDir + "\\system32\\regsvr32.exe", "MZ");
    // tempPath's last character is dropped for the folder and the TEMP/TMP variables.
    AddFolder(tempPath.substr(0, tempPath.size() - 1));
    AddFile(modulePath, "MZ setup");
    environment = {{"ComSpec", windowsDir + "\\system32\\cmd.exe"},
                   {"Path", windowsDir + "\\system32;" + windowsDir + ";C:\\Tools\\bin"},
                   {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
                   {"ProgramData", "C:\\ProgramData"},
                   {"SystemRoot", windowsDir},
                   {"TEMP", tempPath.substr(0, tempPath.size() - 1)},
                   {"TMP", tempPath.substr(0, tempPath.size() - 1)},
                   {"windir", windowsDir}};
    AddFolder(currentDirectory);
    // These keys are written before any Make64Bit call, so they are stored unmapped; Make64Bit
    // adds the 32-bit view copies.
    CreateKey(HKEY_LOCAL_MACHINE,
              "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Microsoft Base "
              "Cryptographic Provider v1.0");
    SetString(HKEY_LOCAL_MACHINE,
              "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
              "Common Desktop", "C:\\Users\\Public\\Desktop");
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    CreateKey(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    Process& self = AddProcess("setup.exe", modulePath);
    // The setup process gets the fixed ownPid rather than whatever AddProcess assigned.
    self.pid = ownPid;
    AddShell(userSid);
}

Machine::~Machine() {
    // Clears the global so the next test may build a new machine.
    g_current = nullptr;
}

void Machine::Make64Bit() {
    // Must come first: the View::k32 writes below are remapped only once is64BitWindows is true.
    is64BitWindows = true;
    shellFolders[CSIDL_PROGRAM_FILES] = "C:\\Program Files (x86)";
    shellFolders[CSIDL_PROGRAM_FILESX86] = "C:\\Program Files (x86)";
    AddFolder("C:\\Program Files (x86)");
    AddFolder(windowsDir + "\\SysWOW64");
    AddFile(windowsDir + "\\SysWOW64\\rundll32.exe", "MZ32");
    AddFile(windowsDir + "\\SysWOW64\\regsvr32.exe", "MZ32");
    // Keys written before the switch stay in the (then only) view; the
    // Shell Folders key exists in both views on real 64-bit Windows.
    SetString(HKEY_LOCAL_MACHINE,
              "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
              "Common Desktop", "C:\\Users\\Public\\Desktop", View::k32);
    CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", View::k32);
    CreateKey(HKEY_LOCAL_MACHINE,
              "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Microsoft Base "
              "Cryptographic Provider v1.0",
              View::k32);
}

std::string Machine::ViewPath(HKEY root, const std::string& path, View view) const {
    // Mapping applies only to HKLM on a 64-bit machine in the 32-bit view; HKCU, HKCR and 32-bit
    // machines keep the path as given.
    if (root != HKEY_LOCAL_MACHINE || !is64BitWindows || view == View::k64)
        return path;
    return rules::Wow64KeyPath(path);
}

RegKey* Machine::FindKey(HKEY root, const std::string& path, View view) {
    return Walk(RootKey(*this, root), ViewPath(root, path, view), false);
}

const RegValue* Machine::FindValue(HKEY root, const std::string& path, const std::string& name,
                                   View view) {
    RegKey* key = FindKey(root, path, view);
    if (!key)
        return nullptr;
    auto it = key->values.find(name);
    return it == key->values.end() ? nullptr : &it->second;
}

void Machine::CreateKey(HKEY root, const std::string& path, View view) {
    Walk(RootKey(*this, root), ViewPath(root, path, view), true);
}

void Machine::SetString(HKEY root, const std::string& path, const std::string& name,
                        const std::string& value, View view) {
    // Creates any missing keys on the way, unlike the os-level calls, which need existing keys or
    // admin rights.
    RegKey* key = Walk(RootKey(*this, root), ViewPath(root, path, view), true);
    RegValue& v = key->values[name];
    v.type = REG_SZ;
    v.data.assign(value.begin(), value.end());
    // Stored with its NUL terminator, e.g. "abc" occupies 4 bytes, matching what a program reads
    // back for REG_SZ.
    v.data.push_back(0);
}

void Machine::SetDword(HKEY root, const std::string& path, const std::string& name, DWORD value,
                       View view) {
    RegKey* key = Walk(RootKey(*this, root), ViewPath(root, path, view), true);
    RegValue& v = key->values[name];
    v.type = REG_DWORD;
    // Exactly four bytes in host byte order, which RegValue::Dword reads back.
    v.data.resize(4);
    std::memcpy(v.data.data(), &value, 4);
}

Window& Machine::AddWindow(const std::string& title, LONG userData, const std::string& className) {
    auto window = std::make_unique<Window>();
    // Window handles start at nextWindow and step by 0x10. The returned reference stays valid as
    // more windows are added because the vector holds unique_ptrs.
    window->handle = reinterpret_cast<HWND>(nextWindow);
    nextWindow += 0x10;
    window->title = title;
    window->userData = userData;
    window->className = className;
    windows.push_back(std::move(window));
    return *windows.back();
}

Window* Machine::FindWindowByHandle(HWND handle) {
    for (auto& window : windows) {
        // Dead windows are invisible to every lookup through this function.
        if (window->handle == handle && window->alive)
            return window.get();
    }
    return nullptr;
}

void Machine::Advance(DWORD milliseconds) {
    // Fires every timer due by now + milliseconds in due order, moving the clock to each firing
    // time first. E.g. now 0, a 100 ms timer, Advance(250): it fires at 100 and 200, its next due
    // time 300 is past 250, and the clock ends at 250.
    DWORD target = nowMs + milliseconds;
    for (;;) {
        auto due =
            std::min_element(timers.begin(), timers.end(),
                             [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
        if (due == timers.end() || due->dueMs > target)
            break;
        // A copy, because the handler may call SetTimer or KillTimer, which reshape the vector and
        // invalidate due.
        Timer fired = *due;
        nowMs = std::max(nowMs, fired.dueMs);
        // Rescheduled before the handler runs; a zero period still advances by 1 ms so the loop
        // cannot spin on one timer forever.
        due->dueMs = fired.dueMs + std::max<UINT>(1, fired.periodMs);
        // Timers of closed or unknown windows still reschedule but deliver nothing.
        if (Window* window = FindWindowByHandle(fired.window)) {
            window->received.push_back({WM_TIMER, fired.id, 0});
            if (window->handler)
                window->handler(WM_TIMER, fired.id, 0);
        }
    }
    nowMs = target;
    // Processes with an end time reached by the new clock stop; an endsAtMs of 0 means the process
    // never ends by itself.
    for (Process& process : processes) {
        if (process.running && process.endsAtMs != 0 && process.endsAtMs <= nowMs) {
            process.running = false;
        }
    }
}

bool Machine::RedirectionOff() const {
    // Reads the calling thread's flag, so the answer depends on which thread asks.
    return t_redirectionOff;
}

}  // namespace sim

// ===========================================================================
// The os:: binding
// ===========================================================================
namespace sim_os {
using sim::Current;
using sim::Machine;

// Returns only what the simulated calls on this thread have set.
DWORD GetLastError() {
    return sim::t_lastError;
}
void SetLastError(DWORD error) {
    sim::t_lastError = error;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return sim::OpenKey(key, subKey, access, result);
}

// Asks for full access for an admin and read access otherwise, so a non-admin still gets a handle
// under HKLM instead of ERROR_ACCESS_DENIED.
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    Machine& m = Current();
    // RegOpenKey asks for the most the caller may have.
    REGSAM access = (m.isAdmin ? KEY_ALL_ACCESS : KEY_READ);
    return sim::OpenKey(key, subKey, access, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    Machine& m = Current();
    HKEY root;
    std::string path;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!sim::Locate(m, key, subKey, access, &root, &path))
        return ERROR_INVALID_HANDLE;
    // Existence is checked before the admin check and the create, so the disposition reports the
    // key's state before this call.
    bool existed = sim::Walk(sim::RootKey(m, root), path, false) != nullptr;
    if (root == HKEY_LOCAL_MACHINE && !m.isAdmin)
        return ERROR_ACCESS_DENIED;
    sim::Walk(sim::RootKey(m, root), path, true);
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = sim::NewKeyHandle(root, path, true);
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    sim::RegKey* node = nullptr;
    auto handle = sim::KeyHandle(key, &node);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (!handle->writable)
        return ERROR_ACCESS_DENIED;
    // A null name addresses the key's default value, stored under the empty name.
    sim::RegValue& value = node->values[name ? name : ""];
    value.type = type;
    value.data.assign(data, data + size);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    sim::RegKey* node = nullptr;
    auto handle = sim::KeyHandle(key, &node);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    auto it = node->values.find(name ? name : "");
    if (it == node->values.end())
        return ERROR_FILE_NOT_FOUND;
    const sim::RegValue& value = it->second;
    if (type)
        *type = value.type;
    // Follows the usual size protocol: null data reports the size, a small buffer gets
    // ERROR_MORE_DATA with the size needed. E.g. REG_SZ "abc" needs 4; passing *size = 3 returns
    // ERROR_MORE_DATA and sets *size to 4.
    DWORD needed = static_cast<DWORD>(value.data.size());
    if (!data) {
        if (size)
            *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

namespace {

// A value name in wide text, as the machine stores names (ASCII names only).
std::string NameOf(LPCWSTR name) {
    // Each wide character is cast to char, so only ASCII names keep their meaning; a null name
    // gives "".
    std::string out;
    for (; name && *name; ++name)
        out += static_cast<char>(*name);
    return out;
}

}  // namespace

// The machine keeps a value's bytes as they were written; wide and narrow
// forms differ only in the name.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    // The converted name is a temporary that lives until the forwarded call returns, which is long
    // enough for the lookup.
    return RegQueryValueExA(key, NameOf(name).c_str(), reserved, type, data, size);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return RegSetValueExA(key, NameOf(name).c_str(), reserved, type, data, size);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR, LPDWORD, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD, LPDWORD values, LPDWORD, LPDWORD, LPDWORD, PFILETIME) {
    sim::RegKey* node = nullptr;
    auto handle = sim::KeyHandle(key, &node);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    // Each out pointer is optional and filled only when given; the unused ones are never written.
    if (subKeys)
        *subKeys = static_cast<DWORD>(node->subkeys.size());
    if (values)
        *values = static_cast<DWORD>(node->values.size());
    if (maxSubKeyLen) {
        // Longest subkey name in characters, without the terminator, as the caller sizes its
        // enumeration buffer with it.
        size_t longest = 0;
        for (const auto& [name, child] : node->subkeys)
            longest = std::max(longest, name.size());
        *maxSubKeyLen = static_cast<DWORD>(longest);
    }
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    sim::RegKey* node = nullptr;
    auto handle = sim::KeyHandle(key, &node);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    // Indexes follow the container's own ordering of names, so indexes are stable only while the
    // key is not changed.
    if (index >= node->values.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = node->values.begin();
    std::advance(it, index);
    // nameSize must leave room for the terminator: a 3-character name needs *nameSize of at least
    // 4. On success it holds 3.
    if (!nameSize || it->first.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, it->first.c_str(), it->first.size() + 1);
    *nameSize = static_cast<DWORD>(it->first.size());
    if (type)
        *type = it->second.type;
    if (dataSize) {
        const DWORD needed = static_cast<DWORD>(it->second.data.size());
        // Data is copied only when the buffer fits; a short buffer is not an error here, and
        // *dataSize is set to the full size either way.
        if (data && *dataSize >= needed && needed)
            std::memcpy(data, it->second.data.data(), needed);
        *dataSize = needed;
    }
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR, LPDWORD,
                   PFILETIME) {
    sim::RegKey* node = nullptr;
    auto handle = sim::KeyHandle(key, &node);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (index >= node->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = node->subkeys.begin();
    std::advance(it, index);
    if (!nameSize || it->first.size() + 1 > *nameSize)
        return ERROR_MORE_DATA;
    std::memcpy(name, it->first.c_str(), it->first.size() + 1);
    *nameSize = static_cast<DWORD>(it->first.size());
    return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    sim::RegKey* node = nullptr;
    auto handle = sim::KeyHandle(key, &node);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (!handle->writable)
        return ERROR_ACCESS_DENIED;
    // The erased count decides the result, so deleting a missing value reports
    // ERROR_FILE_NOT_FOUND.
    return node->values.erase(name ? name : "") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    // Mask 0 picks the 32-bit view for root keys, as Locate does without KEY_WOW64_64KEY.
    return sim::DeleteKey(key, subKey, 0);
}

LONG RegCloseKey(HKEY key) {
    // Root keys are never registered, so closing one always succeeds.
    if (sim::IsRoot(key))
        return ERROR_SUCCESS;
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(key), Machine::Handle::kKey);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    // The value is removed, so a second close of the same handle returns ERROR_INVALID_HANDLE.
    sim::DropHandle(reinterpret_cast<uintptr_t>(key));
    return ERROR_SUCCESS;
}

// ---- functions Windows offers only on some versions -------------------------

BOOL NotThere() {
    // Stands for a function the simulated Windows version lacks: FALSE with ERROR_PROC_NOT_FOUND.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

BOOL IsWow64Process(HANDLE, PBOOL answer) {
    // The process handle is ignored; the answer is about the machine.
    if (!Current().hasIsWow64Process)
        return NotThere();
    *answer = Current().is64BitWindows ? TRUE : FALSE;
    return TRUE;
}

// Where Windows has both functions of the pair (kernel32 of 64-bit Windows).
static bool HasRedirectionPair(const Machine& m) {
    // Both functions must be present and kernel32 loadable, and only on 64-bit Windows.
    return m.is64BitWindows && m.hasWow64Disable && m.hasWow64Revert && !m.kernel32LoadFails;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* previous) {
    Machine& m = Current();
    if (!HasRedirectionPair(m))
        return NotThere();
    *previous =
        reinterpret_cast<PVOID>(static_cast<uintptr_t>(sim::ThreadRedirectionOff() ? 2 : 1));
    sim::SetThreadRedirectionOff(true);
    m.redirectionDisables++;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID previous) {
    Machine& m = Current();
    if (!HasRedirectionPair(m))
        return NotThere();
    uintptr_t state = reinterpret_cast<uintptr_t>(previous);
    // Any token not produced by the disable call is rejected with ERROR_INVALID_PARAMETER and
    // leaves the thread's state unchanged.
    if (state != 1 && state != 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sim::SetThreadRedirectionOff(state == 2);
    m.redirectionReverts++;
    return TRUE;
}

LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD) {
    Machine& m = Current();
    // Missing from the OS or from a failed advapi load: the error is both returned and left in
    // GetLastError.
    if (!m.hasRegDeleteKeyEx || m.advapiLoadFails) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return ERROR_PROC_NOT_FOUND;
    }
    return sim::DeleteKey(key, subKey, access);
}

// ---- the running program ------------------------------------------------------

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
    const std::string& path = Current().modulePath;
    // A zero size writes nothing, not even a terminator.
    if (size == 0)
        return 0;
    // The result is always NUL-terminated. E.g. a 20-character path with size 10 copies 9
    // characters, returns 10 and sets ERROR_INSUFFICIENT_BUFFER; a path of size-1 characters fits
    // exactly and returns its length.
    DWORD copied = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    if (path.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return copied;
}

// ---- start-up facts ---------------------------------------------------------

LPWSTR GetCommandLineW() {
    // Points into the machine's own string, valid only while that machine lives and its
    // commandLine is not changed.
    return Current().commandLine.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count) {
    Machine& m = Current();
    if (m.commandLineSplitFails || !commandLine) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Windows' rules: the program name ends at the closing quote or the first
    // blank; later arguments follow the 2n backslash / quote rules.
    std::vector<std::wstring> args;
    const wchar_t* p = commandLine;
    std::wstring arg;
    // An opening quote runs to the closing quote with no escapes; an unclosed quote takes the rest
    // of the line.
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            arg += *p++;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            arg += *p++;
    }
    args.push_back(arg);
    for (;;) {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (!*p)
            break;
        arg.clear();
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t slashes = 0;
            // Backslashes count only before a quote: an even run before a quote gives half as many
            // backslashes and toggles quoting, an odd run gives half and a literal quote. E.g.
            // a\\"b c" yields a\b c.
            while (*p == L'\\') {
                ++slashes;
                ++p;
            }
            if (*p == L'"') {
                arg.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    arg += L'"';
                    ++p;
                } else if (quoted && p[1] == L'"') {
                    arg += L'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg.append(slashes, L'\\');
                if (*p && (quoted || (*p != L' ' && *p != L'\t')))
                    arg += *p++;
            }
        }
        args.push_back(arg);
    }
    // One block holds the pointer array, its null terminator and all strings after it, so a single
    // LocalFree releases everything.
    size_t bytes = sizeof(LPWSTR) * (args.size() + 1);
    for (const auto& a : args)
        bytes += (a.size() + 1) * sizeof(wchar_t);
    char* block = new char[bytes];
    LPWSTR* argv = reinterpret_cast<LPWSTR*>(block);
    wchar_t* text = reinterpret_cast<wchar_t*>(block + sizeof(LPWSTR) * (args.size() + 1));
    for (size_t i = 0; i < args.size(); ++i) {
        argv[i] = text;
        std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
        text += args[i].size() + 1;
    }
    argv[args.size()] = nullptr;
    *count = static_cast<int>(args.size());
    return argv;
}

HLOCAL LocalFree(HLOCAL memory) {
    // Pairs with the new char[] block that CommandLineToArgvW returns and always returns null.
    delete[] static_cast<char*>(memory);
    return nullptr;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    // Reduced to -1, 0 or 1 whatever magnitude compare returns.
    int c = sim::FoldWide(a).compare(sim::FoldWide(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
    Machine& m = Current();
    if (m.mutexCreationFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kMutex;
    // A null name is kept as "", so unnamed mutexes all share one counter.
    handle->path = name ? name : "";
    // The count only goes up here; ERROR_ALREADY_EXISTS is reported for every create after the
    // first of that name.
    int& count = m.mutexes[handle->path];
    // Names listed in mutexesDenyingOpen can be created once but refuse later opens with
    // ERROR_ACCESS_DENIED.
    if (count > 0 && m.mutexesDenyingOpen.count(handle->path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The first creator's token SID is recorded as owner unless a test preset an owner.
    if (count == 0 && !m.mutexOwners.count(handle->path))
        m.mutexOwners[handle->path] = m.tokenOwnerSid;
    SetLastError(count > 0 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    count++;
    return reinterpret_cast<HANDLE>(sim::NewHandle(handle));
}

LANGID GetSystemDefaultLangID() {
    return Current().langId;
}

void GetLocalTime(LPSYSTEMTIME time) {
    Machine& m = Current();
    *time = SYSTEMTIME{2026, 12, 6, 12, 9, 30, 0, 0};
    time->wSecond = static_cast<WORD>((m.nowMs / 1000) % 60);
}

// ---- windows, timers, threads, prompts -----------------------------------------

HWND FindWindowA(LPCSTR className, LPCSTR title) {
    // Returns the first live window, in creation order, that matches every non-null filter.
    for (auto& window : Current().windows) {
        if (!window->alive)
            continue;
        if (className && window->className != className)
            continue;
        if (title && window->title != title)
            continue;
        return window->handle;
    }
    return nullptr;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    sim::Window* window = Current().FindWindowByHandle(handle);
    if (!window)
        return 0;
    // Recorded before the handler runs, so a test sees the message even if the handler sends
    // others.
    window->received.push_back({message, wParam, lParam});
    return window->handler ? window->handler(message, wParam, lParam) : 0;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
    // Handles are collected first so a callback that adds windows does not disturb the loop;
    // windows added meanwhile are not visited.
    std::vector<HWND> order;
    for (auto& window : Current().windows) {
        if (window->alive)
            order.push_back(window->handle);
    }
    for (HWND handle : order) {
        if (!callback(handle, lParam))
            break;
    }
    // Returns TRUE even when the callback stops early.
    return TRUE;
}

void NoteRunStep(LPCSTR name, BOOL starting) {
    // Records steps as "start <name>" or "end <name>" so tests can check their order.
    Current().runSteps.push_back((starting ? "start " : "end ") + std::string(name ? name : ""));
}

HWND GetShellWindow() {
    for (auto& window : Current().windows) {
        // The shell window is the first live window with class "Progman".
        if (window->alive && window->className == "Progman")
            return window->handle;
    }
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
    sim::Window* window = Current().FindWindowByHandle(handle);
    if (processId)
        *processId = window ? window->ownerPid : 0;
    // Returns 1 as the thread id for any live window and 0 for an unknown one, with the process id
    // cleared to 0 then.
    return window ? 1 : 0;
}

LONG GetWindowLongA(HWND handle, int index) {
    sim::Window* window = Current().FindWindowByHandle(handle);
    // Only the user-data index is stored; every other index reads as 0.
    if (!window || index != GWL_USERDATA_INDEX)
        return 0;
    return window->userData;
}

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT milliseconds, TIMERPROC) {
    Machine& m = Current();
    // Setting an existing window/id pair replaces that timer instead of adding a second one.
    KillTimer(handle, id);
    m.timers.push_back({handle, id, milliseconds, m.nowMs + milliseconds});
    return id;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
    auto& timers = Current().timers;
    auto it = std::remove_if(timers.begin(), timers.end(),
                             [&](const sim::Timer& t) { return t.window == handle && t.id == id; });
    // remove_if leaves the kept timers at the front, so anything past it means at least one timer
    // matched.
    bool found = it != timers.end();
    timers.erase(it, timers.end());
    return found;
}

void Sleep(DWORD milliseconds) {
    // No real waiting: the simulated clock moves and due timers fire synchronously.
    Current().Advance(milliseconds);
}

LPWCH GetEnvironmentStringsW() {
    const Machine& m = Current();
    if (m.environmentFails) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::wstring block;
    // Builds "name=value" entries each ended by NUL, with one more NUL closing the block; each
    // char is widened as is.
    for (const auto& [name, value] : m.environment) {
        const std::string entry = name + "=" + value;
        block.append(entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    // Freed only through FreeEnvironmentStringsW, which matches this new[].
    WCHAR* copy = new WCHAR[block.size()];
    std::copy(block.begin(), block.end(), copy);
    return copy;
}

BOOL FreeEnvironmentStringsW(LPWCH block) {
    delete[] block;
    return TRUE;
}

BOOL BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    // A real thread, so that per-thread state (file-system redirection)
    // behaves as on Windows; the simulation then waits for it, which keeps
    // every test deterministic.
    std::thread thread([=] { procedure(argument); });
    thread.join();
    return TRUE;
}

HANDLE StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    if (Current().threadCreationFails)
        return nullptr;
    // As BeginThread: the work is done before the call returns, so the
    // simulation sees every step in the order the run hands them in.
    std::thread thread([=] { procedure(argument); });
    thread.join();
    static char worker;
    // The address of a static byte serves as a non-null token; JoinWorker has nothing to wait for
    // because the work has already finished.
    return &worker;
}

void JoinWorker(HANDLE) {}

int ShowMessage(HWND, const char* text, const char* caption, UINT style) {
    Machine& m = Current();
    // IDOK is the answer unless the answers queue supplies one.
    sim::Prompt prompt{text ? text : "", caption ? caption : "", style, IDOK};
    // The hook sees the prompt before its answer is chosen, so it may push an answer for this very
    // prompt.
    if (m.onPrompt)
        m.onPrompt(prompt);
    if (!m.answers.empty()) {
        prompt.answer = m.answers.front();
        m.answers.pop_front();
    }
    // Recorded after answering, so the log holds the answer that was returned.
    m.prompts.push_back(prompt);
    return prompt.answer;
}

int ShowMessageDefault(const char* text, UINT style) {
    // Sent with no owner window and an empty caption.
    return ShowMessage(nullptr, text, "", style);
}

}  // namespace sim_os
