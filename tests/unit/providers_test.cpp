// Provider keys in the 32-bit view, and on 64-bit Windows in the 64-bit view
// with the 64-bit libraries.
#include "product/providers.h"

#include <gtest/gtest.h>

#include "install/install_product.h"
#include "tests/unit/setup_fixture.h"

namespace {

// The signature blobs as the build supplies them.
const unsigned char kSuppliedSignatures[5][136] = {
#include "provider_signatures.inc"
};

// The trailing backslash lets a provider's name be appended directly to form its subkey path.
const char kProviderKey[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

// The signature field is 1-based: ExpectKey reads row signature - 1 of kSuppliedSignatures.
struct ExpectedKey {
    const char* provider;
    const char* imagePath;
    const char* cspName;
    int signature;
};

const ExpectedKey kKeys32[] = {
    {"Velmura CSP for PVBC v1.0", "C:\\Windows\\system32\\PVCSPS_V3.dll",
     "C:\\Windows\\system32\\PVCSP_V3.dll", 1},
    {"Velmura CSP for PVBC v2.0", "C:\\Windows\\system32\\VLCSPSi_pvbc.dll",
     "C:\\Windows\\system32\\VLCSP_pvbc.dll", 2},
    {"ZurivAvid VudUzud CSP V1 For TLK", "C:\\Windows\\system32\\VudUzudCspTLKS.dll",
     "C:\\Windows\\system32\\VudUzudCspTLK.dll", 3},
};

// These are the same provider names as the 32-bit table, but they name the _64 libraries. The
// first two share signature 4, so both must carry the same supplied blob.
const ExpectedKey kKeys64[] = {
    {"Velmura CSP for PVBC v1.0", "C:\\Windows\\system32\\PVCSPS_V3_64.dll",
     "C:\\Windows\\system32\\PVCSP_V3_64.dll", 4},
    {"Velmura CSP for PVBC v2.0", "C:\\Windows\\system32\\VLCSPSi_pvbc_64.dll",
     "C:\\Windows\\system32\\VLCSP_pvbc_64.dll", 4},
    {"ZurivAvid VudUzud CSP V1 For TLK", "C:\\Windows\\system32\\VudUzudCspTLKS_64.dll",
     "C:\\Windows\\system32\\VudUzudCspTLK_64.dll", 5},
};

class ProvidersTest : public setup_test::SetupTest {
  protected:
    // A failed ASSERT here returns only from this helper, so the caller's loop still checks the
    // remaining keys. SCOPED_TRACE tags each failure with the provider's name.
    void ExpectKey(const ExpectedKey& expected, sim::View view) {
        SCOPED_TRACE(expected.provider);
        std::string path = std::string(kProviderKey) + expected.provider;
        const sim::RegValue* image =
            machine.FindValue(HKEY_LOCAL_MACHINE, path, "Image Path", view);
        const sim::RegValue* csp = machine.FindValue(HKEY_LOCAL_MACHINE, path, "CSPName", view);
        const sim::RegValue* signature =
            machine.FindValue(HKEY_LOCAL_MACHINE, path, "Signature", view);
        const sim::RegValue* type = machine.FindValue(HKEY_LOCAL_MACHINE, path, "Type", view);
        ASSERT_TRUE(image && csp && signature && type);
        EXPECT_EQ(image->type, static_cast<DWORD>(REG_SZ));
        // The stored REG_SZ bytes must end with their terminating zero, not just compare equal as
        // text.
        EXPECT_EQ(image->data.back(), 0);
        EXPECT_EQ(image->Text(), expected.imagePath);
        EXPECT_EQ(csp->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(csp->Text(), expected.cspName);
        EXPECT_EQ(signature->type, static_cast<DWORD>(REG_BINARY));
        // For example, signature 4 selects row 3, and all 136 bytes of that row are compared.
        const unsigned char* blob = kSuppliedSignatures[expected.signature - 1];
        EXPECT_EQ(signature->data, std::vector<BYTE>(blob, blob + 136));
        EXPECT_EQ(type->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(type->Dword(), 1u);
    }

    // Returns 0 when the Provider key is missing from that view, so a machine without it still
    // counts cleanly.
    size_t ProviderKeys(sim::View view) {
        sim::RegKey* key = machine.FindKey(HKEY_LOCAL_MACHINE, kProviderKey, view);
        return key ? key->subkeys.size() : 0;
    }
};

TEST_F(ProvidersTest, ThirtyTwoBitWindowsGetsThreeKeys) {
    RegisterProviders(setup_test::ListOf(Facts()));

    for (const ExpectedKey& key : kKeys32)
        ExpectKey(key, sim::View::k32);
    // Beside the one provider the machine has.
    EXPECT_EQ(ProviderKeys(sim::View::k32), 3u + 1u);
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(ProvidersTest, SixtyFourBitWindowsGetsThreeKeysInEachView) {
    Use64BitWindows();
    // The counts are taken before registration, so the checks below hold whatever the 64-bit
    // machine starts with.
    size_t before32 = ProviderKeys(sim::View::k32);
    size_t before64 = ProviderKeys(sim::View::k64);

    RegisterProviders(setup_test::ListOf(Facts()));

    for (const ExpectedKey& key : kKeys32)
        ExpectKey(key, sim::View::k32);
    for (const ExpectedKey& key : kKeys64)
        ExpectKey(key, sim::View::k64);
    EXPECT_EQ(ProviderKeys(sim::View::k32), before32 + 3u);
    EXPECT_EQ(ProviderKeys(sim::View::k64), before64 + 3u);
    // Registration must leave file-system redirection on, and every disable must have been matched
    // by a revert.
    EXPECT_FALSE(machine.RedirectionOff());
    EXPECT_EQ(machine.redirectionDisables, machine.redirectionReverts);
}

TEST_F(ProvidersTest, ReinstallingKeepsTheValuesAndLeavesOtherValues) {
    std::string path = std::string(kProviderKey) + "Velmura CSP for PVBC v2.0";
    // A stale Image Path is planted, which must be overwritten. SigInFile is an unrelated value
    // that registration must leave alone.
    machine.SetString(HKEY_LOCAL_MACHINE, path, "Image Path", "C:\\old\\image.dll");
    machine.SetDword(HKEY_LOCAL_MACHINE, path, "SigInFile", 0);

    RegisterProviders(setup_test::ListOf(Facts()));
    // A second run must produce the same values, so repeating registration is harmless.
    RegisterProviders(setup_test::ListOf(Facts()));

    for (const ExpectedKey& key : kKeys32)
        ExpectKey(key, sim::View::k32);
    EXPECT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, path, "SigInFile"), nullptr);
}

TEST_F(ProvidersTest, KeysThatCannotBeWrittenAreReported) {
    // Without administrator rights, no provider key can be written.
    machine.isAdmin = false;

    RegisterProviders(setup_test::ListOf(Facts()));

    // Only the machine's own provider remains, and the failures must still be reported.
    EXPECT_EQ(ProviderKeys(sim::View::k32), 1u);
    EXPECT_GT(run_outcome::FailureCount(), 0);
}

TEST(ProviderTable, NamesTheLibrariesOfTheSystemSets) {
    // Every library a provider key names is placed by the system sets.
    auto inSet = [](PayloadSet set, const char* name) {
        // This is a linear search by exact, case-sensitive file name.
        for (const PayloadEntry& row : Rows(set)) {
            if (std::string(row.fileName) == name)
                return true;
        }
        return false;
    };
    // Each provider's four libraries must appear in the matching system set, and both signature
    // indexes must resolve.
    for (const CspProvider& provider : kCspProviders) {
        SCOPED_TRACE(provider.name);
        EXPECT_TRUE(inSet(PayloadSet::SystemLibs32, provider.shellLibrary32));
        EXPECT_TRUE(inSet(PayloadSet::SystemLibs32, provider.implementationLibrary32));
        EXPECT_TRUE(inSet(PayloadSet::SystemLibs64, provider.shellLibrary64));
        EXPECT_TRUE(inSet(PayloadSet::SystemLibs64, provider.implementationLibrary64));
        EXPECT_NE(ProviderSignature(provider.signature32), nullptr);
        EXPECT_NE(ProviderSignature(provider.signature64), nullptr);
    }
    // Indexes 0 and 6 lie just outside the five supplied blobs and must give null.
    EXPECT_EQ(ProviderSignature(0), nullptr);
    EXPECT_EQ(ProviderSignature(6), nullptr);
}

}  // namespace
