/*
 * Shows a skinned modal message box that answers with the code of the button pressed. The
 * constructor keeps the style (made answerable), the caption and the text. OnInitDialog labels
 * every button from the catalogue, hides and disables them all, then shows and enables only the
 * style's button set in its order. It also loads the style's system icon and beeps, and
 * LayoutMessage fits the label, icon, window and buttons to the measured text. A click sets the
 * button's result before the dialog ends, and the close box gives IDCANCEL; ShowSetupMessage runs
 * one box and logs the question with its answer.
 */
#include "ui/message_dialog.h"

#include "core/catalogue.h"
#include "core/setup_state.h"
#include "platform/message_answers.h"
#include "platform/os.h"
#include "platform/win32/os_win32.h"
#include "platform/setup_log.h"
#include "ui/geometry/message_rules.h"

namespace ui {

namespace {

const int kMessageTemplate = 106;
const int kTextLabel = 1043;
const int kIconLabel = 1118;

// The buttons in the order of MessageButton, with their catalogue caption.
const Text kButtonCaptions[kMessageButtonCount] = {
    Text::ButtonAbort, Text::ButtonRetry, Text::ButtonIgnore, Text::ButtonYes,
    Text::ButtonNo,    Text::ButtonOk,    Text::ButtonCancel,
};

// A style whose button bits name no set would leave the box without a way
// to answer; it is shown as an OK box instead.
UINT AnswerableStyle(UINT style) {
    // Clears the four button-type bits (0x0F) but keeps the icon and default-button bits, so a box
    // with an unknown button type still gets its icon and sound, with a single OK.
    return ButtonSetFor(style) ? style : (style & ~0x0Fu) | MB_OK;
}

}  // namespace

// A null text or caption becomes empty; an empty caption is later replaced by the catalogue's
// title.
MessageDialog::MessageDialog(const char* text, const char* caption, UINT style)
    : SkinDialog(kMessageTemplate),
      style_(AnswerableStyle(style)),
      caption_(caption ? caption : ""),
      text_(text ? text : "") {}

MessageDialog::~MessageDialog() = default;

SkinButton& MessageDialog::ButtonFor(int index) {
    // Indexes follow the order of MessageButton and kButtonCaptions; any index outside the known
    // buttons gives the Cancel button.
    switch (static_cast<MessageButton>(index)) {
        case MessageButton::Abort:
            return abortButton_;
        case MessageButton::Retry:
            return retryButton_;
        case MessageButton::Ignore:
            return ignoreButton_;
        case MessageButton::Yes:
            return yesButton_;
        case MessageButton::No:
            return noButton_;
        case MessageButton::Ok:
            return okButton_;
        case MessageButton::Cancel:
        default:
            return cancelButton_;
    }
}

void MessageDialog::BindControls() {
    HWND hwnd = Handle();
    textLabel_.Bind(hwnd, kTextLabel);
    iconLabel_.Bind(hwnd, kIconLabel);
    cancelButton_.Bind(hwnd, MessageButtonControl(MessageButton::Cancel));
    okButton_.Bind(hwnd, MessageButtonControl(MessageButton::Ok));
    yesButton_.Bind(hwnd, MessageButtonControl(MessageButton::Yes));
    retryButton_.Bind(hwnd, MessageButtonControl(MessageButton::Retry));
    noButton_.Bind(hwnd, MessageButtonControl(MessageButton::No));
    ignoreButton_.Bind(hwnd, MessageButtonControl(MessageButton::Ignore));
    abortButton_.Bind(hwnd, MessageButtonControl(MessageButton::Abort));
}

void MessageDialog::ApplyTexts() {
    HWND hwnd = Handle();
    // The window text shows in the taskbar only; the caption bar paints none.
    SetWindowTextA(hwnd, caption_.empty() ? Msg(Text::Title) : caption_.c_str());
    for (int i = 0; i < kMessageButtonCount; ++i) {
        SetWindowTextA(ButtonFor(i).Handle(), Msg(kButtonCaptions[i]));
    }
    SetCaptionPictures(kNoPicture, kNoPicture);
    SetFontIndex(static_cast<int>(Facts().language));
}

BOOL MessageDialog::OnInitDialog() {
    SkinDialog::OnInitDialog();
    ApplyTexts();

    // The resource holds every button. All of them start hidden and disabled, so a button outside
    // the style's set can be neither seen nor reached by keyboard.
    for (int i = 0; i < kMessageButtonCount; ++i)
        ShowWindow(ButtonFor(i).Handle(), SW_HIDE);
    for (int i = 0; i < kMessageButtonCount; ++i)
        EnableWindow(ButtonFor(i).Handle(), FALSE);

    // Buttons are shown in the set's order, which is also the order in which LayoutMessage places
    // them.
    if (const ButtonSet* set = ButtonSetFor(style_)) {
        SetCloseBoxLockedQuietly(set->closeBoxLocked);
        for (int i = 0; i < set->count; ++i) {
            HWND button = ButtonFor(static_cast<int>(set->order[static_cast<size_t>(i)])).Handle();
            ShowWindow(button, SW_SHOW);
            EnableWindow(button, TRUE);
        }
        // Focus goes to the set's focus button; returning FALSE below keeps the dialog manager
        // from moving it to the first tab stop.
        SetFocus(ButtonFor(static_cast<int>(set->focus)).Handle());
    }

    const IconRule icon = IconFor(style_);
    // An iconId of 0 means the style asks for no icon, so no icon is loaded and no sound plays. A
    // null instance makes LoadIconA take a system icon.
    if (icon.iconId != 0) {
        iconHandle_ = LoadIconA(nullptr, MAKEINTRESOURCEA(icon.iconId));
        MessageBeep(icon.beep);
    }

    // The body font must be on the label before LayoutMessage runs, because it measures with the
    // label's current font.
    SendMessageA(textLabel_.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(GetBodyFont()), TRUE);
    LayoutMessage(iconHandle_ != nullptr);
    return FALSE;
}

void MessageDialog::LayoutMessage(bool hasIcon) {
    HWND hwnd = Handle();
    HWND label = textLabel_.Handle();

    TextMeasure measured;
    {
        WindowDc dc(label, WindowDc::kClientArea);
        HFONT font = reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0));
        SelectScope selectFont(dc.Dc(), font);
        measured = MeasureText(text_, [&](const char* piece, int length) {
            SIZE extent{0, 0};
            GetTextExtentPoint32A(dc.Dc(), piece, length, &extent);
            return Size{extent.cx, extent.cy};
        });
    }

    RECT okRect{0, 0, 0, 0};
    // The OK button's size stands for every button; GetWindowRect also answers for a hidden
    // button.
    GetWindowRect(okButton_.Handle(), &okRect);
    const Size button{okRect.right - okRect.left, okRect.bottom - okRect.top};

    const ui::MessageLayout layout =
        ui::LayoutMessage(measured, FontIndex() == 1, Facts().language == UiLanguage::English,
                          hasIcon, style_, button);

    // The icon and label are moved even when layout.resized is false; only the window and buttons
    // keep their resource places then.
    if (layout.hasIcon) {
        MoveWindow(iconLabel_.Handle(), layout.icon.left, layout.icon.top, layout.icon.Width(),
                   layout.icon.Height(), TRUE);
    }
    SetWindowTextA(label, text_.c_str());
    MoveWindow(label, layout.text.left, layout.text.top, layout.text.Width(), layout.text.Height(),
               TRUE);
    if (!layout.resized)
        return;

    RECT window;
    GetWindowRect(hwnd, &window);
    // No border: window and client coordinates coincide.
    MoveWindow(hwnd, window.left, window.top, layout.width, layout.height, TRUE);

    const ButtonSet* set = ButtonSetFor(style_);
    // layout.buttons are in the same order as set->order, so place i belongs to the set's i-th
    // button.
    for (int i = 0; i < layout.buttonCount; ++i) {
        const Rect& place = layout.buttons[static_cast<size_t>(i)];
        MoveWindow(ButtonFor(static_cast<int>(set->order[static_cast<size_t>(i)])).Handle(),
                   place.left, place.top, place.Width(), place.Height(), TRUE);
    }
}

