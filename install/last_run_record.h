// The outcome of the run that ends, beside "TLKVersion" in the product key,
// where deployment tools and inventory scripts read it without a log.
#pragma once

#include <string>

// Writes "LastRunExitCode" (REG_DWORD), "LastRunTime" (ISO 8601 local time),
// "LastRunLog" (the log's path) and "LastRunReason" (the exit code's reason
// as the log's last line gives it). An installation makes the key when it
// is missing; a `removal` writes only into a key it could not delete (no
// key means not installed).
void WriteLastRunRecord(bool removal, int exitCode, const std::string& reason,
                        const std::string& logPath);
