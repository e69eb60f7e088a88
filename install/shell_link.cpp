/*
 * Wraps one shell link object for reading and writing .lnk files: the constructor enters COM and
 * gets the link with its file interface, and the destructor releases them and leaves COM. When any
 * step fails, Load and Save answer false.
 */
#include "install/shell_link.h"

#include "core/system_paths.h"

ShellLink::ShellLink() {
    // The shell link object is free-threaded, so a multithreaded apartment serves it.
    comReady_ = SUCCEEDED(os::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (!comReady_)
        return;
    if (FAILED(os::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                    reinterpret_cast<void**>(&link_))) ||
        !link_) {
        // Cleared so that the destructor releases nothing the failed call may have left.
        link_ = nullptr;
        return;
    }
    // Without the file interface, Load and Save answer false, but `link_` is still released at the
    // end.
    if (FAILED(link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_))))
        file_ = nullptr;
}

ShellLink::~ShellLink() {
    if (file_)
        file_->Release();
    if (link_)
        link_->Release();
    // CoUninitialize is called only when CoInitializeEx succeeded, which includes COM that was
    // already entered.
    if (comReady_)
        os::CoUninitialize();
}

bool ShellLink::Load(const std::string& path, Fields* fields) {
    WCHAR widePath[MAX_PATH + 1] = {0};
    if (!file_ || os::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, MAX_PATH) <= 0 ||
        FAILED(file_->Load(widePath, STGM_READ))) {
        return false;
    }
    char target[MAX_PATH + 1] = {0};
    char folder[MAX_PATH + 1] = {0};
    char icon[MAX_PATH + 1] = {0};
    int index = 0;
    // Even when a read fails, the fields are filled from the zeroed buffers and whatever was read
    // before the failure.
    const bool read = SUCCEEDED(link_->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
                      SUCCEEDED(link_->GetWorkingDirectory(folder, MAX_PATH)) &&
                      SUCCEEDED(link_->GetIconLocation(icon, MAX_PATH, &index));
    fields->target = TextFromBuffer(target, sizeof target);
    fields->folder = TextFromBuffer(folder, sizeof folder);
    fields->icon = TextFromBuffer(icon, sizeof icon);
    fields->iconIndex = index;
    return read;
}

bool ShellLink::Save(const std::string& path, const Fields& fields) {
    // `file_` is set only when `link_` exists, so this one check covers both.
    if (!file_)
        return false;
    link_->SetPath(fields.target.c_str());
    link_->SetWorkingDirectory(fields.folder.c_str());
    link_->SetShowCmd(SW_SHOW);
    link_->SetWorkingDirectory(fields.folder.c_str());
    link_->SetIconLocation(fields.icon.c_str(), fields.iconIndex);
    WCHAR widePath[500 + 1] = {0};
    // A path that does not convert to at most 500 wide characters answers false and saves nothing.
    return os::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, widePath, 500) > 0 &&
           SUCCEEDED(file_->Save(widePath, TRUE));
}
