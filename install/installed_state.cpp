/*
 * Lists everything an installation places (files with their expected bytes, registry values with
 * their type and data, shortcuts with target, folder and icon), compares that list with the
 * machine, and puts back whatever differs. Describe builds the State once, and the indices in each
 * Finding point into its files, values or shortcuts vectors, so Compare, NeedsPayload and Restore
 * must be given the same State. Compare only reads; Restore re-places files from the work folder
 * or the setup's own image, rewrites values, re-registers COM servers once each after their files,
 * and saves shortcuts again. Redirection is switched off around 64-bit items so that the same path
 * text reaches the 64-bit system directory.
 */
#include "install/installed_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/catalogue.h"
#include "core/file_ops.h"
#include "core/own_image.h"
#include "core/registry_values.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/system_paths.h"
#include "install/browser_plugin.h"
#include "install/install_product.h"
#include "install/payload.h"
#include "install/program_folder.h"
#include "install/staging.h"
#include "platform/report_text.h"
#include "platform/rules/paths.h"
#include "platform/rules/redirection.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/manifest.h"
#include "product/names.h"
#include "product/providers.h"

namespace installed {
namespace {

using product::kProductKeyPath;
using product::kRunKeyPath;
using product::kUninstaller;
using product::kUninstallKeyPath;

// Adapts the Windows lead-byte test to the callback form that the rules helpers take, so that a
// trail byte that looks like a backslash is not taken for a separator.
bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

// Path equality as the rules helper defines it, used wherever a path read from the machine is
// matched with a path from the list.
bool SamePath(const std::string& a, const std::string& b) {
    return rules::SameName(a, b, IsLeadByte);
}

// Builds a REG_SZ item whose data is the text as given; Dword and Worked start from this and then
// overwrite the type and data.
ValueItem TextValue(ValueGroup group, const std::string& key, os::View view, const char* name,
                    const std::string& text) {
    ValueItem value;
    value.group = group;
    value.key = key;
    value.view = view;
    value.name = name;
    value.type = REG_SZ;
    value.data = text;
    return value;
}

// The data holds the number's four bytes in machine order, so SameData and WriteValue can compare
// or copy them byte for byte; a stored REG_DWORD of the same number therefore matches.
ValueItem Dword(ValueGroup group, const std::string& key, os::View view, const char* name,
                DWORD number) {
    ValueItem value = TextValue(group, key, view, name, "");
    value.type = REG_DWORD;
    value.data.assign(reinterpret_cast<const char*>(&number), sizeof number);
    return value;
}

// A value whose data is worked out only when it is written; its data stays empty, and
// CompareValues accepts any data of the right type for it. It is always placed in the 32-bit view.
ValueItem Worked(ValueGroup group, const std::string& key, const char* name, DWORD type,
                 Computed computed) {
    ValueItem value = TextValue(group, key, os::View::k32, name, "");
    value.type = type;
    value.computed = computed;
    return value;
}

// Always quotes, blank or not, unlike UninstallCommand.
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// The uninstaller's command as the uninstall entry gives it: quoted when its
// path holds a blank.
std::string UninstallCommand(const std::string& uninstaller) {
    // The buffer leaves room past MAX_PATH for the two quotes and the terminator that
    // PathQuoteSpacesA may add; snprintf copies at most MAX_PATH - 1 characters of the path.
    char quoted[MAX_PATH + 3] = {0};
    std::snprintf(quoted, MAX_PATH, "%s", uninstaller.c_str());
    os::PathQuoteSpacesA(quoted);
    return TextFromBuffer(quoted, sizeof quoted);
}

// Eight digits, year then month then day. The modulo on each field keeps it within its printed
// width, so the text always fits the 16-byte buffer.
std::string Today() {
    SYSTEMTIME now{};
    os::GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(now.wYear) % 10000,
                  static_cast<unsigned>(now.wMonth) % 100, static_cast<unsigned>(now.wDay) % 100);
    return text;
}

// Appends one group's values in a fixed order. The values of one key and view stay next to each
// other, which lets WriteValues write each key through a single opening.
void AppendValues(ValueGroup group, std::vector<ValueItem>* out) {
    const std::string installFolder = InstallFolderPath();
    const std::string system = SystemDirectoryText();
    const bool sixtyFourBit = Facts().is64BitWindows;
    switch (group) {
        case ValueGroup::ProductKey:
            out->push_back(Dword(group, kProductKeyPath, os::View::k32, product::kVersionValue,
                                 product::kProductVersion));
            break;
        case ValueGroup::UninstallEntry: {
            const std::string uninstaller = installFolder + kUninstaller;
            const std::string command = UninstallCommand(uninstaller);
            const std::string key = kUninstallKeyPath;
            out->push_back(TextValue(group, key, os::View::k32, "DisplayIcon", command));
            out->push_back(TextValue(group, key, os::View::k32, "DisplayName", Msg(Text::Title)));
            out->push_back(
                TextValue(group, key, os::View::k32, "DisplayVersion", product::kDisplayVersion));
            out->push_back(TextValue(group, key, os::View::k32, "Publisher", product::kPublisher));
            out->push_back(TextValue(group, key, os::View::k32, "UnInstallString", command));
            // What deployment tools and the program list read besides.
            out->push_back(TextValue(group, key, os::View::k32, "InstallLocation", installFolder));
            // The size and the date are filled in at write time by WorkedData; only their types
            // are checked.
            out->push_back(Worked(group, key, "EstimatedSize", REG_DWORD, Computed::EstimatedSize));
            out->push_back(Worked(group, key, "InstallDate", REG_SZ, Computed::InstallDate));
            out->push_back(Dword(group, key, os::View::k32, "NoModify", 1));
            out->push_back(Dword(group, key, os::View::k32, "NoRepair", 1));
            out->push_back(TextValue(group, key, os::View::k32, "QuietUninstallString",
                                     Quoted(uninstaller) + " /FullSilent"));
            break;
        }
        case ValueGroup::RunValues:
            // A log-on entry runs its text as a command line: a path with a
            // blank must be quoted, or a program named after its first word
            // would start instead.
            out->push_back(TextValue(group, kRunKeyPath, os::View::k32,
                                     product::kRegistrationToolRunValue,
                                     Quoted(installFolder + BlobFileName(kRegistrationToolBlob))));
            out->push_back(TextValue(group, kRunKeyPath, os::View::k32, product::kKeyToolRunValue,
                                     Quoted(installFolder + BlobFileName(kKeyToolBlob))));
            break;
        case ValueGroup::BrowserPlugin: {
            const std::string key =
                std::string(product::kPluginKeyPrefix) + product::kBrowserPluginId;
            const char* name = product::kPluginName;
            out->push_back(TextValue(group, key, os::View::k32, "Description", name));
            out->push_back(TextValue(group, key, os::View::k32, "Path",
                                     system + BlobFileName(kBrowserPluginBlob)));
            out->push_back(TextValue(group, key, os::View::k32, "ProductName", name));
            out->push_back(TextValue(group, key, os::View::k32, "Vendor", product::kPluginVendor));
            out->push_back(Worked(group, key, "Version", REG_SZ, Computed::PluginVersion));
            out->push_back(
                TextValue(group, key + product::kMimeTypeKey, os::View::k32, "Description", name));
            break;
        }
        case ValueGroup::Providers:
            // The 64-bit pass is skipped on 32-bit Windows, so only the 32-bit provider keys are
            // listed there.
            for (const os::View view : {os::View::k32, os::View::k64}) {
                const bool k64 = view == os::View::k64;
                if (k64 && !sixtyFourBit)
                    break;
                for (const CspProvider& provider : kCspProviders) {
                    const std::string key = std::string(kProviderKeyPrefix) + provider.name;
                    out->push_back(TextValue(
                        group, key, view, "Image Path",
                        system + (k64 ? provider.shellLibrary64 : provider.shellLibrary32)));
                    out->push_back(TextValue(group, key, view, "CSPName",
                                             system + (k64 ? provider.implementationLibrary64
                                                           : provider.implementationLibrary32)));
                    // The signature is REG_BINARY of kProviderSignatureSize bytes; when
                    // ProviderSignature returns no bytes, the expected data stays empty.
                    ValueItem signature = TextValue(group, key, view, "Signature", "");
                    signature.type = REG_BINARY;
                    const BYTE* bytes =
                        ProviderSignature(k64 ? provider.signature64 : provider.signature32);
                    if (bytes) {
                        signature.data.assign(reinterpret_cast<const char*>(bytes),
                                              kProviderSignatureSize);
                    }
                    out->push_back(signature);
                    out->push_back(Dword(group, key, view, "Type", PROV_RSA_FULL));
                }
            }
            break;
        case ValueGroup::ComRegistration:
            for (const os::View view : {os::View::k32, os::View::k64}) {
                const bool k64 = view == os::View::k64;
                if (k64 && !sixtyFourBit)
                    break;
                for (const PayloadEntry& row :
                     Rows(k64 ? PayloadSet::ComServers64 : PayloadSet::ComServers32)) {
                    // Only payload rows that have a COM class get an InprocServer value; the
                    // others are skipped.
                    const char* classId = ComClassOf(row.resourceId);
                    if (!classId)
                        continue;
                    ValueItem server = TextValue(
                        group,
                        product::kClassKeyPrefix + std::string(classId) + product::kInprocServerKey,
                        view, "", system + row.fileName);
                    // The default value of the server's InprocServer key is compared as a path,
                    // which lets SameData accept the redirected form. Because server is set,
                    // Restore registers the server again instead of writing this value.
                    server.path = true;
                    server.server = system + row.fileName;
                    out->push_back(server);
                }
            }
            break;
    }
}

// One file item per payload row of the set, placed under the folder, which must end in a
// separator.
void AppendFiles(PayloadSet set, const std::string& folder, os::View view, bool comServer,
                 std::vector<FileItem>* out) {
    for (const PayloadEntry& row : Rows(set)) {
        FileItem file;
        file.path = folder + row.fileName;
        file.view = view;
        file.blob = row.resourceId;
        file.comServer = comServer;
        out->push_back(file);
    }
}

// The resource of the set's first row, or 0 when the set has no rows.
WORD FirstBlob(PayloadSet set) {
    for (const PayloadEntry& row : Rows(set))
        return row.resourceId;
    return 0;
}

// The part after the last backslash, or the whole text when it has none; Restore uses it to find
// the staged copy in the work folder.
std::string FileNameOf(const std::string& path) {
    const size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ---- Reading the machine ----------------------------------------------------

enum class Read { Whole, Missing, Unreadable };

// The file's bytes (at most a size no payload file reaches).
Read ReadFileBytes(const std::string& path, std::string* bytes) {
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    // The wide sharing mode lets the file be read while another process has it open for writing or
    // deleting.
    os::FileHandle file(os::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = os::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Read::Missing
                                                                              : Read::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Files over 64 MiB (67108864 bytes), or too big for the low size word, count as unreadable
    // instead of being loaded.
    if (!os::GetFileInformationByHandle(file.Get(), &info) || info.nFileSizeHigh != 0 ||
        info.nFileSizeLow > (64u << 20)) {
        return Read::Unreadable;
    }
    bytes->assign(info.nFileSizeLow, '\0');
    DWORD done = 0;
    // ReadFile may return fewer bytes than asked, so it loops until the whole size is read; a read
    // of zero bytes before that means the file shrank, and the result is Unreadable.
    while (done < info.nFileSizeLow) {
        DWORD read = 0;
        if (!os::ReadFile(file.Get(), &(*bytes)[done], info.nFileSizeLow - done, &read, nullptr) ||
            read == 0) {
            return Read::Unreadable;
        }
        done += read;
    }
    return Read::Whole;
}

// The uninstaller is a copy of the running setup, so its bytes come from the setup's own image;
// every other file compares with its embedded blob. False leaves CompareFiles nothing to compare
// with.
bool ExpectedBytes(const FileItem& file, std::string* bytes) {
    if (file.ownImage) {
        std::vector<BYTE> image;
        if (!own_image::ReadAll(&image))
            return false;
        bytes->assign(image.begin(), image.end());
        return true;
    }
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!BlobBytes(file.blob, &data, &size))
        return false;
    bytes->assign(reinterpret_cast<const char*>(data), size);
    return true;
}

std::string Bytes(size_t size) {
    return std::to_string(size) + " bytes";
}

// A value as it is stored: found, its type and its data.
struct StoredValue {
    // found needs the value itself; keyFound alone tells "no value" apart from "no key";
    // unreadable marks errors other than absence.
    bool found = false;
    bool keyFound = false;
    bool unreadable = false;
    DWORD type = 0;
    std::string data;
};

// Queries twice: first for the type and size, then into a buffer of that size. A zero-size value
// counts as found with empty data. If the value grows between the two queries, the second fails,
// so found is false and unreadable is true.
StoredValue ReadValue(const std::string& keyPath, os::View view, const std::string& name) {
    StoredValue value;
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), view, KEY_QUERY_VALUE);
    if (opened != ERROR_SUCCESS) {
        value.unreadable = opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
        return value;
    }
    value.keyFound = true;
    DWORD size = 0;
    LONG read = os::RegQueryValueExA(key.Get(), name.c_str(), nullptr, &value.type, nullptr, &size);
    if (read == ERROR_SUCCESS && size > 0) {
        value.data.assign(size, '\0');
        read = os::RegQueryValueExA(key.Get(), name.c_str(), nullptr, &value.type,
                                    reinterpret_cast<BYTE*>(&value.data[0]), &size);
        // size now holds what was actually written, which may include a terminating zero for text.
        value.data.resize(read == ERROR_SUCCESS ? size : 0);
    }
    value.found = read == ERROR_SUCCESS;
    value.unreadable = read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND;
    return value;
}

