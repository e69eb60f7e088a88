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
// is already there, a link included, is never written through, whatever it
// is) and proves it: every byte written, then held for reading with nothing
// but reading shared, so that nobody changes, renames or removes it while it
// is held, and its size checked through that handle (one name, no link).
// The file is made, reopened and, when it is cut short, deleted relative to
// the handle of its folder (`folder`, whose path is `folderPath` with its
// closing backslash), so that nothing put in the folder's place is ever
// written. Answers the held handle, or no handle with the reason logged.
os::FileHandle WriteNewPayloadFileIn(WORD resourceId, HANDLE folder, const std::string& folderPath,
                                     const std::string& name);
// The same in the folder of `path`, opened by that path.
os::FileHandle WriteNewPayloadFile(WORD resourceId, const std::string& path);
