// The certificate clean-up: which certificates of the user's "MY" store are
// bound to the product's providers, and that every pass ends, also when a
// certificate refuses deletion.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "remove/certificates.h"
#include "tests/machine/machine.h"
#include "tests/unit/setup_fixture.h"

namespace {

// Tests the removal of certificates from the simulated user store that belong to the product's
// providers. The fixture adds certificates with a provider name, key spec and provider type, then
// runs RemoveProductCertificates or DeleteCertificatesByProvider. The result is read back as the
// subjects still present, in store order. The cases show that a certificate goes only when its key
// provider information can be read, its provider name matches one of the three names exactly or is
// absent, and its key spec and type fit. Further tests cover runs of adjacent matches,
// certificates that refuse deletion, a container name narrowing the match, and a store that cannot
// be opened.
const wchar_t kV1[] = L"Velmura CSP for PVBC v1.0";
const wchar_t kV2[] = L"Velmura CSP for PVBC v2.0";
const wchar_t kTlk[] = L"ZurivAvid VudUzud CSP V1 For TLK";
// A provider type other than PROV_RSA_FULL, used to show that the type alone keeps a certificate.
const DWORD kRsaAes = 24;

class CertificatesTest : public setup_test::SetupTest {
  protected:
    // Returns the stored certificate so that a test can set fields the parameters do not cover,
    // such as container, deleteFails or hasKeyProvInfo.
    sim::Certificate& Add(const std::string& subject, std::optional<std::wstring> provider,
                          DWORD keySpec, DWORD type = PROV_RSA_FULL) {
        sim::Certificate& certificate = machine.AddCertificate(subject);
        certificate.provider = provider;
        certificate.keySpec = keySpec;
        certificate.providerType = type;
        return certificate;
    }

