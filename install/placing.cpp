/*
 * Carries out the installation's steps for the items of a product::ItemList: placing files by
 * copy, writing values key by key, saving shortcuts and taking away leftovers. A computed value
 * gets its data from WorkedData at the moment of writing: today's date, the placed size from
 * PlacedKilobytes, or the plug-in library's version. A file that cannot be placed or a shortcut
 * that cannot be saved is noted through run_outcome::NoteFailure, and the caller goes on.
 */
#include "install/placing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/file_ops.h"
#include "core/registry_values.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "install/shell_link.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/manifest.h"
#include "product/names.h"

namespace {

using product::ItemList;
using product::ValueItem;

std::string Today() {
    SYSTEMTIME now{};
    os::GetLocalTime(&now);
    char text[16];
    // Eight digits, four for the year and two each for month and day; the modulo keeps each field
    // to that width so the text always fits the buffer.
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(now.wYear) % 10000,
                  static_cast<unsigned>(now.wMonth) % 100, static_cast<unsigned>(now.wDay) % 100);
    return text;
}

// The path of the browser plug-in's library, as the list places it.
std::string PluginPath(const ItemList& list) {
    for (const product::FileItem& file : list.files) {
        // Only the 32-bit copy of the plug-in blob counts; without one the path is empty text.
        if (file.blob == kBrowserPluginBlob && file.view == os::View::k32)
            return file.path;
    }
    return "";
}

std::string WorkedData(const ItemList& list, const ValueItem& value) {
    switch (value.computed) {
        case product::Computed::InstallDate:
            return Today();
        case product::Computed::EstimatedSize: {
            const DWORD size = PlacedKilobytes(list);
            // The kilobyte count travels as its four raw bytes, which WriteValue turns back into a
            // number for a REG_DWORD value.
            return std::string(reinterpret_cast<const char*>(&size), sizeof size);
        }
        case product::Computed::PluginVersion:
            return FileVersionText(PluginPath(list), product::kPluginDefaultVersion);
        default:
            // Computed::No takes the described data as it stands.
            return value.data;
    }
}

void WriteValue(const ItemList& list, ProductKey& key, const ValueItem& value) {
    const std::string data = WorkedData(list, value);
    const char* name = value.name.c_str();
    if (value.type == REG_SZ) {
        key.SetText(name, data);
    } else if (value.type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), sizeof number);
        key.SetDword(name, number);
    } else {
        key.SetBinary(name, reinterpret_cast<const BYTE*>(data.data()),
                      static_cast<DWORD>(data.size()));
    }
}

uint64_t FileSize(const std::string& path) {
    WIN32_FIND_DATAA found;
    // The size comes from the folder entry without opening the file; a missing path answers 0, as
    // does a folder below.
    if (!os::FindHandle(os::FindFirstFileA(path.c_str(), &found)))
        return 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    // The two 32-bit halves joined: high 1 and low 0 give 4294967296 bytes.
    return (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

bool Counted(const product::FileItem& file) {
    return file.part == product::Part::SystemFiles || file.part == product::Part::ComServers ||
           file.part == product::Part::ProgramFolder;
}

}  // namespace

bool PlaceFile(const product::FileItem& file, const std::string& workFolder) {
    // The uninstaller is copied from the running image; every other file from its staged name
    // appended to the work folder.
    return file.ownImage ? ReplaceCopyOfOwnImage(file.path)
                         : ReplaceCopy(workFolder + file.staged, file.path);
}

bool PlaceReported(const product::FileItem& file, const std::string& workFolder) {
    if (PlaceFile(file, workFolder))
        return true;
    run_outcome::NoteFailure("place", file.path);
    return false;
}

void WriteValues(const ItemList& list, const std::vector<ValueItem>& values, bool existingKey) {
    size_t first = 0;
    while (first < values.size()) {
        const ValueItem& head = values[first];
        // Consecutive values with the same key and view share one opened key; a key that comes
        // back later in the list is simply opened again.
        ProductKey key(head.key, head.view,
                       existingKey ? ProductKey::kOpenExisting : ProductKey::kCreate);
        size_t next = first;
        for (;
             next < values.size() && values[next].key == head.key && values[next].view == head.view;
             ++next) {
            WriteValue(list, key, values[next]);
        }
        first = next;
    }
}

bool SaveShortcut(const product::ShortcutItem& link) {
    const std::string linkFolder = ParentPath(link.link);
    // The link's folder is made first, as the Start-menu folder may not exist yet.
    CreateFolderPath(linkFolder);
    bool saved = false;
    {
        ShellLink shell;
        saved = shell.Save(link.link, {link.target, link.folder, link.icon, link.iconIndex});
        // The shell is told of the folder's change whenever the ShellLink came up, whether or not
        // Save succeeded; the block ends its life before a failure is noted.
        if (shell) {
            os::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, linkFolder.c_str(),
                               nullptr);
        }
    }
    if (!saved)
        run_outcome::NoteFailure("create the shortcut", link.link);
    return saved;
}

DWORD PlacedKilobytes(const ItemList& list) {
    uint64_t total = 0;
    // Set once any file is for the 64-bit view, so the second pass with redirection off runs only
    // when needed.
    bool sixtyFourBit = false;
    for (const product::FileItem& file : list.files) {
        sixtyFourBit |= file.view == os::View::k64;
        if (Counted(file) && file.view == os::View::k32)
            total += FileSize(file.path);
    }
    if (sixtyFourBit) {
        // Redirection is off only for this pass, so the 64-bit paths reach the real 64-bit system
        // directory while the 32-bit ones above were read as redirected.
        RedirectionOff redirectionOff;
        for (const product::FileItem& file : list.files) {
            if (Counted(file) && file.view == os::View::k64)
                total += FileSize(file.path);
        }
    }
    // Rounded up to whole kilobytes: 1 byte gives 1, 1024 gives 1, 1025 gives 2.
    return static_cast<DWORD>((total + 1023) / 1024);
}

void TakeAway(const product::LeftoverItem& leftover) {
    using Kind = product::LeftoverItem::Kind;
    switch (leftover.kind) {
        case Kind::File:
            // Each file or folder is handled only when present, so an item already gone does
            // nothing.
            if (os::PathFileExistsA(leftover.path.c_str()))
                DeleteOrDefer(leftover.path);
            break;
        case Kind::Folder:
            if (os::PathFileExistsA(leftover.path.c_str()))
                RemoveFolder(leftover.path);
            break;
        case Kind::Value:
            // Product key values go through ProductKey; any other key is opened only if it exists
            // and is never made.
            if (leftover.productKey) {
                ProductKey key(leftover.path, os::View::k32);
                key.DeleteValue(leftover.name.c_str());
            } else {
                os::RegKey key;
                if (key.Open(HKEY_LOCAL_MACHINE, leftover.path.c_str(), os::View::k32,
                             KEY_ALL_ACCESS) == ERROR_SUCCESS) {
                    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
                    // A value already gone is the expected ERROR_FILE_NOT_FOUND.
                    os::RegDeleteValueA(key.Get(), leftover.name.c_str());
                }
            }
            break;
        case Kind::ShellItem:
            DeleteSpecialFolderItem(leftover.path, leftover.shellFolder);
            break;
    }
}
