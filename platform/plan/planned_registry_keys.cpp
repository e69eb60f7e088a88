// The run's calls on registry keys in the plan: keys opened, made, listed
// and deleted.
#include <set>

#include "platform/plan/planned_registry.h"

namespace plan {

namespace {

// Asking for any one of these rights makes the plan's handle writable. SetValue and
// RegDeleteValueA refuse handles that are not writable. KEY_READ has none of these rights, so it
// gives a read-only handle, while KEY_ALL_ACCESS includes KEY_SET_VALUE and gives a writable one.
const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER;

}  // namespace

// Hands back a handle number of the plan's own, never a machine handle. The rights are tested on
// the machine only for a key that existed there before. A key the plan made opens with whatever
// access is asked.
LONG PlannedRegistry::RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path;
    if (!ResolveKey(key, subKey, access, &path))
        return ERROR_INVALID_HANDLE;
    if (!KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    const bool writes = (access & kWriteRights) != 0;
    // Only the rights are asked of the machine here. The view flags were already given to
    // ResolveKey with the access, and the machine key is closed as soon as it opens.
    if (PlannedKey& planned = TouchKey(path); planned.existedBefore) {
        // The machine decides the rights: opening asks nothing more of it.
        HKEY real = OpenReal(path, access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY));
        if (!real)
            return ERROR_ACCESS_DENIED;
        next_.RegCloseKey(real);
    }
    *result = NewKeyHandle(path, writes);
    return ERROR_SUCCESS;
}

// Asks for full access first and for KEY_READ second. A key the machine will not open for writing
// therefore still opens, but through a read-only handle.
LONG PlannedRegistry::RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    if (RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return RegOpenKeyExA(key, subKey, 0, KEY_READ, result);
}

// A key that already exists goes through RegOpenKeyExA, with the same rights test and disposition
// REG_OPENED_EXISTING_KEY. Otherwise every missing key on the path is made in the plan, and the
// handle returned is writable whatever access was asked.
LONG PlannedRegistry::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                                      LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path;
    if (!ResolveKey(key, subKey, access, &path))
        return ERROR_INVALID_HANDLE;
    if (KeyExists(path)) {
        LONG opened = RegOpenKeyExA(key, subKey, 0, access, result);
        if (opened == ERROR_SUCCESS && disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return opened;
    }
    // The keys made on the way, from the first missing one down, under the
    // nearest key that the machine lets this program make keys in.
    std::vector<std::string> missing;
    std::string existing = path;
    // For HKLM\SOFTWARE\A\B where only HKLM\SOFTWARE exists, `missing` becomes [...\A\B, ...\A]
    // and `existing` becomes HKLM\SOFTWARE. The walk stops once nothing below the root is left.
    while (!BelowRoot(existing).empty() && !KeyExists(existing)) {
        missing.push_back(existing);
        existing = existing.substr(0, existing.rfind('\\'));
    }
    // KEY_CREATE_SUB_KEY is tested only on a parent the machine already had. A parent the plan
    // made, or the root itself, is not asked.
    if (!BelowRoot(existing).empty() && TouchKey(existing).existedBefore) {
        HKEY real = OpenReal(existing, KEY_CREATE_SUB_KEY);
        if (!real)
            return ERROR_ACCESS_DENIED;
        next_.RegCloseKey(real);
    }
    // The list is walked in reverse, so each parent is made and recorded before its child: A, then
    // A\B.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        PlannedKey& made = TouchKey(*it);
        made.exists = true;
        record_.Add(ChangeKind::CreateKey, made.path);
    }
    if (disposition)
        *disposition = REG_CREATED_NEW_KEY;
    *result = NewKeyHandle(path, true);
    return ERROR_SUCCESS;
}

