/*
 * Wraps the next binding's certificate calls so the run sees its deletions while the store itself
 * is never changed. A delete remembers the certificate's encoded bytes, records a change and frees
 * the context. Enumeration then skips every certificate whose bytes match one remembered. Stores
 * are opened read-only and only if they exist.
 */
#include "platform/plan/planned_certificates.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/plan/plan_common.h"

namespace plan {

PlannedCertificates::PlannedCertificates(os::Binding& next, Recorder& record)
    : next_(next), record_(record) {}

// A store is opened only if it is there, and only for reading: opening a
// system store the usual way makes its registry keys when they are missing.
// Where there is none, the run walks an empty store of memory.
HCERTSTORE PlannedCertificates::CertOpenStore(LPCSTR provider, DWORD encoding,
                                              HCRYPTPROV_LEGACY cryptProvider, DWORD flags,
                                              const void* parameter) {
    HCERTSTORE store = next_.CertOpenStore(
        provider, encoding, cryptProvider,
        flags | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, parameter);
    // Only a missing system store is replaced by an empty memory store. A failure with any other
    // provider is returned as null.
    if (store || provider != CERT_STORE_PROV_SYSTEM_W)
        return store;
    return next_.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
}

PCCERT_CONTEXT PlannedCertificates::CertEnumCertificatesInStore(HCERTSTORE store,
                                                                PCCERT_CONTEXT previous) {
    PCCERT_CONTEXT certificate = next_.CertEnumCertificatesInStore(store, previous);
    // Matches by exact encoded bytes, so the same certificate met in another store is hidden as
    // well.
    auto deleted = [&](PCCERT_CONTEXT candidate) {
        for (const std::vector<BYTE>& bytes : deletedCertificates_) {
            if (bytes.size() == candidate->cbCertEncoded &&
                std::memcmp(bytes.data(), candidate->pbCertEncoded, bytes.size()) == 0) {
                return true;
            }
        }
        return false;
    };
    // Skips a run of deleted certificates. Passing each skipped context as "previous" lets the
    // store's enumeration free it and go on.
    while (certificate && deleted(certificate))
        certificate = next_.CertEnumCertificatesInStore(store, certificate);
    return certificate;
}

BOOL PlannedCertificates::CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    if (!certificate)
        return Fail(next_, ERROR_INVALID_PARAMETER);
    deletedCertificates_.emplace_back(certificate->pbCertEncoded,
                                      certificate->pbCertEncoded + certificate->cbCertEncoded);
    // If the SHA-1 hash cannot be read, the change shows a running number instead: the second
    // delete shows "certificate 2".
    std::string shown = "certificate " + std::to_string(deletedCertificates_.size());
    BYTE hash[20] = {0};
    DWORD hashSize = sizeof hash;
    // The hash must be exactly 20 bytes. It is shown as 40 uppercase hex digits.
    if (next_.CertGetCertificateContextProperty(certificate, 3 /*CERT_SHA1_HASH_PROP_ID*/, hash,
                                                &hashSize) &&
        hashSize == sizeof hash) {
        shown = "certificate ";
        char digit[3];
        for (BYTE byte : hash) {
            std::snprintf(digit, sizeof digit, "%02X", byte);
            shown += digit;
        }
    }
    record_.Add(ChangeKind::DeleteCertificate, shown, "from the current user's \"MY\" store");
    // Deleting frees the context, whatever the outcome.
    next_.CertFreeCertificateContext(certificate);
    // Always succeeds, since no store is touched.
    return TRUE;
}

}  // namespace plan
