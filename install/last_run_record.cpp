#include "install/last_run_record.h"

#include <cstdio>
#include <cstring>

#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/names.h"

void WriteLastRunRecord(bool removal, int exitCode, const std::string& reason,
                        const std::string& logPath) {
    // A removal leaves its record only in a product key still there: a
    // complete removal deleted it.
    const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
    os::RegKey record;
    const LONG opened = removal ? record.Open(HKEY_LOCAL_MACHINE, product::kProductKeyPath,
                                              os::View::k32, KEY_SET_VALUE)
                                : record.Create(HKEY_LOCAL_MACHINE, product::kProductKeyPath,
                                                os::View::k32, KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS)
        return;
    SYSTEMTIME now{};
    os::GetLocalTime(&now);
    char time[32];
    std::snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02u",
                  static_cast<unsigned>(now.wYear) % 10000, static_cast<unsigned>(now.wMonth) % 100,
                  static_cast<unsigned>(now.wDay) % 100, static_cast<unsigned>(now.wHour) % 100,
                  static_cast<unsigned>(now.wMinute) % 100,
                  static_cast<unsigned>(now.wSecond) % 100);
    const DWORD code = static_cast<DWORD>(exitCode);
    // The exit code is settled: a value that cannot be written is only
    // logged (by the failed call), it changes nothing more. The code of the
    // last record goes first and this run's is written last: a record that
    // is cut short (a write refused, the process ended) claims no outcome,
    // rather than the one of the run before. Where the old code cannot go,
    // the old record stays whole.
    const HKEY key = record.Get();
    {
        const setup_log::Expected none{ERROR_FILE_NOT_FOUND};
        const LONG cleared = os::RegDeleteValueA(key, product::kLastRunExitCodeValue);
        if (cleared != ERROR_SUCCESS && cleared != ERROR_FILE_NOT_FOUND)
            return;
    }
    os::RegSetValueExA(key, product::kLastRunTimeValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(time),
                       static_cast<DWORD>(std::strlen(time) + 1));
    os::RegSetValueExA(key, product::kLastRunLogValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(logPath.c_str()),
                       static_cast<DWORD>(logPath.size() + 1));
    os::RegSetValueExA(key, product::kLastRunReasonValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(reason.c_str()),
                       static_cast<DWORD>(reason.size() + 1));
    os::RegSetValueExA(key, product::kLastRunExitCodeValue, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&code), sizeof code);
}