// Planned keys one level below `path` are checked first, and any that still exists answers true.
// Deleted ones are set aside in `gone`. After that, the machine's subkeys are listed, and one that
// is not in `gone` also counts.
bool PlannedRegistry::HasSubkeys(const std::string& path) {
    const std::string prefix = Fold(path) + "\\";
    std::set<std::string> gone;
    for (const auto& [folded, key] : keys_) {
        // This keeps only direct children: for HKLM\X, the entry HKLM\X\A passes, but HKLM\X\A\B
        // (a further backslash) and HKLM\X itself are skipped.
        if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0 ||
            folded.find('\\', prefix.size()) != std::string::npos) {
            continue;
        }
        if (key->exists)
            return true;
        gone.insert(folded);
    }
    // If the machine has no such key, only the planned children above can count, and none of them
    // existed.
    HKEY real = OpenExisting(path, KEY_READ);
    if (!real)
        return false;
    bool any = false;
    for (DWORD index = 0;; ++index) {
        char name[MAX_PATH + 1] = {0};
        DWORD nameSize = sizeof name;
        if (next_.RegEnumKeyExA(real, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (!gone.count(prefix + Fold(name))) {
            any = true;
            break;
        }
    }
    next_.RegCloseKey(real);
    return any;
}

// Shared by both delete calls. The checks run in order: the key must exist in the plan; the
// machine must grant DELETE on a key it had; no subkey may remain. Only after all three is the key
// marked gone.
LONG PlannedRegistry::DeleteKey(HKEY key, LPCSTR subKey, REGSAM access) {
    std::string path;
    if (!ResolveKey(key, subKey, access, &path))
        return ERROR_INVALID_HANDLE;
    if (!KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    PlannedKey& planned = TouchKey(path);
    if (planned.existedBefore) {
        HKEY real = OpenReal(path, DELETE);
        if (!real)
            return ERROR_ACCESS_DENIED;
        next_.RegCloseKey(real);
    }
    if (HasSubkeys(path))
        return ERROR_ACCESS_DENIED;  // a key with keys below it stays, as Windows keeps it
    planned.exists = false;
    // Its values go with it: the ones the plan has not met yet are read now.
    if (HKEY real = OpenExisting(path, KEY_QUERY_VALUE)) {
        std::vector<std::string> names;
        for (DWORD index = 0;; ++index) {
            // A value name holds at most 16383 characters, so this buffer takes any name. The
            // returned nameSize excludes the closing null, so each name is kept at its exact
            // length.
            char name[16384] = {0};
            DWORD nameSize = sizeof name;
            if (next_.RegEnumValueA(real, index, name, &nameSize, nullptr, nullptr, nullptr,
                                    nullptr) != ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name, nameSize);
        }
        next_.RegCloseKey(real);
        for (const std::string& name : names)
            TouchValue(path, name);
    }
    // Value entries are keyed "key\nname", so this prefix matches values of this key only. A
    // subkey's values, such as HKLM\X\A\nv, have a backslash where "\n" would be.
    const std::string prefix = Fold(path) + "\n";
    for (auto& [folded, value] : values_) {
        if (folded.compare(0, prefix.size(), prefix) == 0) {
            value->exists = false;
            value->data.clear();
        }
    }
    // The recorded path is the one the plan stored, not the folded key.
    record_.Add(ChangeKind::DeleteKey, planned.path);
    return ERROR_SUCCESS;
}

LONG PlannedRegistry::RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, subKey, 0);
}

LONG PlannedRegistry::RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD) {
    return DeleteKey(key, subKey, access);
}

// A key the plan made has no machine key behind it. It reports zero subkeys and values, or
// ERROR_KEY_DELETED once the plan has deleted it.
LONG PlannedRegistry::RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize,
                                       LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                                       LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                                       LPDWORD maxValueLen, LPDWORD securityDescriptorSize,
                                       PFILETIME lastWrite) {
    // Asked of keys the run only reads (the browsers' own): the machine's
    // answer is the planned one.
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    HKEY real = OpenExisting(handle->path, KEY_READ);
    if (!real) {
        if (subKeys)
            *subKeys = 0;
        if (values)
            *values = 0;
        return KeyExists(handle->path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    const LONG result = next_.RegQueryInfoKeyA(real, keyClass, classSize, reserved, subKeys,
                                               maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                                               maxValueLen, securityDescriptorSize, lastWrite);
    next_.RegCloseKey(real);
    return result;
}

// Lists the machine's subkeys only, so keys the plan made or deleted do not change the listing. A
// key the machine lacks reads as an empty list.
LONG PlannedRegistry::RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                    LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                                    PFILETIME lastWrite) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    HKEY real = OpenExisting(handle->path, KEY_READ);
    if (!real)
        return ERROR_NO_MORE_ITEMS;
    const LONG result =
        next_.RegEnumKeyExA(real, index, name, nameSize, reserved, keyClass, classSize, lastWrite);
    next_.RegCloseKey(real);
    return result;
}

// Handles the plan gave out are dropped from keyHandles_. Any other handle value is passed to the
// machine to close.
LONG PlannedRegistry::RegCloseKey(HKEY key) {
    if (keyHandles_.erase(reinterpret_cast<uintptr_t>(key)))
        return ERROR_SUCCESS;
    return next_.RegCloseKey(key);
}

}  // namespace plan
