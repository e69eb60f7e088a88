/*
 * Runs the wizard window and implements WizardView for the RunController it owns. Clicks on the
 * action and cancel buttons, and ticks of the progress timer, go to the run. The run answers
 * through the WizardView methods, which carry their window work onto the wizard's thread through
 * CallOnOwnThread. OnInitDialog sets the confirm look and records the status text's home place,
 * from which later looks place it. The close-box lock keeps the window open while the run holds
 * it, and the destructor waits for the run thread before the object goes.
 */
#include "ui/setup_dialog.h"

#include "core/catalogue.h"
#include "core/setup_state.h"

namespace ui {

namespace {

const int kWizardTemplate = 102;
const int kProgramIcon = 120;

}  // namespace

SetupDialog::SetupDialog(BYTE chineseCharset)
    : SkinDialog(kWizardTemplate, chineseCharset),
      icon_(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kProgramIcon))),
      run_(*this),
      statusFont_(CreateFontA(16, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, GB2312_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                              "Tahoma")) {}

SetupDialog::~SetupDialog() {
    // The run thread's last calls on the wizard may still be under way when
    // the finished wizard closes: the object stays until they are done.
    run_.WaitForRunThread(30000);
}

void SetupDialog::BindControls() {
    HWND hwnd = Window::Handle();
    progressBar_.Bind(hwnd, kProgressBar);
    cancelButton_.Bind(hwnd, kCancelButton);
    actionButton_.Bind(hwnd, kActionButton);
}

BOOL SetupDialog::OnInitDialog() {
    HWND hwnd = Window::Handle();
    SkinDialog::OnInitDialog();
    Dialog::SetMainWindow(hwnd);

    SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    run_.ResetFinished();

    const SetupState& state = Facts();
    const int secondPicture =
        WizardSecondPicture(state.uninstallMode, static_cast<int>(state.language));
    // The two modes differ only in their catalogue texts and the second caption picture; both put
    // focus on the action button.
    if (state.uninstallMode) {
        SetWindowTextA(hwnd, Msg(Text::WizardTitleUninstall));
        SetDlgItemTextA(hwnd, kStatusText, Msg(Text::WelcomeUninstall));
        SetDlgItemTextA(hwnd, kActionButton, Msg(Text::WizardUninstall));
        SetFocus(actionButton_.Handle());
        SetDlgItemTextA(hwnd, kCancelButton, Msg(Text::WizardCancel));
    } else {
        SetWindowTextA(hwnd, Msg(Text::WizardTitleInstall));
        SetDlgItemTextA(hwnd, kStatusText, Msg(Text::WelcomeInstall));
        SetDlgItemTextA(hwnd, kActionButton, Msg(Text::WizardInstall));
        SetFocus(actionButton_.Handle());
        SetDlgItemTextA(hwnd, kCancelButton, Msg(Text::WizardCancel));
    }

    // Only interactive runs show the wizard; the silent modes run without it.
    SetEscapeAllowed(false);
    SkinDialog::SetCloseBoxLocked(false);
    SetCaptionPictures(CaptionPicture(static_cast<int>(state.language)), secondPicture);
    SetFontIndex(static_cast<int>(state.language));
    ShowWindow(progressBar_.Handle(), SW_HIDE);
    // The status text's home is measured here, once the controls are laid out; the running look
    // places it from this home without remeasuring.
    PlaceStatusText(true, false);

    SendMessageA(GetDlgItem(hwnd, kStatusText), WM_SETFONT,
                 reinterpret_cast<WPARAM>(statusFont_.Get()), TRUE);
    return TRUE;
}

void SetupDialog::PlaceStatusText(bool remeasure, bool raised) {
    // The work runs through CallOnOwnThread, so a call from the run thread moves the window on the
    // wizard's own thread.
    CallOnOwnThread([&] {
        HWND hwnd = Window::Handle();
        HWND status = GetDlgItem(hwnd, kStatusText);
        if (!status)
            return;
        if (remeasure) {
            RECT place;
            GetWindowRect(status, &place);
            MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&place), 2);
            statusHome_ = place;
        }
        const Rect target = StatusTextPlace(FromRECT(statusHome_), raised);
        MoveWindow(status, target.left, target.top, target.Width(), target.Height(), TRUE);
    });
}

void SetupDialog::StartProgressTimer(UINT periodMs) {
    // A timer already running under kProgressTimer is replaced with the new period; its ticks
    // arrive in OnTimer.
    CallOnOwnThread([&] { ::SetTimer(Window::Handle(), kProgressTimer, periodMs, nullptr); });
}

void SetupDialog::StopProgressTimer() {
    CallOnOwnThread([&] { ::KillTimer(Window::Handle(), kProgressTimer); });
}

void SetupDialog::HoldForRun(bool hold) {
    // While held, the close box is locked and both buttons are disabled, so neither a click nor
    // closing the window can reach the run.
    SkinDialog::SetCloseBoxLocked(hold);
    EnableControl(kActionButton, !hold);
    EnableControl(kCancelButton, !hold);
}

