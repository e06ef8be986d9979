// Shared by the CNG stand-in's sources only: the key storage provider keeps
// its keys as key pairs of the primitive provider.
#pragma once

#include <openssl/evp.h>

#include "WinBCrypt.h"

namespace Korvane {

// The key pair of a key handle, with a reference of the caller's, or nil.
EVP_PKEY* WinBCryptPairOf(BCRYPT_KEY_HANDLE hKey, bool* AHasPrivate);
// A key handle of the algorithm (a CNG identifier) over the pair, which it
// takes over (also on failure).
NTSTATUS WinBCryptKeyFromPair(LPCWSTR pszAlgId, EVP_PKEY* APair, bool AHasPrivate, BCRYPT_KEY_HANDLE* phKey);

}  // namespace Korvane
