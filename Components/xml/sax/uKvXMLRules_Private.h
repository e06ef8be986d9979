// What the XML reader (uKvSAX.cpp) decides about text, stated once: the reader
// and the document's direct load (uKvXMLDOM_Loader.cpp, uKvXMLDOM_Parser.cpp)
// both decide by these, so a change here changes both. Not installed.
//
// The direct load takes a strict part of what these allow (ASCII names, no
// NUL, UTF-8 only) and hands the rest to the reader; LOADING.md says which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "uKvSAX.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Characters

// Blanks: every unit up to the space, NUL included. Between markup, before
// the first "<" and in blank text (ignorable white space).
[[gnu::always_inline]] constexpr bool KvXMLIsBlank(unsigned c) { return c <= 0x20; }

// The control characters the tokenizer's NextChar steps over: after an
// instruction's "?>" and after a comment's "<!--".
[[gnu::always_inline]] constexpr bool KvXMLIsSteppedOver(unsigned c) { return c < 0x20; }

// An attribute value's quotes.
[[gnu::always_inline]] constexpr bool KvXMLIsQuote(unsigned c) { return c == '"' || c == '\''; }

// An instruction's target ends at a space or its "?"; its data starts after
// the spaces (U+0020 only) that follow the target.
[[gnu::always_inline]] constexpr bool KvXMLEndsTarget(unsigned c) { return c == ' ' || c == '?'; }

// Whether [p, e) is well-formed UTF-8: every sequence one the reader's
// decoder (Utf8Step) reads as the character it encodes, none it reads as
// U+FFFD for bad bytes or cut short.
inline bool KvIsWellFormedUTF8(const Byte* p, const Byte* e) {
  while (p < e) {
    if (*p < 0x80) {
      // Text beyond ASCII is still mostly ASCII: eight bytes a step.
      ++p;
      while (e - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (w & 0x8080808080808080ull) break;
        p += 8;
      }
      continue;
    }
    uint32_t LCode;
    const unsigned n = Utf8Step(p, static_cast<size_t>(e - p), LCode);
    // A U+FFFD written as such has the lead 0xEF and all three bytes.
    if (LCode == cUtf8Cut || (LCode == cUtf8Bad && (p[0] != 0xEF || n != 3))) return false;
    p += n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Names (XML 1.0 fifth edition, with the colon apart: it separates a prefix)

constexpr bool KvXMLNameStartCode(char32_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z');
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool KvXMLNameCode(char32_t c) {
  return KvXMLNameStartCode(c) || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The same classes over bytes, for ASCII (nothing beyond it: a byte past
// 0x7F is part of a character the byte alone does not tell).
struct TKvXMLASCIINames {
  bool Start[256] = {};
  bool Char[256] = {};
  bool CharOrColon[256] = {};
  constexpr TKvXMLASCIINames() {
    for (unsigned c = 0; c < 0x80; ++c) {
      Start[c] = KvXMLNameStartCode(c);
      Char[c] = CharOrColon[c] = KvXMLNameCode(c);
    }
    CharOrColon[unsigned(':')] = true;
  }
};
inline constexpr TKvXMLASCIINames cKvXMLASCIINames;

// A name that declares a namespace: "xmlns" as a whole name (the default) or
// as a prefix, in any ASCII case, as the reader takes it.
template <class TUnit>
constexpr bool KvXMLIsXmlns(const TUnit* AText, size_t ALength) {
  if (ALength != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    unsigned c = static_cast<unsigned>(AText[i]);
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c != static_cast<unsigned>("xmlns"[i])) return false;
  }
  return true;
}

// Prefixes are looked up in ASCII upper case; past this many bindings in
// scope, by a hash of that form rather than one by one.
inline constexpr size_t cKvXMLPrefixIndexFrom = 16;
[[gnu::always_inline]] constexpr unsigned KvXMLFoldPrefix(unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// ---------------------------------------------------------------------------
// Markup

// A piece of markup in both forms: bytes and UTF-16 units.
template <size_t N>
struct TKvXMLMarkup {
  char A[N] = {};
  char16_t W[N] = {};
  constexpr TKvXMLMarkup(const char (&AText)[N]) {
    for (size_t i = 0; i < N; ++i) A[i] = AText[i], W[i] = static_cast<char16_t>(AText[i]);
  }
  static constexpr size_t Size() { return N - 1; }
  constexpr std::string_view Bytes() const { return {A, N - 1}; }
  constexpr std::u16string_view Units() const { return {W, N - 1}; }
};

inline constexpr TKvXMLMarkup cKvXMLCommentEnd("-->");
inline constexpr TKvXMLMarkup cKvXMLCDATAStart("<![CDATA[");
inline constexpr TKvXMLMarkup cKvXMLCDATAEnd("]]>");
// What the encoding sniff looks for first.
inline constexpr TKvXMLMarkup cKvXMLDeclarationStart("<?xml ");

// Whether an instruction is one the reader refuses: a target "xml" in another
// case, or an XML declaration that is not well-formed.
inline bool KvXMLDeclarationRefused(StringView ATarget, StringView AData) {
  return SameText(ATarget, u"xml") && (ATarget != u"xml" || !KvParseXMLDeclaration(AData));
}

// ---------------------------------------------------------------------------
// The encoding a declaration names

enum class TKvXMLDeclaredEncoding {
  None,      // no declaration, or one that is malformed or names no encoding
  Named,     // AName holds the name
  CutShort,  // the text ends before "<?xml " could be told: the reader's EOF
};

// From the stream's position, which is kept: the first "<", and when
// "<?xml " follows it, the encoding its well-formed declaration (up to the
// first "?", with ">" after it) names. Byte-wise, as the reader does before it
// knows the code page.
TKvXMLDeclaredEncoding KvSniffXMLEncoding(TStream* AStream, String& AName);

}  // namespace Korvane
