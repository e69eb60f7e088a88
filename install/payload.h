// The payload's blobs as the running program carries them (the manifest,
// product/manifest.h, names them), and the one way a blob becomes a file of
// this run.
#pragma once

#include <string>

#include "platform/os.h"
#include "platform/scoped.h"
#include "product/manifest.h"

// The bytes of blob `resourceId` in the running program (read-only, for
// the life of the process); false when the setup lacks it.
bool BlobBytes(WORD resourceId, const BYTE** data, DWORD* size);

// Writes one blob to a new file of this run (made by this call: a file that
// is already there is never written through, whatever it is) and proves it:
// every byte written, then held for reading with nothing but reading shared,
// so that nobody changes, renames or removes it while it is held, and its
// size checked through that handle. Answers the held handle, or no handle
// with the reason logged and a partial file deleted.
os::FileHandle WriteNewPayloadFile(WORD resourceId, const std::string& path);
