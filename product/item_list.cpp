/*
 * Builds the list of everything the setup places on a machine: files, folders, registry keys and
 * values, shortcuts, the tools it starts, and leftovers of other editions and versions. Describe
 * is the one entry. It sets the program folder first, because the Add helpers read it from the
 * list, and then appends each part in turn, so each vector keeps the order of the calls. The only
 * part read from facts beyond language and 64-bit Windows is in places. FilesOf, ValuesOf and
 * LeftoversOf then pick items out by part.
 */
#include "product/item_list.h"

#include "core/catalogue.h"
#include "product/manifest.h"
#include "product/names.h"
#include "product/providers.h"

namespace product {
namespace {

using os::View;

// The base of every value helper here: a REG_SZ value that goes with its key unless told
// otherwise; the others start from it and overwrite type and data.
ValueItem TextValue(Part part, const std::string& key, View view, const char* name,
                    const std::string& text, Removal removal = Removal::WithKey) {
    ValueItem value;
    value.part = part;
    value.key = key;
    value.view = view;
    value.name = name;
    value.type = REG_SZ;
    value.data = text;
    value.removal = removal;
    return value;
}

// The data holds the number's own bytes in the machine's order, so 1 becomes the four bytes 01 00
// 00 00 on x86 and x64 Windows.
ValueItem Dword(Part part, const std::string& key, View view, const char* name, DWORD number) {
    ValueItem value = TextValue(part, key, view, name, "");
    value.type = REG_DWORD;
    value.data.assign(reinterpret_cast<const char*>(&number), sizeof number);
    return value;
}

// Always the 32-bit view, with empty data: only the Computed tag says what the value is to hold.
ValueItem Worked(Part part, const std::string& key, const char* name, DWORD type, Computed computed,
                 Removal removal = Removal::WithKey) {
    ValueItem value = TextValue(part, key, View::k32, name, "", removal);
    value.type = type;
    value.computed = computed;
    return value;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Whether `path` lies at or below `folder` (letters compared without case;
// the folders compared here are ASCII as Windows makes them).
bool IsBelow(const std::string& path, const std::string& folder) {
    // The character just past the folder must be a backslash, so "C:\Program Files" matches
    // "C:\Program Files\Mozilla Firefox\x" but not "C:\Program Files (x86)\x". An empty folder
    // never matches.
    if (folder.empty() || path.size() <= folder.size() || path[folder.size()] != '\\')
        return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        char a = path[i];
        char b = folder[i];
        // Only ASCII letters are folded to upper case; every other byte must match exactly.
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<char>(b - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

// The files of a payload set placed into `folder` (its text ends with a
// backslash), in the set's order.
void AddFiles(ItemList* list, Part part, PayloadSet set, const std::string& folder, View view,
              Removal removal) {
    // Each row gives one file, placed at folder plus its name; staged keeps the bare name and blob
    // keeps the row's resource.
    for (const PayloadEntry& row : Rows(set)) {
        FileItem file;
        file.part = part;
        file.path = folder + row.fileName;
        file.view = view;
        file.blob = row.resourceId;
        file.staged = row.fileName;
        // Only a Delete is turned into Keep, for rows marked keepOnRemoval; a Keep or WithFolder
        // passes through unchanged.
        file.removal = removal == Removal::Delete && row.keepOnRemoval ? Removal::Keep : removal;
        list->files.push_back(file);
    }
}

// Takes the set's first row; the set must have at least one, as begin of an empty range cannot be
// dereferenced.
const PayloadEntry& SingleRow(PayloadSet set) {
    return *Rows(set).begin();
}

// All entries sit in the 32-bit view under one key and go with it (the default WithKey).
// DisplayIcon and UnInstallString share UninstallCommand's text, quoted only where needed, while
// QuietUninstallString always quotes and adds /FullSilent.
void AddUninstallEntry(ItemList* list, const std::string& title) {
    const Part part = Part::UninstallEntry;
    const std::string uninstaller = list->programFolder + kUninstaller;
    const std::string command = UninstallCommand(uninstaller);
    const std::string key = kUninstallKeyPath;
    list->values.push_back(TextValue(part, key, View::k32, "DisplayIcon", command));
    list->values.push_back(TextValue(part, key, View::k32, "DisplayName", title));
    list->values.push_back(TextValue(part, key, View::k32, "DisplayVersion", kDisplayVersion));
    list->values.push_back(TextValue(part, key, View::k32, "Publisher", kPublisher));
    list->values.push_back(TextValue(part, key, View::k32, "UnInstallString", command));
    // What deployment tools and the program list read besides.
    list->values.push_back(TextValue(part, key, View::k32, "InstallLocation", list->programFolder));
    // Size and date carry no data here, only their Computed tags.
    list->values.push_back(Worked(part, key, "EstimatedSize", REG_DWORD, Computed::EstimatedSize));
    list->values.push_back(Worked(part, key, "InstallDate", REG_SZ, Computed::InstallDate));
    list->values.push_back(Dword(part, key, View::k32, "NoModify", 1));
    list->values.push_back(Dword(part, key, View::k32, "NoRepair", 1));
    list->values.push_back(TextValue(part, key, View::k32, "QuietUninstallString",
                                     Quoted(uninstaller) + " /FullSilent"));
}

// The plug-in key, its MIME subkey and all six values stay at a removal. Path points into the
// 32-bit system directory passed in.
void AddBrowserPlugin(ItemList* list, const std::string& system) {
    const Part part = Part::BrowserPlugin;
    const std::string key = std::string(kPluginKeyPrefix) + kBrowserPluginId;
    const std::string mimeKey = key + kMimeTypeKey;
    list->keys.push_back({part, key, View::k32, Removal::Keep});
    list->keys.push_back({part, mimeKey, View::k32, Removal::Keep});
    const Removal keep = Removal::Keep;
    list->values.push_back(TextValue(part, key, View::k32, "Description", kPluginName, keep));
    list->values.push_back(
        TextValue(part, key, View::k32, "Path", system + BlobFileName(kBrowserPluginBlob), keep));
    list->values.push_back(TextValue(part, key, View::k32, "ProductName", kPluginName, keep));
    list->values.push_back(TextValue(part, key, View::k32, "Vendor", kPluginVendor, keep));
    list->values.push_back(Worked(part, key, "Version", REG_SZ, Computed::PluginVersion, keep));
    list->values.push_back(TextValue(part, mimeKey, View::k32, "Description", kPluginName, keep));
}

// One key per provider in the given view. The view picks the 64-bit or 32-bit library names and
// signature, so a 64-bit pass must follow the 32-bit one to cover both.
void AddProviders(ItemList* list, const std::string& system, View view) {
    const Part part = Part::Providers;
    const bool k64 = view == View::k64;
    for (const CspProvider& provider : kCspProviders) {
        const std::string key = std::string(kProviderKeyPrefix) + provider.name;
        list->keys.push_back({part, key, view, Removal::Delete});
        list->values.push_back(
            TextValue(part, key, view, "Image Path",
                      system + (k64 ? provider.shellLibrary64 : provider.shellLibrary32)));
        list->values.push_back(TextValue(
            part, key, view, "CSPName",
            system + (k64 ? provider.implementationLibrary64 : provider.implementationLibrary32)));
        // Binary data: ProviderSignature's kProviderSignatureSize bytes, or empty data where it
        // returns null.
        ValueItem signature = TextValue(part, key, view, "Signature", "");
        signature.type = REG_BINARY;
        const BYTE* bytes = ProviderSignature(k64 ? provider.signature64 : provider.signature32);
        if (bytes)
            signature.data.assign(reinterpret_cast<const char*>(bytes), kProviderSignatureSize);
        list->values.push_back(signature);
        list->values.push_back(Dword(part, key, view, "Type", PROV_RSA_FULL));
    }
}

// The registration each COM server of the set writes itself, in its view.
void AddComRegistration(ItemList* list, PayloadSet set, const std::string& system, View view) {
    // Rows with no class are skipped. Each server gets its InprocServer key in the same view, with
    // the library's full path as the key's default (unnamed) value; key and value stay at a
    // removal.
    for (const PayloadEntry& row : Rows(set)) {
        const char* classId = ComClassOf(row.resourceId);
        if (!classId)
            continue;
        const std::string key = kClassKeyPrefix + std::string(classId) + kInprocServerKey;
        ValueItem server =
            TextValue(Part::ComRegistration, key, view, "", system + row.fileName, Removal::Keep);
        server.path = true;
        server.server = system + row.fileName;
        list->keys.push_back({Part::ComRegistration, key, view, Removal::Keep});
        list->values.push_back(server);
    }
}

// Assigns the three links at once, replacing any shortcuts already in the list. programFolder ends
// with a backslash, so "C:\Program Files\X\tool.exe" gives the working folder "C:\Program
// Files\X".
void AddShortcuts(ItemList* list, const SetupState& facts, const Places& places) {
    const std::string keyTool = list->programFolder + BlobFileName(kKeyToolBlob);
    const std::string uninstaller = list->programFolder + kUninstaller;
    // The working folder: the target's folder, as a link is saved with it.
    const std::string folder = keyTool.substr(0, keyTool.rfind('\\'));
    const std::string group =
        places.commonPrograms + "\\" + TextIn(facts.language, Text::MenuFolder);
    const std::string desktopName =
        std::string("\\") + TextIn(facts.language, Text::Title) + ".lnk";
    // The icon is taken from the target itself: index 0 of the key tool, index 1 of the
    // uninstaller.
    auto link = [&folder](const std::string& path, const std::string& target, int iconIndex) {
        ShortcutItem item;
        item.link = path;
        item.target = target;
        item.folder = folder;
        item.icon = target;
        item.iconIndex = iconIndex;
        return item;
    };
    const ShortcutItem keyToolLink = link(group + KeyToolShortcutName(facts.language), keyTool, 0);
    const ShortcutItem uninstallLink =
        link(group + UninstallShortcutName(facts.language), uninstaller, 1);
    // The desktop's shortcut goes by itself, through its shell folder.
    ShortcutItem desktopLink = link(places.commonDesktop + desktopName, keyTool, 0);
    // Only the desktop link gets a removal, a shell folder and a relative name here; the two menu
    // links keep ShortcutItem's defaults.
    desktopLink.removal = Removal::Delete;
    desktopLink.shellFolder = CSIDL_COMMON_DESKTOPDIRECTORY;
    desktopLink.relativeName = desktopName;
    list->shortcuts = {keyToolLink, uninstallLink, desktopLink};
    // The menu folder is listed only when the common programs folder is known; the links are
    // listed either way.
    if (!places.commonPrograms.empty())
        list->folders.push_back(
            {Part::Shortcuts, group, Reach::Administrators, Removal::Delete, ""});
}

// Each leftover is recorded with byRemoval false except the legacy libraries, and only the sibling
// marker is flagged as lying in the product key.
void AddLeftovers(ItemList* list, const SetupState& facts, const Places& places) {
    using Kind = LeftoverItem::Kind;
    auto add = [list](Part part, Kind kind, const std::string& path, const std::string& name,
                      int shellFolder, bool productKey, bool byRemoval) {
        list->leftovers.push_back({part, kind, path, name, shellFolder, productKey, byRemoval});
    };
    // Files, folder and log-on entry of other editions and versions in and
    // beside the program folder.
    for (const char* other : kOtherEditionFiles)
        add(Part::ProgramFolder, Kind::File, list->programFolder + other, "", 0, false, false);
    add(Part::ProgramFolder, Kind::Folder, places.programFiles + "\\" + kFormerProgramFolderName,
        "", 0, false, false);
    add(Part::ProgramFolder, Kind::Value, kRunKeyPath, kFormerKeyToolRunValue, 0, false, false);
    // Start-menu folders and desktop shortcuts of the other titles.
    const std::string plainTitle = TextIn(facts.language, Text::TitlePlainShortcut);
    add(Part::Shortcuts, Kind::Folder, places.commonPrograms + "\\" + plainTitle, "", 0, false,
        false);
    add(Part::Shortcuts, Kind::ShellItem, "\\" + plainTitle + ".lnk", "",
        CSIDL_COMMON_DESKTOPDIRECTORY, false, false);
    add(Part::Shortcuts, Kind::Folder,
        places.commonPrograms + "\\" + TextIn(facts.language, Text::MenuFolderHtpn), "", 0, false,
        false);
    add(Part::Shortcuts, Kind::ShellItem,
        "\\" + std::string(TextIn(facts.language, Text::TitleHtpn)) + ".lnk", "",
        CSIDL_COMMON_DESKTOPDIRECTORY, false, false);
    // The sibling edition's marker beside the version.
    add(Part::ProductKey, Kind::Value, kProductKeyPath, kSiblingMarkerValue, 0, true, false);
    // Libraries of earlier versions, which a removal takes from the 32-bit
    // system directory.
    for (const char* name : kLegacyLibraries) {
        // byRemoval true, so LeftoversOf returns these only when asked for the removal's items.
        add(Part::SystemFiles, Kind::File, places.systemDirectory + name, "", 0, false, true);
    }
}

}  // namespace

// Pointers into files: they stay valid only while files is not grown or reassigned.
std::vector<const FileItem*> ItemList::FilesOf(Part part) const {
    std::vector<const FileItem*> found;
    for (const FileItem& file : files) {
        if (file.part == part)
            found.push_back(&file);
    }
    return found;
}

// Copies, unlike FilesOf and LeftoversOf, so the result outlives changes to the list.
std::vector<ValueItem> ItemList::ValuesOf(Part part) const {
    std::vector<ValueItem> found;
    for (const ValueItem& value : values) {
        if (value.part == part)
            found.push_back(value);
    }
    return found;
}

// Both the part and byRemoval must match, so setup and removal each get a separate set of
// leftovers for the same part.
std::vector<const LeftoverItem*> ItemList::LeftoversOf(Part part, bool byRemoval) const {
    std::vector<const LeftoverItem*> found;
    for (const LeftoverItem& leftover : leftovers) {
        if (leftover.part == part && leftover.byRemoval == byRemoval)
            found.push_back(&leftover);
    }
    return found;
}

// Ends with a backslash, so file names are appended directly: "C:\Program Files" gives "C:\Program
// Files\" plus the folder name plus "\".
std::string ProgramFolder(const std::string& programFiles) {
    return programFiles + "\\" + kInstallFolderName + "\\";
}

// Joined with no separator in between, unlike ProgramFolder and FirefoxPrefFolder.
std::string ProfileIniFolder(const std::string& publicProfile) {
    return publicProfile + kProfileIniFolderName;
}

std::string FirefoxPrefFolder(const std::string& firefoxFolder) {
    return firefoxFolder + "\\" + kFirefoxPrefFolder;
}

// First cut to MAX_PATH - 1 = 259 characters. A text with a blank is quoted only while it is at
// most 256 long: 256 + 2 quotes + the zero = 259 fits, but a 257-character path stays bare.
std::string UninstallCommand(const std::string& uninstaller) {
    // PathQuoteSpaces quotes a text with a blank when the quotes still fit
    // in MAX_PATH characters with the closing zero.
    const std::string text = uninstaller.substr(0, MAX_PATH - 1);
    if (text.find(' ') == std::string::npos || text.size() + 3 >= MAX_PATH)
        return text;
    return Quoted(text);
}

const char* ViewName(os::View view) {
    return view == os::View::k64 ? "64-bit" : "32-bit";
}

// Files first, then folders' contents, shortcuts, product and uninstall keys, log-on values,
// plug-in, providers, COM registration and leftovers; callers reading one vector see this order.
ItemList Describe(const SetupState& facts, const Places& places) {
    ItemList list;
    const std::string& system = places.systemDirectory;
    list.programFolder = ProgramFolder(places.programFiles);
    // The same folder without its closing backslash, for the folder item.
    const std::string folder = list.programFolder.substr(0, list.programFolder.size() - 1);
    // The program folder holds the uninstaller, which goes last, in the
    // removal's last step.
    list.folders.push_back(
        {Part::ProgramFolder, folder, Reach::Administrators, Removal::DeleteLast, kUninstaller});

    // The system directories' libraries; the COM servers and the plug-in
    // stay at a removal.
    AddFiles(&list, Part::SystemFiles, PayloadSet::SystemLibs32, system, View::k32,
             Removal::Delete);
    // The COM servers of each view stay at a removal, while the system libraries are deleted.
    AddFiles(&list, Part::ComServers, PayloadSet::ComServers32, system, View::k32, Removal::Keep);
    // The 64-bit sets use the same system directory text but the 64-bit view; a 32-bit Windows
    // gets none.
    if (facts.is64BitWindows) {
        AddFiles(&list, Part::SystemFiles, PayloadSet::SystemLibs64, system, View::k64,
                 Removal::Delete);
        AddFiles(&list, Part::ComServers, PayloadSet::ComServers64, system, View::k64,
                 Removal::Keep);
    }
    AddFiles(&list, Part::ProgramFolder, PayloadSet::ProgramTools, list.programFolder, View::k32,
             Removal::WithFolder);
    // The uninstaller is the setup's own image: no blob or staged name, and it goes with the
    // folder.
    FileItem uninstaller;
    uninstaller.part = Part::ProgramFolder;
    uninstaller.path = list.programFolder + kUninstaller;
    uninstaller.ownImage = true;
    uninstaller.removal = Removal::WithFolder;
    list.files.push_back(uninstaller);

    // The bank's INI file, in a folder of its own in the public profile.
    if (places.publicProfile) {
        // Only when the public profile is known: its folder is writable by users (Reach::Users)
        // and deleted, the INI file going with it.
        const std::string iniFolder = ProfileIniFolder(*places.publicProfile);
        const PayloadEntry& row = SingleRow(PayloadSet::ProfileIni);
        list.folders.push_back({Part::ProfileIni, iniFolder, Reach::Users, Removal::Delete, ""});
        FileItem ini;
        ini.part = Part::ProfileIni;
        ini.path = iniFolder + "\\" + row.fileName;
        ini.blob = row.resourceId;
        ini.staged = row.fileName;
        ini.reach = Reach::Users;
        ini.removal = Removal::WithFolder;
        list.files.push_back(ini);
    }
    // The preference file of each Firefox that has a folder of default
    // preferences (installation makes none). A Firefox outside the program
    // files folders may lie where a standard user writes.
    for (const Places::Firefox& firefox : places.firefox) {
        // A Firefox without a default preferences folder gets nothing.
        if (!firefox.hasPrefFolder)
            continue;
        const PayloadEntry& row = SingleRow(PayloadSet::FirefoxPref);
        FileItem pref;
        pref.part = Part::FirefoxPreferences;
        pref.path = FirefoxPrefFolder(firefox.folder) + "\\" + row.fileName;
        pref.blob = row.resourceId;
        pref.staged = row.fileName;
        // Administrators only under either program files folder, so "C:\Program Files\Mozilla
        // Firefox\..." is kept for administrators, while "D:\Apps\Firefox\..." is marked for
        // users.
        pref.reach =
            IsBelow(pref.path, places.programFiles) || IsBelow(pref.path, places.nativeProgramFiles)
                ? Reach::Administrators
                : Reach::Users;
        pref.removal = Removal::Keep;
        list.files.push_back(pref);
    }

    AddShortcuts(&list, facts, places);

    // The product key is deleted at a removal, but the uninstall key only in the last step, after
    // everything else is gone.
    list.keys.push_back({Part::ProductKey, kProductKeyPath, View::k32, Removal::Delete});
    list.values.push_back(
        Dword(Part::ProductKey, kProductKeyPath, View::k32, kVersionValue, kProductVersion));
    list.keys.push_back({Part::UninstallEntry, kUninstallKeyPath, View::k32, Removal::DeleteLast});
    AddUninstallEntry(&list, TextIn(facts.language, Text::Title));
    // A log-on entry runs its text as a command line: a path with a blank
    // must be quoted, or a program named after its first word would start
    // instead. The machine's log-on key is its own: only the values go.
    const std::string registrationTool = list.programFolder + BlobFileName(kRegistrationToolBlob);
    const std::string keyTool = list.programFolder + BlobFileName(kKeyToolBlob);
    list.values.push_back(TextValue(Part::RunValues, kRunKeyPath, View::k32,
                                    kRegistrationToolRunValue, Quoted(registrationTool),
                                    Removal::Delete));
    list.values.push_back(TextValue(Part::RunValues, kRunKeyPath, View::k32, kKeyToolRunValue,
                                    Quoted(keyTool), Removal::Delete));
    // The registration tool is paired with "Autorun", the key tool with an empty text.
    list.tools = {{registrationTool, "Autorun"}, {keyTool, ""}};
    AddBrowserPlugin(&list, system);
    AddProviders(&list, system, View::k32);
    // The 64-bit provider keys, only on 64-bit Windows, after the 32-bit ones.
    if (facts.is64BitWindows)
        AddProviders(&list, system, View::k64);
    AddComRegistration(&list, PayloadSet::ComServers32, system, View::k32);
    if (facts.is64BitWindows)
        AddComRegistration(&list, PayloadSet::ComServers64, system, View::k64);

    // Leftovers come last, after every placed item.
    AddLeftovers(&list, facts, places);
    return list;
}

}  // namespace product
