/*
 * Turns text into form-style URL coding in one pass over its UTF-8 bytes, so a non-ASCII character
 * yields several escapes.
 */
#include "RtlHTTPApp.h"

namespace Korvane {

String HTTPEncode(const String& AText) {
  static const char Hex[] = "0123456789ABCDEF";
  const std::string LBytes = StringToUtf8(AText);
  String R;
  R.reserve(LBytes.size());
  for (const unsigned char C : LBytes) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '*' || C == '-' ||
        C == '.' || C == '_' || C == '@' || C == '/')
      R += Char(C);
    else if (C == ' ')
      R += u'+';
    else {
      R += u'%';
      // High four bits first: byte 0xE9 gives "%E9".
      R += Char(Hex[C >> 4]);
      R += Char(Hex[C & 15]);
    }
  }
  return R;
}

}  // namespace Korvane
