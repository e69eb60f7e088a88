// Version blocks of the planned files: a file the run wrote or copied in the
// plan answers with the version resource of its own bytes, a file of the
// machine as the machine answers for it.
#include <algorithm>
#include <cstring>

#include "platform/plan/planned_files.h"

namespace plan {

namespace {

// The version resource of a program image in memory (RT_VERSION, the first
// one found), or nothing.
bool FindVersionResource(const std::vector<BYTE>& image, const BYTE** data, DWORD* size) {
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= image.size() ? image[at] | (image[at + 1] << 8) : 0;
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return at + 4 <= image.size() ? image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
                                            (static_cast<uint32_t>(image[at + 3]) << 24)
                                      : 0;
    };
    if (u16(0) != 0x5A4D)
        return false;
    const size_t pe = u32(0x3C);
    if (u32(pe) != 0x4550)
        return false;
    const size_t sections = u16(pe + 6);
    const size_t optional = pe + 24;
    const size_t optionalSize = u16(pe + 20);
    const bool plus = u16(optional) == 0x20B;
    const size_t directories = optional + (plus ? 112 : 96);
    const uint32_t resourceRva = u32(directories + 2 * 8);
    if (resourceRva == 0)
        return false;
    const size_t table = optional + optionalSize;
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < sections; ++i) {
            const size_t header = table + i * 40;
            const uint32_t virtualAddress = u32(header + 12);
            const uint32_t virtualSize = std::max(u32(header + 8), u32(header + 16));
            if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
                return rva - virtualAddress + u32(header + 20);
        }
        return 0;
    };
    const size_t root = fileOffset(resourceRva);
    if (root == 0)
        return false;
    // Type directory -> name directory -> language directory -> data entry.
    auto firstChild = [&](size_t directory, uint32_t wantedId, bool any) -> size_t {
        const size_t count = u16(directory + 12) + u16(directory + 14);
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = directory + 16 + i * 8;
            if (!any && u32(entry) != wantedId)
                continue;
            return u32(entry + 4);
        }
        return 0xFFFFFFFF;
    };
    const size_t types = firstChild(root, 16, false);
    if (types == 0xFFFFFFFF || !(types & 0x80000000))
        return false;
    const size_t names = firstChild(root + (types & 0x7FFFFFFF), 0, true);
    if (names == 0xFFFFFFFF || !(names & 0x80000000))
        return false;
    const size_t languages = firstChild(root + (names & 0x7FFFFFFF), 0, true);
    if (languages == 0xFFFFFFFF || (languages & 0x80000000))
        return false;
    const size_t entry = root + languages;
    const size_t at = fileOffset(u32(entry));
    const uint32_t length = u32(entry + 4);
    if (at == 0 || at + length > image.size())
        return false;
    *data = image.data() + at;
    *size = length;
    return true;
}

}  // namespace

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
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!FindVersionResource(*file.bytes, &data, &size)) {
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
    const BYTE* resource = nullptr;
    DWORD length = 0;
    if (!FindVersionResource(*file.bytes, &resource, &length))
        return Fail(next_, ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::memset(data, 0, size);
    std::memcpy(data, resource, std::min(size, length));
    // The mark Windows leaves after a Unicode block for narrow queries.
    static const char kMark[4] = {'F', 'E', '2', 'X'};
    if (size >= length + 4)
        std::memcpy(static_cast<BYTE*>(data) + length, kMark, sizeof kMark);
    return TRUE;
}

}  // namespace plan
