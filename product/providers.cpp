#include "product/providers.h"

namespace {

// The signatures belong to the shell libraries shipped; the build makes the
// fragment from the supplied blobs.
const unsigned char kSignatures[5][136] = {
#include "provider_signatures.inc"
};
static_assert(sizeof kSignatures[0] == kProviderSignatureSize, "signature size");

}  // namespace

const char kProviderKeyPrefix[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

const CspProvider kCspProviders[kCspProviderCount] = {
    {"Velmura CSP for PVBC v1.0", "PVCSPS_V3.dll", "PVCSP_V3.dll", "PVCSPS_V3_64.dll",
     "PVCSP_V3_64.dll", 1, 4},
    {"Velmura CSP for PVBC v2.0", "VLCSPSi_pvbc.dll", "VLCSP_pvbc.dll", "VLCSPSi_pvbc_64.dll",
     "VLCSP_pvbc_64.dll", 2, 4},
    {"ZurivAvid VudUzud CSP V1 For TLK", "VudUzudCspTLKS.dll", "VudUzudCspTLK.dll",
     "VudUzudCspTLKS_64.dll", "VudUzudCspTLK_64.dll", 3, 5},
};

const BYTE* ProviderSignature(int number) {
    if (number < 1 || number > 5)
        return nullptr;
    return kSignatures[number - 1];
}
