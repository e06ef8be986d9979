// Random ciphertext, IVs, nonces and tags through DecryptBytes and
// DecryptStream of every cipher mode. The first byte picks the cipher and
// whether a stream is used, the second the IV or nonce length, the third
// the tag length; then come the IV, the tag and the ciphertext. Exceptions
// of the class library are proper refusals; anything else, a crash or a
// sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "uKvCNG.h"

using namespace Korvane;

namespace {

const String Password = u"fuzz key";

TIntf<IKvBCryptSymmetricCipher> Simple(unsigned AIndex) {
  static const TKvBCryptChainingMode Modes[3] = {bccmECB, bccmCBC, bccmCFB};
  const TKvBCryptCipherProvider p = TKvBCrypt::Cipher();
  const TKvBCryptChainingMode m = Modes[AIndex % 3];
  switch (AIndex / 3) {
    case 0: return p.AES128(m);
    case 1: return p.AES192(m);
    case 2: return p.AES256(m);
    case 3: return p.TDES(m);
    case 4: return p.TDES_112(m);
    case 5: return p.DES(m);
    case 6: return p.RC2(m == bccmCFB ? bccmCBC : m);
    default: return p.RC4(m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 3) return 0;
  const unsigned pick = AData[0] % 27;  // 24 simple ciphers, 3 GCM
  const bool stream = AData[0] & 0x80;
  size_t at = 3;
  const size_t ivLen = std::min<size_t>(AData[1] % 33, ASize - at);
  const TBytes iv(AData + at, AData + at + ivLen);
  at += ivLen;
  const size_t tagLen = std::min<size_t>(AData[2] % 18, ASize - at);
  const TKvBytes tag = TKvBytes::FromBuffer(AData + at, static_cast<Integer>(tagLen));
  at += tagLen;
  const TKvBytes data = TKvBytes::FromBuffer(AData + at, static_cast<Integer>(ASize - at));
  std::unique_ptr<TKvMemoryStream> source(TKvMemoryStream::Create(4096)), dest(TKvMemoryStream::Create(4096));
  data.CopyTo(source.get());
  source->SetPosition(0);
  try {
    if (pick < 24) {
      TIntf<IKvBCryptKey> key = Simple(pick)->ImportKey(Password);
      if (stream)
        key->DecryptStream(source.get(), dest.get(), iv);
      else
        key->DecryptBytes(data, iv);
    } else {
      const TKvBCryptCipherProvider p = TKvBCrypt::Cipher();
      TIntf<IKvBCryptSymmetricCipherGCM> gcm =
          pick == 24 ? p.AES128_GMAC() : pick == 25 ? p.AES192_GMAC() : p.AES256_GMAC();
      TIntf<IKvBCryptGCMKey> key = gcm->ImportKey(Password);
      if (stream)
        key->DecryptStream(tag, source.get(), dest.get(), iv);
      else
        key->DecryptBytes(tag, data, iv);
    }
  } catch (const Exception&) {
  }
  return 0;
}