// Text data as Windows hands it to a reader: up to its first zero.
std::string TextOf(const std::string& data) {
    // "abc\0\0" gives "abc"; data holding no zero is returned whole.
    return data.substr(0, data.find('\0'));
}

using report_text::TypeName;

// Text for the findings: strings up to their first zero, a four-byte DWORD in decimal, and
// anything else as hex of its first 16 bytes, followed by "... (20 bytes)" when, for example, the
// data is 20 bytes long.
std::string Shown(DWORD type, const std::string& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        return TextOf(data);
    if (type == REG_DWORD && data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), 4);
        return std::to_string(number);
    }
    const std::vector<BYTE> head(data.begin(), data.begin() + std::min<size_t>(data.size(), 16));
    return report_text::Hex(head) + (data.size() > 16 ? "... (" + Bytes(data.size()) + ")" : "");
}

// REG_SZ data is compared as text up to its first zero, so a stored terminator or trailing bytes
// do not matter; every other type must match byte for byte.
bool SameData(const ValueItem& expected, const std::string& data) {
    if (expected.type == REG_SZ) {
        const std::string text = TextOf(data);
        if (!expected.path)
            return text == expected.data;
        if (SamePath(text, expected.data))
            return true;
        // A 32-bit server registers itself by the path its own loader
        // reports, which on 64-bit Windows is the redirected one.
        char windows[MAX_PATH + 1] = {0};
        const UINT length = os::GetWindowsDirectoryA(windows, MAX_PATH);
        return expected.view == os::View::k32 && Facts().is64BitWindows && length > 0 &&
               length < MAX_PATH &&
               SamePath(text,
                        rules::RedirectedPath(expected.data,
                                              TextFromBuffer(windows, sizeof windows), IsLeadByte));
    }
    return data == expected.data;
}

