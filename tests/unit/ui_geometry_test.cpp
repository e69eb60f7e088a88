// The skin's and the message box's pure rules on exact numbers: the window
// classes only draw what these functions answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_answers.h"
#include "ui/geometry/message_rules.h"
#include "ui/geometry/skin_rules.h"

namespace {

using ui::Colour;
using ui::MessageButton;
using ui::Point;
using ui::Rect;
using ui::Rgb;

// The bar colours of a run: light at the edges, deep blue in the middle.
const ui::BarColours kRunColours{Rgb(240, 253, 253), Rgb(67, 141, 206), Rgb(67, 141, 206),
                                 Rgb(240, 253, 253)};

std::string Describe(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// ---------------------------------------------------------------------------
// Message box layout

struct LayoutCase {
    const char* name;
    unsigned style;
    bool hasIcon;
    bool english;
    ui::TextMeasure measured;
    Rect text;
    int width;
    int height;
    std::vector<int> buttonLefts;  // left to right; every button at buttonTop
    int buttonTop;
};

const ui::Size kButton{75, 23};

const LayoutCase kLayoutCases[] = {
    // The one-line Chinese error of start-up: the box is exactly the
    // smallest an icon allows.
    {"ok_icon_one_line_chinese",
     0x10,
     true,
     false,
     {1, 150, 13},
     {70, 68, 270, 81},
     290,
     151,
     {108},
     110},
    {"ok_plain_one_line_chinese",
     0x00,
     false,
     false,
     {1, 150, 13},
     {20, 65, 220, 78},
     240,
     136,
     {83},
     95},
    // Two lines: still the short top, but the text reaches past 93 so the
    // box grows by the ordinary space below the text.
    {"okcancel_icon_two_lines",
     0x11,
     true,
     false,
     {2, 120, 13},
     {70, 68, 270, 94},
     290,
     152,
     {60, 155},
     111},
    // Three lines start higher; three buttons need 3 x 75 + 80 pixels.
    {"abortretryignore_icon_three_lines",
     0x12,
     true,
     false,
     {3, 180, 13},
     {70, 60, 270, 99},
     305,
     157,
     {20, 115, 209},
     119},
    {"yesnocancel_plain_three_lines",
     0x03,
     false,
     false,
     {3, 100, 13},
     {20, 65, 220, 104},
     305,
     162,
     {20, 115, 209},
     121},
    // English: one more pixel per line and a wider smallest text; a wide
    // text sets the width.
    {"yesno_info_two_lines_english",
     0x44,
     true,
     true,
     {2, 300, 13},
     {70, 68, 370, 96},
     390,
     154,
     {110, 205},
     113},
    {"retrycancel_plain_one_line_english",
     0x05,
     false,
     true,
     {1, 100, 13},
     {20, 65, 250, 79},
     270,
     137,
     {50, 145},
     99},
    // No text at all: the smallest box with an icon.
    {"ok_icon_empty_text", 0x10, true, false, {0, 0, 0}, {70, 68, 270, 68}, 290, 151, {108}, 110},
};

class UiLayoutMessageTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(UiLayoutMessageTest, PlacesTextWindowAndButtons) {
    const LayoutCase& c = GetParam();
    const ui::MessageLayout layout =
        ui::LayoutMessage(c.measured, c.english, c.english, c.hasIcon, c.style, kButton);

    EXPECT_EQ(layout.text, c.text) << Describe(layout.text);
    ASSERT_TRUE(layout.resized);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    ASSERT_EQ(layout.buttonCount, static_cast<int>(c.buttonLefts.size()));
    for (size_t i = 0; i < c.buttonLefts.size(); ++i) {
        const Rect expected{c.buttonLefts[i], c.buttonTop, c.buttonLefts[i] + 75, c.buttonTop + 23};
        EXPECT_EQ(layout.buttons[i], expected)
            << "button " << i << ": " << Describe(layout.buttons[i]);
    }
    if (c.hasIcon) {
        EXPECT_EQ(layout.icon, (Rect{20, 60, 50, 93}));
    }
}

INSTANTIATE_TEST_SUITE_P(UiButtonSets, UiLayoutMessageTest, ::testing::ValuesIn(kLayoutCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(UiLayoutMessage, StyleWithoutButtonsKeepsTheTemplateSize) {
    const ui::MessageLayout layout =
        ui::LayoutMessage({1, 150, 13}, false, false, true, 0x16, kButton);
    EXPECT_EQ(layout.text, (Rect{70, 68, 270, 81}));
    EXPECT_FALSE(layout.resized);
    EXPECT_EQ(layout.buttonCount, 0);
}

TEST(UiLayoutMessage, TwoButtonsStandTwentyPixelsApartAroundTheCentre) {
    const ui::MessageLayout layout =
        ui::LayoutMessage({1, 400, 13}, false, false, false, 0x04, kButton);
    ASSERT_EQ(layout.buttonCount, 2);
    EXPECT_EQ(layout.buttons[1].left - layout.buttons[0].right, 20);
    EXPECT_EQ(layout.buttons[0].right + 10, layout.width / 2);
}

// ---------------------------------------------------------------------------
// Measuring the message text

// A stand-in font: 7 pixels per byte, and taller lines for longer ones so
// that the tallest line is visible in the answer.
ui::Size FakeExtent(const char* /*text*/, int length) {
    return {7 * length, 10 + length};
}

TEST(UiMeasureText, CountsLinesAndKeepsTheWidestAndTallest) {
    struct Case {
        const char* text;
        int lines;
        int width;
        int height;
    } cases[] = {
        {"", 0, 0, 0},
        {"abc", 1, 21, 13},
        // The carriage return is measured with its line.
        {"ab\r\ncdef", 2, 28, 14},
        {"abcdef\r\nx", 2, 49, 17},
        {"a\nbb\nccc", 3, 21, 13},
        // A trailing line feed opens an empty last line.
        {"abcd\n", 2, 28, 14},
    };
    for (const Case& c : cases) {
        const ui::TextMeasure m = ui::MeasureText(c.text, FakeExtent);
        EXPECT_EQ(m.lineCount, c.lines) << c.text;
        EXPECT_EQ(m.width, c.width) << c.text;
        EXPECT_EQ(m.lineHeight, c.height) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Button sets, icons and sounds

TEST(UiButtonSets, EachStyleShowsItsButtonsFocusAndCloseBox) {
    struct Case {
        unsigned style;
        std::vector<int> controls;  // left to right
        int enterAnswer;            // result of the focused button
        bool closeBoxLocked;
        int rowMargin;
    } cases[] = {
        {0x00, {1116}, 1, false, 18},
        {0x01, {1116, 1117}, 2, false, 18},
        {0x02, {1098, 1112, 1113}, 5, true, 15},
        {0x03, {1114, 1115, 1117}, 2, true, 18},
        {0x04, {1114, 1115}, 7, false, 18},
        {0x05, {1112, 1117}, 2, false, 15},
        // Icon bits do not change the set.
        {0x44, {1114, 1115}, 7, false, 18},
        {0x23, {1114, 1115, 1117}, 2, true, 18},
    };
    for (const Case& c : cases) {
        const ui::ButtonSet* set = ui::ButtonSetFor(c.style);
        ASSERT_NE(set, nullptr) << c.style;
        ASSERT_EQ(set->count, static_cast<int>(c.controls.size())) << c.style;
        for (int i = 0; i < set->count; ++i) {
            EXPECT_EQ(ui::MessageButtonControl(set->order[static_cast<size_t>(i)]),
                      c.controls[static_cast<size_t>(i)])
                << c.style;
        }
        EXPECT_EQ(ui::MessageButtonResult(set->focus), c.enterAnswer) << c.style;
        EXPECT_EQ(set->closeBoxLocked, c.closeBoxLocked) << c.style;
        EXPECT_EQ(set->rowMargin, c.rowMargin) << c.style;
    }
    for (unsigned style = 6; style <= 15; ++style) {
        EXPECT_EQ(ui::ButtonSetFor(style), nullptr) << style;
    }
}

TEST(UiButtonSets, EveryButtonAnswersItsOwnCode) {
    struct Case {
        MessageButton button;
        int control;
        int result;
    } cases[] = {
        {MessageButton::Abort, 1098, 3},  {MessageButton::Retry, 1112, 4},
        {MessageButton::Ignore, 1113, 5}, {MessageButton::Yes, 1114, 6},
        {MessageButton::No, 1115, 7},     {MessageButton::Ok, 1116, 1},
        {MessageButton::Cancel, 1117, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::MessageButtonControl(c.button), c.control);
        EXPECT_EQ(ui::MessageButtonResult(c.button), c.result);
    }
}

// A box that cannot be shown takes the answer of the button Enter would
// press: a question's safe answer (No, Cancel), never a silent Yes.
TEST(UiButtonSets, DefaultAnswerIsTheFocusedButtons) {
    const struct {
        unsigned style;
        int answer;
    } cases[] = {
        {0x10, 1},  // MB_OK with the error icon: OK
        {0x01, 2},  // MB_OKCANCEL: Cancel
        {0x02, 5},  // MB_ABORTRETRYIGNORE: Ignore
        {0x03, 2},  // MB_YESNOCANCEL: Cancel
        {0x44, 7},  // MB_YESNO with the information icon: No
        {0x05, 2},  // MB_RETRYCANCEL: Cancel
        {0x4F, 1},  // no button set: shown as an OK box
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultMessageAnswer(c.style), c.answer) << std::hex << c.style;
    // The same button the box's focus rule gives Enter.
    for (unsigned style = 0; style <= 5; ++style) {
        EXPECT_EQ(DefaultMessageAnswer(style),
                  ui::MessageButtonResult(ui::ButtonSetFor(style)->focus))
            << style;
    }
}

TEST(UiIconRules, OnlyTheExactIconValuesGiveAnIconAndASound) {
    struct Case {
        unsigned style;
        int icon;
        unsigned beep;
    } cases[] = {
        {0x10, 32513, 0x30},  // hand: the exclamation sound
        {0x20, 32514, 0x30},  // question
        {0x30, 32515, 0x30},  // exclamation
        {0x40, 32516, 0x40},  // asterisk: its own sound
        {0x14, 32513, 0x30},  // the button bits do not matter
        {0x44, 32516, 0x40}, {0x00, 0, 0},
        {0x50, 0, 0},        {0x110, 0, 0},  // a default-button flag spoils the icon value
        {0x1010, 0, 0},
    };
    for (const Case& c : cases) {
        const ui::IconRule rule = ui::IconFor(c.style);
        EXPECT_EQ(rule.iconId, c.icon) << std::hex << c.style;
        if (c.icon != 0) {
            EXPECT_EQ(rule.beep, c.beep) << std::hex << c.style;
        }
    }
}

// ---------------------------------------------------------------------------
// Caption bar and frame

TEST(UiCaptionBar, PlacesOfAWindowOf290By151) {
    const Rect client{0, 0, 290, 151};
    EXPECT_EQ(ui::CloseBoxImagePlace(client), (Point{250, 10}));
    EXPECT_EQ(ui::LogoPlace(client), (Point{10, 3}));
    EXPECT_EQ(ui::FirstPicturePlace(client), (Point{140, 10}));
    EXPECT_EQ(ui::SecondPicturePlace(client, 202), (Point{342, 10}));
    EXPECT_EQ(ui::SecondPicturePlace(client, 0), (Point{140, 10}));
    EXPECT_EQ(ui::DragArea(client), (Rect{0, 0, 290, 40}));
    EXPECT_EQ(ui::DragArea(Rect{0, 0, 290, 30}), (Rect{0, 0, 290, 30}));
}

TEST(UiCaptionBar, CloseBoxAnswersOnlyWithinItsUpperLeftSixteenPixels) {
    const Rect hit = ui::CloseBoxHitRect(Rect{0, 0, 290, 151});
    struct Case {
        Point p;
        bool inside;
    } cases[] = {
        {{250, 10}, true},  {{265, 25}, true}, {{257, 17}, true},  {{249, 10}, false},
        {{266, 10}, false}, {{250, 9}, false}, {{250, 26}, false}, {{270, 30}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit.Contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    }
}

TEST(UiBackground, BandsHangFromTheTopAndStandOnTheBottom) {
    const auto bands = ui::BackgroundBands(Rect{0, 0, 290, 151});
    EXPECT_EQ(bands[0].rect, (Rect{2, 3, 287, 21}));
    EXPECT_EQ(bands[0].colour, Rgb(249, 249, 249));
    EXPECT_EQ(bands[6].rect, (Rect{2, 41, 287, 42}));  // the line under the caption bar
    EXPECT_EQ(bands[6].colour, Rgb(187, 190, 197));
    EXPECT_EQ(bands[7].rect, (Rect{2, 55, 287, 69}));
    EXPECT_EQ(bands[15].rect, (Rect{2, 109, 287, 148}));
    for (size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].rounded, i == 0 || i == 15) << i;
    }
    EXPECT_EQ(ui::FrameRect(Rect{0, 0, 290, 151}), (Rect{-1, -1, 290, 151}));
}

TEST(UiFontIndex, NeverAboveTwo) {
    EXPECT_EQ(ui::ClampFontIndex(5), 2);
    EXPECT_EQ(ui::ClampFontIndex(2), 2);
    EXPECT_EQ(ui::ClampFontIndex(1), 1);
    EXPECT_EQ(ui::ClampFontIndex(0), 0);
}

// ---------------------------------------------------------------------------
// Progress bar

TEST(UiProgressBands, RunColoursOverHeightsOneTwoAndTwenty) {
    struct Case {
        int height;
        std::vector<Colour> rows;
    } cases[] = {
        // One row: only the lower band, showing its start colour.
        {1, {Rgb(67, 141, 206)}},
        {2, {Rgb(240, 253, 253), Rgb(67, 141, 206)}},
        {20,
         {Rgb(240, 253, 253), Rgb(225, 244, 250), Rgb(210, 235, 247), Rgb(195, 225, 243),
          Rgb(180, 215, 239), Rgb(165, 205, 235), Rgb(150, 195, 231), Rgb(134, 185, 227),
          Rgb(118, 175, 223), Rgb(102, 164, 218), Rgb(85, 153, 213),
          // lower band, 9 rows, back towards the light colour
          Rgb(67, 141, 206), Rgb(86, 153, 211), Rgb(105, 166, 216), Rgb(124, 178, 221),
          Rgb(143, 191, 226), Rgb(162, 203, 231), Rgb(182, 216, 237), Rgb(201, 228, 242),
          Rgb(221, 241, 248)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::BarRowColours(c.height, kRunColours), c.rows) << c.height;
    }
}

TEST(UiProgressBands, ABandOfOneRowShowsOnlyItsStart) {
    EXPECT_EQ(ui::StepColour(Rgb(10, 20, 30), Rgb(200, 100, 0), 1),
              std::vector<Colour>{Rgb(10, 20, 30)});
    EXPECT_TRUE(ui::StepColour(Rgb(10, 20, 30), Rgb(200, 100, 0), 0).empty());
}

TEST(UiProgressFill, PositionsClampFillAndLabel) {
    const int barWidth = 401;
    struct Case {
        unsigned requested;
        unsigned stored;
        int percent;
        int fill;
    } cases[] = {
        {0, 0, 0, 0},
        {42, 42, 42, 168},  // 401 x 42 / 100 = 168.42, truncated
        {100, 100, 100, 401},
        {150, 100, 100, 401},
        // Negative positions arrive as large unsigned values and clamp high.
        {static_cast<unsigned>(-1), 100, 100, 401},
    };
    for (const Case& c : cases) {
        const unsigned stored = ui::ClampPosition(c.requested, 0, 100);
        EXPECT_EQ(stored, c.stored) << c.requested;
        EXPECT_EQ(ui::ProgressPercent(stored, 0, 100), c.percent) << c.requested;
        EXPECT_EQ(ui::ProgressFillWidth(barWidth, stored, 0, 100), c.fill) << c.requested;
    }
    EXPECT_EQ(ui::ProgressBarRect(Rect{0, 0, 405, 20}, 2, 2), (Rect{2, 2, 403, 18}));
}

// ---------------------------------------------------------------------------
// Skinned button and wizard

TEST(UiSkinButtonGeometry, CaptionCentresAndMovesWhenPressed) {
    EXPECT_EQ(ui::ButtonCaptionOrigin(Rect{0, 0, 100, 30}, 40, 13, false), (Point{30, 8}));
    EXPECT_EQ(ui::ButtonCaptionOrigin(Rect{0, 0, 100, 30}, 40, 13, true), (Point{31, 9}));
    EXPECT_EQ(ui::ButtonCaptionOrigin(Rect{0, 0, 75, 23}, 21, 13, false), (Point{27, 5}));
    // A caption wider than the button starts left of it (truncation toward 0).
    EXPECT_EQ(ui::ButtonCaptionOrigin(Rect{0, 0, 75, 23}, 80, 13, false), (Point{-2, 5}));
}

TEST(UiSkinButtonGeometry, BorderLinesOfTheInnerRectangle) {
    const auto lines = ui::ButtonBorderLines(Rect{2, 2, 73, 21});
    EXPECT_EQ(lines[0].from, (Point{2, 20}));  // left, upwards
    EXPECT_EQ(lines[0].to, (Point{2, 3}));
    EXPECT_EQ(lines[1].from, (Point{72, 20}));  // right
    EXPECT_EQ(lines[1].to, (Point{72, 2}));
    EXPECT_EQ(lines[2].from, (Point{1, 2}));  // top
    EXPECT_EQ(lines[2].to, (Point{72, 2}));
    EXPECT_EQ(lines[3].from, (Point{2, 21}));  // bottom
    EXPECT_EQ(lines[3].to, (Point{72, 21}));
}

TEST(UiWizardGeometry, StatusTextDropsTwentyPixelsUnlessRaised) {
    const Rect home{60, 62, 465, 98};
    EXPECT_EQ(ui::StatusTextPlace(home, true), home);
    EXPECT_EQ(ui::StatusTextPlace(home, false), (Rect{60, 82, 465, 118}));
}

TEST(UiWizardGeometry, MinimisedIconIsCentred) {
    EXPECT_EQ(ui::MinimisedIconPlace(525, 211, 32, 32), (Point{247, 90}));
    EXPECT_EQ(ui::MinimisedIconPlace(160, 24, 32, 32), (Point{64, -3}));
}

TEST(UiWizardGeometry, SecondCaptionPictureByModeAndLanguage) {
    const int install[3] = {205, 206, 207};
    const int uninstall[3] = {208, 209, 210};
    for (int language = 0; language < 3; ++language) {
        EXPECT_EQ(ui::WizardSecondPicture(false, language), install[language]);
        EXPECT_EQ(ui::WizardSecondPicture(true, language), uninstall[language]);
    }
}

}  // namespace
