// The setup log's sink on the simulated machine: lines are kept in memory
// for the test to read.
#include <cstdio>

#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"

namespace setup_log {

namespace {

// The sink's checks of a file it would write: no device, no link, no folder,
// no second name; made new when asked.
bool Writable(const std::string& path, bool createNew) {
    sim::Machine& m = sim::Current();
    std::string upper = sim::Fold(path);
    if (upper.rfind("\\\\.\\", 0) == 0 || upper == "CON" || upper == "NUL")
        return false;
    const sim::FileEntry* entry = m.File(path);
    if (!entry)
        return m.File(sim::ParentOf(path)) != nullptr;
    return !createNew && !entry->directory && !entry->reparsePoint && !entry->deniesChanges &&
           entry->links == 1;
}

}  // namespace

bool SinkOpen(const std::string& path, bool createNew) {
    if (!Writable(path, createNew))
        return false;
    sim::Current().logFiles.push_back(path);
    return true;
}

void SinkWrite(const std::string& path, const std::string& line) {
    (void)path;
    sim::Current().logLines.push_back(line);
}

bool SinkReplace(const std::string& path, const std::string& contents) {
    if (!Writable(path, false))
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
