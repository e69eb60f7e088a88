// The current user's certificate store as the plan sees it: opened only if it
// is there and only for reading, and without the certificates the plan
// deleted, which stay in the store.
#pragma once

#include <vector>

#include "platform/binding.h"
#include "platform/plan/plan_record.h"

namespace plan {

class PlannedCertificates {
  public:
    PlannedCertificates(os::Binding& next, Recorder& record);

    HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY cryptProvider,
                             DWORD flags, const void* parameter);
    PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
    BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate);

  private:
    os::Binding& next_;
    Recorder& record_;
    std::vector<std::vector<BYTE>> deletedCertificates_;  // their encoded bytes
};

}  // namespace plan
