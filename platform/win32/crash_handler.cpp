// What the log says when the program dies: an exception nobody handles (an
// access violation, a stack overflow) or an abort. The administrator of a
// silent roll-out then finds the cause in the log instead of an exit code
// alone.
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "platform/setup_log.h"
#include "platform/win32/os_win32.h"

namespace {

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    setup_log::Line("setup crashed: exception 0x%08lX at %p",
                    record ? static_cast<unsigned long>(record->ExceptionCode) : 0ul,
                    record ? record->ExceptionAddress : nullptr);
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int) {
    setup_log::Line("setup crashed: aborted (out of memory or a broken invariant)");
    std::_Exit(3);
}

}  // namespace

void InstallCrashHandler() {
    ::SetUnhandledExceptionFilter(OnUnhandledException);
    std::signal(SIGABRT, OnAbort);
}
