// The planned registry's values: read as the plan holds them, set and
// deleted in the plan only.
#include <algorithm>
#include <cstring>

#include "platform/plan/planned_registry.h"

namespace plan {

namespace {

// Each UTF-16 unit is cast to one char, so L"Run" becomes "Run". A null pointer gives the empty
// name, the key's default value.
std::string NarrowName(LPCWSTR name) {
    std::string text;
    for (; name && *name; ++name)
        text += static_cast<char>(*name);
    return text;
}

}  // namespace

// A handle the plan does not know reads as ERROR_FILE_NOT_FOUND if it is a predefined root, and as
// ERROR_INVALID_HANDLE otherwise. The bytes come out exactly as stored. With no buffer, only the
// size is reported. A value of 10 bytes asked into a 4-byte buffer sets *size to 10 and returns
// ERROR_MORE_DATA.
LONG PlannedRegistry::QueryValue(HKEY key, const std::string& name, LPDWORD type, LPBYTE data,
                                 LPDWORD size, bool) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle) {
        if (!IsPredefined(key))
            return ERROR_INVALID_HANDLE;
        return ERROR_FILE_NOT_FOUND;
    }
    if (!KeyExists(handle->path))
        return ERROR_KEY_DELETED;
    PlannedValue& value = TouchValue(handle->path, name);
    if (!value.exists)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value.type;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (!data) {
        if (size)
            *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed)
        std::memcpy(data, value.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// The handle must be writable and its key must still exist in the plan. The bytes are stored as
// given, and a readable form of them is recorded under the key path plus the name, with
// "(default)" for the empty name.
LONG PlannedRegistry::SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data,
                               DWORD size) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (!handle->writable)
        return ERROR_ACCESS_DENIED;
    if (!KeyExists(handle->path))
        return ERROR_KEY_DELETED;
    PlannedValue& value = TouchValue(handle->path, name);
    value.exists = true;
    value.type = type;
    value.data.assign(data, data + size);
    std::string shown;
    switch (type) {
        case REG_DWORD: {
            DWORD number = 0;
            // At most four bytes are copied into a zeroed number, so the two bytes 01 02 read as
            // 513. REG_EXPAND_SZ is recorded with the REG_SZ label, and its text is cut at the
            // first null within size.
            std::memcpy(&number, data, std::min<DWORD>(size, sizeof number));
            shown = "REG_DWORD " + std::to_string(number);
            break;
        }
        case REG_SZ:
        case REG_EXPAND_SZ:
            shown =
                "REG_SZ " + Quote(std::string(reinterpret_cast<const char*>(data),
                                              strnlen(reinterpret_cast<const char*>(data), size)));
            break;
        default:
            shown = (type == REG_MULTI_SZ ? "REG_MULTI_SZ, " : "REG_BINARY, ") + Bytes(size);
            break;
    }
    record_.Add(ChangeKind::SetValue, handle->path + "\\" + (name.empty() ? "(default)" : name),
                shown);
    return ERROR_SUCCESS;
}

// A null name means the default value, which is the empty name.
LONG PlannedRegistry::RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data,
                                     DWORD size) {
    return SetValue(key, name ? name : "", type, data, size);
}

LONG PlannedRegistry::RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                       LPDWORD size) {
    return QueryValue(key, name ? name : "", type, data, size, false);
}

// The planned values keep their bytes as written: the run reads and writes
// the restart list in wide form only, and every other value in narrow form.
LONG PlannedRegistry::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                       LPDWORD size) {
    // Only the first time a value is met through this call is it read from the machine in wide
    // form: once for the size, then again for the bytes. Both its before and current state are set
    // from that read, replacing whatever TouchValue put there. After that, QueryValue answers from
    // the stored bytes.
    KeyHandle* handle = FindKeyHandle(key);
    if (handle && KeyExists(handle->path)) {
        // A value the plan has not met yet is read in wide form from the machine.
        const std::string folded = Fold(handle->path) + "\n" + Fold(NarrowName(name));
        if (values_.find(folded) == values_.end()) {
            PlannedValue& value = TouchValue(handle->path, NarrowName(name));
            if (HKEY real = OpenExisting(handle->path, KEY_QUERY_VALUE)) {
                DWORD wideType = 0;
                DWORD wideSize = 0;
                if (next_.RegQueryValueExW(real, name, nullptr, &wideType, nullptr, &wideSize) ==
                    ERROR_SUCCESS) {
                    std::vector<BYTE> bytes(wideSize);
                    if (next_.RegQueryValueExW(real, name, nullptr, &wideType, bytes.data(),
                                               &wideSize) == ERROR_SUCCESS) {
                        // The second call reports the size actually written, and the buffer is cut
                        // to that size.
                        bytes.resize(wideSize);
                        value.data = value.dataBefore = bytes;
                        value.type = value.typeBefore = wideType;
                    }
                }
                next_.RegCloseKey(real);
            }
        }
    }
    return QueryValue(key, NarrowName(name), type, data, size, true);
}

LONG PlannedRegistry::RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data,
                                     DWORD size) {
    return SetValue(key, NarrowName(name), type, data, size);
}

// Uses the same guards as SetValue. Deleting a value that is absent in the plan returns
// ERROR_FILE_NOT_FOUND and records nothing.
LONG PlannedRegistry::RegDeleteValueA(HKEY key, LPCSTR name) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (!handle->writable)
        return ERROR_ACCESS_DENIED;
    if (!KeyExists(handle->path))
        return ERROR_KEY_DELETED;
    PlannedValue& value = TouchValue(handle->path, name ? name : "");
    if (!value.exists)
        return ERROR_FILE_NOT_FOUND;
    value.exists = false;
    value.data.clear();
    record_.Add(ChangeKind::DeleteValue,
                handle->path + "\\" + (value.name.empty() ? "(default)" : value.name));
    return ERROR_SUCCESS;
}

}  // namespace plan
