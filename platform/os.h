// The platform seam: every Windows operation that the setup logic (start-up,
// installation and removal) performs, under its Windows name and in its narrow
// form. Logic code includes only this header and calls os::Name(...). The
// operations are listed once, in platform/os_calls.def.
//
// Each call goes to the active binding (platform/binding.h):
//  - platform/win32/os_win32.cpp binds each operation straight to the Windows
//    API (and records failed calls in the setup log);
//  - tests/machine/ binds them to a simulated Windows machine, so the logic is
//    proven natively on Linux against 32- and 64-bit Windows, missing
//    functions, missing rights and files in use;
//  - platform/plan/ records, over either of them, what a run would change
//    instead of changing it ("/Plan"), chosen at start-up.
//
// Functions that Windows only offers on some versions (IsWow64Process, the
// WOW64 redirection pair, RegDeleteKeyExA) are ordinary operations too: the
// Windows binding finds them at run time, and each answers "not there" where
// Windows lacks it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <wincrypt.h>
#include <winsvc.h>
#include <winternl.h>
#else
#include "platform/native/win_types.h"
#endif

// Not every header set names these; the values are Windows' own.
#ifndef GWL_USERDATA_INDEX
#define GWL_USERDATA_INDEX (-21)
#endif
#ifndef CSIDL_PROGRAM_FILESX86
#define CSIDL_PROGRAM_FILESX86 0x002a
#endif

namespace os {

// The answers of the native layer's file calls that the logic tells apart,
// by their Windows numbers.
const NTSTATUS kStatusSuccess = 0;
const NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
const NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
const NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
const NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033);
const NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
const NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
const NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
const NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
const NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);
const NTSTATUS kStatusProcedureNotFound = static_cast<NTSTATUS>(0xC000007A);
const NTSTATUS kStatusDiskFull = static_cast<NTSTATUS>(0xC000007F);
const NTSTATUS kStatusDeviceNotReady = static_cast<NTSTATUS>(0xC00000A3);
const NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
const NTSTATUS kStatusNotSameDevice = static_cast<NTSTATUS>(0xC00000D4);
const NTSTATUS kStatusDirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101);
const NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);
const NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);

// Gives a function found with GetProcAddress its real type (the bindings
// find the functions Windows offers only on some versions so).
template <typename Fn>
Fn ProcAs(FARPROC address) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

#define OS_CALL(result, name, parameters, arguments) result name parameters;
#include "platform/os_calls.def"
#undef OS_CALL

}  // namespace os
