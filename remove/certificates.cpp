/*
 * Deletes the current user's personal-store certificates whose key provider information matches a
 * key spec, an optional container and a provider. RemoveProductCertificates calls
 * DeleteCertificatesByProvider for each entry of kCspProviders, first with the signature key, then
 * with the exchange key. DeleteCertificatesByProvider converts the names to UTF-16, opens the
 * store and tests each certificate with Matches. After each deletion attempt, successful or not,
 * the walk starts over from the first certificate. Certificates that refused deletion are
 * remembered by their encoded bytes and skipped.
 */
#include "remove/certificates.h"

#include <cstring>
#include <vector>

#include "product/providers.h"
#include "platform/setup_log.h"

namespace {

const DWORD kStoreFlags = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG;
// The personal store's name as zero-terminated wide text, as CERT_STORE_PROV_SYSTEM_W takes it.
const WCHAR kPersonalStore[] = {'M', 'Y', 0};

// Exact UTF-16 comparison, letter case significant.
bool SameWide(const WCHAR* a, const WCHAR* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Equal only when both texts end at the same place, so "AB" against "ABC" gives false.
    return *a == *b;
}

// Narrow text of the ANSI code page into a buffer of MAX_PATH characters;
// false when it does not convert (then nothing can equal it).
bool ToWide(const char* text, WCHAR (&wide)[MAX_PATH]) {
    std::memset(wide, 0, sizeof wide);
    if (os::MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH) <= 0)
        return false;
    // Keeps the buffer terminated whatever the conversion wrote.
    wide[MAX_PATH - 1] = 0;
    return true;
}

bool Matches(PCCERT_CONTEXT certificate, DWORD keySpec, const WCHAR* container,
             const WCHAR* provider) {
    DWORD size = 0;
    // The first call asks only for the size; a certificate without key provider information, or
    // with too little of it for the structure, cannot match.
    if (!os::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                               &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO)) {
        return false;
    }
    std::vector<BYTE> buffer(size);
    if (!os::CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID,
                                               buffer.data(), &size)) {
        return false;
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // A given container must be named exactly; without one, any container or none matches.
    if (container && (!info->pwszContainerName || !SameWide(info->pwszContainerName, container))) {
        return false;
    }
    // A certificate that names no provider matches whichever provider is asked for.
    if (info->pwszProvName && !SameWide(info->pwszProvName, provider))
        return false;
    return info->dwProvType == PROV_RSA_FULL && info->dwKeySpec == keySpec;
}

// Copies the bytes so that they outlive the context, which a deletion attempt releases.
std::vector<BYTE> Encoded(PCCERT_CONTEXT certificate) {
    return std::vector<BYTE>(certificate->pbCertEncoded,
                             certificate->pbCertEncoded + certificate->cbCertEncoded);
}

}  // namespace

void RemoveProductCertificates() {
    for (const CspProvider& provider : kCspProviders) {
        DeleteCertificatesByProvider(AT_SIGNATURE, nullptr, provider.name);
        DeleteCertificatesByProvider(AT_KEYEXCHANGE, nullptr, provider.name);
    }
}

int DeleteCertificatesByProvider(DWORD keySpec, const char* container, const char* provider) {
    if (!provider)
        return -1;
    WCHAR wideProvider[MAX_PATH];
    WCHAR wideContainer[MAX_PATH];
    if (!ToWide(provider, wideProvider))
        return -1;
    // wideContainer is filled only when a container is given, and read only then.
    if (container && !ToWide(container, wideContainer))
        return -1;

    HCERTSTORE store =
        os::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kStoreFlags, kPersonalStore);
    if (!store)
        return -1;

    // A deletion releases the certificate, so the walk starts again from the
    // first one. A certificate that refused deletion is passed over from
    // then on, so that the walk still ends.
    std::vector<std::vector<BYTE>> refused;
    auto wasRefused = [&](PCCERT_CONTEXT certificate) {
        for (const std::vector<BYTE>& encoded : refused) {
            if (encoded.size() == certificate->cbCertEncoded &&
                std::memcmp(encoded.data(), certificate->pbCertEncoded, encoded.size()) == 0) {
                return true;
            }
        }
        return false;
    };

    PCCERT_CONTEXT certificate = os::CertEnumCertificatesInStore(store, nullptr);
    while (certificate) {
        if (!wasRefused(certificate) &&
            Matches(certificate, keySpec, container ? wideContainer : nullptr, wideProvider)) {
            // Taken before the delete call, since that call releases the context even when it
            // fails.
            std::vector<BYTE> encoded = Encoded(certificate);
            if (os::CertDeleteCertificateFromStore(certificate)) {
                setup_log::Line("deleted a certificate of %s (key %lu)", provider,
                                static_cast<unsigned long>(keySpec));
            } else {
                setup_log::Line("could not delete a certificate of %s (key %lu)", provider,
                                static_cast<unsigned long>(keySpec));
                refused.push_back(encoded);
            }
            // The released context cannot continue the enumeration, so the walk restarts from the
            // first certificate.
            certificate = os::CertEnumCertificatesInStore(store, nullptr);
            continue;
        }
        // Passing the current context moves to the next certificate and releases the current one.
        certificate = os::CertEnumCertificatesInStore(store, certificate);
    }
    os::CertCloseStore(store, 0);
    return 0;
}
