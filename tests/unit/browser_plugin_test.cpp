// Firefox installations found in the registry, the preference file placed in
// them, and the plug-in's registration.
#include "install/places.h"

#include <gtest/gtest.h>

#include "install/install_product.h"
#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::BlobText;

// Each version sits below this key as "<version>\Main", which AddVersion fills in.
const char kFirefox[] = "SOFTWARE\\Mozilla\\Mozilla Firefox";
// Its "Path" value is used only when the Mozilla key is missing, as the tests below show.
const char kAppPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\firefox.exe";
// Written out rather than built from kBrowserPluginId: the identifier is part
// of what the browsers read.
const char kPluginKey[] = "SOFTWARE\\MozillaPlugins\\@velmora.com.cn/npkeywarden";
const char kPreference[] = "npkeywarden.dll_plugins.js";

class BrowserPluginTest : public setup_test::SetupTest {
  protected:
    // A null installDirectory makes the Main key without its "Install Directory" value, which the
    // search has to skip.
    void AddVersion(const std::string& version, const char* installDirectory,
                    sim::View view = sim::View::k32) {
        std::string main = std::string(kFirefox) + "\\" + version + "\\Main";
        if (installDirectory) {
            machine.SetString(HKEY_LOCAL_MACHINE, main, "Install Directory", installDirectory,
                              view);
        } else {
            machine.CreateKey(HKEY_LOCAL_MACHINE, main, view);
        }
    }
    // Returns "<missing>" for an absent value so a mismatch reads clearly, and checks that a
    // present value is a REG_SZ stored with its closing zero.
    std::string PluginValue(const char* name, const std::string& key = kPluginKey) {
        const sim::RegValue* value = machine.FindValue(HKEY_LOCAL_MACHINE, key, name);
        if (!value)
            return "<missing>";
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << name;
        EXPECT_EQ(value->data.back(), 0) << name;
        return value->Text();
    }
};

TEST_F(BrowserPluginTest, FindsTheInstallFolderOfEachVersionWithAMainKey) {
    AddVersion("52.0 (x86 zh-CN)", "C:\\Program Files\\Mozilla Firefox");
    AddVersion("60.0 (x86 en-US)", "C:\\Program Files\\Mozilla Firefox");
    AddVersion("45.0 (x86 en-US)", nullptr);  // a Main key without the value
    machine.CreateKey(HKEY_LOCAL_MACHINE, std::string(kFirefox) + "\\38.0\\extensions");
    machine.SetString(HKEY_LOCAL_MACHINE, kAppPath, "Path", "D:\\Elsewhere");

    std::vector<std::string> folders = {"kept"};
    EXPECT_TRUE(FindFirefoxFolders(&folders));

    // Results are appended after "kept". Both versions naming the same folder appear twice, while
    // 45.0 without the value, 38.0 without a Main key and the App Paths entry add nothing.
    EXPECT_EQ(folders, (std::vector<std::string>{"kept", "C:\\Program Files\\Mozilla Firefox",
                                                 "C:\\Program Files\\Mozilla Firefox"}));
}

TEST_F(BrowserPluginTest, UsesTheAppPathsEntryOnlyWithoutTheMozillaKey) {
    machine.SetString(HKEY_LOCAL_MACHINE, kAppPath, "Path", "D:\\Firefox");

    std::vector<std::string> folders;
    EXPECT_TRUE(FindFirefoxFolders(&folders));
    EXPECT_EQ(folders, std::vector<std::string>{"D:\\Firefox"});

    // An App Paths entry without its value still counts as found.
    machine.FindKey(HKEY_LOCAL_MACHINE, kAppPath)->values.clear();
    folders.clear();
    EXPECT_TRUE(FindFirefoxFolders(&folders));
    // Found but empty: true is returned while no folder is added.
    EXPECT_TRUE(folders.empty());
}

TEST_F(BrowserPluginTest, WithoutFirefoxNothingIsFound) {
    std::vector<std::string> folders = {"kept"};
    // With neither key the call returns false and leaves the vector as it was.
    EXPECT_FALSE(FindFirefoxFolders(&folders));
    EXPECT_EQ(folders, std::vector<std::string>{"kept"});
}

