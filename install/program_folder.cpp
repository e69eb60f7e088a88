#include "install/program_folder.h"

#include <vector>

#include "core/file_ops.h"
#include "core/program_start.h"
#include "core/side_work.h"
#include "install/placing.h"
#include "platform/os.h"
#include "platform/setup_log.h"

namespace {

using product::Part;

void TakeAwayLeftovers(const product::ItemList& list, Part part) {
    for (const product::LeftoverItem* leftover : list.LeftoversOf(part, false))
        TakeAway(*leftover);
}

void StartTool(const product::ToolStart& tool) {
    // The tool runs on its own in the user's session, as that user; its
    // start is left to the side thread.
    const std::string path = tool.path;
    const std::string arguments = tool.arguments;
    const std::string folder = ParentPath(path);
    side_work::Add(
        [path, arguments, folder] { program_start::StartAsLoggedOnUser(path, arguments, folder); });
}

}  // namespace

bool InstallProgramFolder(const product::ItemList& list, const std::string& workFolder) {
    CreateFolderPath(list.programFolder);
    // The tools, and the uninstaller: a copy of the running program, read
    // through the handle held since start-up.
    bool placed = true;
    for (const product::FileItem* file : list.FilesOf(Part::ProgramFolder))
        placed &= PlaceReported(*file, workFolder);
    TakeAwayLeftovers(list, Part::ProgramFolder);

    // The bank's INI file, in a folder that holds nothing else.
    for (const product::FolderItem& folder : list.folders) {
        if (folder.part != Part::ProfileIni)
            continue;
        RemoveFolder(folder.path);
        // A folder whose removal waits for the restart is there still.
        const setup_log::Expected kept{ERROR_ALREADY_EXISTS};
        os::CreateDirectoryA(folder.path.c_str(), nullptr);
    }
    for (const product::FileItem* file : list.FilesOf(Part::ProfileIni))
        PlaceReported(*file, workFolder);

    TakeAwayLeftovers(list, Part::Shortcuts);
    // No later step reads the shortcuts: they are made on a side thread while
    // the run goes on, one after the other (one that cannot be made is
    // noted; the others are still made).
    const std::vector<product::ShortcutItem> links = list.shortcuts;
    side_work::Add([links] {
        for (const product::ShortcutItem& link : links)
            SaveShortcut(link);
    });
    return placed;
}

void WriteProductKey(const product::ItemList& list) {
    WriteValues(list, list.ValuesOf(Part::ProductKey));
    TakeAwayLeftovers(list, Part::ProductKey);
}

void WriteUninstallEntry(const product::ItemList& list) {
    WriteValues(list, list.ValuesOf(Part::UninstallEntry));
}

void StartTools(const product::ItemList& list) {
    for (const product::ToolStart& tool : list.tools)
        StartTool(tool);
    // The machine's log-on list is there on every Windows: it is not made.
    WriteValues(list, list.ValuesOf(Part::RunValues), true);
}
