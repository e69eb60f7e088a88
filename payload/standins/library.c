// Stand-in for the provider, token, key and user-interface libraries the setup places
// in the system directories. The setup only copies these files, reads the version of
// one of them and names them in registry entries; none of it calls into them. So the
// stand-in is an empty library that loads and unloads cleanly, and what matters about
// it is its version resource (built from version.rc.in per file).

#include <windows.h>

#include "minicrt.h"

STANDIN_ENTRY BOOL WINAPI DllEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
