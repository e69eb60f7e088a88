// The answer a message box gives when nobody can answer it: where no box can
// be shown (no desktop) and in a plan. It is the answer of the box's default
// button, the one Enter presses in the setup's message box: OK for a notice,
// and for a question the way out (No, Cancel, Ignore), never a silent Yes.
#pragma once

#include "platform/os.h"

// `style` is a message-box style (MB_OK ... MB_RETRYCANCEL with an icon);
// a style without a button set is shown as an OK box.
int DefaultMessageAnswer(UINT style);
