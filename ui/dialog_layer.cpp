/*
 * Gives Win32 windows C++ objects: Attach stores the object in a window property and swaps in
 * Window::Procedure, so each message of an attached window goes to Dispatch, which decodes it into
 * virtual handlers whose defaults hand it to the replaced procedure. Dialog builds on this:
 * DoModal creates the dialog from its template, StartProcedure attaches the object at
 * WM_INITDIALOG, and RunModalLoop pumps this thread's messages until EndModal sets ended_.
 * CallOnOwnThread lets another thread run work on the window's thread through a private message.
 * The window recorded by SetMainWindow becomes the owner of dialogs shown later.
 */
#include "ui/dialog_layer.h"

#include <windowsx.h>

#include "ui/system_library.h"

namespace ui {

namespace {

// The property that links a window to its object.
const char kObjectProperty[] = "DUDiReza.UiObject";

// Asks a window's own thread to run the work its object holds.
const UINT kCallOnOwnThreadMessage = WM_APP + 0x2D1;

// The window later dialogs are owned by; while null, ChooseOwner gives no owner and dialogs open
// unowned.
HWND g_mainWindow = nullptr;

// GET_X_LPARAM and GET_Y_LPARAM sign-extend, so a point left of or above the primary monitor stays
// negative: an x of -5 stays -5, where LOWORD would give 65531.
POINT PointOf(LPARAM lParam) {
    return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Window

Window::Window() {
    // Serialises cross-thread calls in CallOnOwnThread, because pendingCall_ holds only one
    // pointer at a time.
    InitializeCriticalSection(&callLock_);
}

Window::~Window() {
    // Detaching before the object goes keeps the window from routing further messages to freed
    // memory.
    Detach();
    DeleteCriticalSection(&callLock_);
}

Window* Window::FromHandle(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    // Null for a window never attached or already detached, since Detach removes the property.
    return static_cast<Window*>(GetPropA(hwnd, kObjectProperty));
}

bool Window::Attach(HWND hwnd) {
    // Refuses a null handle, an object already attached, and a window another object already
    // holds, so no window is subclassed twice.
    if (!hwnd || Handle() || FromHandle(hwnd))
        return false;
    if (!SetPropA(hwnd, kObjectProperty, this))
        return false;
    hwnd_ = hwnd;
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::Procedure)));
    // SetWindowLongPtrA returns the old procedure, and zero here means the swap failed; the
    // property and handle are undone so FromHandle finds no half-attached object.
    if (!previous_) {
        RemovePropA(hwnd, kObjectProperty);
        hwnd_ = nullptr;
        return false;
    }
    return true;
}

void Window::Detach() {
    // The exchange makes detaching happen once, though both WM_NCDESTROY and the destructor reach
    // it.
    HWND hwnd = hwnd_.exchange(nullptr);
    if (!hwnd)
        return;
    if (IsWindow(hwnd)) {
        // The previous procedure is put back only while ours is still installed; if another
        // procedure was set over ours, writing previous_ would cut it out.
        if (reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_WNDPROC)) ==
            &Window::Procedure) {
            SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        }
        RemovePropA(hwnd, kObjectProperty);
    }
}

void Window::CallOnOwnThread(const std::function<void()>& work) {
    HWND hwnd = Handle();
    // With no window, or on the window's own thread, the work runs at once on the caller.
    if (!hwnd || GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
        work();
        return;
    }
    EnterCriticalSection(&callLock_);
    // SendMessageA waits until the window's thread has handled the message, so the pointer to the
    // caller's work stays valid for as long as Dispatch may use it.
    pendingCall_ = &work;
    SendMessageA(hwnd, kCallOnOwnThreadMessage, 0, 0);
    // Not run when the window went away in the meantime.
    pendingCall_ = nullptr;
    LeaveCriticalSection(&callLock_);
}

LRESULT Window::Default() {
    // Uses the message Dispatch saved, so handlers given only decoded arguments can still pass the
    // whole message on; meaningful only while Dispatch runs.
    return DefaultProc(current_.message, current_.wParam, current_.lParam);
}

LRESULT Window::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = Handle();
    // Chains to the procedure Attach replaced; without one, Windows' default handling is used.
    if (previous_)
        return CallWindowProcA(previous_, hwnd, message, wParam, lParam);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Each base handler passes its message on unchanged, so a subclass overrides only the messages it
