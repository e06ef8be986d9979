// X.500 names: the text reader over any text, and the text writer over any
// name DER. Only the class library's exceptions may come out; a name read
// from text and written again reads back to the same DER, and a written
// text that reads back writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvWinCrypt.h"

using namespace Korvane;

namespace {

std::string DerOf(const TIntf<IKvMemoryBuffer>& ABuffer) {
  return std::string(static_cast<const char*>(ABuffer->GetBuffer()), ABuffer->GetSize());
}

String TextOf(std::string& ADer, Cardinal AType) {
  CERT_NAME_BLOB blob{static_cast<DWORD>(ADer.size()), reinterpret_cast<BYTE*>(ADer.data())};
  return CertNameToStr(X509_ASN_ENCODING, &blob, AType);
}

// Text that a round trip cannot keep: NUL ends the text handed over, and
// lone surrogates have no UTF-8 form.
bool Keepable(const String& AText) {
  for (Char c : AText)
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return true;
}

const Cardinal Flags[4] = {0, CERT_NAME_STR_REVERSE_FLAG, CERT_NAME_STR_SEMICOLON_FLAG,
                           CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_CRLF_FLAG};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const Cardinal type = CERT_X500_NAME_STR | Flags[(AData[0] >> 1) & 3];
  const std::string rest(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  if (AData[0] & 1) {
    const String text = Utf8ToString(rest);
    if (!Keepable(text)) return 0;
    std::string der;
    try {
      der = DerOf(CertStrToName(X509_ASN_ENCODING, text, type));
    } catch (const Exception&) {
      return 0;
    }
    const String written = TextOf(der, type);
    std::string again;
    try {
      again = DerOf(CertStrToName(X509_ASN_ENCODING, written, type));
    } catch (const Exception&) {
      std::abort();  // what was written does not read back
    }
    if (again != der) std::abort();
    return 0;
  }
  std::string der = rest;
  String text;
  try {
    text = TextOf(der, type);
  } catch (const Exception&) {
    return 0;
  }
  if (!Keepable(text)) return 0;
  std::string der2;
  try {
    der2 = DerOf(CertStrToName(X509_ASN_ENCODING, text, type));
  } catch (const Exception&) {
    return 0;  // a name of values text cannot carry
  }
  if (TextOf(der2, type) != text) std::abort();
  return 0;
}
