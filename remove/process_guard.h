// The browser guard: asks the user to close running web browsers before a
// run.
#pragma once

#include "core/processes.h"

// The browser guard; true to go on. Full-silent runs always go on.
bool CheckRunningBrowsers(bool fullSilent);
