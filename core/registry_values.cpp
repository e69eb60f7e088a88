/*
 * Writes and reads product values under HKEY_LOCAL_MACHINE. A ProductKey opens its key once in the
 * constructor, and every typed setter goes through Set, which notes each failed write with the
 * key's path and the value's name. A key that could not be opened makes later writes return false
 * without a second note.
 */
#include "core/registry_values.h"

#include "core/run_outcome.h"
#include "platform/setup_log.h"

ProductKey::ProductKey(const std::string& path, os::View view, Mode mode) : path_(path) {
    const LONG result = mode == kCreate
                            ? key_.Create(HKEY_LOCAL_MACHINE, path.c_str(), view, KEY_ALL_ACCESS)
                            : key_.Open(HKEY_LOCAL_MACHINE, path.c_str(), view, KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS) {
        // The values meant for this key are lost with it: one note covers them.
        run_outcome::NoteFailure("open registry key", "HKLM\\" + path_);
    }
}

bool ProductKey::Set(const char* name, DWORD type, const BYTE* data, DWORD size) {
    if (!key_)
        return false;
    if (os::RegSetValueExA(key_.Get(), name, 0, type, data, size) == ERROR_SUCCESS)
        return true;
    run_outcome::NoteFailure("write registry value", "HKLM\\" + path_ + "\\" + name);
    return false;
}

bool ProductKey::SetText(const char* name, const std::string& text) {
    // The size counts the terminating zero: "abc" is stored as 4 bytes, and an empty text as 1.
    return Set(name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
               static_cast<DWORD>(text.size() + 1));
}

bool ProductKey::SetDword(const char* name, DWORD value) {
    return Set(name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool ProductKey::SetBinary(const char* name, const BYTE* data, DWORD size) {
    return Set(name, REG_BINARY, data, size);
}

void ProductKey::DeleteValue(const char* name) {
    // While this guard lives, ERROR_FILE_NOT_FOUND is expected, so deleting an absent value is not
    // logged as a failure.
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
    if (key_)
        os::RegDeleteValueA(key_.Get(), name);
}

LONG ReadPathValue(HKEY key, const char* name, std::string* text) {
    char buffer[MAX_PATH + 1] = {0};
    DWORD size = MAX_PATH;
    LONG result =
        os::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    if (result != ERROR_SUCCESS)
        return result;
    // The size read may equal the whole request, so it is clamped to keep the terminator inside
    // the buffer, at index MAX_PATH at most.
    buffer[size < MAX_PATH ? size : MAX_PATH] = '\0';
    *text = buffer;
    return ERROR_SUCCESS;
}
