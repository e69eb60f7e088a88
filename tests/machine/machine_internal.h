// Shared pieces of the simulated machine's implementation files.
#pragma once

#include <string>
#include <vector>

#include "tests/machine/machine.h"

namespace sim {

struct Machine::Handle {
    enum Kind {
        kKey,
        kFind,
        kFile,
        kProcess,
        kSnapshot,
        kMutex,
        kServiceManager,
        kService,
        kStore,
        kToken,
        kModule,
        kResource,
        kThread
    } kind;
    // kKey: root and stored path (view applied); writable access granted.
    HKEY root = nullptr;
    std::string path;
    bool writable = false;
    // kFind: the listing and the next index.
    std::vector<WIN32_FIND_DATAA> listing;
    size_t next = 0;
    // kProcess / kSnapshot
    DWORD pid = 0;
    std::vector<Process> snapshot;
    // kResource
    int resourceId = 0;
    // kFile: what the opening asked for and granted others, and where the
    // next read starts. A file's path is its physical path.
    DWORD access = 0;
    DWORD share = 0;
    uint64_t position = 0;
    // kToken: the user, and whether it is the setup's own token.
    std::string sid;
    bool ownToken = false;
};

std::shared_ptr<Machine::Handle> LookUp(uintptr_t handle, Machine::Handle::Kind kind);
uintptr_t NewHandle(std::shared_ptr<Machine::Handle> handle);
void DropHandle(uintptr_t handle);

// Splits "A\B\C" into components; empty components are dropped.
std::vector<std::string> SplitPath(const std::string& path);
std::string ParentOf(const std::string& path);  // text before the last backslash
std::string BaseName(const std::string& path);
bool StartsWithFolded(const std::string& text, const std::string& prefix);
// A path as the file map keys it (no closing backslash).
std::string TrimmedPath(const std::string& path);
// The iconv name of the machine's ANSI code page for its language.
const char* AnsiCodePageName(LANGID lang);
// True while the calling thread has switched file-system redirection off.
bool ThreadRedirectionOff();
void SetThreadRedirectionOff(bool off);
// Deletes a key without subkeys (RegDeleteKeyA, RegDeleteKeyExA).
LONG DeleteKey(HKEY key, LPCSTR subKey, REGSAM access);
// Wide text in the machine's ANSI code page.
std::string NarrowText(const std::wstring& wide);
// SIDs between their text form ("S-1-5-32-544") and their bytes.
std::string SidText(const void* sid);
std::vector<BYTE> SidBytes(const std::string& text);
// Whether an opening of `path` with `access` and `share` meets an open file
// handle that forbids it (or that it forbids); for a folder, handles on what
// lies below it count when `below` is set (a folder with open files cannot
// be renamed).
bool SharingConflict(const Machine& m, const std::string& path, DWORD access, DWORD share,
                     bool below = false);
// Whether an opening with `access` reads, writes or deletes the file, so that
// a file held without sharing refuses it (reading its attributes or
// security does not).
bool TouchesData(DWORD access);
// The physical path a logical one reaches for the calling thread (links on
// the way followed, the last one too when `followLast` is set).
std::string PhysicalPath(const Machine& m, const std::string& path, bool followLast);
// What a security descriptor the setup built (absolute form) gives a file.
FileSecurity SecurityFrom(const SECURITY_DESCRIPTOR* descriptor);
bool FolderExists(const Machine& m, const std::string& path);
// Moves an entry and everything below it to another path; open handles go
// with their files.
void MoveEntries(Machine& m, const std::string& from, const std::string& to);
// Whether the entry or anything below it is held open, in use or locked, so
// that Windows refuses to rename or replace it.
bool HeldAtOrBelow(const Machine& m, const std::string& path);
// The owner and access list of an entry as Windows reports them: its own
// entries and, unless its list is protected, those its folders hand down.
std::string EffectiveOwner(const Machine& m, const FileEntry& entry);
std::vector<AceRecord> EffectiveAces(const Machine& m, const FileEntry& entry);
// A file handle closes: a file marked for deletion goes with its last one.
void ReleaseFileHandle(Machine& m, const Machine::Handle& handle);

}  // namespace sim

// The machine's own implementation of every operation of the seam.
namespace sim_os {
#define OS_CALL(result, name, parameters, arguments) result name parameters;
#include "platform/os_calls.def"
#undef OS_CALL
}  // namespace sim_os
