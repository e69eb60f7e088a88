// The setup log's sink on the simulated machine: lines are kept in memory
// for the test to read.
#include <cstdio>

#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"

namespace setup_log {

namespace {

// The sink's checks of a file it would write: no device, no link, no folder,
// no second name, an owner the caller accepts (asked through a handle, as
// Windows' sink asks); made new when asked.
bool Writable(const std::string& path, bool createNew, setup_log::OwnerCheck trusted) {
    sim::Machine& m = sim::Current();
    std::string upper = sim::Fold(path);
    if (upper.rfind("\\\\.\\", 0) == 0 || upper == "CON" || upper == "NUL")
        return false;
    const sim::FileEntry* entry = m.File(path);
    if (!entry)
        return m.File(sim::ParentOf(path)) != nullptr;
    if (createNew || entry->directory || entry->reparsePoint || entry->deniesChanges ||
        entry->links != 1)
        return false;
    if (!trusted)
        return true;
    HANDLE file =
        sim_os::CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool accepted = trusted(file, path);
    sim_os::CloseHandle(file);
    return accepted;
}

}  // namespace

bool SinkOpen(const std::string& path, bool createNew, OwnerCheck trusted) {
    if (!Writable(path, createNew, trusted))
        return false;
    sim::Current().logFiles.push_back(path);
    return true;
}

void SinkWrite(const std::string& path, const std::string& line) {
    (void)path;
    sim::Current().logLines.push_back(line);
}

bool SinkReplace(const std::string& path, const std::string& contents, OwnerCheck trusted) {
    if (!Writable(path, false, trusted))
        return false;
    sim::Current().reports[path] = contents;
    return true;
}

std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another "
                   "process.";
        default:
            return "";
    }
}

std::string Stamp() {
    char text[32];
    std::snprintf(text, sizeof text, "[%8.3f]", sim::Current().nowMs / 1000.0);
    return text;
}

}  // namespace setup_log
