// Version blocks of the planned files: a file the run wrote or copied in the
// plan answers with the version resource of its own bytes, a file of the
// machine as the machine answers for it.
#include <algorithm>
#include <cstring>

#include "platform/plan/planned_files.h"
#include "platform/rules/pe_version.h"

namespace plan {

DWORD PlannedFiles::GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    PlannedFile& file = Touch(path);
    if (handle)
        *handle = 0;
    if (!file.exists || file.directory) {
        Fail(next_, ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!file.bytes)
        return next_.GetFileVersionInfoSizeA(file.copyOf.c_str(), handle);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!rules::FindVersionResource(*file.bytes, &data, &size)) {
        Fail(next_, ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // As Windows answers for a resource of Unicode texts: room for the texts
    // a narrow query converts.
    return size * 2 + 4;
}

BOOL PlannedFiles::GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    PlannedFile& file = Touch(path);
    if (!file.exists || file.directory || !data)
        return Fail(next_, ERROR_FILE_NOT_FOUND);
    if (!file.bytes)
        return next_.GetFileVersionInfoA(file.copyOf.c_str(), handle, size, data);
    const uint8_t* resource = nullptr;
    uint32_t length = 0;
    if (!rules::FindVersionResource(*file.bytes, &resource, &length))
        return Fail(next_, ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::memset(data, 0, size);
    std::memcpy(data, resource, std::min<DWORD>(size, length));
    // The mark Windows leaves after a Unicode block for narrow queries.
    static const char kMark[4] = {'F', 'E', '2', 'X'};
    if (size >= length + 4)
        std::memcpy(static_cast<BYTE*>(data) + length, kMark, sizeof kMark);
    return TRUE;
}

}  // namespace plan
