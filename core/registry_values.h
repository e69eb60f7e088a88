// Reading and writing the registry values of the installation steps. Every
// step writes the product's keys through ProductKey, so that a key or value
// the product needs and could not get is noted for the run's exit code,
// while the step itself goes on as before (best effort).
#pragma once

#include <string>

#include "platform/os.h"
#include "platform/scoped.h"

// One key under HKEY_LOCAL_MACHINE, open for the object's lifetime.
class ProductKey {
  public:
    enum Mode {
        kCreate,        // RegCreateKeyExA: create or open, all access
        kOpenExisting,  // RegOpenKeyExA: the key must exist already
    };
    // Every key is opened in a view named by the caller: the setup's own
    // (32-bit) view, or the 64-bit view of 64-bit Windows.
    ProductKey(const std::string& path, os::View view, Mode mode = kCreate);

    bool IsOpen() const { return static_cast<bool>(key_); }
    // REG_SZ with its terminating zero.
    bool SetText(const char* name, const std::string& text);
    bool SetDword(const char* name, DWORD value);
    bool SetBinary(const char* name, const BYTE* data, DWORD size);
    // Removes a value when present; an absent value is no failure.
    void DeleteValue(const char* name);

  private:
    bool Set(const char* name, DWORD type, const BYTE* data, DWORD size);

    std::string path_;
    os::RegKey key_;
};

// Reads a text value of at most MAX_PATH bytes into *text. Stored data need
// not end with a zero: the text ends at the first zero or at the end of what
// was read, never past it. Answers the registry error (0 on success; *text is
// untouched on failure).
LONG ReadPathValue(HKEY key, const char* name, std::string* text);
