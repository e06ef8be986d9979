// XML escaping of plain text and decoding of escaped XML text (unit
// uKvXMLUtils).
#pragma once

#include "Rtl.h"
#include "uKvClasses.h"

namespace Korvane {

// Escaping: <, > and & always become &lt;, &gt; and &amp;; ' becomes &apos;
// only with AEscapeApos, " becomes &quot; only with AEscapeQuote. Tab, LF
// and CR become &#9;, &#10; and &#13;. The other C0 controls (U+0001 to
// U+001F), which XML 1.0 cannot carry even as references, become U+FFFD
// (the 8-bit form writes &#65533;, since its code page has no U+FFFD);
// U+0000 is dropped. Everything else passes unchanged.

// Appends the escaped text to AStream, which holds UTF-16 text (code page
// 1200), at its position.
void KvStrToXML(const Char* AValue, Integer ACount, TKvStringStream* AStream, bool AEscapeApos, bool AEscapeQuote);
// Bytes in the system ANSI code page.
AnsiString KvStrToXML(const AnsiString& AValue, bool AEscapeApos, bool AEscapeQuote);
String KvStrToXML(const String& AValue, bool AEscapeApos, bool AEscapeQuote);

// Decoding, one level (&amp;lt; gives &lt;). A reference runs from & to the
// next ;. One broken by a space, & or <, or by the end of the text, stays as
// it is and decoding resumes at the character that broke it. Character
// references (&#65;, &#x41;) give their character, a surrogate pair above
// U+FFFF, and U+FFFD for a value outside 0..U+10FFFF or a surrogate; one
// whose digits are not a number raises EConvertError. The UTF-16 form also
// decodes the named references of HTML 4.01 and apos (names are
// case-sensitive: NBSP and Euro stay); unknown names stay as they are.
String KvXMLToStr(const String& AValue);
// The 8-bit form knows the names quot, amp, lt, gt and apos only; a
// character reference is converted to the system ANSI code page.
AnsiString KvXMLToStr(const AnsiString& AValue);

} // namespace Korvane