    // Keeps the machine's order, so a comparison checks both which certificates survive and that
    // their order is kept.
    std::vector<std::string> Subjects() const {
        std::vector<std::string> subjects;
        for (const sim::Certificate& certificate : machine.certificates) {
            subjects.push_back(certificate.subject);
        }
        return subjects;
    }
};

// hasKeyProvInfo false means the certificate carries no key provider property at all.
// propertyReadFails means the property exists but reading it fails. deleted is the expected
// outcome.
struct BindingCase {
    const char* name;
    std::optional<std::wstring> provider;
    DWORD keySpec;
    DWORD type;
    bool hasKeyProvInfo;
    bool propertyReadFails;
    bool deleted;
};

class BindingTest : public CertificatesTest, public ::testing::WithParamInterface<BindingCase> {};

// The tested certificate sits between two that must survive: one from another provider, and one
// with no provider name but the kRsaAes type. A deletion therefore must not take its neighbours.
TEST_P(BindingTest, OnlyCertificatesOfTheProductProvidersGo) {
    const BindingCase& c = GetParam();
    Add("before", std::wstring(L"Microsoft Base Cryptographic Provider v1.0"), AT_KEYEXCHANGE);
    sim::Certificate& tested = Add("tested", c.provider, c.keySpec, c.type);
    tested.hasKeyProvInfo = c.hasKeyProvInfo;
    tested.propertyReadFails = c.propertyReadFails;
    Add("after", std::nullopt, AT_KEYEXCHANGE, kRsaAes);

    RemoveProductCertificates();

    std::vector<std::string> expected = c.deleted
                                            ? std::vector<std::string>{"before", "after"}
                                            : std::vector<std::string>{"before", "tested", "after"};
    EXPECT_EQ(Subjects(), expected) << c.name;
    // Six store openings are expected whether or not anything matched.
    EXPECT_EQ(machine.storeOpenCount, 6) << c.name;
}

// Matching is exact. A lower-case name or a trailing blank keeps the certificate, as do key spec
// 3, the kRsaAes type, an absent key provider property, or an unreadable one.
INSTANTIATE_TEST_SUITE_P(
    Bindings, BindingTest,
    ::testing::Values(
        BindingCase{"v1.0 signature", std::wstring(kV1), AT_SIGNATURE, PROV_RSA_FULL, true, false,
                    true},
        BindingCase{"v2.0 exchange", std::wstring(kV2), AT_KEYEXCHANGE, PROV_RSA_FULL, true, false,
                    true},
        BindingCase{"TLK exchange", std::wstring(kTlk), AT_KEYEXCHANGE, PROV_RSA_FULL, true, false,
                    true},
        BindingCase{"no provider name", std::nullopt, AT_SIGNATURE, PROV_RSA_FULL, true, false,
                    true},
        BindingCase{"other provider", std::wstring(L"Microsoft Enhanced Cryptographic Provider"),
                    AT_KEYEXCHANGE, PROV_RSA_FULL, true, false, false},
        BindingCase{"letter case differs", std::wstring(L"velmura csp for pvbc v2.0"),
                    AT_KEYEXCHANGE, PROV_RSA_FULL, true, false, false},
        BindingCase{"name with a trailing blank", std::wstring(L"Velmura CSP for PVBC v2.0 "),
                    AT_KEYEXCHANGE, PROV_RSA_FULL, true, false, false},
        BindingCase{"other key spec", std::wstring(kV2), 3, PROV_RSA_FULL, true, false, false},
        BindingCase{"other provider type", std::wstring(kV2), AT_KEYEXCHANGE, kRsaAes, true, false,
                    false},
        BindingCase{"no key provider information", std::wstring(kV2), AT_KEYEXCHANGE, PROV_RSA_FULL,
                    false, false, false},
        BindingCase{"property cannot be read", std::wstring(kV2), AT_KEYEXCHANGE, PROV_RSA_FULL,
                    true, true, false}));

// Four matches in two adjacent pairs are all removed, so deleting one certificate does not skip
// the one after it. The call returns 0.
TEST_F(CertificatesTest, AdjacentMatchesAreAllDeleted) {
    Add("a", std::wstring(kV1), AT_SIGNATURE);
    Add("b", std::wstring(kV1), AT_SIGNATURE);
    Add("keep", std::wstring(L"Other CSP"), AT_SIGNATURE);
    Add("c", std::wstring(kV1), AT_SIGNATURE);
    Add("d", std::wstring(kV1), AT_SIGNATURE);

    EXPECT_EQ(DeleteCertificatesByProvider(AT_SIGNATURE, nullptr, "Velmura CSP for PVBC v1.0"), 0);

    EXPECT_EQ(Subjects(), std::vector<std::string>{"keep"});
}

// The pass steps past each certificate whose deletion fails and still deletes the ones after it.
// It returns 0 and opens the store only once.
TEST_F(CertificatesTest, ACertificateThatRefusesDeletionEndsInsteadOfLooping) {
    Add("first", std::wstring(kV2), AT_KEYEXCHANGE);
    Add("stuck", std::wstring(kV2), AT_KEYEXCHANGE).deleteFails = true;
    Add("third", std::wstring(kV2), AT_KEYEXCHANGE);
    Add("stuck too", std::nullopt, AT_KEYEXCHANGE).deleteFails = true;
    Add("last", std::wstring(kV2), AT_KEYEXCHANGE);

    EXPECT_EQ(DeleteCertificatesByProvider(AT_KEYEXCHANGE, nullptr, "Velmura CSP for PVBC v2.0"),
              0);

    EXPECT_EQ(Subjects(), (std::vector<std::string>{"stuck", "stuck too"}));
    EXPECT_EQ(machine.storeOpenCount, 1);
}

// With a container name, only the certificate whose container is exactly "Key-A" goes. No
// container, or "key-a" in another letter case, keeps the certificate.
TEST_F(CertificatesTest, AContainerNameNarrowsTheMatch) {
    Add("container A", std::wstring(kTlk), AT_SIGNATURE).container = L"Key-A";
    Add("container B", std::wstring(kTlk), AT_SIGNATURE).container = L"Key-B";
    Add("no container", std::wstring(kTlk), AT_SIGNATURE);
    Add("container a", std::wstring(kTlk), AT_SIGNATURE).container = L"key-a";

    DeleteCertificatesByProvider(AT_SIGNATURE, "Key-A", "ZurivAvid VudUzud CSP V1 For TLK");

    EXPECT_EQ(Subjects(), (std::vector<std::string>{"container B", "no container", "container a"}));
}

// A null provider name returns -1 before any store is opened. A failing open also returns -1, and
// the full removal then deletes nothing.
TEST_F(CertificatesTest, NoProviderNameOrNoStoreSearchesNothing) {
    Add("tested", std::nullopt, AT_SIGNATURE);

    EXPECT_EQ(DeleteCertificatesByProvider(AT_SIGNATURE, nullptr, nullptr), -1);
    EXPECT_EQ(machine.storeOpenCount, 0);

    machine.storeOpenFails = true;
    EXPECT_EQ(DeleteCertificatesByProvider(AT_SIGNATURE, nullptr, "Velmura CSP for PVBC v1.0"), -1);
    RemoveProductCertificates();

    EXPECT_EQ(Subjects(), std::vector<std::string>{"tested"});
}

// When nothing matches, the store is left in its order, yet it is still opened six times.
TEST_F(CertificatesTest, AStoreWithoutMatchesIsLeftAsItWas) {
    Add("one", std::wstring(L"Other CSP"), AT_SIGNATURE);
    Add("two", std::wstring(L"Other CSP"), AT_KEYEXCHANGE);

    RemoveProductCertificates();

    EXPECT_EQ(Subjects(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(machine.storeOpenCount, 6);
}

}  // namespace
