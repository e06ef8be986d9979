// Shared by the stand-in's certificate and provider sources only.
#pragma once

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "WinCryptCert.h"

namespace Korvane {
// The key storage's parameter lists, named in the exact types of its
// exports: a call through a pointer of another function type is undefined.
struct BCryptBufferDesc;
}  // namespace Korvane

namespace Korvane::wincrypt {

using TBytesV = std::vector<BYTE>;

// The last error set, then FALSE.
inline BOOL Fail(DWORD ACode) {
  SetLastError(ACode);
  return 0;
}

// Copies AData to the caller's buffer in the system's protocol: a nil buffer
// asks for the length; a short one answers ERROR_MORE_DATA with it.
BOOL CopyOut(const void* AData, size_t ASize, void* ABuffer, DWORD* ALength);

std::string Narrow(LPCWSTR AText);
std::u16string Widen(const std::string& AUtf8);

// A folder below the user's configuration folder or the machine folder,
// made (with its parents) with AMode when missing; empty when that fails.
std::string UserDir(const std::string& ASub);
std::string MachineDir(const char* AEnvName, const std::string& ASub);
bool MakeDirs(const std::string& APath, unsigned AMode);
bool WriteFileAtomic(const std::string& APath, const TBytesV& AData, unsigned AMode);
bool ReadWholeFile(const std::string& APath, TBytesV& AData);

// SubjectPublicKeyInfo DER of a key, and the key of one.
TBytesV SpkiDer(const CERT_PUBLIC_KEY_INFO& AInfo);
EVP_PKEY* PublicKeyOf(const CERT_PUBLIC_KEY_INFO& AInfo);
// A CERT_PUBLIC_KEY_INFO with its pointers into one block of the caller's
// buffer, from SubjectPublicKeyInfo DER.
BOOL PublicKeyInfoOut(const TBytesV& ASpki, CERT_PUBLIC_KEY_INFO* AInfo, DWORD* ALength);

// CryptoAPI RSA blobs (PUBLICKEYBLOB, PRIVATEKEYBLOB) to and from keys.
TBytesV RsaToCapiBlob(EVP_PKEY* AKey, bool APrivate, ALG_ID AAlgId);
EVP_PKEY* RsaFromCapiBlob(const BYTE* AData, size_t ASize, bool& APrivate);

// The legacy provider's exchange key, for the certificate side.
EVP_PKEY* ProviderUserKey(HCRYPTPROV AProv, DWORD AKeySpec);

void RegisterProviderExports();

}  // namespace Korvane::wincrypt
