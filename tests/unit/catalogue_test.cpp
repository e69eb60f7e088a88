// The catalogue: the language rule, the language-dependent settings, and the
// texts as the bytes the narrow window functions show.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/catalogue.h"
#include "ui/geometry/skin_rules.h"
#include "tests/machine/machine.h"

namespace {

// Maps the simulated system language to the interface language, checks the settings that depend on
// it, and checks the texts as raw bytes. Each case builds its own sim::Machine, sets its langId,
// and calls FillCatalogue. The returned language then picks the body font charset and the caption
// picture. The helper Text stores FillCatalogue's result in State().language before asking Msg for
// a key, so every byte comparison reads the table of the language just chosen. Other tests check
// that each of the three tables lists every key exactly once, that the running-program templates
// keep both placeholders and a line break, and where a single "%s" may appear.
struct LanguageCase {
    LANGID langId;
    UiLanguage language;
    int charset;
    int captionPicture;
};

// Each parameter is one LanguageCase, and a test body builds a fresh machine, so no language
// carries over between cases.
class LanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTest, SystemLanguageChoosesTextsCharsetAndPicture) {
    // The langId is set on the simulated machine before FillCatalogue runs, because that is the
    // system language the rule reads.
    sim::Machine machine;
    machine.langId = GetParam().langId;
    EXPECT_EQ(FillCatalogue(), GetParam().language);
    // The ui functions take the language as a plain int, so the enum is converted to its
    // underlying number.
    const int language = static_cast<int>(GetParam().language);
    EXPECT_EQ(ui::BodyFontCharset(language), GetParam().charset);
    EXPECT_EQ(ui::CaptionPicture(language), GetParam().captionPicture);
}

// A LANGID keeps the primary language in its low ten bits and the sublanguage above them. Only
// primary 0x04 with sublanguage 0x02 (0x0804) gives Simplified. Sublanguages 0x01, 0x03, 0x04 and
// 0x05 give Traditional. Neutral forms such as 0x0004 and 0x7C04, and other primaries, give
// English. For example, 0x0809 & 0x3FF is 0x09, not 0x04.
INSTANTIATE_TEST_SUITE_P(
    LangIds, LanguageTest,
    ::testing::Values(LanguageCase{0x0804, UiLanguage::SimplifiedChinese, 134, 201},
                      LanguageCase{0x0404, UiLanguage::TraditionalChinese, 136, 203},
                      LanguageCase{0x0C04, UiLanguage::TraditionalChinese, 136, 203},
                      LanguageCase{0x1004, UiLanguage::TraditionalChinese, 136, 203},
                      LanguageCase{0x1404, UiLanguage::TraditionalChinese, 136, 203},
                      LanguageCase{0x0004, UiLanguage::English, 0, 202},
                      LanguageCase{0x1804, UiLanguage::English, 0, 202},
                      LanguageCase{0x7C04, UiLanguage::English, 0, 202},
                      LanguageCase{0x0409, UiLanguage::English, 0, 202},
                      LanguageCase{0x0411, UiLanguage::English, 0, 202},
                      // Chinese sublanguage bits on another primary language.
                      LanguageCase{0x0809, UiLanguage::English, 0, 202}));

// A key listed twice, or left out, would show the wrong text or nothing for that key in one
// language only.
TEST(Catalogue, EveryLanguageGivesEveryKeyExactlyOnce) {
    struct Table {
        const char* name;
        const CatalogueText* texts;
        int count;
    } tables[] = {{"Simplified Chinese", kSimplifiedChineseTexts, kSimplifiedChineseTextCount},
                  {"English", kEnglishTexts, kEnglishTextCount},
                  {"Traditional Chinese", kTraditionalChineseTexts, kTraditionalChineseTextCount}};
    for (const Table& table : tables) {
        std::set<int> seen;
        for (int i = 0; i < table.count; ++i) {
            // insert's second member is false when the key is already in the set, so a repeated
            // key fails here and is reported by name.
            EXPECT_TRUE(seen.insert(static_cast<int>(table.texts[i].key)).second)
                << table.name << ": " << TextName(table.texts[i].key) << " twice";
        }
        // The loop treats the keys as the numbers 0 to Text::Count - 1, and requires each of them
        // in every table.
        for (int key = 0; key < static_cast<int>(Text::Count); ++key) {
            EXPECT_TRUE(seen.count(key))
                << table.name << ": " << TextName(static_cast<Text>(key)) << " missing";
        }
    }
}

// The enum is written ::Text in this file, because the plain name Text inside this namespace now
// means this helper function.
std::string Text(LANGID langId, ::Text key) {
    sim::Machine machine;
    machine.langId = langId;
    // The language has to be stored before Msg is called, otherwise the text would come from
    // whatever language an earlier test left.
    State().language = FillCatalogue();
    return Msg(key);
}

// The bytes are held in a std::string, so escaped non-ASCII bytes and embedded backslashes are
// compared one by one.
struct TextCase {
    LANGID langId;
    ::Text key;
    std::string bytes;
};

class TextBytesTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextBytesTest, IsStoredInTheLanguagesCodePage) {
    EXPECT_EQ(Text(GetParam().langId, GetParam().key), GetParam().bytes)
        << TextName(GetParam().key);
}

