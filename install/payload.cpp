/*
 * Turns a blob carried as a resource of the running program into a new file of this run. BlobBytes
 * finds the bytes; WriteNewPayloadFile opens the target's folder by path and hands that handle to
 * WriteNewPayloadFileIn, which makes, fills and reopens the file relative to it. The reopened read
 * handle is what a caller keeps. A failed write marks the new file for deletion, and each failure
 * is logged and answered with an empty handle.
 */
#include "install/payload.h"

#include <string>

#include "core/by_handle.h"
#include "platform/setup_log.h"

bool BlobBytes(WORD resourceId, const BYTE** data, DWORD* size) {
    HRSRC resource = os::FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId),
                                       MAKEINTRESOURCEA(kPayloadResourceType));
    // LoadResource and LockResource run only when the step before succeeded, so a missing resource
    // leaves the pointer null and the size 0.
    HGLOBAL loaded = resource ? os::LoadResource(nullptr, resource) : nullptr;
    *data = loaded ? static_cast<const BYTE*>(os::LockResource(loaded)) : nullptr;
    *size = resource ? os::SizeofResource(nullptr, resource) : 0;
    // A blob of zero bytes counts as missing, so a true answer always comes with a non-null
    // pointer and a positive size.
    return *data && *size > 0;
}

os::FileHandle WriteNewPayloadFile(WORD resourceId, const std::string& path) {
    // Through the handle of its folder, as every file of the run's own.
    const size_t cut = path.rfind('\\');
    // Without a backslash the folder is empty text, and since npos + 1 wraps to 0 the name passed
    // below is then the whole path.
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a folder; the handle stays open
    // until WriteNewPayloadFileIn returns.
    os::FileHandle held(os::CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                        by_handle::kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held) {
        setup_log::Line("could not make %s", path.c_str());
        return os::FileHandle();
    }
    return WriteNewPayloadFileIn(resourceId, held.Get(), folder + "\\", path.substr(cut + 1));
}

os::FileHandle WriteNewPayloadFileIn(WORD resourceId, HANDLE folder, const std::string& folderPath,
                                     const std::string& name) {
    const std::string path = folderPath + name;
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!BlobBytes(resourceId, &data, &size)) {
        setup_log::Line("blob %u is missing from the setup: %s", static_cast<unsigned>(resourceId),
                        path.c_str());
        return os::FileHandle();
    }
    // Made new, shared with nobody while it is written; its access list is
    // the one its folder hands down.
    os::FileHandle file = by_handle::Make(folder, name, GENERIC_WRITE | DELETE, 0, false);
    if (!file) {
        setup_log::Line("could not make %s", path.c_str());
        return os::FileHandle();
    }
    DWORD written = 0;
    // A short write is a failure too: with 4096 bytes asked and 1024 written, the log reads "1024
    // of 4096 bytes".
    if (!os::WriteFile(file.Get(), data, size, &written, nullptr) || written != size) {
        setup_log::Line("could not write %s whole (%lu of %lu bytes)", path.c_str(),
                        static_cast<unsigned long>(written), static_cast<unsigned long>(size));
        // The cut-short file is marked through the handle still open, so the name removed is the
        // one this call made.
        by_handle::MarkForDeletion(file.Get());
        return os::FileHandle();
    }
    // The write handle shared nothing, so it must be closed first or the open for reading below
    // would be refused.
    file.Reset();
    os::FileHandle held =
        by_handle::Open(folder, name, GENERIC_READ, FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE);
    const by_handle::Facts facts = by_handle::FactsOf(held.Get());
    // Size equal to the blob's, no folder, no link and exactly one hard link; any other answer
    // drops the read handle and returns none.
    if (!held || !facts.known || facts.size != size || facts.folder || facts.link ||
        facts.links != 1) {
        setup_log::Line("%s is not the file just written", path.c_str());
        return os::FileHandle();
    }
    return held;
}
