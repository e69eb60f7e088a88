// The payload: every file the product installs travels inside the setup's
// own executable as a resource of type 256, named by its number, language
// Chinese (PRC). The manifest names each blob's file and groups the rows into
// the sets that the installation steps extract and place together.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os.h"
#include "platform/scoped.h"

enum class PayloadSet {
    SystemLibs32,
    SystemLibs64,
    ComServers32,
    ComServers64,
    ProgramTools,
    ProfileIni,
    FirefoxPref,
    Helpers
};

struct PayloadEntry {
    WORD resourceId;
    const char* fileName;
    bool keepOnRemoval;
    DWORD size;  // bytes of the blob as shipped
};

struct PayloadRows {
    const PayloadEntry* begin() const { return rows; }
    const PayloadEntry* end() const { return rows + count; }
    const PayloadEntry* rows;
    size_t count;
};

// The rows of a set, in manifest order.
PayloadRows Rows(PayloadSet set);

const WORD kPayloadResourceType = 256;
const WORD kSelfDeleteLibraryBlob = 147;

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
