// The payload: every file the product installs travels inside the setup's
// own executable as a resource of type 256, named by its number, language
// Chinese (PRC). The manifest names each blob's file and groups the rows into
// the sets that the installation steps extract and place together.
#pragma once

#include <cstddef>

#include "platform/os.h"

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

// Writes one blob to a file (created or truncated), straight from the mapped
// resource in one write. False when the blob is missing or empty, the file
// cannot be created, or the write fails.
bool WritePayloadToFile(WORD resourceId, const char* path);
// Folder (ending with a backslash) + file name, then WritePayloadToFile.
bool ExtractPayload(WORD resourceId, const char* fileName, const char* folder);
// Fills an absolute security descriptor for an extracted file: read and
// execute for Authenticated Users, full access for Administrators and SYSTEM.
// The access list is allocated into *acl; the caller frees it with
// `delete[] reinterpret_cast<BYTE*>(*acl)`.
bool BuildSharedFileSecurity(PSECURITY_DESCRIPTOR descriptor, PACL* acl);
// CreateFileA with the shared file security when the caller gives none.
HANDLE CreateFileShared(const char* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE templateFile);