bool MessageDialog::OnCommand(int id, int code, HWND control) {
    // A click is matched to a button by its control id. Its result is set before OnOK or OnCancel
    // ends the dialog, so GetResult reads it afterwards.
    if (code == BN_CLICKED) {
        for (int i = 0; i < kMessageButtonCount; ++i) {
            const auto button = static_cast<MessageButton>(i);
            if (id != MessageButtonControl(button))
                continue;
            SetResult(MessageButtonResult(button));
            if (button == MessageButton::Cancel) {
                OnCancel();
            } else {
                OnOK();
            }
            return true;
        }
    }
    return SkinDialog::OnCommand(id, code, control);
}

void MessageDialog::OnClose() {
    SetResult(IDCANCEL);
    SkinDialog::OnClose();
}

void MessageDialog::OnPaint() {
    HWND hwnd = Handle();
    PaintScope paint(hwnd);
    if (iconHandle_) {
        RECT place;
        GetWindowRect(iconLabel_.Handle(), &place);
        // The label's screen rectangle, taken as two POINTs, is mapped into client coordinates.
        // The icon is drawn at its top-left, so the label only reserves the place.
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&place), 2);
        DrawIcon(paint.Dc(), place.left, place.top, iconHandle_);
    }
    Default();
}

HBRUSH MessageDialog::OnCtlColor(HDC dc, HWND control, int kind) {
    HBRUSH brush = SkinDialog::OnCtlColor(dc, control, kind);
    // The dialog's background is white. The text label's null brush and transparent mode let that
    // white show through behind black text.
    if (kind == CTLCOLOR_DLG)
        return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    if (control && control == textLabel_.Handle()) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    }
    return brush;
}

}  // namespace ui

namespace ui {

int ShowSetupMessage(HWND /*parent*/, const char* text, const char* caption, UINT style) {
    ui::MessageDialog box(text, caption, style);
    if (box.DoModal() == -1) {
        // No box can be made here (no desktop): the answer is the one its
        // default button would give, so that no run waits for a box nobody
        // sees.
        const int answer = DefaultMessageAnswer(style);
        setup_log::Line(
            "message box (style 0x%X) could not be shown; took its default button's answer "
            "%d: \"%s\"",
            style, answer, text ? text : "");
        return answer;
    }
    const int answer = box.GetResult();
    setup_log::Line("message box (style 0x%X): \"%s\" answered %d", style, text ? text : "",
                    answer);
    return answer;
}

}  // namespace ui