TEST_F(BrowserPluginTest, ValuesAreReadWithinTheirBufferWhateverTheyHold) {
    // Each value is stored raw, without a closing zero, and has to be read within its own length:
    // 260 characters still come back, 261 are dropped.
    const struct {
        const char* name;
        std::string stored;
        bool found;
        std::string folder;
    } cases[] = {
        {"no terminating zero", "C:\\FF", true, "C:\\FF"},
        {"fills the buffer", std::string(260, 'f'), true, std::string(260, 'f')},
        {"longer than the buffer", std::string(261, 'f'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool appPaths : {false, true}) {
            SCOPED_TRACE(appPaths ? "App Paths" : "Mozilla");
            // The Mozilla key is removed each round so the App Paths round runs without it; an App
            // Paths key left from an earlier round is ignored whenever the Mozilla key is made
            // again.
            machine.FindKey(HKEY_LOCAL_MACHINE, "SOFTWARE")->subkeys.erase("Mozilla");
            const char* key = appPaths ? kAppPath : "SOFTWARE\\Mozilla\\Mozilla Firefox\\1\\Main";
            const char* value = appPaths ? "Path" : "Install Directory";
            machine.CreateKey(HKEY_LOCAL_MACHINE, key);
            sim::RegValue& stored = machine.FindKey(HKEY_LOCAL_MACHINE, key)->values[value];
            stored.type = REG_SZ;
            stored.data.assign(c.stored.begin(), c.stored.end());

            std::vector<std::string> folders;
            // Even a value too long to read counts as an installation found, so the call returns
            // true with no folder added.
            EXPECT_TRUE(FindFirefoxFolders(&folders));

            EXPECT_EQ(folders.size(), c.found ? 1u : 0u);
            // The guard keeps a failed size check from indexing an empty vector.
            if (c.found && !folders.empty()) {
                EXPECT_EQ(folders[0], c.folder);
            }
        }
    }
}

TEST_F(BrowserPluginTest, SixtyFourBitWindowsFindsOnlyThirtyTwoBitFirefox) {
    Use64BitWindows();
    AddVersion("60.0 (x64 en-US)", "C:\\Program Files\\Mozilla Firefox", sim::View::k64);
    AddVersion("52.0 (x86 en-US)", "C:\\Program Files (x86)\\Mozilla Firefox", sim::View::k32);

    std::vector<std::string> folders;
    EXPECT_TRUE(FindFirefoxFolders(&folders));

    // Only the 32-bit registry view is read, so the 64-bit Firefox is not reported.
    EXPECT_EQ(folders, std::vector<std::string>{"C:\\Program Files (x86)\\Mozilla Firefox"});
}

TEST_F(BrowserPluginTest, PreferenceFileGoesIntoEachFirefoxThatHasThePreferenceFolder) {
    AddVersion("52.0", "C:\\Program Files\\Mozilla Firefox");
    AddVersion("60.0", "C:\\Program Files\\Mozilla Firefox");
    AddVersion("38.0", "D:\\Old Firefox");
    machine.AddFolder("C:\\Program Files\\Mozilla Firefox\\defaults\\pref");
    machine.AddFolder("D:\\Old Firefox");
    StageWorkFolder();

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    EXPECT_EQ(machine.Read(std::string("C:\\Program Files\\Mozilla Firefox\\defaults\\pref\\") +
                           kPreference),
              BlobText(159));
    // Two versions pointing at one folder still leave exactly one file in it.
    EXPECT_EQ(machine.List("C:\\Program Files\\Mozilla Firefox\\defaults\\pref").size(), 1u);
    // No folder is created for a Firefox that lacks defaults\pref.
    EXPECT_FALSE(machine.Exists("D:\\Old Firefox\\defaults"));
    // A Firefox without the folder is not the product's to report.
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(BrowserPluginTest, RegistersThePluginWithItsFileVersion) {
    machine.AddFile("C:\\Windows\\system32\\npkeywarden.dll", "MZ").fileVersion = "5, 5, 0, 1";

    RegisterBrowserPlugin(setup_test::ListOf(Facts()));

    EXPECT_EQ(PluginValue("Description"), "TLK KeyWarden Mozilla Plugin");
    EXPECT_EQ(PluginValue("Path"), "C:\\Windows\\system32\\npkeywarden.dll");
    EXPECT_EQ(PluginValue("ProductName"), "TLK KeyWarden Mozilla Plugin");
    EXPECT_EQ(PluginValue("Vendor"), "Velmora, Inc.");
    EXPECT_EQ(PluginValue("Version"), "5.5.0.1");
    // The MIME type's own subkey carries the same description.
    EXPECT_EQ(PluginValue("Description",
                          std::string(kPluginKey) + "\\MimeTypes\\application/npkeywarden"),
              "TLK KeyWarden Mozilla Plugin");
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(BrowserPluginTest, PluginWithoutVersionInformationIsVersionOneZeroZeroFive) {
    Use64BitWindows();
    // The 32-bit plug-in is the one in reach: the native directory's file is
    // not looked at.
    machine.AddFile("C:\\Windows\\SysWOW64\\npkeywarden.dll", "MZ");
    machine.AddFile("C:\\Windows\\system32\\npkeywarden.dll", "MZ").fileVersion = "9, 9, 9, 9";

    RegisterBrowserPlugin(setup_test::ListOf(Facts()));

    // The SysWOW64 copy has no version information, so the default applies and the native copy's
    // 9, 9, 9, 9 is ignored.
    EXPECT_EQ(PluginValue("Version"), "1.0.0.5");
    // The registered path keeps the system32 spelling.
    EXPECT_EQ(PluginValue("Path"), "C:\\Windows\\system32\\npkeywarden.dll");
    // Registration goes only into the 32-bit view.
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kPluginKey, sim::View::k64));
}

}  // namespace
