/*
 * Enters each CSP provider of the table in the machine's cryptography provider defaults, in this
 * process's own registry view, and on 64-bit Windows once more in the 64-bit view. Each key names
 * the shell and implementation libraries in the system directory, a signature blob picked by
 * number from a table compiled in, and the full-RSA type.
 */
#include "install/providers.h"

#include <string>

#include "core/system_paths.h"
#include "core/setup_state.h"
#include "core/registry_values.h"

namespace {

// The signatures belong to the shell libraries shipped; the build makes the
// fragment from the supplied blobs.
const unsigned char kSignatures[5][136] = {
#include "provider_signatures.inc"
};
// The row width must equal the byte count that WriteProviderKey hands to SetBinary.
static_assert(sizeof kSignatures[0] == kProviderSignatureSize, "signature size");

void WriteProviderKey(const CspProvider& provider, bool native, const std::string& system) {
    // The key's name is the prefix plus the provider's name; `native` picks the 64-bit registry
    // view together with the 64-bit libraries and signature number.
    ProductKey key(std::string(kProviderKeyPrefix) + provider.name,
                   native ? os::RegistryView::Wide64 : os::RegistryView::Own);
    const char* shell = native ? provider.shellLibrary64 : provider.shellLibrary32;
    const char* implementation =
        native ? provider.implementationLibrary64 : provider.implementationLibrary32;
    key.SetText("Image Path", system + shell);
    key.SetText("CSPName", system + implementation);
    key.SetBinary("Signature",
                  ProviderSignature(native ? provider.signature64 : provider.signature32),
                  kProviderSignatureSize);
    key.SetDword("Type", PROV_RSA_FULL);
}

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
    // Numbers count from 1, so number 4 reads row 3.
    if (number < 1 || number > 5)
        return nullptr;
    return kSignatures[number - 1];
}

void RegisterProviders() {
    // Both passes write the same system directory text; only the registry view and the library
    // names differ.
    std::string system = SystemDirectoryText();
    for (const CspProvider& provider : kCspProviders)
        WriteProviderKey(provider, false, system);
    if (!Facts().is64BitWindows)
        return;
    // Redirection stays off for the whole second loop.
    RedirectionOff redirectionOff;
    for (const CspProvider& provider : kCspProviders)
        WriteProviderKey(provider, true, system);
}
