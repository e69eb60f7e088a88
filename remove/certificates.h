// Certificate store cleanup: the current user's personal certificates whose
// private keys the product's providers hold are deleted, so that a token's
// old certificates do not outlive the provider that served them. Only the
// certificates go; the keys on the token and in the providers' containers
// stay.
#pragma once

#include "platform/os.h"

// Six passes over the "MY" store: each provider with the signature key, then
// with the exchange key.
void RemoveProductCertificates();
// Deletes every certificate of the current user's "MY" store whose key
// provider information names this key spec (dwKeySpec), the container (when
// given) and the provider (or no provider), with provider type PROV_RSA_FULL.
// Names are compared exactly. Answers 0 when the store was searched, -1
// without a provider name or when the store cannot be opened.
int DeleteCertificatesByProvider(DWORD keySpec, const char* container, const char* provider);
