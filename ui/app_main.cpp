// The process entry: the setup's whole life is start-up around the wizard.
#include <windows.h>

#include "app/startup.h"
#include "platform/win32/os_win32.h"
#include "ui/setup_dialog.h"

namespace {

// The wizard as start-up sees it.
class SetupWizardHost : public WizardHost {
  public:
    explicit SetupWizardHost(ui::SetupDialog& wizard) : wizard_(wizard) {}
    int DoModal() override { return static_cast<int>(wizard_.DoModal()); }

  private:
    ui::SetupDialog& wizard_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RestrictLibrarySearch();
    InstallCrashHandler();
    // Constructed before anything else, so it sees the initial language.
    ui::SetupDialog wizard;
    SetupWizardHost host(wizard);
    return InitInstance(host);
}
