// The process entry: the setup's whole life is start-up around the wizard.
#include <windows.h>

#include <memory>

#include "app/startup.h"
#include "core/setup_state.h"
#include "platform/win32/os_win32.h"
#include "ui/geometry/skin_rules.h"
#include "ui/message_dialog.h"
#include "ui/setup_dialog.h"

namespace {

// The wizard as start-up sees it. It is made only when it is shown: the
// silent modes, plans and refused runs never load its fonts and icon. Its
// Chinese body font keeps the character set of the state as the process
// started, as when the wizard was made before anything else.
class SetupWizardHost : public WizardHost {
  public:
    explicit SetupWizardHost(BYTE chineseCharset) : chineseCharset_(chineseCharset) {}
    int DoModal() override {
        if (!wizard_)
            wizard_ = std::make_unique<ui::SetupDialog>(chineseCharset_);
        return static_cast<int>(wizard_->DoModal());
    }

  private:
    BYTE chineseCharset_;
    std::unique_ptr<ui::SetupDialog> wizard_;
};

}  // namespace

// Reached through the C runtime, which the process entry starts once it has
// restricted the library search and seeded the stack protector's guard
// (platform/win32/process_entry.cpp).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // A heap found corrupt ends the process at once, before anything more
    // is done with it (Windows before Vista ignores the request).
    ::HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    KeepDataExecutionPrevention();
    InstallCrashHandler();
    os::win32::UseMessageBox(&ui::ShowSetupMessage);
    SetupWizardHost host(static_cast<BYTE>(ui::kCharsetBeforeTheLanguage));
    return InitInstance(host);
}