void SetupDialog::ReplaceStatusText(const char* text) {
    ShowControl(kStatusText, false);
    SetControlText(kStatusText, text);
    ShowControl(kStatusText, true);
}

void SetupDialog::ShowRunning(const char* status, int position) {
    // The bar is light at its top and bottom edges and deep blue in the
    // middle.
    const COLORREF light = 0xFDFDF0;  // RGB(240, 253, 253)
    const COLORREF deep = 0xCE8D43;   // RGB(67, 141, 206)
    // The status text moves to its raised place without remeasuring, so it stays relative to the
    // home taken in OnInitDialog.
    PlaceStatusText(false, true);
    progressBar_.SetColours(light, deep, deep, light);
    progressBar_.SetPos(position);
    ShowControl(kProgressBar, true);
    ReplaceStatusText(status);
}

void SetupDialog::ShowProgress(int position) {
    progressBar_.SetPos(position);
}

void SetupDialog::ShowFinished(const char* status, const char* finish) {
    // The bar is hidden and the action button takes the finish caption. The close box stays as
    // HoldForRun left it until GiveBackAction.
    ShowControl(kProgressBar, false);
    SetControlText(kActionButton, finish);
    ReplaceStatusText(status);
}

void SetupDialog::SettleFinished() {
    // Remeasures the status text where it stands now and takes that as its home before placing it
    // unraised.
    PlaceStatusText(true, false);
}

void SetupDialog::GiveBackAction(bool closeBox) {
    EnableControl(kActionButton, true);
    // The close box is unlocked only when asked; otherwise it stays locked even though the action
    // button is back.
    if (closeBox)
        SkinDialog::SetCloseBoxLocked(false);
}

void SetupDialog::ShowControl(int id, bool show) {
    CallOnOwnThread(
        [&] { ShowWindow(GetDlgItem(Window::Handle(), id), show ? SW_SHOW : SW_HIDE); });
}

void SetupDialog::EnableControl(int id, bool enable) {
    CallOnOwnThread([&] {
        HWND hwnd = Window::Handle();
        HWND control = GetDlgItem(hwnd, id);
        EnableWindow(control, enable ? TRUE : FALSE);
        // Disabling the focused button left the wizard without a focus: the
        // button given back takes it again, so Enter presses it (Finish on
        // the finished page).
        if (enable && control && hwnd) {
            HWND focus = GetFocus();
            // Focus is moved only when nothing useful has it: no focus, the dialog itself, or a
            // disabled window. WM_NEXTDLGCTL with lParam TRUE takes wParam as the control's
            // handle.
            if (!focus || focus == hwnd || !IsWindowEnabled(focus))
                SendMessageA(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        }
    });
}

void SetupDialog::SetControlText(int id, const char* text) {
    CallOnOwnThread([&] { SetDlgItemTextA(Window::Handle(), id, text ? text : ""); });
}

void SetupDialog::EndWizard(int result) {
    CallOnOwnThread([&] {
        if (result == IDOK) {
            OnOK();
        } else {
            OnCancel();
        }
    });
}

void SetupDialog::OnPaint() {
    HWND hwnd = Window::Handle();
    // When minimised, the wizard erases the icon background and draws only its icon, placed by
    // MinimisedIconPlace from the client size and the system icon size.
    if (IsIconic(hwnd)) {
        PaintScope paint(hwnd);
        SendMessageA(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(paint.Dc()), 0);
        RECT client;
        GetClientRect(hwnd, &client);
        const Point at =
            MinimisedIconPlace(client.right - client.left, client.bottom - client.top,
                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
        DrawIcon(paint.Dc(), at.x, at.y, icon_);
        return;
    }
    PaintScope paint(hwnd);
    Default();
}

HICON SetupDialog::OnQueryDragIcon() {
    return icon_;
}

void SetupDialog::OnDestroy() {
    run_.OnWizardDestroy();
    if (Dialog::MainWindow() == Window::Handle())
        Dialog::SetMainWindow(nullptr);
    SkinDialog::OnDestroy();
}

bool SetupDialog::OnCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED && id == kActionButton) {
        run_.OnInstallClicked();
        return true;
    }
    if (code == BN_CLICKED && id == kCancelButton) {
        run_.OnCancelClicked();
        return true;
    }
    return SkinDialog::OnCommand(id, code, control);
}

void SetupDialog::OnTimer(UINT_PTR id) {
    // Only the progress timer is routed to the run; every tick also reaches the default handling.
    if (id == kProgressTimer)
        run_.OnProgressTimer();
    Default();
}

void SetupDialog::OnClose() {
    // While the run works (close box locked) the window stays: closing it
    // would end the process under the run and remove the staging folder
    // that the run is still reading.
    if (CloseBoxLocked() && Initialised())
        return;
    SkinDialog::OnClose();
}

}  // namespace ui
