/*
 * Compares what an installation should have left with what the machine holds: each listed file's
 * bytes against the setup's own copy, each registry value's type and data, and each shortcut's
 * target, folder and icon. Compare runs the three checks in that order and returns one Finding per
 * item that differs, with its kind, index, problem, and the expected and found text. On 64-bit
 * Windows, an item missing where it is expected but present and matching in the other system
 * directory or registry view is reported as WrongView, unless the list itself also expects it
 * there.
 */
#include "install/check.h"

#include <algorithm>
#include <cstring>

#include "core/own_image.h"
#include "core/setup_state.h"
#include "core/system_paths.h"
#include "install/payload.h"
#include "install/shell_link.h"
#include "platform/report_text.h"
#include "platform/rules/paths.h"
#include "platform/rules/redirection.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace check {
namespace {

using os::View;
using product::FileItem;
using product::ItemList;
using product::ShortcutItem;
using product::ValueItem;
using report_text::TypeName;

// Swaps the two views; any value other than k64 maps to k64.
View Other(View view) {
    return view == View::k64 ? View::k32 : View::k64;
}

bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

// Compares names through rules::SameName, using the lead-byte test of the ANSI code page so that
// double-byte names are stepped through correctly.
bool SamePath(const std::string& a, const std::string& b) {
    return rules::SameName(a, b, IsLeadByte);
}

enum class Read { Whole, Missing, Unreadable };

// The file's bytes (at most a size no payload file reaches).
Read ReadFileBytes(const std::string& path, std::string* bytes) {
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::FileHandle file(os::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = os::GetLastError();
        // Only a file or path that is not found counts as Missing; any other open error, such as
        // access denied, is Unreadable.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Read::Missing
                                                                              : Read::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Files of 4 GiB or more (a nonzero high part), or above 64 MiB (64u << 20 = 67,108,864
    // bytes), are refused as Unreadable.
    if (!os::GetFileInformationByHandle(file.Get(), &info) || info.nFileSizeHigh != 0 ||
        info.nFileSizeLow > (64u << 20)) {
        return Read::Unreadable;
    }
    bytes->assign(info.nFileSizeLow, '\0');
    DWORD done = 0;
    while (done < info.nFileSizeLow) {
        DWORD read = 0;
        // A read that returns zero bytes before the recorded size is reached ends the loop as
        // Unreadable instead of looping without progress.
        if (!os::ReadFile(file.Get(), &(*bytes)[done], info.nFileSizeLow - done, &read, nullptr) ||
            read == 0) {
            return Read::Unreadable;
        }
        done += read;
    }
    return Read::Whole;
}

bool ExpectedBytes(const FileItem& file, std::string* bytes) {
    // An item marked ownImage is compared with the running program's own image; any other item is
    // compared with its blob.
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
    bool found = false;
    bool keyFound = false;
    bool unreadable = false;
    DWORD type = 0;
    std::string data;
};

StoredValue ReadValue(const std::string& keyPath, View view, const std::string& name) {
    StoredValue value;
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), view, KEY_QUERY_VALUE);
    if (opened != ERROR_SUCCESS) {
        // An absent key means not found; any other open error marks the value unreadable, and
        // keyFound stays false in both cases.
        value.unreadable = opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
        return value;
    }
    value.keyFound = true;
    DWORD size = 0;
    LONG read = os::RegQueryValueExA(key.Get(), name.c_str(), nullptr, &value.type, nullptr, &size);
    // A value of zero bytes skips the second read and counts as found with empty data.
    if (read == ERROR_SUCCESS && size > 0) {
        value.data.assign(size, '\0');
        read = os::RegQueryValueExA(key.Get(), name.c_str(), nullptr, &value.type,
                                    reinterpret_cast<BYTE*>(&value.data[0]), &size);
        // A failed second read empties the data, leaves found false, and sets unreadable unless
        // the error is not-found.
        value.data.resize(read == ERROR_SUCCESS ? size : 0);
    }
    value.found = read == ERROR_SUCCESS;
    value.unreadable = read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND;
    return value;
}

// Text data as Windows hands it to a reader: up to its first zero.
std::string TextOf(const std::string& data) {
    // With no zero, find returns npos and all of the data is kept.
    return data.substr(0, data.find('\0'));
}

std::string Shown(DWORD type, const std::string& data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ)
        return TextOf(data);
    // A DWORD is shown as its number only when exactly four bytes are stored; any other size is
    // shown as hex.
    if (type == REG_DWORD && data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, data.data(), 4);
        return std::to_string(number);
    }
    // Other data is shown as hex of at most its first 16 bytes, with the total appended when
    // longer: 20 bytes give 16 bytes of hex, then "... (20 bytes)".
    const std::vector<BYTE> head(data.begin(), data.begin() + std::min<size_t>(data.size(), 16));
    return report_text::Hex(head) + (data.size() > 16 ? "... (" + Bytes(data.size()) + ")" : "");
}

