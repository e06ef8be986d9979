/*
 * Writes a JSON node tree as text, escapes and unescapes strings, renders single values as JSON,
 * and reads JSON dates. Saving starts at the document, whose nodes write themselves recursively as
 * UTF-16 units; SaveToStream then delivers those directly or converts them to another code page.
 * One escape routine serves both strings and streams through a callback. The date functions accept
 * an ISO form and a slash-delimited millisecond form, and their Variant and default-value
 * overloads build on the text versions.
 */
#include <cmath>
#include <memory>

#include "uKvJSON.h"
#include "uKvJSON_Private.h"
#include "uKvXMLUtils.h"
#include "uKvDateTimeUtils.h"
#include "uKvTypes.h"
#include "uKvSerializer.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Deleter for unique_ptr, so that library objects are released through Free even when an exception
// leaves the function.
struct TObjFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// ACount is in UTF-16 units, while the stream counts bytes, so three units write six bytes. An
// empty piece writes nothing, which lets Escape hand over empty runs freely.
inline void Put(TStream* AStream, const Char* AText, size_t ACount) {
  if (ACount) AStream->WriteBuffer(AText, static_cast<Integer>(ACount * sizeof(Char)));
}
inline void Put(TStream* AStream, const String& AText) { Put(AStream, AText.data(), AText.size()); }
template <size_t N>
inline void Put(TStream* AStream, const char16_t (&AText)[N]) {
  // N includes the terminating zero of the literal, which must not reach the stream.
  Put(AStream, AText, N - 1);
}
// Two spaces per level, written in pieces of at most 64: depth 40 needs 80 spaces and goes out as
// 64 and then 16.
void Indent(TStream* AStream, Integer ADepth) {
  static const String cSpaces(64, u' ');
  size_t n = static_cast<size_t>(ADepth) * 2;
  while (n > 0) {
    size_t k = n < cSpaces.size() ? n : cSpaces.size();
    Put(AStream, cSpaces.data(), k);
    n -= k;
  }
}

constexpr char16_t cHex[] = u"0123456789ABCDEF";

// How each code unit below U+0100 is written: 0 itself, 1 dropped, 2 a
// \u escape, or the letter after a backslash.
struct TEscapeTable {
  Char Map[256];
  constexpr TEscapeTable() : Map() {
    for (int c = 0; c < 256; ++c) Map[c] = 0;
    for (int c = 0; c < 0x20; ++c) Map[c] = 2;
    // These short forms must come after the loop above, which has marked all control characters
    // for the longer escape.
    Map[8] = u'b', Map[9] = u't', Map[10] = u'n', Map[12] = u'f', Map[13] = u'r';
    Map[u'"'] = u'"', Map[u'/'] = u'/', Map[u'\\'] = u'\\';
  }
};
constexpr TEscapeTable cEscape;

// Passes unescaped stretches to AOut whole instead of unit by unit. For a/b it emits a, then the
// two units of the escaped slash, then b. AOut must use each piece before returning, because the
// escapes live in local arrays.
template <class Sink>
void Escape(std::u16string_view AText, Sink&& AOut) {
  const Char* p = AText.data();
  const Char* e = p + AText.size();
  const Char* run = p;
  for (; p < e; ++p) {
    Char c = *p;
    Char m = c < 0x100 ? cEscape.Map[c] : 2;
    if (!m) continue;
    AOut(run, static_cast<size_t>(p - run));
    // The next run starts after the escaped unit; otherwise that unit would also be written raw.
    run = p + 1;
    if (m == 2) {
      Char u[6] = {u'\\', u'u', cHex[(c >> 12) & 15], cHex[(c >> 8) & 15], cHex[(c >> 4) & 15], cHex[c & 15]};
      AOut(u, 6);
    } else {
      Char u[2] = {u'\\', m};
      AOut(u, 2);
    }
  }
  AOut(run, static_cast<size_t>(p - run));
}

}  // namespace

String KvStrToJSON(const String& AText) {
  String r;
  r.reserve(AText.size());
  Escape(AText, [&](const Char* p, size_t n) { r.append(p, n); });
  return r;
}

void KvStrToJSON(const String& AText, TStream* AStream) {
  Escape(AText, [&](const Char* p, size_t n) { Put(AStream, p, n); });
}

