// The certificate store's low-level PKCS #7 operations: enveloping with a
// chosen key encryption, streamed decryption, the signing time, signing
// with a bare key, signing and enveloping in one step; and the decoded
// message that names its recipients.
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "uKvClasses.h"
#include "uKvNCrypt.h"
#include "uKvNCrypt_Private.h"
#include "uKvWinCrypt.h"
#include "uKvWindows.h"

namespace Korvane {

using namespace ncryptstore;

namespace {

constexpr Cardinal KEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr Int64 KChunk = 1048576;

PCCERT_CONTEXT ContextOf(const TIntf<IKvCertificate>& ACert) {
  return static_cast<PCCERT_CONTEXT>(ACert->CertContext(false));
}

// Frees a block the wrappers allocated.
struct TBlock {
  void* P = nullptr;
  ~TBlock() { FreeMem(P); }
};

// Closes a message however the scope is left.
struct TMsgGuard {
  HCRYPTMSG H = nullptr;
  ~TMsgGuard() {
    if (!H) return;
    try {
      CryptMsgClose(H);
    } catch (...) {  // nothing to be done about a failed close
    }
  }
};

// The signing parameters of a signed message: the signer's certificate as
// the only one included, and the signing time (now, UTC) authenticated.
struct TSignParams {
  PCCERT_CONTEXT Ctx;
  FILETIME Now;
  TKvBytes TimeDer;
  CRYPT_ATTR_BLOB TimeValue;
  CRYPT_ATTRIBUTE Attr;
  CRYPT_SIGN_MESSAGE_PARA P{};

