/*
 * Serves the run a planned shell link whenever it asks COM for CLSID_ShellLink; every other class
 * goes to the next binding. The link keeps its target, working folder and icon in memory. Save
 * converts the path to the ANSI code page and hands those fields to PlannedFiles::SaveShellLink,
 * and Load fills them back through LoadShellLink. The Windows-only setters for other fields answer
 * S_OK but keep nothing, and their getters answer E_NOTIMPL.
 */
#include "platform/plan/plan_shell_link.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace plan {

namespace {

// A shell link that is saved into the plan instead of onto the disk.
class PlanShellLink final : public IShellLinkA, public IPersistFile {
  public:
    // Holds the planned files by reference, so they must outlive every link handed out.
    explicit PlanShellLink(PlannedFiles& files) : files_(files) {}
    virtual ~PlanShellLink() = default;

    // Only IShellLinkA and IPersistFile are answered. Each success adds a reference the caller
    // must Release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (std::memcmp(&iid, &IID_IShellLinkA, sizeof(GUID)) == 0) {
            *object = static_cast<IShellLinkA*>(this);
        } else if (std::memcmp(&iid, &IID_IPersistFile, sizeof(GUID)) == 0) {
            *object = static_cast<IPersistFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ++references_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The object deletes itself when the count reaches zero. The count starts at 1 for the
    // creator's own reference.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetPath(LPCSTR path) override {
        target_ = path ? path : "";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR folder) override {
        folder_ = folder ? folder : "";
        return S_OK;
    }
    // The show command is accepted but not kept.
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) override {
        icon_ = path ? path : "";
        iconIndex_ = index;
        return S_OK;
    }
    // The remember flag is ignored, and the link is saved to the given path. A null or
    // unconvertible path gives E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR path, BOOL) override {
        std::string narrow;
        if (!Narrow(path, &narrow))
            return E_INVALIDARG;
        files_.SaveShellLink(narrow, target_, folder_, icon_, iconIndex_);
        return S_OK;
    }
    // A shortcut is read as the plan sees it: the one the plan saved there,
    // or the machine's.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD) override {
        std::string narrow;
        if (!Narrow(path, &narrow))
            return E_INVALIDARG;
        ShellLinkFields link;
        // The fields are replaced only when a link is found. Otherwise they keep what they held,
        // and the call answers E_FAIL.
        if (!files_.LoadShellLink(narrow, &link))
            return E_FAIL;
        target_ = link.target;
        folder_ = link.folder;
        icon_ = link.icon;
        iconIndex_ = link.iconIndex;
        return S_OK;
    }
    // The find data and flags are ignored. Only the stored target is copied, cut to fit the
    // buffer.
    HRESULT STDMETHODCALLTYPE GetPath(LPSTR path, int size, WIN32_FIND_DATAA*, DWORD) override {
        return Copy(target_, path, size);
    }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR folder, int size) override {
        return Copy(folder_, folder, size);
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int size, int* index) override {
        if (index)
            *index = iconIndex_;
        return Copy(icon_, path, size);
    }
#ifdef _WIN32
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(LPSTR, int) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPSTR, int) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR, DWORD) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override {
        return E_NOTIMPL;
    }
    // S_OK reports the link as changed, so a caller that checks before saving will always save.
    HRESULT STDMETHODCALLTYPE IsDirty() override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override {
        return E_NOTIMPL;
    }
#endif

  private:
    // The link's path in the ANSI code page, as the plan keeps paths.
    static bool Narrow(LPCOLESTR path, std::string* narrow) {
        if (!path)
            return false;
        // The first call only measures. Length -1 marks the input as NUL-terminated, so the size
        // includes the terminator.
        const int size = os::WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return false;
        narrow->assign(static_cast<size_t>(size), '\0');
        os::WideCharToMultiByte(CP_ACP, 0, path, -1, &(*narrow)[0], size, nullptr, nullptr);
        // Cuts at the first NUL, dropping the terminator the conversion wrote.
        narrow->resize(strnlen(narrow->c_str(), narrow->size()));
        return true;
    }
    static HRESULT Copy(const std::string& text, LPSTR out, int size) {
        if (!out || size <= 0)
            return E_INVALIDARG;
        // Copies at most size-1 bytes and always adds a terminator: the target "C:\a.exe" (8
        // characters) into a buffer of size 5 gives "C:\a".
        const size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(out, text.data(), length);
        out[length] = '\0';
        return S_OK;
    }
    PlannedFiles& files_;
    // Starts at 1 for the reference that CoCreateInstance holds until it releases it.
    ULONG references_ = 1;
    std::string target_;
    std::string folder_;
    std::string icon_;
    int iconIndex_ = 0;
};

}  // namespace

PlanShellLinks::PlanShellLinks(os::Binding& next, PlannedFiles& files)
    : next_(next), files_(files) {}

HRESULT PlanShellLinks::CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                         LPVOID* object) {
    // GUIDs are compared byte for byte. Any class other than the shell link goes to the machine
    // untouched.
    if (std::memcmp(&clsid, &CLSID_ShellLink, sizeof(GUID)) != 0)
        return next_.CoCreateInstance(clsid, outer, context, iid, object);
    auto* link = new PlanShellLink(files_);
    // QueryInterface adds the caller's reference, and then the creation reference is dropped. On
    // success the link lives on with a count of 1; on failure it is deleted and the error is
    // returned.
    const HRESULT result = link->QueryInterface(iid, object);
    link->Release();
    return result;
}

}  // namespace plan