namespace {
// Reads exactly ACount hex digits in either case and throws if the text ends early or another
// character appears. With at most four digits the value fits a Char: "20AC" gives 0x20AC.
Char HexChar(const String& AText, size_t AAt, size_t ACount) {
  if (AAt + ACount > AText.size())
    throw EConvertError(Format(u"'%s' is not a valid integer value", {u"$" + AText.substr(AAt)}));
  unsigned v = 0;
  for (size_t i = AAt; i < AAt + ACount; ++i) {
    Char c = AText[i];
    unsigned d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      throw EConvertError(Format(u"'%s' is not a valid integer value", {u"$" + AText.substr(AAt, ACount)}));
    v = v * 16 + d;
  }
  return static_cast<Char>(v);
}
String AnsiByte(Char AByte) {
  char b = static_cast<char>(AByte);
  return TKvEncoding::ConvertA(&b, 1, 0);
}
}  // namespace

String KvJSONtoStr(const String& AText, TKvJSONDataType AType) {
  bool LPercent = AType == jsNumber;
  // Text with nothing to decode is returned unchanged, without the unit-by-unit pass.
  if (AText.find(u'\\') == String::npos && (!LPercent || AText.find(u'%') == String::npos)) return AText;
  String r;
  r.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    Char c = AText[i];
    if (c == u'%' && LPercent) {
      r += AnsiByte(HexChar(AText, i + 1, 2));
      i += 2;
      continue;
    }
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (c != u'\\' || i + 1 >= AText.size()) {
      r += c;
      continue;
    }
    Char n = AText[++i];
    switch (n) {
      case u'n': r += u'\n'; break;
      case u'r': r += u'\r'; break;
      case u't': r += u'\t'; break;
      case u'f': r += u'\f'; break;
      case u'b': r += u'\b'; break;
      case u'u':
        r += HexChar(AText, i + 1, 4);
        // Leaves i on the last hex digit, since the loop itself steps past it. A surrogate pair
        // needs no special care: its two escapes append two adjacent units.
        i += 4;
        break;
      // With a backslash in front, a percent escape is decoded for every AType, so \%41 gives A.
      case u'%':
        r += AnsiByte(HexChar(AText, i + 1, 2));
        i += 2;
        break;
      default:
        // Covers the quote, the slash and the backslash, which stand for themselves. An unknown
        // escape also loses just its backslash.
        r += n;
    }
  }
  return r;
}

String KvFormatJSON(const String& AText) {
  std::unique_ptr<TKvJSONDocument, TObjFree> d(TKvJSONDocument::Create());
  d->SetAsJSON(AText);
  return d->GetAsJSON();
}

String KvFormatJSON(const AnsiString& AText) {
  std::unique_ptr<TKvJSONDocument, TObjFree> d(TKvJSONDocument::Create());
  d->SetAsJSON(TKvEncoding::ConvertA(AText.data(), static_cast<Integer>(AText.size()), 0));
  return d->GetFormattedJSON();
}

String KvVarToJSON(const Variant& AValue) {
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
      return IntToStr(KvVarToInt64(AValue, 0, false));
    case mtkFloat: {
      Extended x = KvVarToExtended(AValue, 0, false);
      // JSON has no notation for NaN or infinity, so both become null.
      if (std::isnan(x) || std::isinf(x)) return u"null";
      // Negative zero compares equal to 0, so only its sign bit shows that the sign has to be
      // written.
      if (x == 0 && std::signbit(x)) return u"-0";
      return KvDoubleToXML(KvVarToDouble(AValue, 0, false));
    }
    case mtkString:
      return u"\"" + KvStrToJSON(VarToStr(AValue)) + u"\"";
    case mtkBoolean:
      return KvVarToBool(AValue, false, false) ? u"true" : u"false";
    case mtkDateTime:
      return u"\"" + KvDateTimeToXML(KvVarToDate(AValue, TDateTime(0), false), tzfNA) + u"\"";
    case mtkArray: {
      String r = u"[";
      // The bounds are read from the array, which need not start at 0. When the upper bound is
      // below the lower one the loop does not run and the result is []. Elements recurse, so
      // arrays inside arrays nest.
      for (Integer i = VarArrayLowBound(AValue, 1); i <= VarArrayHighBound(AValue, 1); ++i) {
        if (i > VarArrayLowBound(AValue, 1)) r += u',';
        r += KvVarToJSON(AValue[i]);
      }
      return r + u"]";
    }
    default:
      return u"null";
  }
}

