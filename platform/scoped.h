// Handles that close themselves, and registry keys opened with their view
// named: nothing the setup opens stays open by a missed close, and no key is
// opened in a view that was not chosen.
#pragma once

#include <utility>

#include "platform/os.h"

namespace os {

// The view of 64-bit Windows an item lives in: a registry view, or the
// system directory of that bitness. The setup is a 32-bit program: its own
// view is the 32-bit one on 64-bit Windows, and the only one elsewhere (the
// x64 build that Wine runs sees a 32-bit Windows); the 64-bit view is
// reached by naming it (KEY_WOW64_64KEY, or redirection off for files).
enum class View { k32, k64 };

inline REGSAM ViewAccess(View view) {
    return view == View::k64 ? KEY_WOW64_64KEY : 0;
}

// A registry key, closed when the object ends.
class RegKey {
  public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            Close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // RegOpenKeyExA of `subKey` below `parent` in the view, with `access`.
    LONG Open(HKEY parent, const char* subKey, View view, REGSAM access) {
        Close();
        const LONG result = os::RegOpenKeyExA(parent, subKey, 0, access | ViewAccess(view), &key_);
        if (result != ERROR_SUCCESS)
            key_ = nullptr;
        return result;
    }
    // RegCreateKeyExA: made when missing, opened when there.
    LONG Create(HKEY parent, const char* subKey, View view, REGSAM access,
                DWORD* disposition = nullptr) {
        Close();
        char noClass[] = "";
        const LONG result =
            os::RegCreateKeyExA(parent, subKey, 0, noClass, REG_OPTION_NON_VOLATILE,
                                access | ViewAccess(view), nullptr, &key_, disposition);
        if (result != ERROR_SUCCESS)
            key_ = nullptr;
        return result;
    }
    void Close() {
        if (key_)
            os::RegCloseKey(key_);
        key_ = nullptr;
    }

    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

  private:
    HKEY key_ = nullptr;
};

// A handle closed when the object ends. `Traits` names its type, how it is
// closed and which value is no handle (null is none either).
template <typename Traits>
class Scoped {
  public:
    using Type = typename Traits::Type;

    Scoped() = default;
    explicit Scoped(Type handle) : handle_(handle) {}
    ~Scoped() { Reset(); }
    Scoped(Scoped&& other) noexcept : handle_(std::exchange(other.handle_, Traits::Invalid())) {}
    Scoped& operator=(Scoped&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, Traits::Invalid());
        }
        return *this;
    }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

    void Reset(Type handle = Traits::Invalid()) {
        if (Valid())
            Traits::Close(handle_);
        handle_ = handle;
    }
    // Gives the handle up without closing it.
    Type Release() { return std::exchange(handle_, Traits::Invalid()); }
    Type Get() const { return handle_; }
    bool Valid() const { return handle_ != Traits::Invalid() && handle_ != Type(); }
    explicit operator bool() const { return Valid(); }

  private:
    Type handle_ = Traits::Invalid();
};

struct KernelHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE handle) { os::CloseHandle(handle); }
};
struct FileHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { os::CloseHandle(handle); }
};
struct FindHandleTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { os::FindClose(handle); }
};
struct ServiceHandleTraits {
    using Type = SC_HANDLE;
    static SC_HANDLE Invalid() { return nullptr; }
    static void Close(SC_HANDLE handle) { os::CloseServiceHandle(handle); }
};

// A kernel object's handle (a process, a token, a mutex, a thread).
using UniqueHandle = Scoped<KernelHandleTraits>;
// A file's or folder's handle as CreateFileA gives it.
using FileHandle = Scoped<FileHandleTraits>;
// A listing of FindFirstFileA.
using FindHandle = Scoped<FindHandleTraits>;
// The service manager or a service.
using ServiceHandle = Scoped<ServiceHandleTraits>;

}  // namespace os
