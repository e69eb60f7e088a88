// Our own small dialog layer over raw Win32: just what the setup's two
// windows need. A window object is linked to its window through a window
// property (never GWLP_USERDATA, which start-up reads on top-level windows
// when it looks for the watcher's marker), takes the window over by
// subclassing, and gets each message unpacked once into a typed virtual
// handler whose default passes the message on to the procedure the window
// had before. Exceptions never leave a window procedure.
//
//  - Window: the link, the dispatch, Default(), and CallOnOwnThread() for
//    the run thread, which changes the wizard only through its own thread.
//  - Control: a child control of a dialog, bound by number (the binding adds
//    nothing but the subclassing; derived controls adjust styles in
//    OnBound). Owner-draw notices (WM_DRAWITEM) are reflected to it.
//  - Dialog: a modal dialog made from a dialog resource with our own modal
//    loop; OnInitDialog, OnOK, OnCancel, PreTranslateMessage.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

namespace ui {

class Window {
  public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The window, or nullptr before it exists and after it was destroyed.
    HWND Handle() const { return hwnd_.load(); }

    // The object that took `hwnd` over, or nullptr.
    static Window* FromHandle(HWND hwnd);

    // Runs `work` on the thread that owns the window and waits for it:
    // directly when the caller is that thread or when there is no window;
    // otherwise through a sent message. When the window goes away first,
    // `work` does not run.
    void CallOnOwnThread(const std::function<void()>& work);

  protected:
    // Links the object to `hwnd` and subclasses it.
    bool Attach(HWND hwnd);

    // The default handling of the message being handled.
    LRESULT Default();
    // Where default handling goes: the window's previous procedure.
    virtual LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Typed handlers. Each default passes the message on.
    virtual void OnPaint() { Default(); }
    virtual BOOL OnEraseBkgnd(HDC dc);
    virtual void OnSize(UINT kind, int cx, int cy);
    virtual LRESULT OnNcHitTest(POINT screen);
    virtual void OnNcLButtonDown(UINT hitTest, POINT screen);
    virtual void OnNcMouseMove(UINT hitTest, POINT screen);
    virtual void OnMouseMove(UINT keys, POINT client);
    virtual LRESULT OnMouseHover(UINT keys, POINT client);
    virtual LRESULT OnMouseLeave() { return Default(); }
    virtual void OnTimer(UINT_PTR id);
    virtual void OnClose() { Default(); }
    virtual void OnDestroy() { Default(); }
    virtual BOOL OnHelp(const HELPINFO* info);
    virtual HICON OnQueryDragIcon() { return reinterpret_cast<HICON>(Default()); }
    // Answers true when the command was handled; false passes it on.
    virtual bool OnCommand(int id, int code, HWND control);
    // WM_CTLCOLOR*: kind is 0 (message box) ... 6 (static), as the messages
    // are numbered from WM_CTLCOLORMSGBOX.
    virtual HBRUSH OnCtlColor(HDC dc, HWND control, int kind);
    // The owner-draw notice of this control, reflected by its dialog.
    virtual void OnDrawItem(const DRAWITEMSTRUCT& item);
    // Every message without a typed handler.
    virtual LRESULT OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Detach();

    std::atomic<HWND> hwnd_{nullptr};
    WNDPROC previous_ = nullptr;
    Message current_{0, 0, 0};
    // CallOnOwnThread: one caller at a time hands its work to the window's
    // thread; the message itself carries no pointer.
    CRITICAL_SECTION callLock_;
    std::atomic<const std::function<void()>*> pendingCall_{nullptr};
};

class Control : public Window {
  public:
    // Takes over control `id` of `dialog`; false when there is none.
    bool Bind(HWND dialog, int id);

  protected:
    // Called once the control is taken over.
    virtual void OnBound() {}
};

class Dialog : public Window {
  public:
    explicit Dialog(int templateId);
    ~Dialog() override;

    // Creates the dialog hidden, initialises it, and unless initialisation
    // already ended it, centres it (over a visible owner, else on the
    // screen), shows it and runs its modal loop. Answers the code it was
    // ended with, or -1 when it could not be created.
    INT_PTR DoModal();
    // Ends the modal loop with `result`; the window is destroyed by DoModal.
    void EndModal(int result);
    bool Ended() const { return ended_; }

    // The program's main window (the wizard while it exists): modal boxes
    // opened on its thread take it as their owner while it is visible.
    static void SetMainWindow(HWND hwnd);
    static HWND MainWindow();

  protected:
    // The controls are bound before OnInitDialog runs.
    virtual void BindControls() {}
    // TRUE lets the dialog manager give the focus to the first control,
    // unless the handler already put it on one of the dialog's controls.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndModal(IDOK); }
    virtual void OnCancel() { EndModal(IDCANCEL); }
    // Sees every message of the modal loop before the dialog manager does;
    // true: handled, it goes no further.
    virtual bool PreTranslateMessage(MSG& message);

    bool OnCommand(int id, int code, HWND control) override;
    // A dialog ends with IDCANCEL on WM_CLOSE.
    void OnClose() override { OnCancel(); }

    HWND Item(int id) const { return GetDlgItem(Handle(), id); }

  private:
    static INT_PTR CALLBACK StartProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL InitialiseWindow(HWND hwnd);
    HWND ChooseOwner() const;
    void CentreOver(HWND owner);
    void RunModalLoop();

    int templateId_;
    std::atomic<bool> ended_{false};
    int result_ = -1;
};

}  // namespace ui
