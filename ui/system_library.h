// Libraries of Windows that the user interface uses beyond the ones the
// program imports (only KnownDLLs are imported, so that no library planted
// beside the setup, typically in a downloads folder, is ever loaded). These
// are loaded at run time from the system directory.
#pragma once

#include <windows.h>

namespace ui {

// TransparentBlt of msimg32, or nullptr when it cannot be found.
typedef BOOL(WINAPI* TransparentBltFn)(HDC target, int x, int y, int width, int height, HDC source,
                                       int sourceX, int sourceY, int sourceWidth, int sourceHeight,
                                       UINT transparent);
TransparentBltFn TransparentBltProc();

// Registers the standard control classes of the common-controls library
// that the application manifest names (once per process).
void EnsureCommonControls();

}  // namespace ui