String KvValToJSON(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkEnumeration:
    case tkSet:
    case tkClass:
    case tkArray:
    case tkRecord:
    case tkMRecord:
    case tkDynArray: {
      // The serializer's result is read as UTF-8 bytes and has to be decoded to give a String.
      const TKvSerializedData d = KvSerialize(TKvSerializeFormat::JSON, AValue);
      return Utf8ToString(std::string(d.data(), d.size()));
    }
    default:
      return KvValToXML(AValue);
  }
}

// ---------------------------------------------------------------------------
// Node writers

void TKvJSONSimpleType::WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) {
  // Only formatted output indents, and only when the caller says this node begins a line.
  if (AFormatted && AAddLeadingSpace) Indent(AStream, ADepth);
  switch (FJSONType) {
    case jsNull:
      Put(AStream, u"null");
      break;
    case jsString:
      Put(AStream, u"\"");
      // A node holds either text or a Variant. The text is kept unescaped, so it is escaped again
      // here.
      if (HasText())
        Escape(FText.View(), [&](const Char* p, size_t n) { Put(AStream, p, n); });
      else {
        const Variant LValue = Val();
        KvStrToJSON(TKvTypes::VarMainTypeKind(LValue) == mtkDateTime ? KvDateTimeToXML(KvVarToDate(LValue, TDateTime(0), false), tzfNA) : VarToStr(LValue),
                    AStream);
      }
      Put(AStream, u"\"");
      break;
    case jsNumber:
      // Numbers with text are written digit for digit, without a trip through a floating-point
      // value, so 1.50 stays 1.50. A string Variant is likewise written without quotes.
      if (HasText())
        Put(AStream, FText.View().data(), FText.View().size());
      else if (const Variant LValue = Val(); VarIsStr(LValue))
        Put(AStream, VarToStr(LValue));
      else
        Put(AStream, KvVarToJSON(LValue));
      break;
    case jsBool:
      if (HasText())
        Put(AStream, FText.View().data(), FText.View().size());
      else if (const Variant LValue = Val(); VarIsStr(LValue))
        Put(AStream, VarToStr(LValue));
      else if (KvVarToBool(LValue, false, false))
        Put(AStream, u"true");
      else
        Put(AStream, u"false");
      break;
    default:
      throw EKvJSONException(String(_cKvJSONUnexpectedType), 6);
  }
}

// The value gets the member's own ADepth and no leading spaces, because it continues the line
// after the name. A container's closing bracket then lines up with the start of that line.
void TKvJSONMember::WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) {
  if (AFormatted && AAddLeadingSpace) Indent(AStream, ADepth);
  Put(AStream, u"\"");
  Escape(FName.View(), [&](const Char* p, size_t n) { Put(AStream, p, n); });
  Put(AStream, u"\": ");
  // A member without a value is written as null, so the text stays JSON.
  if (FValue)
    FValue->WriteToStream(AStream, AFormatted, ADepth, false);
  else
    Put(AStream, u"null");
}

namespace {
// Formatted output puts the items on one line of their own between the brackets. An object at
// depth 0 with members a and b gives the opening brace, a line with two spaces and "a": 1, "b": 2,
// and then the closing brace. Unformatted output is {"a": 1, "b": 2}.
template <class L>
void WriteContainer(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace, const Char* AOpen,
                    Char AClose, const std::vector<TKvJSONBase*>& AItems, L&& AWriteItem) {
  if (AFormatted) {
    if (AAddLeadingSpace) Indent(AStream, ADepth);
    // The object's opening text has a space after the brace, written only in this mode. For an
    // array the second unit is the terminating zero, so one unit is written.
    Put(AStream, AOpen, AOpen[1] ? 2 : 1);
    Put(AStream, u"\r\n");
  } else
    Put(AStream, AOpen, 1);
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (i > 0) Put(AStream, u", ");
    // Only the first item starts a line and gets the indent; the others follow a comma.
    AWriteItem(AItems[i], i == 0);
  }
  if (AFormatted) {
    Put(AStream, u"\r\n");
    Indent(AStream, ADepth);
  }
  Put(AStream, &AClose, 1);
}
}  // namespace

