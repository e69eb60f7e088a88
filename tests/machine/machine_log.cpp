// The setup log's sink on the simulated machine: lines are kept in memory
// for the test to read.
#include <cstdio>

#include "platform/setup_log.h"
#include "tests/machine/machine.h"

namespace setup_log {

void SinkWrite(const std::string& path, const std::string& line) {
    (void)path;
    sim::Current().logLines.push_back(line);
}

bool SinkReplace(const std::string& path, const std::string& contents) {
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