std::string ValueName(const ValueItem& value) {
    // For example, an empty name shows as "HKLM\<key>\(default)".
    return "HKLM\\" + value.key + "\\" + (value.name.empty() ? "(default)" : value.name);
}

const char* ViewName(os::View view) {
    return view == os::View::k64 ? "64-bit" : "32-bit";
}

// The view a misplaced item is looked for in.
os::View Other(os::View view) {
    return view == os::View::k64 ? os::View::k32 : os::View::k64;
}

// The shell link's target, working folder and icon; false when there is no
// link to read.
bool ReadShortcut(const std::string& path, ShortcutItem* link, bool* missing) {
    *missing = !os::PathFileExistsA(path.c_str());
    if (*missing)
        return false;
    // COM is initialised and released around each read; when initialising fails, the shortcut
    // counts as unreadable, not missing.
    if (FAILED(os::CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return false;
    bool read = false;
    IShellLinkA* shell = nullptr;
    if (SUCCEEDED(os::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkA, reinterpret_cast<void**>(&shell))) &&
        shell) {
        IPersistFile* file = nullptr;
        WCHAR widePath[MAX_PATH + 1] = {0};
        if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
            file) {
            if (os::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH) > 0 &&
                SUCCEEDED(file->Load(widePath, STGM_READ))) {
                char target[MAX_PATH + 1] = {0};
                char folder[MAX_PATH + 1] = {0};
                char icon[MAX_PATH + 1] = {0};
                int index = 0;
                // SLGP_RAWPATH gives the target as stored, without expanding environment strings,
                // so it compares with the list's text. All three reads must succeed for the link
                // to count as read.
                read = SUCCEEDED(shell->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
                       SUCCEEDED(shell->GetWorkingDirectory(folder, MAX_PATH)) &&
                       SUCCEEDED(shell->GetIconLocation(icon, MAX_PATH, &index));
                link->target = TextFromBuffer(target, sizeof target);
                link->folder = TextFromBuffer(folder, sizeof folder);
                link->icon = TextFromBuffer(icon, sizeof icon);
                link->iconIndex = index;
            }
            file->Release();
        }
        shell->Release();
    }
    // Reached only after a successful CoInitializeEx, so each initialisation is paired with one
    // release.
    os::CoUninitialize();
    return read;
}

