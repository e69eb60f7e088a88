#include "install/repair.h"

#include <utility>

#include "core/file_ops.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "install/com_registration.h"
#include "install/placing.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace repair {
namespace {

using check::Finding;
using check::ItemKind;
using os::View;

// The folder a file is restored into, held without delete sharing while the
// file is placed, so that nobody renames it or puts a link in its place
// meanwhile (the INI file's folder lies in the public profile). A link found
// at its place is removed, never followed, and a real folder made; answers
// no handle when no real folder stands there.
os::FileHandle HoldRealFolder(const std::string& folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        CreateFolderPath(folder);
        os::FileHandle held(os::CreateFileA(
            folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!held || !os::GetFileInformationByHandle(held.Get(), &info))
            return os::FileHandle();
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            break;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return held;
        held.Reset();
        setup_log::Line("%s is a link to elsewhere: it is removed, and a folder made",
                        folder.c_str());
        if (!os::RemoveDirectoryA(folder.c_str()))
            break;
    }
    setup_log::Line("%s is no folder a file can be restored into", folder.c_str());
    return os::FileHandle();
}

// Registers a COM server again and waits for it, in the view of its bitness.
bool RegisterAgain(const std::string& server, View view) {
    RedirectionOff off(view == View::k64);
    return RegisterComServerAndWait(server);
}

std::string Restored(const Finding& finding) {
    return finding.item + (finding.view.empty() ? "" : " (" + finding.view + ")");
}

}  // namespace

bool NeedsPayload(const product::ItemList& list, const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        if (finding.kind == ItemKind::File && !list.files[finding.index].ownImage)
            return true;
    }
    return false;
}

std::vector<std::string> Restore(const product::ItemList& list,
                                 const std::vector<Finding>& findings,
                                 const std::string& workFolder) {
    std::vector<std::string> restored;
    // Each server registered once, after its file stands again.
    std::vector<std::pair<std::string, View>> servers;
    auto registerLater = [&servers](const std::string& server, View view) {
        for (const auto& known : servers) {
            if (known.first == server && known.second == view)
                return;
        }
        servers.emplace_back(server, view);
    };
    for (const Finding& finding : findings) {
        if (finding.kind != ItemKind::File)
            continue;
        const product::FileItem& file = list.files[finding.index];
        bool placed = false;
        {
            RedirectionOff off(file.view == View::k64);
            const os::FileHandle folder = HoldRealFolder(ParentPath(file.path));
            if (folder)
                placed = PlaceFile(file, workFolder);
        }
        if (!placed) {
            run_outcome::NoteFailure("place", file.path);
            continue;
        }
        restored.push_back(Restored(finding));
        if (file.part == product::Part::ComServers)
            registerLater(file.path, file.view);
    }
    for (const Finding& finding : findings) {
        if (finding.kind != ItemKind::Value)
            continue;
        const product::ValueItem& value = list.values[finding.index];
        if (!value.server.empty()) {
            registerLater(value.server, value.view);
            continue;
        }
        const int failures = run_outcome::FailureCount();
        WriteValues(list, {value});
        if (run_outcome::FailureCount() == failures)
            restored.push_back(Restored(finding));
    }
    for (const auto& server : servers) {
        if (RegisterAgain(server.first, server.second)) {
            restored.push_back(std::string("the registration of ") + server.first + " (" +
                               product::ViewName(server.second) + ")");
        } else {
            run_outcome::NoteFailure("register", server.first);
        }
    }
    for (const Finding& finding : findings) {
        if (finding.kind != ItemKind::Shortcut)
            continue;
        if (SaveShortcut(list.shortcuts[finding.index]))
            restored.push_back(finding.item);
    }
    return restored;
}

}  // namespace repair
