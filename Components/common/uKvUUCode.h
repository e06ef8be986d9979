// Uuencoding: a "begin <mode> <name>" line, data lines of up to 45 bytes
// (a length character, then four characters for every three bytes), a line
// holding a grave accent and the line "end". Every line ends with CR LF.
#pragma once

#include "Rtl.h"

namespace Korvane {

inline constexpr char16_t SUUUnexpectedEOF[] = u"Unexpected EOF";
inline constexpr char16_t SInvalidUUData[] = u"Invalid UUData";

// The header of a decoded uuencoding.
struct TKvUUData {
  String FileName;
  Word Mode = 0;
};

// Writes the uuencoding of the rest of Input at Output's position.
void KvUUEncode(TStream* Input, TStream* Output, const String& FileName, Word Mode);
AnsiString KvUUEncode(TStream* Input, const String& FileName, Word Mode);
AnsiString KvUUEncode(const AnsiString& Input, const String& FileName, Word Mode);

// Decodes from the first line that contains AMarker (letters compared
// without regard to case; an empty marker takes the first line), writing the
// bytes to Output. Failures raise Exception "Unexpected EOF" or "Invalid
// UUData"; bytes already written stay.
TKvUUData KvUUDecode(TStrings* Lines, const String& AMarker, TStream* Output);
TKvUUData KvUUDecode(TStrings* Lines, TStream* Output);
TKvUUData KvUUDecode(const AnsiString& Input, TStream* Output);
TKvUUData KvUUDecode(const AnsiString& Input, const String& AMarker, TStream* Output);
// The rest of Input, read as text.
TKvUUData KvUUDecode(TStream* Input, TStream* Output);

}  // namespace Korvane