bool SameData(const ValueItem& expected, const std::string& data, const SetupState& facts) {
    if (expected.type == REG_SZ) {
        const std::string text = TextOf(data);
        // Text compares exactly unless the item is marked as a path, which then compares through
        // SamePath.
        if (!expected.path)
            return text == expected.data;
        if (SamePath(text, expected.data))
            return true;
        // A 32-bit server registers itself by the path its own loader
        // reports, which on 64-bit Windows is the redirected one.
        char windows[MAX_PATH + 1] = {0};
        const UINT length = os::GetWindowsDirectoryA(windows, MAX_PATH);
        // The redirected form is accepted only for a 32-bit-view value on 64-bit Windows, and only
        // when the Windows directory fit into the buffer.
        return expected.view == View::k32 && facts.is64BitWindows && length > 0 &&
               length < MAX_PATH &&
               SamePath(text,
                        rules::RedirectedPath(expected.data,
                                              TextFromBuffer(windows, sizeof windows), IsLeadByte));
    }
    // Every type other than REG_SZ, REG_EXPAND_SZ included, must match byte for byte.
    return data == expected.data;
}

std::string ValueName(const ValueItem& value) {
    // An empty value name is the key's default value, shown as "(default)".
    return "HKLM\\" + value.key + "\\" + (value.name.empty() ? "(default)" : value.name);
}

// The shell link's target, working folder and icon; false when there is no
// link to read.
bool ReadShortcut(const std::string& path, ShellLink::Fields* fields, bool* missing) {
    *missing = !os::PathFileExistsA(path.c_str());
    // Existence is tested first, so an absent link can be told apart from one that Load cannot
    // read.
    if (*missing)
        return false;
    ShellLink shell;
    return shell.Load(path, fields);
}

std::string LinkText(const std::string& target, const std::string& folder, const std::string& icon,
                     int iconIndex) {
    return "target " + target + ", folder " + folder + ", icon " + icon + "," +
           std::to_string(iconIndex);
}

bool OtherViewExpects(const ItemList& list, const FileItem& file) {
    for (const FileItem& other : list.files) {
        // True when another item names the same path in the other view; a copy found there belongs
        // to that item and is not a wrong view.
        if (other.view != file.view && SamePath(other.path, file.path))
            return true;
    }
    return false;
}

bool OtherViewExpects(const ItemList& list, const ValueItem& value) {
    for (const ValueItem& other : list.values) {
        // Keys and names are compared exactly, case included, unlike file paths.
        if (other.view != value.view && other.key == value.key && other.name == value.name)
            return true;
    }
    return false;
}

void CompareFiles(const ItemList& list, const SetupState& facts, std::vector<Finding>* findings) {
    const std::string system = SystemDirectoryText();
    for (size_t i = 0; i < list.files.size(); ++i) {
        const FileItem& file = list.files[i];
        Finding finding{ItemKind::File, i, Problem::Missing, file.path, "", "", ""};
        // The system directory's trailing backslash is cut off; inSystem decides whether the view
        // matters for this file.
        const bool inSystem =
            rules::IsAtOrBelow(file.path, system.substr(0, system.size() - 1), IsLeadByte);
        // The view is named only for system-directory files on 64-bit Windows, where the two views
        // reach different folders.
        if (inSystem && facts.is64BitWindows)
            finding.view = product::ViewName(file.view);
        std::string expected;
        // An item with no bytes to compare against is logged and gives no finding.
        if (!ExpectedBytes(file, &expected)) {
            setup_log::Line("the setup carries no bytes to compare %s with", file.path.c_str());
            continue;
        }
        finding.expected = Bytes(expected.size()) + " of the setup's own copy";
        std::string bytes;
        Read read;
        {
            // Redirection is switched off only for a 64-bit item, so a system-directory path
            // reaches the native folder; the scope ends before the comparison, putting the state
            // back.
            RedirectionOff off(file.view == View::k64);
            read = ReadFileBytes(file.path, &bytes);
        }
        if (read == Read::Whole && bytes == expected)
            continue;
        if (read == Read::Whole) {
            finding.problem = Problem::OtherBytes;
            // A found file of the same size is marked as other content: two 4096-byte files that
            // differ read "4096 bytes, other content".
            finding.found =
                Bytes(bytes.size()) + (bytes.size() == expected.size() ? ", other content" : "");
        } else if (read == Read::Unreadable) {
            finding.problem = Problem::Unreadable;
            finding.found = "cannot be read";
        } else {
            finding.found = "no file";
            // The file in the other system directory instead of its own.
            if (inSystem && facts.is64BitWindows && !OtherViewExpects(list, file)) {
                std::string other;
                // Reads the same path with the opposite redirection state, which on 64-bit Windows
                // reaches the other system directory.
                RedirectionOff off(file.view != View::k64);
                // Only an identical copy counts as WrongView; anything else leaves the finding
                // Missing with "no file".
                if (ReadFileBytes(file.path, &other) == Read::Whole && other == expected) {
                    finding.problem = Problem::WrongView;
                    finding.found = std::string("in the ") + product::ViewName(Other(file.view)) +
                                    " system directory only";
                }
            }
        }
        findings->push_back(finding);
    }
}

