/*
 * Holds the running program's own file open through one module-wide handle, g_file, from Open
 * until Close, and serves its bytes only through that handle: CopyTo streams them to a target in
 * chunks, and ReadAll loads them into memory. Open must come first. Both readers rewind the shared
 * file pointer before reading, so neither depends on where the other stopped.
 */
#include "core/own_image.h"

#include <vector>

#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace own_image {
namespace {

HANDLE g_file = nullptr;

// CopyTo reads one mebibyte at a time into a buffer that is allocated once per call.
const DWORD kChunk = 1 << 20;

}  // namespace

bool Open(const std::string& modulePath) {
    // A second Open lets any earlier handle go first, so at most one handle is held at a time.
    Close();
    // Reading shared, nothing else: writing, deleting and renaming the file
    // all fail while it is held.
    HANDLE file = os::CreateFileA(modulePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setup_log::Line("the setup's own file could not be held: %s", modulePath.c_str());
        return false;
    }
    g_file = file;
    return true;
}

bool IsOpen() {
    return g_file != nullptr;
}

bool CopyTo(const std::string& target) {
    if (!g_file) {
        os::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The pointer is rewound because an earlier CopyTo or ReadAll may have left it at the file's
    // end.
    if (os::SetFilePointer(g_file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    os::FileHandle out(os::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return false;
    std::vector<BYTE> buffer(kChunk);
    bool ok = true;
    for (;;) {
        DWORD read = 0;
        if (!os::ReadFile(g_file, buffer.data(), kChunk, &read, nullptr)) {
            ok = false;
            break;
        }
        if (read == 0)
            break;
        DWORD written = 0;
        if (!os::WriteFile(out.Get(), buffer.data(), read, &written, nullptr) || written != read) {
            ok = false;
            break;
        }
    }
    // The error is taken before Reset and DeleteFileA can overwrite it. A failure that left no
    // error, such as a short write, is reported as ERROR_WRITE_FAULT.
    const DWORD error = os::GetLastError();
    out.Reset();
    if (!ok) {
        // A cut-off program is no uninstaller.
        os::DeleteFileA(target.c_str());
        os::SetLastError(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
    }
    return ok;
}

bool ReadAll(std::vector<BYTE>* bytes) {
    BY_HANDLE_FILE_INFORMATION info{};
    // A file of 4 GiB or more (nFileSizeHigh nonzero) is refused, since its size must fit one
    // DWORD for assign and the loop.
    if (!g_file || !os::GetFileInformationByHandle(g_file, &info) || info.nFileSizeHigh != 0 ||
        os::SetFilePointer(g_file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return false;
    }
    bytes->assign(info.nFileSizeLow, 0);
    DWORD done = 0;
    while (done < info.nFileSizeLow) {
        DWORD read = 0;
        // A read of zero bytes before the size is reached ends the loop as a failure instead of
        // letting it spin.
        if (!os::ReadFile(g_file, bytes->data() + done, info.nFileSizeLow - done, &read, nullptr) ||
            read == 0) {
            return false;
        }
        done += read;
    }
    return true;
}

void Close() {
    if (g_file) {
        os::CloseHandle(g_file);
        g_file = nullptr;
    }
}

}  // namespace own_image
