// The rules of the setup's message box: which buttons a style shows, which
// icon and sound it gets, how its text is measured and how the box is laid
// out around it. Pure arithmetic; MessageDialog measures with the real font
// and moves the windows to what these functions answer.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "ui/geometry/skin_rules.h"

namespace ui {

struct Size {
    int cx = 0;
    int cy = 0;
};

enum class MessageButton { Abort, Retry, Ignore, Yes, No, Ok, Cancel };
constexpr int kMessageButtonCount = 7;

// Control number in dialog resource 106 and the answer the button gives.
int MessageButtonControl(MessageButton button);
int MessageButtonResult(MessageButton button);

struct ButtonSet {
    int count;
    std::array<MessageButton, 3> order;  // left to right
    MessageButton focus;                 // the button Enter presses
    bool closeBoxLocked;
    int rowMargin;  // gap below the button row
};
// The set of the low four bits of `style`; nullptr above MB_RETRYCANCEL.
const ButtonSet* ButtonSetFor(unsigned style);

struct IconRule {
    int iconId;     // system icon resource number (IDI_HAND ...); 0 = none
    unsigned beep;  // MessageBeep sound; meaningful only with an icon
};
// The icon of `style` with its low four bits cleared; only the exact values
// 0x10, 0x20, 0x30 and 0x40 have one.
IconRule IconFor(unsigned style);

struct TextMeasure {
    int lineCount = 0;
    int width = 0;       // widest line
    int lineHeight = 0;  // tallest line
};
// Measures `text` line by line (lines end at line feeds; a carriage return
// before a line feed is measured with its line). `measure` answers the
// extent of `length` bytes at `text` in the label's font.
TextMeasure MeasureText(const std::string& text,
                        const std::function<Size(const char* text, int length)>& measure);

struct MessageLayout {
    bool hasIcon = false;
    Rect icon;
    Rect text;
    // False for a style without buttons: the window keeps its template size
    // and no button is placed.
    bool resized = false;
    int width = 0;
    int height = 0;
    int buttonCount = 0;
    std::array<Rect, 3> buttons{};  // in the set's left-to-right order
};

constexpr int kMessageIconSystemIdHand = 32513;
constexpr int kMessageIconSystemIdQuestion = 32514;
constexpr int kMessageIconSystemIdExclamation = 32515;
constexpr int kMessageIconSystemIdAsterisk = 32516;

// Lays the box out for a measured text. `englishFont`: the body font is the
// Latin one (its lines get one more pixel); `englishLanguage`: the setup's
// language is English (wider smallest text). `button` is the size every
// button shares.
MessageLayout LayoutMessage(const TextMeasure& measured, bool englishFont, bool englishLanguage,
                            bool hasIcon, unsigned style, Size button);

}  // namespace ui