// The English cases are plain ASCII. The others are escaped bytes in each language's code page.
// The 0x0C04 case checks that a second Traditional sublanguage reads the same table as 0x0404.
INSTANTIATE_TEST_SUITE_P(
    Samples, TextBytesTest,
    ::testing::Values(
        // English, plain ASCII, with the trailing blank of the finished text.
        TextCase{0x0409, ::Text::Title, "RUZadevo Dur Azavozo Rozu - ES(VL)"},
        TextCase{0x0409, ::Text::MenuFolder, "RUZadevo Dur Azavozo Rozu - ES(VL)"},
        TextCase{0x0409, ::Text::StatusInstallDone, "Install wizard has finished, please exit! "},
        TextCase{0x0409, ::Text::StatusUninstallDone,
                 "Uninstall wizard has finished, please exit!"},
        TextCase{0x0409, ::Text::MsgBrowserRunning,
                 "The [1] browser [2] is running, please close it before continue\r\n"
                 "Click <Yes> to continue, <No> to quit"},
        TextCase{0x0409, ::Text::OldV1MenuSubfolder,
                 "\\Internet banking Key MANAGE OF RIVUVA\\Velmora"},
        TextCase{0x0409, ::Text::OldV3MenuSubfolder, "\\VEDadivo Key Manager Tool 3.0\\Velmura"},
        // Simplified Chinese in GBK: "需要管理员账户权限！"
        TextCase{
            0x0804, ::Text::MsgNeedAdmin,
            "\xD0\xE8\xD2\xAA\xB9\xDC\xC0\xED\xD4\xB1\xD5\xCB\xBB\xA7\xC8\xA8\xCF\xDE\xA3\xA1"},
        // "确定", "是", "否"
        TextCase{0x0804, ::Text::ButtonOk, "\xC8\xB7\xB6\xA8"},
        TextCase{0x0804, ::Text::ButtonYes, "\xCA\xC7"},
        TextCase{0x0804, ::Text::ButtonNo, "\xB7\xF1"},
        // The edition-1 window title ends with one blank: "...工具 ".
        TextCase{0x0804, ::Text::OldV1WindowTitle,
                 "\xC0\xBD\xD6\xDD\xBF\xAA\xD4\xAA\xD2\xF8\xD0\xD0key\xB7\xFB\xB9\xDC\xC0\xED"
                 "\xB9\xA4\xBE\xDF "},
        // Traditional Chinese in Big5: "確定", "獵豹安全瀏覽器" (豹 = B0 5C: its
        // second byte is a backslash and must stay one byte).
        TextCase{0x0404, ::Text::ButtonOk, "\xBD\x54\xA9\x77"},
        TextCase{0x0404, ::Text::BrowserNameLieBao,
                 "\xC2\x79\xB0\x5C\xA6\x77\xA5\xFE\xC2\x73\xC4\xFD\xBE\xB9"},
        TextCase{0x0C04, ::Text::WizardUninstall, "\xA8\xF8\xB8\xFC"},
        // The same 2.0 desktop shortcut name as the 1.0 one in Traditional Chinese.
        TextCase{0x0404, ::Text::OldV2DesktopShortcut,
                 "\\\xC4\x69\xA6\x7B\xB6\x7D\xA4\xB8\xBB\xC8\xA6\xE6key\xB2\xC5\xBA\xDE\xB2\x7A"
                 "\xA4\x75\xA8\xE3.lnk"}));

// The check runs for one LANGID of each language, and a failure prints the LANGID so the table can
// be found.
TEST(Catalogue, BrowserTemplatesCarryBothPlaceholdersInEveryLanguage) {
    for (LANGID langId : {0x0804, 0x0409, 0x0404}) {
        for (::Text key : {::Text::MsgBrowserRunning, ::Text::MsgProcessRunning}) {
            std::string text = Text(langId, key);
            EXPECT_NE(text.find("[1]"), std::string::npos) << langId;
            EXPECT_NE(text.find("[2]"), std::string::npos) << langId;
            EXPECT_NE(text.find("\r\n"), std::string::npos) << langId;
        }
    }
}

TEST(Catalogue, OnlyTheNotCompletedTextsTakeTheLogsPathOnce) {
    // The finished page puts the log's path where "%s" stands; a text
    // without one would hide the log, a second '%' would show as it is.
    const struct {
        ::Text key;
        size_t percents;
    } finishedTexts[] = {{::Text::StatusInstallDone, 0},    {::Text::StatusUninstallDone, 0},
                         {::Text::StatusInstallRestart, 0}, {::Text::StatusUninstallRestart, 0},
                         {::Text::StatusInstallFailed, 1},  {::Text::StatusUninstallFailed, 1}};
    for (LANGID langId : {0x0804, 0x0409, 0x0404}) {
        for (const auto& finished : finishedTexts) {
            const std::string text = Text(langId, finished.key);
            // std::count returns a signed difference type, so it is cast to size_t to compare with
            // the expected number.
            EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '%')),
                      finished.percents)
                << langId << " " << TextName(finished.key);
            // Only the two failed texts expect a percent sign, and that sign must begin "%s"
            // rather than some other conversion.
            if (finished.percents) {
                EXPECT_NE(text.find("%s"), std::string::npos) << langId;
            }
        }
    }
}

}  // namespace