// The shortcut as shown in a finding, such as "target T, folder F, icon I,0".
std::string LinkText(const ShortcutItem& link) {
    return "target " + link.target + ", folder " + link.folder + ", icon " + link.icon + "," +
           std::to_string(link.iconIndex);
}

// True when the list also holds this path in the other view. A copy found there is then that
// item's own and is not reported as misplaced.
bool OtherViewExpects(const State& state, const FileItem& file) {
    for (const FileItem& other : state.files) {
        if (other.view != file.view && SamePath(other.path, file.path))
            return true;
    }
    return false;
}

bool OtherViewExpects(const State& state, const ValueItem& value) {
    for (const ValueItem& other : state.values) {
        if (other.view != value.view && other.key == value.key && other.name == value.name)
            return true;
    }
    return false;
}

// Each file gives at most one finding; its problem starts as Missing and is narrowed once the file
// has been read.
void CompareFiles(const State& state, std::vector<Finding>* findings) {
    const std::string system = SystemDirectoryText();
    for (size_t i = 0; i < state.files.size(); ++i) {
        const FileItem& file = state.files[i];
        Finding finding{ItemKind::File, i, Problem::Missing, file.path, "", "", ""};
        // The trailing separator is dropped from the system directory before testing containment.
        // Only system-directory files on 64-bit Windows carry a view label.
        const bool inSystem =
            rules::IsAtOrBelow(file.path, system.substr(0, system.size() - 1), IsLeadByte);
        if (inSystem && Facts().is64BitWindows)
            finding.view = ViewName(file.view);
        std::string expected;
        if (!ExpectedBytes(file, &expected)) {
            setup_log::Line("the setup carries no bytes to compare %s with", file.path.c_str());
            continue;
        }
        finding.expected = Bytes(expected.size()) + " of the setup's own copy";
        std::string bytes;
        Read read;
        {
            // Only 64-bit items turn redirection off, and only while reading; the block ends
            // before the bytes are compared.
            RedirectionOff off(file.view == os::View::k64);
            read = ReadFileBytes(file.path, &bytes);
        }
        if (read == Read::Whole && bytes == expected)
            continue;
        if (read == Read::Whole) {
            finding.problem = Problem::OtherBytes;
            finding.found =
                Bytes(bytes.size()) + (bytes.size() == expected.size() ? ", other content" : "");
        } else if (read == Read::Unreadable) {
            finding.problem = Problem::Unreadable;
            finding.found = "cannot be read";
        } else {
            finding.found = "no file";
            // The file in the other system directory instead of its own.
            if (inSystem && Facts().is64BitWindows && !OtherViewExpects(state, file)) {
                std::string other;
                // The opposite setting from the first read: a 32-bit file is now looked for in the
                // 64-bit directory, and a 64-bit file, with redirection left on, in the 32-bit
                // one. Only an exact byte match there makes it WrongView.
                RedirectionOff off(file.view != os::View::k64);
                if (ReadFileBytes(file.path, &other) == Read::Whole && other == expected) {
                    finding.problem = Problem::WrongView;
                    finding.found = std::string("in the ") + ViewName(Other(file.view)) +
                                    " system directory only";
                }
            }
        }
        findings->push_back(finding);
    }
}

