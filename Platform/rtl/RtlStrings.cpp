/*
 * Provides Unicode-aware case mapping, comparison and replacement of text, and two list classes
 * built on them. TStrings expresses its operations through overridable primitives such as Get,
 * Count, Insert, Delete and Clear, while TStringList keeps line and object pairs in one vector and
 * overrides the paths where order, ownership or notification matter. Loading runs from raw bytes
 * through DecodeText to SetText, which adds line by line; saving joins the lines with Text and
 * writes UTF-8. List changes are bracketed by Changing and Changed, which stay silent while the
 * shared update count is above zero, so nested BeginUpdate and EndUpdate pairs must balance. Once
 * the list is sorted, Add and IndexOf depend on binary search, so the order must match the current
 * case rule.
 */
#include "RtlStrings.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TStrings, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TStringList, u"System.Classes")

namespace {

// Maps each code point with AMap; a mapping that would change the number of
// UTF-16 units keeps the original, so positions stay valid.
template <class TMap>
String MapCodePoints(StringView S, TMap AMap) {
  String r(S);
  size_t i = 0;
  while (i < r.size()) {
    char16_t c = r[i];
    if (c < 0x80) {
      r[i] = static_cast<char16_t>(AMap(c));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < r.size() && r[i + 1] >= 0xDC00 && r[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600.
      UChar32 cp = 0x10000 + ((UChar32(c) - 0xD800) << 10) + (UChar32(r[i + 1]) - 0xDC00);
      UChar32 m = AMap(cp);
      // Written back only when the result still needs two units; a mapping into the 16-bit range
      // would shorten the string, so the original pair stays.
      if (m >= 0x10000) {
        m -= 0x10000;
        r[i] = static_cast<char16_t>(0xD800 + (m >> 10));
        r[i + 1] = static_cast<char16_t>(0xDC00 + (m & 0x3FF));
      }
      i += 2;
    } else {
      // An unpaired surrogate also comes here and is mapped as a code point of its own, so
      // malformed text passes through without an error.
      UChar32 m = AMap(UChar32(c));
      if (m < 0x10000) r[i] = static_cast<char16_t>(m);
      ++i;
    }
  }
  return r;
}

// The next code point of S at I (a lone surrogate stands for itself).
UChar32 NextCodePoint(StringView S, size_t& I) {
  char16_t c = S[I++];
  if (c >= 0xD800 && c <= 0xDBFF && I < S.size() && S[I] >= 0xDC00 && S[I] <= 0xDFFF)
    return 0x10000 + ((UChar32(c) - 0xD800) << 10) + (UChar32(S[I++]) - 0xDC00);
  return c;
}

// Strict check that lets DecodeText choose between UTF-8 and Windows-1252: one malformed,
// truncated or overlong sequence makes the whole text count as not UTF-8. Empty input is valid.
bool IsValidUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF)
      len = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
      len = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
      len = 4, min = 0x10000;
    else
      return false;
    if (i + len > n) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    uint32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The lead byte alone does not rule out every bad form. E0 80 AF, for example, has the right
    // shape but gives 0x2F, below the three-byte minimum of 0x800, so it is rejected as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones map to the C1
// controls, as the platform's converter does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Takes the bytes after the byte-order mark. The bytes 41 00 give U+0041 in little-endian order
// and U+4100 in big-endian order.
String DecodeUtf16(const unsigned char* p, size_t n, bool ABigEndian) {
  String r(n / 2, u'\0');
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = ABigEndian ? char16_t((p[2 * i] << 8) | p[2 * i + 1]) : char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  if (n % 2) r += u'\uFFFD';  // a dangling byte is not dropped silently
  return r;
}

// Text of a file or stream: by its byte-order mark, else UTF-8, else Windows-1252.
String DecodeText(const std::string& ABytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
  size_t n = ABytes.size();
  // A mark settles the encoding before any guess. Behind a UTF-8 mark, malformed bytes become
  // U+FFFD instead of sending the text to the Windows-1252 branch.
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
    return Utf8ToString(std::string_view(ABytes).substr(3));
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return DecodeUtf16(p + 2, n - 2, false);
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return DecodeUtf16(p + 2, n - 2, true);
  // Plain ASCII passes here as well. Text ending in a lone E9 byte fails, because that lead needs
  // two more bytes, and is read below as Windows-1252, giving U+00E9.
  if (IsValidUtf8(p, n)) return Utf8ToString(ABytes);
  String r(n, u'\0');
  for (size_t i = 0; i < n; ++i) r[i] = (p[i] >= 0x80 && p[i] <= 0x9F) ? kCp1252High[p[i] - 0x80] : char16_t(p[i]);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------

String AnsiUpperCase(StringView S) {
  // u_toupper maps one code point to exactly one, so a letter whose full upper case is several
  // letters, such as U+00DF, stays as it is.
  return MapCodePoints(S, [](UChar32 c) { return u_toupper(c); });
}

String AnsiLowerCase(StringView S) {
  return MapCodePoints(S, [](UChar32 c) { return u_tolower(c); });
}

// Compares case-folded code points, not UTF-16 units, so a character above U+FFFF sorts after
// U+FFFD although its first surrogate is the smaller unit. The folding is one to one, so U+00DF
// does not equal "ss". No locale collation is applied.
int AnsiCompareText(StringView A, StringView B) {
  size_t i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    UChar32 a = u_foldCase(NextCodePoint(A, i), U_FOLD_CASE_DEFAULT);
    UChar32 b = u_foldCase(NextCodePoint(B, j), U_FOLD_CASE_DEFAULT);
    if (a != b) return a < b ? -1 : 1;
  }
  // All code points up to here were equal, so the text with some left over is the greater one.
  if (i < A.size()) return 1;
  if (j < B.size()) return -1;
  return 0;
}

bool AnsiSameText(StringView A, StringView B) { return AnsiCompareText(A, B) == 0; }

// Case only breaks ties: "a" sorts before "B" because the folded texts differ, while "a" against
// "A" falls through to the ordinal comparison and gives 1. Zero therefore means identical text.
int AnsiCompareStr(StringView A, StringView B) {
  int r = AnsiCompareText(A, B);
  if (r != 0) return r;
  int o = A.compare(B);
  return o < 0 ? -1 : o > 0 ? 1
                            : 0;
}

String StringReplace(StringView S, StringView AOldPattern, StringView ANewPattern, TReplaceFlags AFlags) {
  // An empty pattern would match at every position without moving forward, so the loop below would
  // not end.
  if (AOldPattern.empty()) return String(S);
  String searchIn, pattern;
  StringView hay = S, needle = AOldPattern;
  if (AFlags.Contains(rfIgnoreCase)) {
    // Case mapping keeps lengths, so positions in the upper-case copy are positions in S.
    searchIn = AnsiUpperCase(S);
    pattern = AnsiUpperCase(AOldPattern);
    hay = searchIn;
    needle = pattern;
  }
  String r;
  size_t from = 0;
  while (true) {
    size_t p = hay.find(needle, from);
    if (p == StringView::npos) break;
    // Matches are looked for in hay, but the kept text is copied from S, so its original case
    // survives when case is ignored.
    r.append(S.substr(from, p - from));
    r.append(ANewPattern);
    // Continues behind the match, so matches do not overlap and inserted text is not searched
    // again: replacing all "aa" in "aaa" with "b" gives "ba".
    from = p + needle.size();
    if (!AFlags.Contains(rfReplaceAll)) break;
  }
  r.append(S.substr(from));
  return r;
}

// ---------------------------------------------------------------------------
// TStrings

void TStrings::Error(const char16_t* AMsg, Integer AData) const { throw EStringListError(AMsg, {AData}); }

// Appends through Insert. TStringList overrides this because its Insert refuses a sorted list.
Integer TStrings::Add(const String& S) {
  Integer r = Count();
  Insert(r, S);
  return r;
}

Integer TStrings::AddObject(const String& S, TObject* AObject) {
  Integer r = Add(S);
  PutObject(r, AObject);
  return r;
}

void TStrings::InsertObject(Integer AIndex, const String& S, TObject* AObject) {
  Insert(AIndex, S);
  PutObject(AIndex, AObject);
}

// Generic replacement for lists without direct access to a line: the object is read before Delete
// removes the entry, then put back with the new text. The update bracket makes both steps one
// change, and the handler closes it before passing the exception on.
void TStrings::Put(Integer AIndex, const String& S) {
  BeginUpdate();
  try {
    TObject* obj = GetObject(AIndex);
    Delete(AIndex);
    InsertObject(AIndex, S, obj);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TObject* TStrings::GetObject(Integer) const { return nullptr; }
void TStrings::PutObject(Integer, TObject*) {}

void TStrings::Exchange(Integer AIndex1, Integer AIndex2) {
  BeginUpdate();
  try {
    // Both entries are read before either is written, since the first Put overwrites what the
    // second one needs.
    String s1 = Get(AIndex1), s2 = Get(AIndex2);
    TObject* o1 = GetObject(AIndex1);
    TObject* o2 = GetObject(AIndex2);
    Put(AIndex1, s2);
    PutObject(AIndex1, o2);
    Put(AIndex2, s1);
    PutObject(AIndex2, o1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(Integer ACurIndex, Integer ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  BeginUpdate();
  try {
    String s = Get(ACurIndex);
    TObject* o = GetObject(ACurIndex);
    if (ANewIndex < 0 || ANewIndex >= Count()) Error(SListIndexError, ANewIndex);
    // Take the object out first so that an owning list does not free it.
    PutObject(ACurIndex, nullptr);
    Delete(ACurIndex);
    InsertObject(ANewIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::AddStrings(TStrings* AStrings) {
  if (!AStrings) return;
  BeginUpdate();
  try {
    // Read the count once: adding a list to itself doubles it.
    Integer n = AStrings->Count();
    // AddObject is the receiving list's own, so a sorted TStringList places each line by its order
    // and applies its duplicates rule.
    for (Integer i = 0; i < n; ++i) AddObject(AStrings->Get(i), AStrings->GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(TPersistent* ASource) {
  auto* src = dynamic_cast<TStrings*>(ASource);
  if (!src) {
    TPersistent::Assign(ASource);  // the source may know how to copy itself; else EConvertError
    return;
  }
  // Assigning a list to itself must stop here, because the Clear below would empty the source
  // before it is copied.
  if (src == this) return;
  BeginUpdate();
  try {
    // The formatting settings travel with the lines. The case rule is not among them;
    // TStringList::Assign copies it separately.
    FLineBreak = src->FLineBreak;
    FNameValueSeparator = src->FNameValueSeparator;
    FDelimiter = src->FDelimiter;
    FQuoteChar = src->FQuoteChar;
    FStrictDelimiter = src->FStrictDelimiter;
    FWriteBOM = src->FWriteBOM;
    Clear();
    AddStrings(src);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Compares the lines exactly, whatever the case setting, and ignores the attached objects.
bool TStrings::Equals(TStrings* AStrings) const {
  if (!AStrings || AStrings->Count() != Count()) return false;
  for (Integer i = 0; i < Count(); ++i)
    if (Get(i) != AStrings->Get(i)) return false;
  return true;
}

// The one place where the case setting takes effect. Searches, name lookup and sorting all go
// through it, so they agree on which lines are equal.
int TStrings::CompareStrings(const String& S1, const String& S2) const {
  return FCaseSensitive ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

Integer TStrings::IndexOf(const String& S) const {
  for (Integer i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

Integer TStrings::IndexOfName(const String& AName) const {
  for (Integer i = 0; i < Count(); ++i) {
    String s = Get(i);
    // The name ends at the first separator. A line without one has no name and is skipped, even
    // when AName is empty; a line that starts with the separator has an empty name.
    size_t p = s.find(FNameValueSeparator);
    if (p != String::npos && CompareStrings(s.substr(0, p), AName) == 0) return i;
  }
  return -1;
}

Integer TStrings::IndexOfObject(TObject* AObject) const {
  for (Integer i = 0; i < Count(); ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

String TStrings::Names(Integer AIndex) const {
  String s = Get(AIndex);
  size_t p = s.find(FNameValueSeparator);
  return p == String::npos ? String() : s.substr(0, p);
}

String TStrings::ValueFromIndex(Integer AIndex) const {
  String s = Get(AIndex);
  size_t p = s.find(FNameValueSeparator);
  // Later separators belong to the value: with "=" as separator, "a=b=c" gives "b=c".
  return p == String::npos ? String() : s.substr(p + 1);
}

// An empty value deletes the line instead of storing an empty one. A negative index with a value
// appends a new line with an empty name; with an empty value it does nothing.
void TStrings::SetValueFromIndex(Integer AIndex, const String& AValue) {
  if (!AValue.empty()) {
    if (AIndex < 0) AIndex = Add(String());
    Put(AIndex, Names(AIndex) + FNameValueSeparator + AValue);
  } else if (AIndex >= 0) {
    Delete(AIndex);
  }
}

String TStrings::Values(const String& AName) const {
  Integer i = IndexOfName(AName);
  return i >= 0 ? ValueFromIndex(i) : String();
}

// Updates the first line with this name or adds one if there is none; an empty value removes that
// line.
void TStrings::SetValues(const String& AName, const String& AValue) {
  Integer i = IndexOfName(AName);
  if (!AValue.empty()) {
    String line = AName + FNameValueSeparator + AValue;
    if (i < 0)
      Add(line);
    else
      Put(i, line);
  } else if (i >= 0) {
    Delete(i);
  }
}

// Every line, the last one included, is followed by the line break, so one empty line differs from
// an empty list and SetText gets the same number of lines back.
String TStrings::Text() const {
  String r;
  for (Integer i = 0; i < Count(); ++i) {
    r += Get(i);
    r += FLineBreak;
  }
  return r;
}

void TStrings::SetText(const String& AText) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0, i = 0, n = AText.size();
    if (FLineBreak != u"\r\n" && FLineBreak != u"\n" && FLineBreak != u"\r" && !FLineBreak.empty()) {
      // Another line break splits only where it occurs, so Text reads back.
      while (true) {
        size_t p = AText.find(FLineBreak, start);
        if (p == String::npos) break;
        Add(AText.substr(start, p - start));
        start = p + FLineBreak.size();
      }
      // Skips the CR and LF scan, so those characters stay inside the lines; whatever follows the
      // last custom break is added as the final line below.
      i = n;
    }
    while (i < n) {
      Char c = AText[i];
      if (c == u'\r' || c == u'\n') {
        Add(AText.substr(start, i - start));
        ++i;
        // CR LF counts as one break, while LF CR counts as two: "a\r\n\r\nb" gives "a", an empty
        // line and "b".
        if (c == u'\r' && i < n && AText[i] == u'\n') ++i;
        start = i;
      } else {
        ++i;
      }
    }
    // Text that ends in a break leaves nothing here, so no extra empty line appears.
    if (start < n) Add(AText.substr(start));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

String TStrings::DelimitedTextWith(Char ADelimiter, Char AQuoteChar, bool AStrict) const {
  Integer n = Count();
  // A single empty line is written as two quote characters, because an empty result already stands
  // for a list with no lines.
  if (n == 1 && Get(0).empty()) return String(2, AQuoteChar);
  String r;
  for (Integer i = 0; i < n; ++i) {
    String s = Get(i);
    bool quote = false;
    for (Char c : s)
      if (c == AQuoteChar || c == ADelimiter || (!AStrict && c <= u' ')) {
        quote = true;
        break;
      }
    if (quote) {
      String q(1, AQuoteChar);
      // Doubles the quotes inside the item, which the reader undoes: with a double quote as
      // AQuoteChar, a"b becomes "a""b".
      for (Char c : s) {
        q += c;
        if (c == AQuoteChar) q += c;
      }
      q += AQuoteChar;
      s = std::move(q);
    }
    if (i > 0) r += ADelimiter;
    r += s;
  }
  return r;
}

// Reads what DelimitedTextWith writes. Without AStrict, units up to the space also end an unquoted
// item, so "a b,c" gives three items; with AStrict, blanks are ordinary text.
void TStrings::SetDelimitedTextWith(const String& AText, Char ADelimiter, Char AQuoteChar, bool AStrict) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0, n = AText.size();
    auto skipBlanks = [&] {
      if (!AStrict)
        while (i < n && AText[i] <= u' ') ++i;
    };
    skipBlanks();
    while (i < n) {
      String s;
      // A quote character has its special meaning only at the start of an item; further inside an
      // unquoted item it is plain text.
      if (AText[i] == AQuoteChar) {
        // A quoted item: a doubled quote stands for one; an open quote runs to the end.
        ++i;
        while (i < n) {
          if (AText[i] == AQuoteChar) {
            if (i + 1 < n && AText[i + 1] == AQuoteChar) {
              s += AQuoteChar;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          s += AText[i++];
        }
      } else {
        size_t from = i;
        while (i < n && AText[i] != ADelimiter && (AStrict || AText[i] > u' ')) ++i;
        s = AText.substr(from, i - from);
      }
      Add(s);
      skipBlanks();
      // At most one delimiter is consumed per item, so in "a,,b" the second comma meets an empty
      // item and the result has three entries.
      if (i < n && AText[i] == ADelimiter) {
        ++i;
        if (i == n) Add(String());  // a trailing delimiter ends an empty item
        skipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

String TStrings::DelimitedText() const { return DelimitedTextWith(FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStrings::SetDelimitedText(const String& AText) {
  SetDelimitedTextWith(AText, FDelimiter, FQuoteChar, FStrictDelimiter);
}

String TStrings::CommaText() const { return DelimitedTextWith(u',', u'"', false); }

void TStrings::SetCommaText(const String& AText) { SetDelimitedTextWith(AText, u',', u'"', false); }

void TStrings::BeginUpdate() {
  // Only the outermost call reports the start; nested calls just raise the count.
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // A surplus call is ignored, so the count does not go below zero.
  if (FUpdateCount == 0) return;
  // The count drops before the call, because Changed fires only when it reads zero.
  if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::LoadFromFile(const String& AFileName) {
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&stream);
}

void TStrings::SaveToFile(const String& AFileName) {
  TFileStream stream(AFileName, fmCreate);
  SaveToStream(&stream);
}

void TStrings::LoadFromStream(TStream* AStream) {
  std::string bytes;
  char buf[65536];
  while (true) {
    Int64 got = AStream->Read(buf, sizeof buf);
    if (got < 0) throw EReadError(u"Stream read error");
    if (got == 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  // Decoding waits for all the bytes, so a character split between two reads stays whole. A read
  // error is thrown before this point and leaves the old lines in place.
  SetText(DecodeText(bytes));
}

// The output is UTF-8 whatever encoding was loaded; the mark is written only when FWriteBOM is
// set.
void TStrings::SaveToStream(TStream* AStream) {
  std::string bytes;
  if (FWriteBOM) bytes = "\xEF\xBB\xBF";
  bytes += StringToUtf8(Text());
  AStream->WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
}

// ---------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  // The handlers are dropped first, so nothing that runs while the objects are released can raise
  // an event from a list being destroyed.
  OnChange = nullptr;
  OnChanging = nullptr;
  if (FOwnsObjects)
    for (TItem& item : FItems) KvFreeOnRelease(std::exchange(item.FObject, nullptr));
}

// Accepts 0 to Count() - 1, and so refuses every index on an empty list. Insertion also allows
// Count() and makes its own check.
void TStringList::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) Error(SListIndexError, AIndex);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool AUpdating) {
  // Called with the count already at 1 (begin) or 0 (end).
  if (AUpdating) {
    // Calls the handler directly, since Changing() would see the count at 1 and stay silent.
    if (OnChanging) OnChanging(this);
  } else {
    Changed();
  }
}

String TStringList::Get(Integer AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)].FString;
}

TObject* TStringList::GetObject(Integer AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)].FObject;
}

void TStringList::Put(Integer AIndex, const String& S) {
  if (FSorted) Error(SSortedListError, 0);
  CheckIndex(AIndex);
  Changing();
  FItems[static_cast<size_t>(AIndex)].FString = S;
  Changed();
}

void TStringList::PutObject(Integer AIndex, TObject* AObject) {
  CheckIndex(AIndex);
  Changing();
  // The new object is in its slot before the old one is freed. Storing the same object again must
  // not free it, hence the comparison below.
  TObject* old = std::exchange(FItems[static_cast<size_t>(AIndex)].FObject, AObject);
  if (FOwnsObjects && old && old != AObject) old->Free();
  Changed();
}

// Checks neither range nor order: callers pass an index they have validated, Count(), or the
// position that Find returned.
void TStringList::InsertItem(Integer AIndex, const String& S, TObject* AObject) {
  Changing();
  FItems.insert(FItems.begin() + AIndex, TItem{S, AObject});
  Changed();
}

Integer TStringList::Add(const String& S) { return AddObject(S, nullptr); }

// The duplicates rule applies only to a sorted list; otherwise the line goes to the end. Find sets
// index in both outcomes: to the first equal line, or to the place where S belongs.
Integer TStringList::AddObject(const String& S, TObject* AObject) {
  Integer index;
  if (!FSorted) {
    index = Count();
  } else if (Find(S, index)) {
    switch (FDuplicates) {
      // Returns the position of the line already there. AObject is neither stored nor freed, so it
      // remains the caller's concern.
      case dupIgnore: return index;
      case dupError: throw EStringListError(SDuplicateString);
      case dupAccept: break;
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Insert(Integer AIndex, const String& S) { InsertObject(AIndex, S, nullptr); }

void TStringList::InsertObject(Integer AIndex, const String& S, TObject* AObject) {
  if (FSorted) Error(SSortedListError, 0);
  if (AIndex < 0 || AIndex > Count()) Error(SListIndexError, AIndex);
  InsertItem(AIndex, S, AObject);
}

void TStringList::Delete(Integer AIndex) {
  CheckIndex(AIndex);
  Changing();
  // The pointer is fetched before the entry goes and freed after, so the list no longer holds it
  // while the object is being destroyed.
  TObject* obj = FItems[static_cast<size_t>(AIndex)].FObject;
  FItems.erase(FItems.begin() + AIndex);
  if (FOwnsObjects) KvFree(obj);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list raises no events.
  if (FItems.empty()) return;
  Changing();
  std::vector<TItem> old;
  // Empties the list before any object is freed, so code reached from those objects finds no
  // entries.
  old.swap(FItems);
  if (FOwnsObjects)
    for (TItem& item : old) KvFree(item.FObject);
  Changed();
}

void TStringList::Exchange(Integer AIndex1, Integer AIndex2) {
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  Changing();
  std::swap(FItems[static_cast<size_t>(AIndex1)], FItems[static_cast<size_t>(AIndex2)]);
  Changed();
}

void TStringList::Move(Integer ACurIndex, Integer ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  if (FSorted) Error(SSortedListError, 0);
  CheckIndex(ACurIndex);
  CheckIndex(ANewIndex);
  Changing();
  TItem item = std::move(FItems[static_cast<size_t>(ACurIndex)]);
  // ANewIndex is the final position, counted after the removal: moving 0 to 2 in a, b, c, d gives
  // b, c, a, d. The object travels with its line and is not freed.
  FItems.erase(FItems.begin() + ACurIndex);
  FItems.insert(FItems.begin() + ANewIndex, std::move(item));
  Changed();
}

void TStringList::Assign(TPersistent* ASource) {
  if (auto* src = dynamic_cast<TStringList*>(ASource); src && src != this) {
    BeginUpdate();
    try {
      // Lines first, then the order rules, so a sorted source's order is taken as it is.
      FSorted = false;
      TStrings::Assign(ASource);
      SetCaseSensitive(src->CaseSensitive());
      FDuplicates = src->FDuplicates;
      // The merge sort is stable, so lines already in order under the copied case rule keep their
      // places. FOwnsObjects is not copied, although the object pointers are.
      SetSorted(src->FSorted);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TStrings::Assign(ASource);
}

Integer TStringList::IndexOf(const String& S) const {
  Integer index;
  // IndexOf uses Find only when sorted, and Find calls IndexOf only when not, so the two never
  // call each other in a loop.
  if (FSorted) return Find(S, index) ? index : -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (CompareStrings(FItems[i].FString, S) == 0) return static_cast<Integer>(i);
  return -1;
}

bool TStringList::Find(const String& S, Integer& AIndex) const {
  if (!FSorted) {
    AIndex = IndexOf(S);
    if (AIndex >= 0) return true;
    AIndex = Count();
    return false;
  }
  // The first position whose line is not before S.
  Integer lo = 0, hi = Count();
  // Lines before lo sort before S; lines from hi on do not. Looking for "b" in "a", "c" moves hi
  // to 1, then lo to 1, so "b" belongs at 1.
  while (lo < hi) {
    Integer mid = lo + (hi - lo) / 2;
    if (CompareStrings(FItems[static_cast<size_t>(mid)].FString, S) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  AIndex = lo;
  return lo < Count() && CompareStrings(FItems[static_cast<size_t>(lo)].FString, S) == 0;
}

// ACompare receives two positions in the unchanged list and returns a negative number when the
// first must come before the second.
void TStringList::SortBy(const std::function<int(Integer, Integer)>& ACompare) {
  size_t n = FItems.size();
  if (n < 2) return;
  // Bottom-up merge sort of positions; each comparison sees the list as it
  // was, and a comparison that is not a consistent order still yields a
  // permutation of the lines.
  std::vector<Integer> order(n), tmp(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<Integer>(i);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are capped at n, so a short last run is merged with what is there or simply
      // copied. The right-hand entry is taken only when strictly smaller, which keeps equal lines
      // in their order.
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) tmp[k++] = ACompare(order[b], order[a]) < 0 ? order[b++] : order[a++];
      while (a < mid) tmp[k++] = order[a++];
      while (b < hi) tmp[k++] = order[b++];
    }
    order.swap(tmp);
  }
  std::vector<TItem> sorted;
  sorted.reserve(n);
  // The items move only after the last comparison, since ACompare reads them by their old
  // positions; if it throws, the list is still as it was.
  for (Integer i : order) sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
  FItems.swap(sorted);
}

void TStringList::CustomSort(TStringListSortCompare ACompare) {
  // A sorted list ignores the request, because another order would break the binary search in
  // Find.
  if (FSorted || FItems.size() < 2 || !ACompare) return;
  Changing();
  SortBy([&](Integer A, Integer B) { return ACompare(this, A, B); });
  Changed();
}

void TStringList::Sort() {
  if (FItems.size() < 2) return;
  Changing();
  SortBy([&](Integer A, Integer B) {
    return CompareStrings(FItems[static_cast<size_t>(A)].FString, FItems[static_cast<size_t>(B)].FString);
  });
  Changed();
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // Sorts before setting the flag that lets Find rely on the order. Equal lines already present
  // stay, and switching the flag off leaves the order alone.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (CaseSensitive() == AValue) return;
  TStrings::SetCaseSensitive(AValue);
  // The case rule is part of the order: "a", "A" is in order when case is ignored, but "A" must
  // come first when it counts.
  if (FSorted) Sort();
}

}  // namespace Korvane