void TKvJSONObject::WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) {
  WriteContainer(AStream, AFormatted, ADepth, AAddLeadingSpace, u"{ ", u'}', Objects(),
                 [&](TKvJSONBase* c, bool AFirst) { c->WriteToStream(AStream, AFormatted, ADepth + 1, AFirst); });
}

void TKvJSONArray::WriteToStream(TStream* AStream, bool AFormatted, Integer ADepth, bool AAddLeadingSpace) {
  WriteContainer(AStream, AFormatted, ADepth, AAddLeadingSpace, u"[", u']', Objects(),
                 [&](TKvJSONBase* c, bool AFirst) { c->WriteToStream(AStream, AFormatted, ADepth + 1, AFirst); });
}

// ---------------------------------------------------------------------------
// Document text

KvJSONString TKvJSONDocument::GetAsJSON() {
  std::unique_ptr<TKvStringStream, TObjFree> s(TKvStringStream::Create(1200, 16));
  SaveToStream(s.get(), false, 1200, false);
  return s->AsWidestring();
}

// Code page 1200 is UTF-16, the form the nodes write, so it goes straight to AStream. For other
// code pages the whole text is built in memory first, so an exception from a node leaves AStream
// untouched. AWriteBOM has an effect only for 1200 and 65001.
void TKvJSONDocument::SaveToStream(TStream* AStream, bool AFormatted, Word ACodePage, bool AWriteBOM) {
  if (ACodePage == 1200) {
    if (AWriteBOM) {
      static constexpr Byte cBOM[] = {0xFF, 0xFE};
      AStream->WriteBuffer(cBOM, 2);
    }
    TKvJSONBase::WriteToStream(AStream, AFormatted, 0, false);
    return;
  }
  std::unique_ptr<TKvStringStream, TObjFree> s(TKvStringStream::Create(1200, 1024));
  TKvJSONBase::WriteToStream(s.get(), AFormatted, 0, false);
  if (ACodePage == 65001) {
    if (AWriteBOM) {
      static constexpr Byte cBOM[] = {0xEF, 0xBB, 0xBF};
      AStream->WriteBuffer(cBOM, 3);
    }
    RawByteString b = TKvEncoding::ConvertW(s->AsWidestring(), 65001);
    if (!b.empty()) AStream->WriteBuffer(b.data(), static_cast<Integer>(b.size()));
    return;
  }
  RawByteString b = s->StringData(ACodePage);
  if (!b.empty()) AStream->WriteBuffer(b.data(), static_cast<Integer>(b.size()));
}

void TKvJSONDocument::SaveToFile(const String& AFileName, bool AFormatted) {
  // fmCreate replaces an existing file. The text is saved as UTF-8 with a byte order mark,
  // whatever the formatting.
  std::unique_ptr<TStream, TObjFree> f(New<TFileStream>(AFileName, fmCreate));
  SaveToStream(f.get(), AFormatted, 65001, true);
}

// ---------------------------------------------------------------------------
// Dates

namespace {

constexpr double cMSecsPerDay = 86400000.0;

bool IsMSecForm(const String& AText) { return !AText.empty() && AText[0] == u'/'; }

// Cuts by position only. "/Date(86400000)/" has 16 units, so 8 are taken from offset 6, giving
// 86400000, one day. Shorter or non-numeric content makes StrToInt64 throw.
Int64 MSecValue(const String& AText) {
  // "/Date(" and ")/" around the number.
  String LNumber = AText.size() >= 8 ? AText.substr(6, AText.size() - 8) : String();
  return StrToInt64(LNumber);
}

TDateTime UnixDate() { return EncodeDate(1970, 1, 1); }

}  // namespace

