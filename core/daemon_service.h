// The companion kit's daemon service, stopped at the start of every run (its
// programs hold the product's libraries), and started again by a run that
// then places nothing.
#pragma once

#include "platform/os.h"

// Stops the daemon service; answers whether it is stopped or stopping 150 ms
// after the request. Opens the service manager itself when given none.
// `stoppedHere` tells whether this call stopped a running service.
bool StopDaemonService(SC_HANDLE serviceManager, bool* stoppedHere = nullptr);
// Starts the daemon service again.
void RestartDaemonService();