// Same pattern as the files: one finding per value that differs, with a Missing problem narrowed
// by what ReadValue saw.
void CompareValues(const State& state, std::vector<Finding>* findings) {
    for (size_t i = 0; i < state.values.size(); ++i) {
        const ValueItem& value = state.values[i];
        Finding finding{ItemKind::Value, i, Problem::Missing, ValueName(value), "", "", ""};
        if (Facts().is64BitWindows)
            finding.view = ViewName(value.view);
        // For computed values any data is accepted, so the expected text names only the type.
        finding.expected =
            value.computed == Computed::No
                ? std::string(TypeName(value.type)) + " " + Shown(value.type, value.data)
                : std::string(TypeName(value.type)) + " (any data)";
        const StoredValue stored = ReadValue(value.key, value.view, value.name);
        // A value matches when it is found with the same type and, unless computed, the same data
        // by SameData's rules.
        if (stored.found && stored.type == value.type &&
            (value.computed != Computed::No || SameData(value, stored.data))) {
            continue;
        }
        if (stored.found && stored.type != value.type) {
            finding.problem = Problem::OtherType;
            finding.found =
                std::string(TypeName(stored.type)) + " " + Shown(stored.type, stored.data);
        } else if (stored.found) {
            finding.problem = Problem::OtherValue;
            finding.found =
                std::string(TypeName(stored.type)) + " " + Shown(stored.type, stored.data);
        } else if (stored.unreadable) {
            finding.problem = Problem::Unreadable;
            finding.found = "cannot be read";
        } else {
            finding.found = stored.keyFound ? "no value" : "no key";
            // A value absent in its own view is looked for in the other view only when the list
            // does not expect it there as well.
            if (Facts().is64BitWindows && !OtherViewExpects(state, value)) {
                const StoredValue other = ReadValue(value.key, Other(value.view), value.name);
                if (other.found && other.type == value.type &&
                    (value.computed != Computed::No || SameData(value, other.data))) {
                    finding.problem = Problem::WrongView;
                    finding.found =
                        std::string("in the ") + ViewName(Other(value.view)) + " view only";
                }
            }
        }
        findings->push_back(finding);
    }
}

