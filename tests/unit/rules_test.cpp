// Windows' rules that the logic, the plan and the simulated machine share:
// names compared as Windows compares them in a double-byte code page, where
// 32-bit names lead on 64-bit Windows, the restart list's format and the
// version block of a program image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rules/paths.h"
#include "platform/rules/pe_version.h"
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
        {"Software\\DUDireza", "SOFTWARE\\Wow6432Node\\DUDireza"},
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

// A small program image: headers, one section at file offset 0x200 (address
// 0x1000) that holds a resource table of `types` (each with one name and one
// language), whose data entries all point at the block "VERSIONBLOCK".
struct ImageShape {
    bool wide = false;                // PE32+ (64-bit) headers
    std::vector<uint32_t> types{16};  // resource types, in the table's order
    uint32_t declaredLength = 12;     // the data entry's length
    bool resourceDirectory = true;    // the resource directory names the table
    char mark[2] = {'M', 'Z'};
};

std::vector<uint8_t> Image(const ImageShape& shape) {
    std::vector<uint8_t> image(0x400, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        image[at] = static_cast<uint8_t>(v);
        image[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    image[0] = static_cast<uint8_t>(shape.mark[0]);
    image[1] = static_cast<uint8_t>(shape.mark[1]);
    const size_t pe = 0x40;
    put32(0x3C, pe);
    put32(pe, 0x4550);
    put16(pe + 6, 1);  // one section
    const size_t optional = pe + 24;
    const uint32_t optionalSize = shape.wide ? 240 : 224;
    put16(pe + 20, optionalSize);
    put16(optional, shape.wide ? 0x20B : 0x10B);
    if (shape.resourceDirectory)
        put32(optional + (shape.wide ? 112 : 96) + 2 * 8, 0x1000);
    const size_t section = optional + optionalSize;
    put32(section + 8, 0x200);    // its size in memory
    put32(section + 12, 0x1000);  // its address
    put32(section + 16, 0x200);   // its size in the file
    put32(section + 20, 0x200);   // where it lies in the file

    const size_t root = 0x200;
    const uint32_t count = static_cast<uint32_t>(shape.types.size());
    put16(root + 14, count);
    const uint32_t data = 0x1F0;  // the block, from the root
    for (uint32_t i = 0; i < count; ++i) {
        // Per type: a name directory, a language directory, a data entry.
        const uint32_t names = 0x10 + 8 * count + i * 0x48;
        const uint32_t languages = names + 0x18;
        const uint32_t entry = languages + 0x18;
        put32(root + 16 + i * 8, shape.types[i]);
        put32(root + 16 + i * 8 + 4, 0x80000000 | names);
        put16(root + names + 14, 1);
        put32(root + names + 16, 1);
        put32(root + names + 20, 0x80000000 | languages);
        put16(root + languages + 14, 1);
        put32(root + languages + 16, 0x409);
        put32(root + languages + 20, entry);
        put32(root + entry, 0x1000 + data);
        put32(root + entry + 4, shape.declaredLength);
    }
    const char block[] = "VERSIONBLOCK";
    std::copy(block, block + 12, image.begin() + static_cast<std::ptrdiff_t>(root + data));
    return image;
}

TEST(PeVersionTest, TheVersionBlockIsFoundByTheResourceTable) {
    struct Case {
        const char* name;
        ImageShape shape;
        bool found;
    };
    ImageShape wide;
    wide.wide = true;
    ImageShape second;
    second.types = {3, 14, 16};
    ImageShape none;
    none.types = {3, 14};
    ImageShape cutOff;
    cutOff.declaredLength = 0x4000;
    ImageShape noTable;
    noTable.resourceDirectory = false;
    ImageShape notAnImage;
    notAnImage.mark[0] = 'Z';
    const Case cases[] = {
        {"32-bit image", ImageShape(), true},
        {"64-bit image", wide, true},
        {"version after other types", second, true},
        {"no version resource", none, false},
        {"block past the end of the file", cutOff, false},
        {"no resource table", noTable, false},
        {"not an image", notAnImage, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = Image(c.shape);
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(rules::FindVersionResource(image, &data, &size), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "VERSIONBLOCK")
                << c.name;
        }
    }
}

TEST(PeVersionTest, ATruncatedImageIsReadNoFurtherThanItsBytes) {
    // Cut anywhere, the reader answers without reading past the bytes it has
    // (the native build's checked containers stop a read past them).
    const std::vector<uint8_t> whole = Image(ImageShape());
    for (size_t length = 0; length < whole.size(); length += 7) {
        const std::vector<uint8_t> cut(whole.begin(),
                                       whole.begin() + static_cast<std::ptrdiff_t>(length));
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (rules::FindVersionResource(cut, &data, &size)) {
            EXPECT_GE(data, cut.data());
            EXPECT_LE(data + size, cut.data() + cut.size());
        }
    }
}

}  // namespace
