/*
 * Holds the message box's fixed tables and pure functions: buttons are looked up by enum position,
 * and button sets and icons by bit fields of a MessageBox-style value. MeasureText turns a string
 * into a line count, widest width and tallest line height through a caller-supplied measuring
 * function. LayoutMessage places icon, text and buttons from that result, calling ButtonSetFor for
 * the button row. No state is kept between calls.
 */
#include "ui/geometry/message_rules.h"

#include <algorithm>

namespace ui {

namespace {

struct ButtonFacts {
    int control;
    int result;
};

// Indexed by the MessageButton enum's value, so its rows must stay in the enum's order; the
// results are the standard IDABORT through IDCANCEL answers.
const ButtonFacts kButtonFacts[kMessageButtonCount] = {
    {1098, 3},  // Abort
    {1112, 4},  // Retry
    {1113, 5},  // Ignore
    {1114, 6},  // Yes
    {1115, 7},  // No
    {1116, 1},  // OK
    {1117, 2},  // Cancel
};

using B = MessageButton;
// Indexed by the low four bits of the style, MB_OK (0) through MB_RETRYCANCEL (5); a one- or
// two-button set repeats its last entry to fill the three-slot order, and only the first count
// entries are read.
const ButtonSet kButtonSets[] = {
    {1, {B::Ok, B::Ok, B::Ok}, B::Ok, false, 18},                 // MB_OK
    {2, {B::Ok, B::Cancel, B::Cancel}, B::Cancel, false, 18},     // MB_OKCANCEL
    {3, {B::Abort, B::Retry, B::Ignore}, B::Ignore, true, 15},    // MB_ABORTRETRYIGNORE
    {3, {B::Yes, B::No, B::Cancel}, B::Cancel, true, 18},         // MB_YESNOCANCEL
    {2, {B::Yes, B::No, B::No}, B::No, false, 18},                // MB_YESNO
    {2, {B::Retry, B::Cancel, B::Cancel}, B::Cancel, false, 15},  // MB_RETRYCANCEL
};

// Layout constants of the box, in pixels.
const Rect kIconPlace{20, 60, 50, 93};
const int kTextLeftWithIcon = 70;
const int kTextLeftPlain = 20;
const int kTextTopWithIcon = 60;
const int kTextTopShortWithIcon = 68;
const int kTextTopPlain = 65;
const int kRightMargin = 20;
const int kSpaceBelowText = 58;
const int kSmallestHeightWithIcon = 151;
const int kSmallestTextWidthEnglish = 230;
const int kSmallestTextWidthChinese = 200;
const int kSmallestLineHeight = 10;
const int kButtonGap = 20;

}  // namespace

int MessageButtonControl(MessageButton button) {
    return kButtonFacts[static_cast<int>(button)].control;
}

int MessageButtonResult(MessageButton button) {
    return kButtonFacts[static_cast<int>(button)].result;
}

const ButtonSet* ButtonSetFor(unsigned style) {
    // For example MB_YESNO | MB_ICONQUESTION (0x24) gives set 4, the Yes/No pair; any value from 6
    // to 15 answers nullptr.
    const unsigned set = style & 0x0F;
    if (set >= sizeof(kButtonSets) / sizeof(kButtonSets[0]))
        return nullptr;
    return &kButtonSets[set];
}

IconRule IconFor(unsigned style) {
    // Only the bits above the low four are compared, and as one whole value: MB_ICONQUESTION |
    // MB_DEFBUTTON2 (0x120) matches no case and gets no icon. The first three icons sound 0x30,
    // the asterisk 0x40.
    switch (style & ~0x0Fu) {
        case 0x10:
            return {kMessageIconSystemIdHand, 0x30};
        case 0x20:
            return {kMessageIconSystemIdQuestion, 0x30};
        case 0x30:
            return {kMessageIconSystemIdExclamation, 0x30};
        case 0x40:
            return {kMessageIconSystemIdAsterisk, 0x40};
        default:
            return {0, 0};
    }
}

TextMeasure MeasureText(const std::string& text,
                        const std::function<Size(const char* text, int length)>& measure) {
    TextMeasure result;
    // An empty text answers all zeros without calling measure; a text without line feeds is
    // measured in one call.
    if (text.empty())
        return result;
    if (text.find('\n') == std::string::npos) {
        const Size size = measure(text.data(), static_cast<int>(text.size()));
        result.lineCount = 1;
        result.width = size.cx;
        result.lineHeight = size.cy;
        return result;
    }
    size_t start = 0;
    // Each line is measured and counted, including an empty one after a trailing line feed: "ab\n"
    // gives two lines, the second measured with length 0.
    for (;;) {
        const size_t end = text.find('\n', start);
        const size_t length = (end == std::string::npos ? text.size() : end) - start;
        const Size size = measure(text.data() + start, static_cast<int>(length));
        result.width = std::max(result.width, size.cx);
        result.lineHeight = std::max(result.lineHeight, size.cy);
        ++result.lineCount;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

MessageLayout LayoutMessage(const TextMeasure& measured, bool englishFont, bool englishLanguage,
                            bool hasIcon, unsigned style, Size button) {
    MessageLayout layout;
    int lineHeight = measured.lineHeight + (englishFont ? 1 : 0);
    // The text is never narrower than 230 pixels (English) or 200 pixels, and lines are never
    // shorter than 10 pixels, whatever was measured.
    const int textWidth = std::max(
        measured.width, englishLanguage ? kSmallestTextWidthEnglish : kSmallestTextWidthChinese);
    lineHeight = std::max(lineHeight, kSmallestLineHeight);

    int bottomExtra = kSpaceBelowText;
    layout.hasIcon = hasIcon;
    if (hasIcon) {
        layout.icon = kIconPlace;
        layout.text.left = kTextLeftWithIcon;
        layout.text.top = measured.lineCount <= 2 ? kTextTopShortWithIcon : kTextTopWithIcon;
        layout.text.bottom = layout.text.top + measured.lineCount * lineHeight;
        layout.text.right = textWidth + kTextLeftWithIcon;
        // A short text still leaves the box tall enough to end 58 pixels
        // below the icon.
        if (layout.text.bottom < kSmallestHeightWithIcon - kSpaceBelowText) {
            bottomExtra = kSmallestHeightWithIcon - layout.text.bottom;
        }
    } else {
        layout.text.left = kTextLeftPlain;
        layout.text.top = kTextTopPlain;
        layout.text.bottom = kTextTopPlain + measured.lineCount * lineHeight;
        layout.text.right = textWidth + kTextLeftPlain;
    }

    const ButtonSet* set = ButtonSetFor(style);
    // A style with no button set keeps resized false and zero buttons, though icon and text are
    // still placed.
    if (!set)
        return layout;

    const int bw = button.cx;
    const int bh = button.cy;
    // Example: MB_OKCANCEL with 75 x 23 buttons needs 2*75 + 3*20 = 210; a 230-wide text with an
    // icon ends at 300, so the box is 320 wide.
    const int smallestWidth = set->count * bw + (set->count + 1) * kButtonGap;
    layout.resized = true;
    layout.width = std::max(layout.text.right + kRightMargin, smallestWidth);
    layout.height = layout.text.bottom + bottomExtra;
    layout.buttonCount = set->count;

    // The row sits rowMargin above the bottom edge: 151 - 23 - 18 = 110 for the example above.
    const int y = layout.height - bh - set->rowMargin;
    const int centre = layout.width / 2;
    int lefts[3] = {0, 0, 0};
    // Buttons are centred on the box's middle with 20 pixels between them: two 75-wide buttons in
    // a 320-wide box get lefts 160 - 75 - 10 = 75 and 170.
    switch (set->count) {
        case 1:
            lefts[0] = centre - bw / 2;
            break;
        case 2:
            lefts[0] = centre - bw - kButtonGap / 2;
            lefts[1] = centre + kButtonGap / 2;
            break;
        // With three buttons the middle one is centred, and the others stand one gap and one width
        // to each side of it.
        default:
            lefts[0] = centre - bw / 2 - bw - kButtonGap;
            lefts[1] = centre - bw / 2;
            lefts[2] = centre + bw / 2 + kButtonGap;
            break;
    }
    for (int i = 0; i < set->count; ++i) {
        layout.buttons[static_cast<size_t>(i)] = {lefts[i], y, lefts[i] + bw, y + bh};
    }
    return layout;
}

}  // namespace ui
