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

}  // namespace sim

// The machine's own implementation of every operation of the seam.
namespace sim_os {
#define OS_CALL(result, name, parameters, arguments) result name parameters;
#include "platform/os_calls.def"
#undef OS_CALL
}  // namespace sim_os