// treats.
BOOL Window::OnEraseBkgnd(HDC) {
    return static_cast<BOOL>(Default());
}
void Window::OnSize(UINT, int, int) {
    Default();
}
LRESULT Window::OnNcHitTest(POINT) {
    return Default();
}
void Window::OnNcLButtonDown(UINT, POINT) {
    Default();
}
void Window::OnNcMouseMove(UINT, POINT) {
    Default();
}
void Window::OnMouseMove(UINT, POINT) {
    Default();
}
LRESULT Window::OnMouseHover(UINT, POINT) {
    return Default();
}
void Window::OnTimer(UINT_PTR) {
    Default();
}
BOOL Window::OnHelp(const HELPINFO*) {
    return static_cast<BOOL>(Default());
}
bool Window::OnCommand(int, int, HWND) {
    return false;
}
HBRUSH Window::OnCtlColor(HDC, HWND, int) {
    return reinterpret_cast<HBRUSH>(Default());
}
// Draws nothing; Dispatch still answers TRUE for an attached control.
void Window::OnDrawItem(const DRAWITEMSTRUCT&) {}
LRESULT Window::OnOtherMessage(UINT, WPARAM, LPARAM) {
    return Default();
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = FromHandle(hwnd);
    if (!self)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    // The program is built without exceptions: nothing a handler calls
    // throws, and a failed allocation ends the program through the crash
    // handler, which logs it.
    const LRESULT result = self->Dispatch(message, wParam, lParam);
    // WM_NCDESTROY is a window's last message: handlers see it first, then the object lets go so
    // nothing reaches it after the handle is gone.
    if (message == WM_NCDESTROY)
        self->Detach();
    return result;
}