  TSignParams(const TIntf<IKvCertificate>& ACert, TKvCryptHashAlgorithm AHash) : Ctx(ContextOf(ACert)) {
    const char* hashOid = SignHashOid(AHash);
    const uint64_t t = static_cast<uint64_t>(std::time(nullptr) + 11644473600LL) * 10000000ULL;
    Now = FILETIME{static_cast<DWORD>(t & 0xFFFFFFFF), static_cast<DWORD>(t >> 32)};
    const TIntf<IKvMemoryBuffer> der = CryptEncodeObjectEx(KEncoding, szOID_RSA_signingTime, &Now, 0, nullptr);
    TimeDer = TKvBytes::FromBuffer(der->GetBuffer(), static_cast<Integer>(der->GetSize()));
    TimeValue = {TimeDer.GetSize(), TimeDer.GetBuffer()};
    Attr = {const_cast<LPSTR>(szOID_RSA_signingTime), 1, &TimeValue};
    P.cbSize = sizeof(P);
    P.dwMsgEncodingType = KEncoding;
    P.pSigningCert = Ctx;
    P.HashAlgorithm = {const_cast<LPSTR>(hashOid), {0, nullptr}};
    P.cMsgCert = 1;
    P.rgpMsgCert = &Ctx;
    P.cAuthAttr = 1;
    P.rgAuthAttr = &Attr;
  }
  TSignParams(const TSignParams&) = delete;
  TSignParams& operator=(const TSignParams&) = delete;
};

std::vector<PCCERT_CONTEXT> Contexts(const std::vector<TIntf<IKvCertificate>>& ACerts) {
  std::vector<PCCERT_CONTEXT> out;
  for (const auto& c : ACerts) out.push_back(ContextOf(c));
  return out;
}

// What the stream callback of a decryption writes to, and the exception a
// write raised (handed back once the system call has returned).
struct TStreamOut {
  TStream* Dest;
  std::exception_ptr Error;
};

BOOL WriteDecrypted(const void* AArg, BYTE* AData, DWORD ASize, BOOL AFinal) {
  (void)AFinal;
  auto* out = static_cast<TStreamOut*>(const_cast<void*>(AArg));
  try {
    if (ASize) out->Dest->WriteBuffer(AData, ASize);
    return 1;
  } catch (...) {
    out->Error = std::current_exception();
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoded messages.

TKvCryptMessageHandle::~TKvCryptMessageHandle() {
  if (!FHandle) return;
  try {
    CryptMsgClose(FHandle);
  } catch (...) {  // nothing to be done about a failed close
  }
}

HRESULT TKvCryptMessageHandle::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvCryptMsg>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

TKvCryptMessage::TKvCryptMessage(const TKvBytes& ASource) {
  HCRYPTMSG h = CryptMsgOpenToDecode(KEncoding, 0, 0, nullptr);
  FCRYPTMSG = TIntf<IKvCryptMsg>(New<TKvCryptMessageHandle>(h));
  CryptMsgUpdate(h, ASource.GetBuffer(), ASource.GetSize(), 1);
}

Cardinal TKvCryptMessage::GetMessageType() {
  Cardinal type = 0;
  CryptMsgGetParam(FCRYPTMSG->GetHandle(), CMSG_TYPE_PARAM, 0, &type, sizeof(type));
  return type;
}

Cardinal TKvCryptMessage::RecipientCount() {
  Cardinal count = 0;
  CryptMsgGetParam(FCRYPTMSG->GetHandle(), CMSG_RECIPIENT_COUNT_PARAM, 0, &count, sizeof(count));
  return count;
}

TIntf<IKvCertificateInfo> TKvCryptMessage::GetRecipientCertInfo(Cardinal AIndex) {
  const Cardinal type = GetMessageType();
  if (type != CMSG_ENVELOPED && type != CMSG_SIGNED_AND_ENVELOPED) throw Exception(u"Not an enveloped message");
  HCRYPTMSG h = FCRYPTMSG->GetHandle();
  const Cardinal n = CryptMsgGetParam(h, CMSG_RECIPIENT_INFO_PARAM, AIndex, nullptr, 0);
  // The record's pointers point into the value's own storage.
  TKvBytes info = TKvBytes::Create(n);
  CryptMsgGetParam(h, CMSG_RECIPIENT_INFO_PARAM, AIndex, info.GetBuffer(), n);
  return TIntf<IKvCertificateInfo>(New<TKvCertificateInfo>(info));
}

Cardinal TKvNCrypt::GetCryptMessage(const TKvBytes& ASource, TKvCryptMessage& CryptMessage) {
  CryptMessage = TKvCryptMessage::Create(ASource);
  return CryptMessage.RecipientCount();
}

// ---------------------------------------------------------------------------
// The store's operations.

TKvBytes TKvCertStore::EncryptMessage(const TKvBytes& ASource, TKvCryptAlgorithm AMsgEncryptAlg,
                                      const std::vector<TIntf<IKvCertificate>>& ACertArray,
                                      const AnsiString& AKeyEncryptAlg) {
  CMSG_RC4_AUX_INFO rc4{sizeof(CMSG_RC4_AUX_INFO), CMSG_RC4_NO_SALT_FLAG};
  // Vectors: the records are freed however the call ends.
  std::vector<CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO> keyTrans(ACertArray.size());
  std::vector<CMSG_RECIPIENT_ENCODE_INFO> recipients(ACertArray.size());
  for (size_t i = 0; i < ACertArray.size(); ++i) {
    const CERT_INFO* ci = ContextOf(ACertArray[i])->pCertInfo;
    CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO& kt = keyTrans[i];
    kt.cbSize = sizeof(kt);
    kt.KeyEncryptionAlgorithm = {const_cast<LPSTR>(AKeyEncryptAlg.data()), {0, nullptr}};
    kt.RecipientPublicKey = ci->SubjectPublicKeyInfo.PublicKey;
    kt.RecipientId.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    kt.RecipientId.IssuerSerialNumber = {ci->Issuer, ci->SerialNumber};
    recipients[i].dwRecipientChoice = CMSG_KEY_TRANS_RECIPIENT;
    recipients[i].pKeyTrans = &kt;
  }
  CMSG_ENVELOPED_ENCODE_INFO info{};
  info.cbSize = sizeof(info);
  info.ContentEncryptionAlgorithm = {const_cast<LPSTR>(ContentCipherOid(AMsgEncryptAlg)), {0, nullptr}};
  if (AMsgEncryptAlg == calcRC4) info.pvEncryptionAuxInfo = &rc4;
  info.cRecipients = static_cast<DWORD>(recipients.size());
  info.rgCmsRecipients = recipients.data();
  CryptMsgCalculateEncodedLength(PKCS_7_ASN_ENCODING, 0, CMSG_ENVELOPED, &info, nullptr, ASource.GetSize());
  TMsgGuard msg;
  msg.H = CryptMsgOpenToEncode(PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, CMSG_ENVELOPED, &info, nullptr, nullptr);
  CryptMsgUpdate(msg.H, ASource.GetBuffer(), ASource.GetSize(), 1);
  const Cardinal n = CryptMsgGetParam(msg.H, CMSG_CONTENT_PARAM, 0, nullptr, 0);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(CryptMsgGetParam(msg.H, CMSG_CONTENT_PARAM, 0, out.GetBuffer(), n));
  return out;
}

TIntf<IKvCertificate> TKvCertStore::DecryptMessage(TStream* ASource, TStream* ADest) {
  TStreamOut sink{ADest, nullptr};
  CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, &WriteDecrypted, &sink};
  TMsgGuard msg;
  msg.H = CryptMsgOpenToDecode(KEncoding, 0, 0, &stream);
  TIntf<IKvCertificate> result;
  // The recipient step: false until the envelope's algorithm can be read.
  auto openEnvelope = [&]() -> bool {
    Cardinal len = 0;
    TBlock alg;
    alg.P = CryptMsgGetParam(msg.H, CMSG_ENVELOPE_ALGORITHM_PARAM, 0, len, false);
    if (!alg.P) return false;
    Cardinal count = 0;
    if (CryptMsgGetParam(msg.H, CMSG_RECIPIENT_COUNT_PARAM, 0, &count, sizeof(count)) != sizeof(count))
      throw Exception(u"Invalid RecipCount buffer size!");
    for (Cardinal i = 0; i < count; ++i) {
      Cardinal n = 0;
      TBlock id;
      // A recipient named otherwise than by issuer and serial number has no
      // certificate to look up here.
      id.P = CryptMsgGetParam(msg.H, CMSG_RECIPIENT_INFO_PARAM, i, n, false);
      if (!id.P) continue;
      PCCERT_CONTEXT c = CertGetSubjectCertificateFromStore(FStoreHandle, KEncoding, static_cast<PCERT_INFO>(id.P), false);
      if (!c) continue;
      result = TIntf<IKvCertificate>(New<TKvCertificate>(this, c));
      try {
        const TIntf<IKvNCryptKey> key = result->GetPrivKey(true);
        CMSG_CTRL_DECRYPT_PARA para{sizeof(CMSG_CTRL_DECRYPT_PARA), key->GetHandle(), 0, i};
        CryptMsgControl(msg.H, 0, CMSG_CTRL_DECRYPT, &para);
      } catch (...) {
        if (sink.Error) std::rethrow_exception(sink.Error);
        result = nullptr;
      }
      break;
    }
    if (!result) throw Exception(u"Failed to get the Recipients Certificate needed to decrypt the message");
    return true;
  };
  const Int64 size = ASource->Size();
  // One chunk of the source in memory at a time.
  std::vector<Byte> chunk(static_cast<size_t>(KChunk));
  bool opened = false;
  Int64 got = ASource->Read(chunk.data(), KChunk);
  while (got == KChunk) {
    CryptMsgUpdate(msg.H, chunk.data(), static_cast<Cardinal>(got), ASource->Position() >= size ? 1 : 0);
    got = ASource->Read(chunk.data(), KChunk);
    if (!opened) opened = openEnvelope();
  }
  if (got > 0) {
    CryptMsgUpdate(msg.H, chunk.data(), static_cast<Cardinal>(got), 1);
    if (!opened) opened = openEnvelope();
  }
  if (!opened) throw Exception(u"Failed to determine the Envelope Algorithm!");
  return result;
}

TDateTime TKvCertStore::VerifyMessageTimeStamp(const TKvBytes& ASource) {
  CRYPTOAPI_BLOB blob{ASource.GetSize(), ASource.GetBuffer()};
  Cardinal encoding = 0, contentType = 0, formatType = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG handle = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, encoding, contentType, formatType, store, handle, nullptr))
    return TDateTime(0);
  TMsgGuard msg;
  msg.H = handle;
  struct TStoreGuard {
    HCERTSTORE S;
    ~TStoreGuard() {
      if (!S) return;
      try {
        CertCloseStore(S, 0);
      } catch (...) {  // nothing to be done about a failed close
      }
    }
  } storeGuard{store};
  Cardinal len = 0;
  TBlock info;
  info.P = CryptMsgGetParam(msg.H, CMSG_SIGNER_INFO_PARAM, 0, len, false);
  if (!info.P) return TDateTime(0);
  const auto* si = static_cast<const CMSG_SIGNER_INFO*>(info.P);
  TDateTime result(0);
  for (DWORD i = 0; i < si->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& a = si->AuthAttrs.rgAttr[i];
    if (!a.pszObjId || std::strcmp(a.pszObjId, szOID_RSA_signingTime) != 0 || a.cValue == 0) continue;
    const TIntf<IKvMemoryBuffer> decoded = CryptDecodeObjectEx(KEncoding, szOID_RSA_signingTime, a.rgValue[0].pbData,
                                                               a.rgValue[0].cbData, 0, nullptr);
    FILETIME ft{};
    if (decoded->GetSize() < sizeof(ft)) continue;
    std::memcpy(&ft, decoded->GetBuffer(), sizeof(ft));
    result = KvFileTimeToDateTime(ft);
  }
  return result;
}

TKvBytes TKvCertStore::SignMessageWithKey(const TKvBytes& ASource, const TIntf<IKvCertificate>& ACert,
                                          TKvCryptHashAlgorithm AHashAlgorithm) {
  const char* hashOid = SignHashOid(AHashAlgorithm);
  const TIntf<IKvNCryptKey> key = ACert->GetPrivKey(true);  // held to the end
  CRYPT_KEY_SIGN_MESSAGE_PARA p{};
  p.cbSize = sizeof(p);
  p.dwMsgAndCertEncodingType = KEncoding;
  p.hCryptProvOrNCryptKey = key->GetHandle();
  p.dwKeySpec = 0;
  p.HashAlgorithm = {const_cast<LPSTR>(hashOid), {0, nullptr}};
  p.PubKeyAlgorithm = {ContextOf(ACert)->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, {0, nullptr}};
  const Cardinal n = CryptSignMessageWithKey(&p, ASource.GetBuffer(), ASource.GetSize(), nullptr, 0);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(CryptSignMessageWithKey(&p, ASource.GetBuffer(), ASource.GetSize(), out.GetBuffer(), n));
  return out;
}

TKvBytes TKvCertStore::SignAndEncryptMessage(const TKvBytes& ASource, const TIntf<IKvCertificate>& ASigningCert,
                                             TKvCryptHashAlgorithm AHashAlgorithm, TKvCryptCipherAlgorithm AEncryptAlg,
                                             const std::vector<TIntf<IKvCertificate>>& ACertArray) {
  TSignParams sign(ASigningCert, AHashAlgorithm);
  CMSG_RC4_AUX_INFO rc4{sizeof(CMSG_RC4_AUX_INFO), CMSG_RC4_NO_SALT_FLAG};
  CRYPT_ENCRYPT_MESSAGE_PARA e{};
  e.cbSize = sizeof(e);
  e.dwMsgEncodingType = KEncoding;
  e.ContentEncryptionAlgorithm = {const_cast<LPSTR>(ContentCipherOid(AEncryptAlg)), {0, nullptr}};
  if (AEncryptAlg == calcRC4) e.pvEncryptionAuxInfo = &rc4;
  const std::vector<PCCERT_CONTEXT> recipients = Contexts(ACertArray);
  const auto count = static_cast<Cardinal>(recipients.size());
  const Cardinal n = CryptSignAndEncryptMessage(&sign.P, &e, count, recipients, ASource.GetBuffer(), ASource.GetSize(),
                                                nullptr, 0);
  TKvBytes out = TKvBytes::Create(n);
  out.SetSize(CryptSignAndEncryptMessage(&sign.P, &e, count, recipients, ASource.GetBuffer(), ASource.GetSize(),
                                         out.GetBuffer(), n));
  return out;
}

}  // namespace Korvane
