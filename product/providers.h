// The product's cryptographic service providers: the one table of their
// names, libraries and signatures, from which the list of what an
// installation places takes the provider keys, and which the certificate
// clean-up reads.
#pragma once

#include "platform/os.h"

// A provider key lives at this path + the provider's name, under
// HKEY_LOCAL_MACHINE, in the 32-bit view and on 64-bit Windows also in the
// 64-bit view.
extern const char kProviderKeyPrefix[];

struct CspProvider {
    const char* name;
    // The shell library is the image Windows loads as the provider; the
    // implementation library is the one it works through.
    const char* shellLibrary32;
    const char* implementationLibrary32;
    const char* shellLibrary64;
    const char* implementationLibrary64;
    // Numbers (1 to 5) of the signature blobs of the 32-bit and 64-bit keys.
    int signature32;
    int signature64;
};

const int kCspProviderCount = 3;
// In the order of writing (and of removal).
extern const CspProvider kCspProviders[kCspProviderCount];

const DWORD kProviderSignatureSize = 136;
// The signature blob with the given number (1 to 5); null for any other.
const BYTE* ProviderSignature(int number);
