// The payload manifest: every file the product installs travels inside the
// setup's own executable as a resource of type 256, named by its number,
// language Chinese (PRC). The manifest names each blob's file and groups the
// rows into the sets that the installation places together; the COM
// classes name the class each COM server registers. Both tables are read
// from their .def files here, by the payload build and by the tests.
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
// Blobs that steps name on their own.
const WORD kKeyToolBlob = 152;           // the key management tool
const WORD kRegistrationToolBlob = 154;  // the certificate registration tool
const WORD kBrowserPluginBlob = 157;     // the Mozilla plug-in library
const WORD kSelfDeleteLibraryBlob = 147;

// The file name of blob `resourceId` as the manifest gives it (its first
// row); empty text for a blob the manifest does not name.
const char* BlobFileName(WORD resourceId);

// The class the COM server of blob `resourceId` registers ("{...}"); null
// for any other blob.
const char* ComClassOf(WORD resourceId);