// Shortcuts carry no view; the expected text is filled in before reading, so every finding shows
// what was wanted.
void CompareShortcuts(const State& state, std::vector<Finding>* findings) {
    for (size_t i = 0; i < state.shortcuts.size(); ++i) {
        const ShortcutItem& expected = state.shortcuts[i];
        Finding finding{ItemKind::Shortcut, i, Problem::Missing, expected.link, "",
                        LinkText(expected), ""};
        ShortcutItem found;
        bool missing = false;
        // Target, folder and icon are compared as paths, and the icon index exactly.
        if (ReadShortcut(expected.link, &found, &missing)) {
            if (SamePath(found.target, expected.target) &&
                SamePath(found.folder, expected.folder) && SamePath(found.icon, expected.icon) &&
                found.iconIndex == expected.iconIndex) {
                continue;
            }
            finding.problem = Problem::OtherValue;
            finding.found = LinkText(found);
        } else if (missing) {
            finding.found = "no shortcut";
        } else {
            finding.problem = Problem::Unreadable;
            finding.found = "not a shell link that can be read";
        }
        findings->push_back(finding);
    }
}

// The folder a file is restored into, held without delete sharing while the
// file is placed, so that nobody renames it or puts a link in its place
// meanwhile (the INI file's folder lies in the public profile). A link found
// at its place is removed, never followed, and a real folder made; answers
// no handle when no real folder stands there.
os::FileHandle HoldRealFolder(const std::string& folder) {
    // At most two tries: the second try follows the removal of a link found at the folder's place.
    // If the second try also finds a link, the loop ends with no handle.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CreateFolderPath(folder);
        // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself rather than its target;
        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory. Leaving out FILE_SHARE_DELETE
        // keeps others from renaming or deleting the folder while it is held.
        os::FileHandle held(os::CreateFileA(
            folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!held || !os::GetFileInformationByHandle(held.Get(), &info))
            return os::FileHandle();
        // Something that is not a folder stands at the path, and it is left as it is.
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            break;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return held;
        held.Reset();
        setup_log::Line("%s is a link to elsewhere: it is removed, and a folder made",
                        folder.c_str());
        // When the link cannot be removed, the function gives up at once and returns no handle.
        if (!os::RemoveDirectoryA(folder.c_str()))
            break;
    }
    setup_log::Line("%s is no folder a file can be restored into", folder.c_str());
    return os::FileHandle();
}

// Registers a COM server again and waits for it, in the view of its bitness.
bool RegisterAgain(const std::string& server, os::View view) {
    // A 64-bit server is registered with redirection off, so the 64-bit registration server is
    // started; a 32-bit server is registered with redirection left on.
    RedirectionOff off(view == os::View::k64);
    return RegisterComServerAndWait(server);
}

// Data written for a value. For computed values it is worked out now: today's date, the placed
// size in kilobytes as four DWORD bytes, or the plug-in file's version text (or its default);
// every other value keeps its listed data.
std::string WorkedData(const ValueItem& value) {
    switch (value.computed) {
        case Computed::InstallDate:
            return Today();
        case Computed::EstimatedSize: {
            const DWORD size = PlacedKilobytes();
            return std::string(reinterpret_cast<const char*>(&size), sizeof size);
        }
        case Computed::PluginVersion:
            return FileVersionText(SystemDirectoryText() + BlobFileName(kBrowserPluginBlob),
                                   product::kPluginDefaultVersion);
        default:
            return value.data;
    }
}