TDateTime KvJSONToDate(const String& AText) {
  if (AText.empty()) return TDateTime(0);
  if (IsMSecForm(AText)) {
    // A TDateTime counts days, so the milliseconds are turned into a fraction of a day and added
    // to the Unix epoch. 86400000 gives 2 January 1970, and the truncation below drops the time of
    // day.
    double v = static_cast<double>(UnixDate()) + static_cast<double>(MSecValue(AText)) / cMSecsPerDay;
    return TDateTime(std::trunc(v));
  }
  TKvDateTimeParts p = KvDecodeISODateTime(AText);
  if (!p.HasDate) throw EConvertError(String(_cKvJSONInvalidDate));
  TDateTime d = EncodeDate(p.Year, p.Month, p.Day);
  return p.IsBC ? TDateTime(-static_cast<double>(d)) : d;
}

TDateTime KvJSONToTime(const String& AText) {
  if (AText.empty()) return TDateTime(0);
  // The number is taken as time since midnight without adding the epoch: 3600000 gives 1/24, which
  // is 01:00.
  if (IsMSecForm(AText)) return TDateTime(static_cast<double>(MSecValue(AText)) / cMSecsPerDay);
  TKvDateTimeParts p = KvDecodeISODateTime(AText);
  return EncodeTime(p.Hour, p.Min, p.Sec, p.MSec);
}

TDateTime KvJSONToDateTime(const String& AText) {
  if (AText.empty()) return TDateTime(0);
  if (IsMSecForm(AText))
    return TDateTime(static_cast<double>(UnixDate()) + static_cast<double>(MSecValue(AText)) / cMSecsPerDay);
  TKvDateTimeParts p = KvDecodeISODateTime(AText);
  // Either part may be absent: a time alone is added to day 0, and a date alone means midnight.
  // For a BC date the finished sum is negated, time included.
  double v = 0;
  if (p.HasDate) v = static_cast<double>(EncodeDate(p.Year, p.Month, p.Day));
  if (p.HasTime) v += static_cast<double>(EncodeTime(p.Hour, p.Min, p.Sec, p.MSec));
  return TDateTime(p.IsBC ? -v : v);
}

// ADefault is returned only when the conversion throws. Empty text is not a failure, so it gives 0
// here and in the two functions below.
TDateTime KvJSONToDateDef(const String& AText, TDateTime ADefault) {
  try {
    return KvJSONToDate(AText);
  } catch (...) {
    return ADefault;
  }
}
TDateTime KvJSONToTimeDef(const String& AText, TDateTime ADefault) {
  try {
    return KvJSONToTime(AText);
  } catch (...) {
    return ADefault;
  }
}
TDateTime KvJSONToDateTimeDef(const String& AText, TDateTime ADefault) {
  try {
    return KvJSONToDateTime(AText);
  } catch (...) {
    return ADefault;
  }
}

namespace {
// Shared by the three Variant overloads, which differ in the text parser and the error message.
// Null gives ADefault, but a string that fails to parse throws instead of falling back to it.
template <class F>
TDateTime FromVariant(const Variant& AValue, TDateTime ADefault, F&& AText, const char16_t* AMessage) {
  if (AValue.IsNull()) return ADefault;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
    case mtkFloat:
      // A number is taken as a TDateTime day count, not as milliseconds: 25569 is 1 January 1970.
      return TDateTime(KvVarToDouble(AValue, 0, false));
    case mtkString:
      return AText(VarToStr(AValue));
    case mtkDateTime:
      return KvVarToDate(AValue, ADefault, false);
    default:
      throw EConvertError(String(AMessage));
  }
}
}  // namespace

TDateTime KvJSONToDate(const Variant& AValue, TDateTime ADefault) {
  // The lambda picks the text overload; the bare name is overloaded and could not be passed as a
  // template argument.
  return FromVariant(
      AValue, ADefault, [](const String& s) { return KvJSONToDate(s); }, _cKvJSONInvalidDate);
}
TDateTime KvJSONToTime(const Variant& AValue, TDateTime ADefault) {
  return FromVariant(
      AValue, ADefault, [](const String& s) { return KvJSONToTime(s); }, _cKvJSONInvalidTime);
}
TDateTime KvJSONToDateTime(const Variant& AValue, TDateTime ADefault) {
  return FromVariant(
      AValue, ADefault, [](const String& s) { return KvJSONToDateTime(s); }, _cKvJSONInvalidDateTime);
}

}  // namespace Korvane