LRESULT Window::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handlers may send messages to their own window; each level keeps its
    // own current message.
    struct Restore {
        Message& slot;
        Message saved;
        ~Restore() { slot = saved; }
    } restore{current_, current_};
    current_ = Message{message, wParam, lParam};

    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
        case WM_SIZE:
            OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_NCHITTEST:
            return OnNcHitTest(PointOf(lParam));
        case WM_NCLBUTTONDOWN:
            OnNcLButtonDown(static_cast<UINT>(wParam), PointOf(lParam));
            return 0;
        case WM_NCMOUSEMOVE:
            OnNcMouseMove(static_cast<UINT>(wParam), PointOf(lParam));
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(static_cast<UINT>(wParam), PointOf(lParam));
            return 0;
        case WM_MOUSEHOVER:
            return OnMouseHover(static_cast<UINT>(wParam), PointOf(lParam));
        case WM_MOUSELEAVE:
            return OnMouseLeave();
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(wParam));
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_HELP:
            return OnHelp(reinterpret_cast<const HELPINFO*>(lParam));
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(OnQueryDragIcon());
        case WM_COMMAND:
            // True means handled; false forwards to the replaced procedure, so the dialog
            // manager's own handling still happens.
            if (OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam))) {
                return 0;
            }
            return Default();
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            // The WM_CTLCOLOR messages are consecutive, so the offset is the CTLCOLOR_ kind:
            // WM_CTLCOLORSTATIC (0x138) minus WM_CTLCOLORMSGBOX (0x132) gives 6, CTLCOLOR_STATIC.
            return reinterpret_cast<LRESULT>(
                OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),
                           static_cast<int>(message - WM_CTLCOLORMSGBOX)));
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // Owner-drawn items reach the parent; each is handed to its control's own object so
            // the control draws itself. For menus hwndItem is a menu handle, so they are skipped.
            if (item && item->CtlType != ODT_MENU) {
                if (Window* control = FromHandle(item->hwndItem)) {
                    control->OnDrawItem(*item);
                    return TRUE;
                }
            }
            return Default();
        }
        case kCallOnOwnThreadMessage: {
            // The exchange runs the work at most once and leaves nothing for a late message.
            const std::function<void()>* work = pendingCall_.exchange(nullptr);
            if (work)
                (*work)();
            return 0;
        }
        default:
            return OnOtherMessage(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Control

bool Control::Bind(HWND dialog, int id) {
    // False when the dialog has no child with that id or the child is already attached; OnBound
    // runs only after a successful attach.
    if (!Attach(GetDlgItem(dialog, id)))
        return false;
    OnBound();
    return true;
}

// ---------------------------------------------------------------------------
// Dialog

Dialog::Dialog(int templateId) : templateId_(templateId) {}

Dialog::~Dialog() {
    HWND hwnd = Handle();
    if (hwnd)
        DestroyWindow(hwnd);
}

void Dialog::SetMainWindow(HWND hwnd) {
    g_mainWindow = hwnd;
}

HWND Dialog::MainWindow() {
    return g_mainWindow;
}

void Dialog::EndModal(int result) {
    // The first result wins; later calls change nothing.
    if (ended_)
        return;
    result_ = result;
    ended_ = true;
    HWND hwnd = Handle();
    // Wakes the modal loop when the end came from another thread.
    if (hwnd && GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
        // GetMessageA in RunModalLoop returns only when a message arrives, so without this post
        // the loop would wait for unrelated input before seeing ended_.
        PostMessageA(hwnd, WM_NULL, 0, 0);
    }
}

bool Dialog::OnCommand(int id, int, HWND) {
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

bool Dialog::PreTranslateMessage(MSG&) {
    return false;
}

INT_PTR CALLBACK Dialog::StartProcedure(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    // Only the first message of interest arrives here with the object; once
    // the window is taken over, every message goes through Window::Procedure
    // and this procedure is merely the dialog manager's default (FALSE).
    if (message != WM_INITDIALOG)
        return FALSE;
    // The object pointer CreateDialogParamA was given in DoModal.
    Dialog* self = reinterpret_cast<Dialog*>(lParam);
    if (!self)
        return FALSE;
    return self->InitialiseWindow(hwnd);
}

BOOL Dialog::InitialiseWindow(HWND hwnd) {
    // On a failed attach, TRUE lets the dialog manager set the default focus; no controls are
    // bound.
    if (!Attach(hwnd))
        return TRUE;
    BindControls();
    BOOL defaultFocus = OnInitDialog();
    HWND focus = GetFocus();
    // When OnInitDialog already put the focus on a child, FALSE keeps the dialog manager from
    // moving it to the first tab stop.
    if (defaultFocus && focus && IsChild(hwnd, focus))
        defaultFocus = FALSE;
    return defaultFocus;
}

HWND Dialog::ChooseOwner() const {
    HWND main = MainWindow();
    // The main window is used only while it exists, is visible and belongs to this thread, whose
    // messages the modal loop pumps.
    if (!main || !IsWindow(main) || !IsWindowVisible(main))
        return nullptr;
    if (GetWindowThreadProcessId(main, nullptr) != GetCurrentThreadId())
        return nullptr;
    return main;
}

void Dialog::CentreOver(HWND owner) {
    HWND hwnd = Handle();
    RECT window;
    if (!GetWindowRect(hwnd, &window))
        return;
    MONITORINFO monitor;
    monitor.cbSize = sizeof(monitor);
    RECT area;
    // The work area of the owner's monitor, or the primary one; the system work area is the
    // fallback.
    if (GetMonitorInfoA(MonitorFromWindow(owner ? owner : hwnd, MONITOR_DEFAULTTOPRIMARY),
                        &monitor)) {
        area = monitor.rcWork;
    } else {
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    RECT reference = area;
    if (owner && !IsIconic(owner))
        GetWindowRect(owner, &reference);

    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // For example, an owner 800 wide at left 100 and a dialog 400 wide give x = 100 + (800 - 400)
    // / 2 = 300; with area.right 1000 and x 700, x + width is 1100, so x becomes 600.
    int x = reference.left + (reference.right - reference.left - width) / 2;
    int y = reference.top + (reference.bottom - reference.top - height) / 2;
    // Over an owner near the edge, stay on the work area.
    if (x + width > area.right)
        x = area.right - width;
    // The left and top clamps come last, so a dialog larger than the work area keeps its top-left
    // corner visible.
    if (x < area.left)
        x = area.left;
    if (y + height > area.bottom)
        y = area.bottom - height;
    if (y < area.top)
        y = area.top;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Dialog::RunModalLoop() {
    MSG message;
    while (!ended_ && Handle()) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            // Someone asked the thread to quit: leave the loop and let the
            // outer loop see the request too.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        // PreTranslateMessage sees each message before IsDialogMessageA, which would otherwise
        // take Tab, Enter and Escape for dialog navigation.
        if (PreTranslateMessage(message))
            continue;
        HWND hwnd = Handle();
        if (hwnd && IsDialogMessageA(hwnd, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

INT_PTR Dialog::DoModal() {
    EnsureCommonControls();
    // Reset so the same object can be shown again.
    ended_ = false;
    result_ = -1;

    HWND owner = ChooseOwner();
    bool ownerDisabled = false;
    if (owner && IsWindowEnabled(owner)) {
        // While the box is up its owner takes no input, so that nothing
        // starts twice behind it.
        EnableWindow(owner, FALSE);
        ownerDisabled = true;
    }

    HWND hwnd = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId_), owner,
                                   &Dialog::StartProcedure, reinterpret_cast<LPARAM>(this));
    if (!hwnd) {
        if (ownerDisabled)
            EnableWindow(owner, TRUE);
        // -1 when the dialog could not be created; the owner has been enabled again.
        return -1;
    }

    // OnInitDialog may already have ended or detached the dialog; then it is never shown.
    if (!ended_ && Handle()) {
        HWND focus = GetFocus();
        if (!IsChild(hwnd, focus))
            focus = nullptr;
        CentreOver(owner);
        ShowWindow(hwnd, SW_SHOWNORMAL);
        // Showing activates the window; the focus stays where
        // initialisation put it.
        if (focus && IsWindow(focus) && GetFocus() != focus)
            SetFocus(focus);
        RunModalLoop();
    }

    // The owner is enabled again before the dialog is destroyed, so Windows can give it the
    // activation rather than another application.
    if (ownerDisabled)
        EnableWindow(owner, TRUE);
    if (IsWindow(hwnd)) {
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        DestroyWindow(hwnd);
    }
    if (owner && IsWindow(owner) && IsWindowVisible(owner))
        SetActiveWindow(owner);
    // Still -1 when the window went away without EndModal.
    return result_;
}

}  // namespace ui
