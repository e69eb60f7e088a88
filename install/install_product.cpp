#include "install/install_product.h"

#include <algorithm>

#include "core/processes.h"
#include "install/com_registration.h"
#include "install/placing.h"
#include "install/places.h"
#include "install/program_folder.h"
#include "install/staging.h"
#include "platform/scoped.h"

namespace {

using os::View;
using product::FileItem;
using product::Part;

// Places the system directory's files of one view: the libraries, then the
// COM servers, each registered whatever its copy did (the server registers
// the file that is there). A file that cannot be put in place (not even by
// moving a loaded one aside) keeps its old version, and the run reports it.
void PlaceSystemFiles(const product::ItemList& list, View view, const std::string& workFolder) {
    for (const FileItem* file : list.FilesOf(Part::SystemFiles)) {
        if (file->view == view)
            PlaceReported(*file, workFolder);
    }
    for (const FileItem* file : list.FilesOf(Part::ComServers)) {
        if (file->view != view)
            continue;
        PlaceReported(*file, workFolder);
        RegisterComServer(file->path);
    }
}

}  // namespace

void InstallSystemFiles(const product::ItemList& list, const std::string& workFolder) {
    PlaceSystemFiles(list, View::k32, workFolder);
    // A Firefox's folder is its own: a preference file that cannot be
    // placed is not the product's failure.
    for (const FileItem* file : list.FilesOf(Part::FirefoxPreferences))
        PlaceFile(*file, workFolder);
    const bool sixtyFourBit =
        std::any_of(list.files.begin(), list.files.end(),
                    [](const FileItem& file) { return file.view == View::k64; });
    if (!sixtyFourBit)
        return;
    // The same folder text now reaches the 64-bit system directory, and the
    // registration server started is the 64-bit one.
    RedirectionOff redirectionOff;
    PlaceSystemFiles(list, View::k64, workFolder);
}

void RegisterBrowserPlugin(const product::ItemList& list) {
    WriteValues(list, list.ValuesOf(Part::BrowserPlugin));
}

void RegisterProviders(const product::ItemList& list) {
    WriteValues(list, list.ValuesOf(Part::Providers));
}

void InstallProduct(const SetupState& facts) {
    StopProductPrograms();
    const product::ItemList list = product::Describe(facts, ReadPlaces(facts));
    const std::string& workFolder = WorkFolder();
    InstallSystemFiles(list, workFolder);
    InstallProgramFolder(list, workFolder);
    WriteProductKey(list);
    WriteUninstallEntry(list);
    StartTools(list);
    RegisterBrowserPlugin(list);
    RegisterProviders(list);
}
