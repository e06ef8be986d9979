// JSON text as the suite reads it: the character rules, and the lexer of the
// event readers. Not installed.
//
// Two lexers follow these rules. The one here walks the text parser's
// characters (any code page, with positions and the readers' errors) for
// TKvJSONReader and TKvSAXJSONReader alike, each giving its own events
// through a sink. The direct load (uKvJSON_Loader.cpp) walks UTF-8 bytes in
// memory and decodes strings straight into its pages; it cannot go through
// the text parser without losing its speed, so it has a lexer of its own,
// built on the same rules, and hands anything else to the reader.
#pragma once

#include <cstdint>
#include <utility>

#include "uKvJSON.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Character rules

// White space: tab, line feed, carriage return and space, nothing else.
inline constexpr uint64_t cKvJSONSpaces =
    (uint64_t(1) << ' ') | (uint64_t(1) << '\t') | (uint64_t(1) << '\n') | (uint64_t(1) << '\r');
[[gnu::always_inline]] constexpr bool KvJSONIsSpace(unsigned c) { return c <= ' ' && ((cKvJSONSpaces >> c) & 1); }

// What a number's text may hold; the text is kept as written.
[[gnu::always_inline]] constexpr bool KvJSONIsNumberChar(unsigned c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' || c == 'e';
}

// A hexadecimal digit's value, -1 for none.
[[gnu::always_inline]] constexpr int KvJSONHexValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The unit an escape letter stands for ("\n": line feed), 0 for a letter
// that is none; "u" and its four digits are read apart.
[[gnu::always_inline]] constexpr Char KvJSONEscaped(unsigned c) {
  switch (c) {
    case '"': return u'"';
    case '/': return u'/';
    case '\\': return u'\\';
    case 'b': return u'\b';
    case 'f': return u'\f';
    case 'n': return u'\n';
    case 'r': return u'\r';
    case 't': return u'\t';
    default: return 0;
  }
}

// The expected characters the not-well-formed error names.
inline constexpr char16_t cKvJSONExpectedEscape[] = u"\", \\, /, b, f, n, r, t or u";
inline constexpr char16_t cKvJSONExpectedValue[] = u"\", t, f, n, 0..9, ., + or -";
inline constexpr char16_t cKvJSONExpectedHex[] = u"0..9, a..f or A..F";
inline constexpr char16_t cKvJSONExpectedArraySep[] = u", or ]";
inline constexpr char16_t cKvJSONExpectedObjectSep[] = u", or }";

// ---------------------------------------------------------------------------
// The readers' lexer

// Reads one value and what it holds from the parser's current character,
// and tells the sink. A sink has:
//   TName                                   what a value is read under
//   TName MemberName(String&& AText)        a member's name, as read
//   void EndMember()                        after the member's value
//   T OpenObject(const TName&) / OpenArray  before the container's "{" or "["
//   void ObjectStarted() / ArrayStarted()   at it, past the depth check
//   void ObjectEnded() / ArrayEnded()       at its "}" or "]"
//   void CloseObject(T) / CloseArray        after the "}" or "]", given what
//                                           the open gave
//   void Simple(const TName&, TKvJSONDataType, const String&)
// Object and Array start at their own "{" and "[" (depth: theirs, the top
// one 1); strings keep their escapes, numbers are kept as written.
template <class TSink>
class TKvJSONLexer {
 public:
  using TName = typename TSink::TName;
  TKvJSONLexer(TKvJSONTextParser* AParser, TSink& ASink) : p(AParser), s(ASink) {}

  void Value(const TName& AName, Integer ADepth) {
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    const Char c = p->CurrCharW();
    if (c == u'{') {
      auto LOpen = s.OpenObject(AName);
      Object(AName, ADepth + 1);
      s.CloseObject(std::move(LOpen));
    } else if (c == u'[') {
      auto LOpen = s.OpenArray(AName);
      Array(AName, ADepth + 1);
      s.CloseArray(std::move(LOpen));
    } else
      SimpleValue(AName);
  }