void CompareValues(const ItemList& list, const SetupState& facts, std::vector<Finding>* findings) {
    for (size_t i = 0; i < list.values.size(); ++i) {
        const ValueItem& value = list.values[i];
        Finding finding{ItemKind::Value, i, Problem::Missing, ValueName(value), "", "", ""};
        if (facts.is64BitWindows)
            finding.view = product::ViewName(value.view);
        // For a computed value only the type is checked, so its expected data is shown as "(any
        // data)".
        finding.expected =
            value.computed == product::Computed::No
                ? std::string(TypeName(value.type)) + " " + Shown(value.type, value.data)
                : std::string(TypeName(value.type)) + " (any data)";
        const StoredValue stored = ReadValue(value.key, value.view, value.name);
        // A match needs the same type and, unless the value is computed, the same data by
        // SameData.
        if (stored.found && stored.type == value.type &&
            (value.computed != product::Computed::No || SameData(value, stored.data, facts))) {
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
            // Tells an absent key apart from an absent value in a key that exists.
            finding.found = stored.keyFound ? "no value" : "no key";
            // The other view is looked at only on 64-bit Windows, where the two registry views
            // differ.
            if (facts.is64BitWindows && !OtherViewExpects(list, value)) {
                const StoredValue other = ReadValue(value.key, Other(value.view), value.name);
                if (other.found && other.type == value.type &&
                    (value.computed != product::Computed::No ||
                     SameData(value, other.data, facts))) {
                    finding.problem = Problem::WrongView;
                    finding.found = std::string("in the ") + product::ViewName(Other(value.view)) +
                                    " view only";
                }
            }
        }
        findings->push_back(finding);
    }
}

void CompareShortcuts(const ItemList& list, std::vector<Finding>* findings) {
    for (size_t i = 0; i < list.shortcuts.size(); ++i) {
        const ShortcutItem& expected = list.shortcuts[i];
        Finding finding{
            ItemKind::Shortcut,
            i,
            Problem::Missing,
            expected.link,
            "",
            LinkText(expected.target, expected.folder, expected.icon, expected.iconIndex),
            ""};
        ShellLink::Fields found;
        bool missing = false;
        if (ReadShortcut(expected.link, &found, &missing)) {
            // A link matches when its target, folder and icon agree by SamePath and its icon index
            // is equal.
            if (SamePath(found.target, expected.target) &&
                SamePath(found.folder, expected.folder) && SamePath(found.icon, expected.icon) &&
                found.iconIndex == expected.iconIndex) {
                continue;
            }
            finding.problem = Problem::OtherValue;
            finding.found = LinkText(found.target, found.folder, found.icon, found.iconIndex);
        } else if (missing) {
            finding.found = "no shortcut";
        } else {
            finding.problem = Problem::Unreadable;
            finding.found = "not a shell link that can be read";
        }
        findings->push_back(finding);
    }
}

}  // namespace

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
        // Unreadable, and any value not named above, falls to this default text.
        default:
            return "unreadable";
    }
}

std::vector<Finding> Compare(const ItemList& list, const SetupState& facts) {
    std::vector<Finding> findings;
    // Files, then values, then shortcuts, so findings of one kind stay together, each in its
    // list's order.
    CompareFiles(list, facts, &findings);
    CompareValues(list, facts, &findings);
    CompareShortcuts(list, &findings);
    return findings;
}

}  // namespace check
