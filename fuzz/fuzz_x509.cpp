// Certificates of any bytes: the context's constructor, then every accessor
// of the certificate object. Only the class library's exceptions may come
// out, and what the accessors read must agree with the context's record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "uKvNCrypt.h"

using namespace Korvane;

namespace {

// Swallows only the library's Exception, so an accessor that refuses a malformed field does not
// keep the later ones from running. A std::abort in the body is no exception and still stops the
// run.
template <class F>
void Quietly(F ABody) {
  try {
    ABody();
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  PCCERT_CONTEXT context = nullptr;
  try {
    context = CertCreateCertificateContext(X509_ASN_ENCODING, AData, static_cast<Cardinal>(ASize));
  } catch (const Exception&) {
    return 0;
  }
  if (!context) std::abort();
  // The context must cover the whole input, so bytes after the certificate have to be refused, not
  // ignored. The size test on ToBytes below relies on this.
  if (context->cbCertEncoded != ASize) std::abort();
  TIntf<IKvCertificate> cert(New<TKvCertificate>(nullptr, context));
  const CERT_INFO* info = context->pCertInfo;
  // The serial number big-endian: the record's bytes reversed.
  const TKvBytes serial = cert->GetSerialNumber();
  // The lengths must agree before the loop, which indexes both sides with one size. With three
  // bytes, byte 0 is compared with pbData[2].
  if (serial.GetSize() != info->SerialNumber.cbData) std::abort();
  for (Cardinal i = 0; i < serial.GetSize(); ++i)
    if (serial.GetByte(static_cast<Integer>(i)) != info->SerialNumber.pbData[serial.GetSize() - 1 - i]) std::abort();
  std::vector<TKvCertificateExtension> exts;
  // The count is checked both as the return value and as the vector's size, because the next loop
  // uses that size to index rgExtension.
  if (cert->GetExtensions(exts) != static_cast<Integer>(info->cExtension) || exts.size() != info->cExtension)
    std::abort();
  for (size_t i = 0; i < exts.size(); ++i)
    if (exts[i].Value.GetSize() != info->rgExtension[i].Value.cbData) std::abort();
  Quietly([&] {
    const TKvDN a = cert->GetSubject();
    if (!(cert->GetSubject() == a)) std::abort();  // the kept value
  });
  Quietly([&] { cert->GetIssuer(); });
  Quietly([&] { cert->GetValidFrom(); });
  Quietly([&] { cert->GetValidTill(); });
  Quietly([&] { cert->GetSignatureAlgName(); });
  Quietly([&] { cert->GetSignatureAlgParams(); });
  Quietly([&] { cert->GetSubjectPublicKeyAlgName(); });
  Quietly([&] { cert->GetPublicKeyByteLen(); });
  Quietly([&] { cert->GetIssuerUniqueId(); });
  Quietly([&] { cert->GetSubjectUniqueId(); });
  Quietly([&] { cert->GetVersion(); });
  Quietly([&] { cert->GetSignature(); });
  Quietly([&] { cert->GetFriendlyName(); });
  Quietly([&] {
    if (cert->GetThumbPrint() != cert->GetFingerprint(calgSHA1)) std::abort();
  });
  Quietly([&] {
    // SHA-256 gives 32 bytes, or 256 bits; at six bits a character that takes 43 characters.
    // Padding with "=" would make it 44, so this also holds the text to the unpadded form.
    if (cert->GetFingerprint(calgSHA256, beBase64).size() != 43) std::abort();
  });
  Quietly([&] { cert->Usages(); });
  Quietly([&] { cert->HasAssociatedPrivateKey(); });
  Quietly([&] {
    if (cert->ToBytes(expCert).GetSize() != ASize) std::abort();
  });
  Quietly([&] { cert->ToPEM(expCert); });
  Quietly([&] {
    for (Cardinal type : {CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_EMAIL_TYPE, CERT_NAME_DNS_TYPE,
                          CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_URL_TYPE})
      CertGetNameString(context, type, 0, nullptr);
  });
  return 0;
}
