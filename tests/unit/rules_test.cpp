// Windows' rules that the logic, the plan and the simulated machine share:
// names compared as Windows compares them in a double-byte code page, where
// 32-bit names lead on 64-bit Windows, and the restart list's format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rules/paths.h"
#include "platform/rules/redirection.h"
#include "platform/rules/restart_format.h"

namespace {

// GBK's lead bytes.
bool GbkLead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}
bool NoLead(unsigned char) {
    return false;
}

TEST(PathRulesTest, NamesAreTheSameAsWindowsComparesThem) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // "\xD6\x5C": a GBK character whose second byte is a backslash;
    // "\xB1\x61" and "\xB1\x41": two characters that differ in a second byte
    // that looks like a letter.
    const Case cases[] = {
        {"C:\\Program Files\\DUDireza", "c:\\PROGRAM FILES\\dudireza", true},
        {"C:\\A\\b.dll", "C:\\A\\c.dll", false},
        {"C:\\A\\b.dll", "C:\\A\\b.dll ", false},
        {"C:\\\xD6\x5C\\x", "C:\\\xD6\x5C\\X", true},
        {"C:\\\xB1\x61.lnk", "C:\\\xB1\x41.lnk", false},
        {"C:\\\xB1\x61.LNK", "c:\\\xB1\x61.lnk", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::SameName(c.a, c.b, GbkLead), c.same) << c.a << " / " << c.b;
    // Without a double-byte code page the second bytes fold as letters.
    EXPECT_TRUE(rules::SameName("C:\\\xB1\x61.lnk", "C:\\\xB1\x41.lnk", NoLead));
}

TEST(PathRulesTest, APathIsBelowAFolderOnlyAtAComponentsEnd) {
    struct Case {
        const char* path;
        const char* folder;
        bool below;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\x.dll", "C:\\Windows\\system32", true},
        {"C:\\Windows\\system32", "C:\\Windows\\system32", true},
        {"C:\\Windows\\system32x\\x.dll", "C:\\Windows\\system32", false},
        {"C:\\Windows", "C:\\Windows\\system32", false},
        {"D:\\Windows\\system32\\x.dll", "C:\\Windows\\system32", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::IsAtOrBelow(c.path, c.folder, GbkLead), c.below) << c.path;
    EXPECT_TRUE(rules::EndsWithAscii("C:\\Kits\\Setup.EXE", ".exe"));
    EXPECT_FALSE(rules::EndsWithAscii("C:\\Kits\\Setup.exe.txt", ".exe"));
    EXPECT_FALSE(rules::EndsWithAscii("exe", ".exe"));
}

TEST(PathRulesTest, ExtraBackslashesCountAsOne) {
    EXPECT_EQ(rules::WithoutExtraBackslashes("C:\\A\\\\B\\"), "C:\\A\\B");
    EXPECT_EQ(rules::WithoutExtraBackslashes("\\\\server\\share\\\\x"), "\\\\server\\share\\x");
    EXPECT_EQ(rules::WithoutExtraBackslashes("C:\\"), "C:\\");
}

TEST(RedirectionRulesTest, TheSystemDirectoryLeadsToSysWow64) {
    struct Case {
        const char* path;
        const char* reached;
    };
    const Case cases[] = {
        {"C:\\Windows\\system32\\VLCSP_pvbc.dll", "C:\\Windows\\SysWOW64\\VLCSP_pvbc.dll"},
        {"c:\\windows\\SYSTEM32\\regsvr32.exe", "C:\\Windows\\SysWOW64\\regsvr32.exe"},
        {"C:\\Windows\\system32", "C:\\Windows\\SysWOW64"},
        {"C:\\Windows\\system32drivers\\x", "C:\\Windows\\system32drivers\\x"},
        {"C:\\Program Files\\x.dll", "C:\\Program Files\\x.dll"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::RedirectedPath(c.path, "C:\\Windows", GbkLead), c.reached) << c.path;
}

TEST(RedirectionRulesTest, KeysOfSoftwareLieUnderWow6432Node) {
    struct Case {
        const char* named;
        const char* kept;
    };
    const Case cases[] = {
        {"Software\\DUDireza", "Software\\Wow6432Node\\DUDireza"},
        {"SOFTWARE", "SOFTWARE\\Wow6432Node"},
        {"SOFTWARE\\Wow6432Node\\X", "SOFTWARE\\Wow6432Node\\X"},
        {"SYSTEM\\CurrentControlSet", "SYSTEM\\CurrentControlSet"},
        {"SoftwareX\\Y", "SoftwareX\\Y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::Wow64KeyPath(c.named), c.kept) << c.named;
}

rules::Bytes Utf16(const std::u16string& texts) {
    rules::Bytes bytes;
    for (char16_t unit : texts) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

TEST(RestartFormatTest, ListsGoBackToTheirVeryBytes) {
    struct Case {
        const char* name;
        rules::Bytes value;
        size_t pairs;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"a deletion and a replacing move",
         Utf16(u"\\??\\C:\\a.tmp\0\0\\??\\C:\\n.dll\0!\\??\\C:\\l.dll\0\0"s), 2},
        {"no closing text", Utf16(u"\\??\\C:\\a.tmp\0\0"s), 1},
        {"something after the closing text", Utf16(u"\\??\\C:\\a\0\0\0junk\0"s), 1},
        {"a name outside every code page", Utf16(u"\\??\\C:\\\u8BC1\u4E66.tmp\0\0\0"s), 1},
        {"an odd last byte",
         [] {
             rules::Bytes value = Utf16(u"\\??\\C:\\a\0\0\0"s);
             value.push_back(7);
             return value;
         }(),
         1},
        {"empty", rules::Bytes(), 0},
    };
    for (const Case& c : cases) {
        std::vector<rules::RestartPair> pairs;
        rules::Bytes tail;
        ASSERT_TRUE(rules::ParseRestartList(c.value, &pairs, &tail)) << c.name;
        EXPECT_EQ(pairs.size(), c.pairs) << c.name;
        EXPECT_EQ(rules::EncodeRestartList(pairs, tail), c.value) << c.name;
    }
    // A text without its zero: no list.
    std::vector<rules::RestartPair> pairs;
    rules::Bytes tail;
    EXPECT_FALSE(rules::ParseRestartList(Utf16(u"\\??\\C:\\a.tmp"), &pairs, &tail));
}

TEST(RestartFormatTest, OperationsAreWrittenAsWindowsReadsThem) {
    EXPECT_EQ(rules::RestartSource(u"C:\\a.tmp"), u"\\??\\C:\\a.tmp");
    EXPECT_EQ(rules::RestartTarget(u"", true), u"");
    EXPECT_EQ(rules::RestartTarget(u"C:\\l.dll", false), u"\\??\\C:\\l.dll");
    EXPECT_EQ(rules::RestartTarget(u"C:\\l.dll", true), u"!\\??\\C:\\l.dll");
    bool replace = false;
    EXPECT_EQ(rules::RestartPath(u"!\\??\\C:\\l.dll", &replace), u"C:\\l.dll");
    EXPECT_TRUE(replace);
    EXPECT_EQ(rules::RestartPath(u"\\??\\C:\\a.tmp", &replace), u"C:\\a.tmp");
    EXPECT_FALSE(replace);
    const std::vector<rules::RestartPair> pairs = {{u"\\??\\C:\\a", u""}};
    EXPECT_EQ(rules::EncodeRestartList(pairs, {}), Utf16(std::u16string(u"\\??\\C:\\a\0\0", 10)));
}

}  // namespace
