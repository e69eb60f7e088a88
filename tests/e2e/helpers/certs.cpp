// certs.exe: seeds and lists the current user's "MY" certificate store, the store from which the
// setup removes the certificates whose keys its providers hold.
//
//   seed PROVIDER TYPE KEYSPEC [SUBJECT]
//       adds a new self-signed certificate (subject SUBJECT, an X.500 string, default
//       "CN=DUDi e2e certificate") whose key provider information names PROVIDER ("-" for none),
//       provider type TYPE and key spec (dwKeySpec) KEYSPEC. Every seed makes a distinct
//       certificate, so the same arguments twice give two certificates.
//   list
//       prints one line per certificate in MY, as UTF-8: "subject|provider|type|keyspec", with
//       provider "-" when the key provider information names none, and "subject|||" for a
//       certificate without key provider information.
//
// The certificates are signed with one RSA key kept in the container "DUDiE2ECerts" of the
// default provider, made on first use; the provider named in the property is not consulted.
#include "helper_common.h"

#include <wincrypt.h>

#include <stdlib.h>

namespace {

constexpr wchar_t kSigningContainer[] = L"DUDiE2ECerts";

HCERTSTORE OpenMyStore() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
}

// The default provider's signing container, with its key pair made if it is new.
HCRYPTPROV AcquireSigningProvider() {
    HCRYPTPROV provider = 0;
    if (CryptAcquireContextW(&provider, kSigningContainer, nullptr, PROV_RSA_FULL, 0)) {
        HCRYPTKEY key = 0;
        if (CryptGetUserKey(provider, AT_SIGNATURE, &key)) {
            CryptDestroyKey(key);
            return provider;
        }
    } else if (!CryptAcquireContextW(&provider, kSigningContainer, nullptr, PROV_RSA_FULL,
                                     CRYPT_NEWKEYSET)) {
        fprintf(stderr, "certs: CryptAcquireContext failed, error 0x%lx\n", GetLastError());
        return 0;
    }
    HCRYPTKEY key = 0;
    if (!CryptGenKey(provider, AT_SIGNATURE, (1024u << 16) | CRYPT_EXPORTABLE, &key)) {
        fprintf(stderr, "certs: CryptGenKey failed, error 0x%lx\n", GetLastError());
        CryptReleaseContext(provider, 0);
        return 0;
    }
    CryptDestroyKey(key);
    return provider;
}

int Seed(const wchar_t* providerName, DWORD providerType, DWORD keySpec, const wchar_t* subject) {
    BYTE encodedName[512];
    CERT_NAME_BLOB name = {sizeof(encodedName), encodedName};
    if (!CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, name.pbData,
                        &name.cbData, nullptr)) {
        fprintf(stderr, "certs: bad subject, error 0x%lx\n", GetLastError());
        return 1;
    }
    HCRYPTPROV signer = AcquireSigningProvider();
    if (signer == 0) {
        return 1;
    }
    CRYPT_KEY_PROV_INFO signerInfo = {};
    signerInfo.pwszContainerName = const_cast<wchar_t*>(kSigningContainer);
    signerInfo.dwProvType = PROV_RSA_FULL;
    signerInfo.dwKeySpec = AT_SIGNATURE;
    PCCERT_CONTEXT created = CertCreateSelfSignCertificate(signer, &name, 0, &signerInfo, nullptr,
                                                           nullptr, nullptr, nullptr);
    if (created == nullptr) {
        fprintf(stderr, "certs: CertCreateSelfSignCertificate failed, error 0x%lx\n",
                GetLastError());
        CryptReleaseContext(signer, 0);
        return 1;
    }
    // The property is set before the certificate is added, so that the store keeps it.
    CRYPT_KEY_PROV_INFO boundInfo = {};
    boundInfo.pwszContainerName = const_cast<wchar_t*>(kSigningContainer);
    boundInfo.pwszProvName = const_cast<wchar_t*>(providerName);
    boundInfo.dwProvType = providerType;
    boundInfo.dwKeySpec = keySpec;
    int result = 1;
    HCERTSTORE store = OpenMyStore();
    if (!CertSetCertificateContextProperty(created, CERT_KEY_PROV_INFO_PROP_ID, 0, &boundInfo)) {
        fprintf(stderr, "certs: setting the key provider information failed, error 0x%lx\n",
                GetLastError());
    } else if (store == nullptr) {
        fprintf(stderr, "certs: cannot open MY, error 0x%lx\n", GetLastError());
    } else if (!CertAddCertificateContextToStore(store, created, CERT_STORE_ADD_ALWAYS, nullptr)) {
        fprintf(stderr, "certs: adding to MY failed, error 0x%lx\n", GetLastError());
    } else {
        result = 0;
    }
    if (store != nullptr) {
        CertCloseStore(store, 0);
    }
    CertFreeCertificateContext(created);
    CryptReleaseContext(signer, 0);
    return result;
}

int List() {
    HCERTSTORE store = OpenMyStore();
    if (store == nullptr) {
        fprintf(stderr, "certs: cannot open MY, error 0x%lx\n", GetLastError());
        return 1;
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        wchar_t subject[512];
        CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, subject,
                       sizeof(subject) / sizeof(subject[0]));
        e2e::PrintUtf8(subject);
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            fputs("|||\n", stdout);
            continue;
        }
        BYTE* buffer = static_cast<BYTE*>(malloc(size));
        if (buffer != nullptr &&
            CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer, &size)) {
            const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer);
            fputs("|", stdout);
            e2e::PrintUtf8(info->pwszProvName != nullptr ? info->pwszProvName : L"-");
            printf("|%lu|%lu\n", info->dwProvType, info->dwKeySpec);
        } else {
            fputs("|||\n", stdout);
        }
        free(buffer);
    }
    CertCloseStore(store, 0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const char* usage =
        "certs.exe seed PROVIDER TYPE KEYSPEC [SUBJECT]\n"
        "       certs.exe list";
    if (argc == 2 && wcscmp(argv[1], L"list") == 0) {
        return List();
    }
    if ((argc == 5 || argc == 6) && wcscmp(argv[1], L"seed") == 0) {
        const wchar_t* provider = wcscmp(argv[2], L"-") == 0 ? nullptr : argv[2];
        DWORD type = static_cast<DWORD>(wcstoul(argv[3], nullptr, 0));
        DWORD keySpec = static_cast<DWORD>(wcstoul(argv[4], nullptr, 0));
        const wchar_t* subject = argc == 6 ? argv[5] : L"CN=DUDi e2e certificate";
        return Seed(provider, type, keySpec, subject);
    }
    return e2e::Usage(usage);
}