  void Object(const TName&, Integer ADepth) {
    p->CheckCurrChar(p->FBraceO, true);
    CheckDepth(ADepth);
    s.ObjectStarted();
    p->Next();
    p->SkipWhiteSpace();
    if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
    if (p->CurrCharW() != u'}') {
      for (;;) {
        p->CheckCurrChar(p->FQuote, true);
        const TName LName = s.MemberName(ReadString());
        p->Next();
        p->SkipWhiteSpace();
        if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
        p->CheckCurrChar(p->FColon, true);
        p->Next();
        p->SkipWhiteSpace();
        Value(LName, ADepth);
        s.EndMember();
        p->SkipWhiteSpace();
        if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
        const Char c = p->CurrCharW();
        if (c == u'}') break;
        if (c != u',') p->RaiseNotWellFormed(cKvJSONExpectedObjectSep);
        p->Next();
        p->SkipWhiteSpace();
        if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      }
    }
    s.ObjectEnded();
    p->Next();
  }

  // The items are read under the array's own name.
  void Array(const TName& AName, Integer ADepth) {
    p->CheckCurrChar(p->FBracketO, true);
    CheckDepth(ADepth);
    s.ArrayStarted();
    for (;;) {
      p->Next();
      p->SkipWhiteSpace();
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      // "]" here ends an empty array, or one with a comma before the end.
      if (p->CurrCharW() == u']') break;
      Value(AName, ADepth);
      p->SkipWhiteSpace();
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      const Char c = p->CurrCharW();
      if (c == u']') break;
      if (c != u',') p->RaiseNotWellFormed(cKvJSONExpectedArraySep);
    }
    s.ArrayEnded();
    p->Next();
  }

  // A string, literal or number at the current character.
  void SimpleValue(const TName& AName) {
    static const String cTrue(u"true"), cFalse(u"false"), cNull(u"null");
    const Char c = p->CurrCharW();
    switch (c) {
      case u'"': {
        String LText = ReadString();
        p->Next();
        s.Simple(AName, jsString, LText);
        return;
      }
      case u't':
        Literal("true");
        s.Simple(AName, jsBool, cTrue);
        return;
      case u'f':
        Literal("false");
        s.Simple(AName, jsBool, cFalse);
        return;
      case u'n':
        Literal("null");
        s.Simple(AName, jsNull, cNull);
        return;
      default:
        break;
    }
    if (!KvJSONIsNumberChar(c)) p->RaiseNotWellFormed(cKvJSONExpectedValue);
    p->SetMark(tpMarkPos1);
    while (!p->Eof() && KvJSONIsNumberChar(p->CurrCharW())) p->Next();
    s.Simple(AName, jsNumber, p->SelectedW(tpMarkPos1, tpCurPos, true));
  }

 private:
  static void CheckDepth(Integer ADepth) {
    if (ADepth > cKvJSONMaxDepth) throw EKvJSONParseError(_cKvJSONMaxDepth, {cKvJSONMaxDepth}, 18);
  }

  void Literal(const char* ALiteral) {
    for (const char* l = ALiteral; *l; ++l) {
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      if (p->CurrCharW() != static_cast<Char>(*l)) p->RaiseNotWellFormed(String(1, static_cast<Char>(*l)));
      p->Next();
    }
  }

  // At the opening quote; ends on the closing one. The text keeps its
  // escapes.
  String ReadString() {
    static const TKvTextParserCharSet cStops{'\\', '"'};
    p->CheckCurrChar(p->FQuote, true);
    p->Next();
    p->SetMark(tpMarkPos1);
    for (;;) {
      p->SkipWhileInSet(sopNotIn, cStops);
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      if (p->CurrCharW() == u'"') break;
      // A backslash.
      p->Next();
      if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
      const Char c = p->CurrCharW();
      if (c == u'u') {
        p->Next();
        for (int i = 0; i < 4; ++i) {
          if (p->Eof()) TKvJSONTextParser::RaiseUnexpectedEOF();
          if (KvJSONHexValue(p->CurrCharW()) < 0) p->RaiseNotWellFormed(cKvJSONExpectedHex);
          p->Next();
        }
      } else if (KvJSONEscaped(c))
        p->Next();
      else
        p->RaiseNotWellFormed(cKvJSONExpectedEscape);
    }
    return p->SelectedW(tpMarkPos1, tpCurPos, true);
  }

  TKvJSONTextParser* p;
  TSink& s;
};

}  // namespace Korvane