void WriteValue(ProductKey& key, const ValueItem& value) {
    const std::string data = WorkedData(value);
    const char* name = value.name.c_str();
    // REG_SZ goes through SetText and a four-byte REG_DWORD through SetDword; any other type,
    // including a REG_DWORD whose data is not four bytes, goes through SetBinary.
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

}  // namespace

// The values of one group, in the same order Describe lists them.
std::vector<ValueItem> Values(ValueGroup group) {
    std::vector<ValueItem> values;
    AppendValues(group, &values);
    return values;
}

// Three shortcuts: the key tool and the uninstaller in the menu group of all users, and the key
// tool on the common desktop. Each starts in the key tool's folder; the uninstaller uses icon
// index 1, the others index 0.
std::vector<ShortcutItem> Shortcuts() {
    const std::string installFolder = InstallFolderPath();
    const std::string keyTool = installFolder + BlobFileName(kKeyToolBlob);
    const std::string uninstaller = installFolder + kUninstaller;
    const std::string programFolder = ParentPath(keyTool);
    const std::string group = ShellFolderPath(CSIDL_COMMON_PROGRAMS) + "\\" + Msg(Text::MenuFolder);
    std::vector<ShortcutItem> links;
    const UiLanguage language = Facts().language;
    links.push_back(
        {group + product::KeyToolShortcutName(language), keyTool, programFolder, keyTool, 0});
    links.push_back({group + product::UninstallShortcutName(language), uninstaller, programFolder,
                     uninstaller, 1});
    links.push_back(
        {ShellFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + "\\" + Msg(Text::Title) + ".lnk", keyTool,
         programFolder, keyTool, 0});
    return links;
}

// The order here fixes the finding indices: 32-bit system libraries and COM servers, the 64-bit
// sets only on 64-bit Windows, program tools, the uninstaller, the profile INI when its path can
// be found, then Firefox preference files; after these come the values by group and the shortcuts.
State Describe() {
    State state;
    const std::string system = SystemDirectoryText();
    const std::string installFolder = InstallFolderPath();
    AppendFiles(PayloadSet::SystemLibs32, system, os::View::k32, false, &state.files);
    AppendFiles(PayloadSet::ComServers32, system, os::View::k32, true, &state.files);
    if (Facts().is64BitWindows) {
        AppendFiles(PayloadSet::SystemLibs64, system, os::View::k64, false, &state.files);
        AppendFiles(PayloadSet::ComServers64, system, os::View::k64, true, &state.files);
    }
    AppendFiles(PayloadSet::ProgramTools, installFolder, os::View::k32, false, &state.files);
    FileItem uninstaller;
    uninstaller.path = installFolder + kUninstaller;
    uninstaller.ownImage = true;
    state.files.push_back(uninstaller);
    std::string iniFile;
    if (CommonProfileIniPaths(nullptr, &iniFile, nullptr) == ERROR_SUCCESS) {
        FileItem ini;
        ini.path = iniFile;
        // The INI item is listed only when CommonProfileIniPaths succeeds; it takes the first blob
        // of its set.
        ini.blob = FirstBlob(PayloadSet::ProfileIni);
        state.files.push_back(ini);
    }
    // The preference file of each Firefox that has a "defaults\pref" folder
    // (installation makes none).
    std::vector<std::string> firefox;
    FindFirefoxFolders(&firefox);
    for (const std::string& folder : firefox) {
        const std::string prefFolder = folder + "\\" + product::kFirefoxPrefFolder;
        if (!IsDirectory(prefFolder))
            continue;
        FileItem pref;
        // Each preference file takes the name and blob of the FirefoxPref set's first row.
        pref.path = prefFolder + "\\" + Rows(PayloadSet::FirefoxPref).begin()->fileName;
        pref.blob = FirstBlob(PayloadSet::FirefoxPref);
        state.files.push_back(pref);
    }
    for (ValueGroup group :
         {ValueGroup::ProductKey, ValueGroup::UninstallEntry, ValueGroup::RunValues,
          ValueGroup::BrowserPlugin, ValueGroup::Providers, ValueGroup::ComRegistration}) {
        AppendValues(group, &state.values);
    }
    state.shortcuts = Shortcuts();
    return state;
}

