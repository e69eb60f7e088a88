#include "install/payload.h"

#include <string>

#include "platform/setup_log.h"

bool BlobBytes(WORD resourceId, const BYTE** data, DWORD* size) {
    HRSRC resource = os::FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId),
                                       MAKEINTRESOURCEA(kPayloadResourceType));
    HGLOBAL loaded = resource ? os::LoadResource(nullptr, resource) : nullptr;
    *data = loaded ? static_cast<const BYTE*>(os::LockResource(loaded)) : nullptr;
    *size = resource ? os::SizeofResource(nullptr, resource) : 0;
    return *data && *size > 0;
}

os::FileHandle WriteNewPayloadFile(WORD resourceId, const std::string& path) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!BlobBytes(resourceId, &data, &size)) {
        setup_log::Line("blob %u is missing from the setup: %s", static_cast<unsigned>(resourceId),
                        path.c_str());
        return os::FileHandle();
    }
    // Made new, shared with nobody while it is written; its access list is
    // the one its folder hands down.
    os::FileHandle file(os::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        setup_log::Line("could not make %s", path.c_str());
        return os::FileHandle();
    }
    DWORD written = 0;
    const bool whole = os::WriteFile(file.Get(), data, size, &written, nullptr) && written == size;
    file.Reset();
    if (!whole) {
        setup_log::Line("could not write %s whole (%lu of %lu bytes)", path.c_str(),
                        static_cast<unsigned long>(written), static_cast<unsigned long>(size));
        os::DeleteFileA(path.c_str());
        return os::FileHandle();
    }
    os::FileHandle held(os::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!held || !os::GetFileInformationByHandle(held.Get(), &info) || info.nFileSizeHigh != 0 ||
        info.nFileSizeLow != size ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        setup_log::Line("%s is not the file just written", path.c_str());
        return os::FileHandle();
    }
    return held;
}
