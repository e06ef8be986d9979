// Both DER readers and the length reader over any bytes. The first byte
// picks the reader. Only the class library's exceptions may come out; a
// private key read once is written again as DER and read back to the same
// blob, and the quiet public-key reader never raises for data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "uKvCryptUtils.h"

using namespace Korvane;

namespace {

TBytes ContentOf(TKvMemoryStream* S) {
  const Byte* p = static_cast<const Byte*>(S->Buffer());
  return TBytes(p, p + S->Size());
}

void PrivateRoundTrip(const TBytes& ADer) {
  TBytes blob;
  try {
    blob = DERToPrivKey(ADer, pfkPrivateKeyBlob);
  } catch (const Exception&) {
    return;
  }
  TBytes again;
  try {
    std::unique_ptr<TKvMemoryStream> der(PrivKeyToDER(blob));
    again = DERToPrivKey(ContentOf(der.get()), pfkPrivateKeyBlob);
  } catch (const Exception&) {
    return;  // a value too long for the DER lengths written
  }
  if (again != blob) std::abort();
  const TBytes pvk = DERToPrivKey(ADer, pkfPVK);
  std::unique_ptr<TKvMemoryStream> fromPvk(PrivKeyToDER(pvk));
  if (DERToPrivKey(ContentOf(fromPvk.get()), pfkPrivateKeyBlob) != blob) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const TBytes data(AData + 1, AData + ASize);
  switch (AData[0] % 4) {
    case 0:
      if (!data.empty()) {
        const TBytes quiet = DERToPUBBlob(data, false);
        try {
          if (DERToPUBBlob(data, true) != quiet) std::abort();
        } catch (const Exception&) {
          if (!quiet.empty()) std::abort();
        }
        if (!quiet.empty()) {
          try {
            std::unique_ptr<TKvMemoryStream> der(PUBBlobToDER(quiet));
            if (der->Size() < 24) std::abort();
          } catch (const Exception&) {
            if (quiet.size() >= 24) std::abort();  // only a modulus under four bytes is refused
          }
        }
      }
      break;
    case 1: PrivateRoundTrip(data); break;
    case 2:
      try {
        std::unique_ptr<TDERStream> s(New<TDERStream>());
        s->WriteBuffer(data.data(), static_cast<Int64>(data.size()));
        s->SetPosition(0);
        while (s->Remaining() > 0) {
          const Int64 before = s->Remaining();
          const Word n = s->ReadLength();
          if (s->Remaining() >= before) std::abort();
          (void)n;
        }
      } catch (const Exception&) {
      }
      break;
    default:
      try {
        std::unique_ptr<TKvMemoryStream> der(PrivKeyToDER(data));
        const TBytes blob = DERToPrivKey(ContentOf(der.get()), pfkPrivateKeyBlob);
        if (blob.size() < 20) std::abort();
      } catch (const Exception&) {
      }
      break;
  }
  return 0;
}