// Walks runs of adjacent values that share a key and view, and opens each run's key once.
// existingKey chooses between opening an existing key and creating it. A key that appears in two
// separate runs is opened twice.
void WriteValues(const std::vector<ValueItem>& values, bool existingKey) {
    size_t first = 0;
    while (first < values.size()) {
        const ValueItem& head = values[first];
        ProductKey key(head.key, head.view,
                       existingKey ? ProductKey::kOpenExisting : ProductKey::kCreate);
        size_t next = first;
        // The inner loop stops at the first value with another key or view; that value then heads
        // the next run.
        for (;
             next < values.size() && values[next].key == head.key && values[next].view == head.view;
             ++next) {
            WriteValue(key, values[next]);
        }
        first = next;
    }
}

// Unreadable, and any value not named here, falls to the default text.
const char* ProblemText(Problem problem) {
    switch (problem) {
        case Problem::Missing:
            return "missing";
        case Problem::OtherBytes:
            return "other bytes";
        case Problem::OtherValue:
            return "other value";
        case Problem::OtherType:
            return "other type";
        case Problem::WrongView:
            return "wrong view";
        default:
            return "unreadable";
    }
}

// Findings come in a fixed order: files, then values, then shortcuts; Restore relies only on each
// finding's kind and index.
std::vector<Finding> Compare(const State& state) {
    std::vector<Finding> findings;
    CompareFiles(state, &findings);
    CompareValues(state, &findings);
    CompareShortcuts(state, &findings);
    return findings;
}

// Only files other than the uninstaller need the staged payload, since the uninstaller is copied
// from the setup's own image; value and shortcut findings never need it.
bool NeedsPayload(const State& state, const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
        if (finding.kind == ItemKind::File && !state.files[finding.index].ownImage)
            return true;
    }
    return false;
}

// Returns the labels of what was put back. Failures are noted through run_outcome and are left out
// of the returned list.
std::vector<std::string> Restore(const State& state, const std::vector<Finding>& findings) {
    std::vector<std::string> restored;
    // Each server registered once, after its file stands again.
    std::vector<std::pair<std::string, os::View>> servers;
    // Adds a server at most once per path and view, whether it came from a file finding or from a
    // registration-value finding.
    auto registerLater = [&servers](const std::string& server, os::View view) {
        for (const auto& known : servers) {
            if (known.first == server && known.second == view)
                return;
        }
        servers.emplace_back(server, view);
    };
    for (const Finding& finding : findings) {
        if (finding.kind != ItemKind::File)
            continue;
        const FileItem& file = state.files[finding.index];
        bool placed = false;
        {
            RedirectionOff off(file.view == os::View::k64);
            // The target folder is held for the whole copy and redirection matches the file's
            // view; when no real folder can be held, the file is not placed and the failure is
            // noted.
            const os::FileHandle folder = HoldRealFolder(ParentPath(file.path));
            if (folder) {
                placed = file.ownImage
                             ? ReplaceCopyOfOwnImage(file.path)
                             : ReplaceCopy(WorkFolder() + FileNameOf(file.path), file.path);
            }
        }
        if (!placed) {
            // A file that could not be placed is not queued for registration from this finding.
            run_outcome::NoteFailure("place", file.path);
            continue;
        }
        restored.push_back(finding.item + (finding.view.empty() ? "" : " (" + finding.view + ")"));
        if (file.comServer)
            registerLater(file.path, file.view);
    }
    for (const Finding& finding : findings) {
        if (finding.kind != ItemKind::Value)
            continue;
        const ValueItem& value = state.values[finding.index];
        // A server's registration value is not written directly; registering its server again
        // writes it.
        if (!value.server.empty()) {
            registerLater(value.server, value.view);
            continue;
        }
        // WriteValues reports no result, so success is judged by whether the run's failure count
        // stayed the same across the call.
        const int failures = run_outcome::FailureCount();
        WriteValues({value});
        if (run_outcome::FailureCount() == failures)
            restored.push_back(finding.item +
                               (finding.view.empty() ? "" : " (" + finding.view + ")"));
    }
    // Registration runs only after all files and values are handled, so each server registers the
    // file that now stands.
    for (const auto& server : servers) {
        if (RegisterAgain(server.first, server.second)) {
            restored.push_back(std::string("the registration of ") + server.first + " (" +
                               ViewName(server.second) + ")");
        } else {
            run_outcome::NoteFailure("register", server.first);
        }
    }
    // Shortcuts come last; one whose save fails is left out of the list, and no failure is noted
    // for it here.
    for (const Finding& finding : findings) {
        if (finding.kind != ItemKind::Shortcut)
            continue;
        const ShortcutItem& link = state.shortcuts[finding.index];
        if (SaveShortcut(link.link, link.target, link.icon, link.iconIndex))
            restored.push_back(finding.item);
    }
    return restored;
}

}  // namespace installed
