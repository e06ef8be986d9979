// The document's direct load of UTF-8 text (and of plain ASCII in a
// single-byte code page that keeps it as it is): nodes are built from the bytes
// through the builder's own steps, without the event reader, its attribute
// list and its per-event strings. It takes a strict form of XML only; for
// anything else (an error, a DOCTYPE, a NUL, malformed UTF-8, a name beyond
// ASCII, a declared encoding other than UTF-8, a depth past the limit, a
// leniency of the reader) it gives up, removes what it added, and the reader
// loads the text with its events, errors and positions.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "uKvClasses_TextParser.h"
#include "uKvTypes.h"
#include "uKvXMLDOMParser.h"

namespace Korvane {

namespace {

struct TQuickFail {};

// Name characters the direct load takes: ASCII only. Anything else, even
// what the reader accepts, goes to the reader.
struct TNameClasses {
  bool Start[256] = {};
  bool Char[256] = {};
  constexpr TNameClasses() {
    for (int c = 'A'; c <= 'Z'; ++c) Start[c] = Char[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) Start[c] = Char[c] = true;
    for (int c = '0'; c <= '9'; ++c) Char[c] = true;
    Start[int('_')] = Char[int('_')] = true;
    Char[int('-')] = Char[int('.')] = true;
  }
};
constexpr TNameClasses cName;

// Blanks as the reader takes them: every unit up to the space (no NUL
// reaches here).
inline bool IsBlank(Byte c) { return c <= 0x20; }

inline bool SameASCIIText(const Byte* A, const Byte* B, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    Byte a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}

// Well-formed UTF-8 only: no overlong form, no surrogate, nothing past
// U+10FFFF. The reader steps over malformed sequences in its own way.
bool IsValidUTF8(const Byte* p, const Byte* e) {
  while (p < e) {
    Byte b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned c;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      c = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      c = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      c = b & 0x07u;
    } else
      return false;
    if (static_cast<size_t>(e - p) < n) return false;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3Fu);
    }
    if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
      return false;
    p += n;
  }
  return true;
}

}  // namespace

class TKvDOMQuickLoader {
 public:
  TKvDOMQuickLoader(TKvDOMParser& AParser, const Byte* AData, size_t ASize, bool AASCII)
      : FParser(AParser), p(AData), FEnd(AData + ASize), FASCII(AASCII) {}

  void Run() {
    if (std::memchr(p, 0, static_cast<size_t>(FEnd - p))) Fail();
    // The prolog: blanks, instructions and comments.
    for (;;) {
      SkipBlanks();
      if (p + 1 >= FEnd || *p != '<') Fail();
      if (p[1] == '?')
        Instruction();
      else if (p[1] == '!')
        Comment();
      else
        break;
    }
    Element(0);
    for (;;) {
      SkipBlanks();
      if (p >= FEnd) return;
      if (p + 1 >= FEnd || *p != '<') Fail();
      if (p[1] == '?')
        Instruction();
      else if (p[1] == '!')
        Comment();
      else
        Fail();
    }
  }

 private:
  [[noreturn]] static void Fail() { throw TQuickFail(); }

  void SkipBlanks() {
    while (p < FEnd && IsBlank(*p)) ++p;
  }

  // The units of [AFrom, ATill) into AOut, converted as the reader does.
  void Convert(const Byte* AFrom, const Byte* ATill, String& AOut) const {
    const size_t n = static_cast<size_t>(ATill - AFrom);
    AOut.resize(n);
    if (n && !TKvTextParser::WidenASCII(AFrom, AOut.data(), n)) {
      if (FASCII || !IsValidUTF8(AFrom, ATill)) Fail();
      AOut = TKvEncoding::ConvertA(AFrom, static_cast<Integer>(n), 65001);
    }
  }

  // A name at p: letters, digits, "_", "-", "." and one colon inside.
  // Answers its end; AColon where the colon stands (nil without one).
  const Byte* Name(const Byte*& AColon) {
    const Byte* q = p;
    AColon = nullptr;
    if (q >= FEnd || !cName.Start[*q]) Fail();
    ++q;
    for (;;) {
      q = SkipNameChars(q);
      if (q >= FEnd || *q != ':') return q;
      if (AColon) Fail();
      AColon = q++;
      if (q >= FEnd || !cName.Start[*q]) Fail();
    }
  }

  // The first byte from q on that is no name character (FEnd when none).
  const Byte* SkipNameChars(const Byte* q) const {
#if defined(__SSE2__)
    // Sixteen at a time: letters (case folded), digits, "_", "-", ".".
    auto LIn = [](__m128i x, char ALow, char AWidth) {
      const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(ALow));
      return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(AWidth)), t);
    };
    while (FEnd - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      __m128i m = _mm_or_si128(LIn(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25), LIn(v, '0', 9));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
      if (const uint32_t LStop = ~static_cast<uint32_t>(_mm_movemask_epi8(m)) & 0xFFFFu)
        return q + std::countr_zero(LStop);
      q += 16;
    }
#endif
    while (q < FEnd && cName.Char[*q]) ++q;
    return q;
  }

  const TKvDOMName& NameOf(const Byte* AFrom, const Byte* ATill) {
    std::string_view LKey(reinterpret_cast<const char*>(AFrom), static_cast<size_t>(ATill - AFrom));
    auto it = FNames.find(LKey);
    if (it != FNames.end()) return *it->second;
    String LName(LKey.size(), u'\0');
    for (size_t i = 0; i < LKey.size(); ++i) LName[i] = static_cast<Char>(LKey[i]);
    const TKvDOMName& r = FParser.NameOf(LName);
    FNames.emplace(LKey, &r);
    return r;
  }

  // "<?target data?>"; the reader's own steps, strictly: the target ends at
  // a space or the "?", the data at the first "?", which closes it.
  void Instruction() {
    p += 2;
    const Byte* LColon;
    const Byte* LTill = Name(LColon);
    if (LTill >= FEnd || (*LTill != ' ' && *LTill != '?')) Fail();
    String LTarget;
    Convert(p, LTill, LTarget);
    p = LTill;
    while (p < FEnd && *p == ' ') ++p;
    const Byte* LData = p;
    const Byte* LQuest = static_cast<const Byte*>(std::memchr(p, '?', static_cast<size_t>(FEnd - p)));
    if (!LQuest || LQuest + 1 >= FEnd || LQuest[1] != '>') Fail();
    String LText;
    Convert(LData, LQuest, LText);
    FParser.ProcessingInstruction(LTarget, LText);
    // The reader goes on past control characters after it.
    p = LQuest + 2;
    while (p < FEnd && *p < 0x20) ++p;
  }

  // "<!--" up to the first "-->"; at "<!". The reader steps past control
  // characters at its start.
  void Comment() {
    if (FEnd - p < 4 || p[2] != '-' || p[3] != '-') Fail();
    const Byte* LFrom = p + 4;
    while (LFrom < FEnd && *LFrom < 0x20) ++LFrom;
    const Byte* LTill = Find(LFrom, "-->", 3);
    String LText;
    Convert(LFrom, LTill, LText);
    FParser.Comment(LText);
    p = LTill + 3;
  }

  void CDATA() {
    if (FEnd - p < 9 || std::memcmp(p, "<![CDATA[", 9) != 0) Fail();
    const Byte* LFrom = p + 9;
    const Byte* LTill = Find(LFrom, "]]>", 3);
    String LText;
    Convert(LFrom, LTill, LText);
    FParser.StartCDATA();
    FParser.Characters(LText);
    FParser.EndCDATA();
    p = LTill + 3;
  }

  const Byte* Find(const Byte* AFrom, const char* AText, size_t ALen) {
    const void* r = memmem(AFrom, static_cast<size_t>(FEnd - AFrom), AText, ALen);
    if (!r) Fail();
    return static_cast<const Byte*>(r);
  }

  // Text up to the next "<", kept escaped as it stands; blank text only
  // where space is preserved.
  void Text() {
    const Byte* LFrom = p;
    const Byte* LTill = static_cast<const Byte*>(std::memchr(p, '<', static_cast<size_t>(FEnd - p)));
    if (!LTill) Fail();
    p = LTill;
    const Byte* q = LFrom;
    while (q < LTill && IsBlank(*q)) ++q;
    if (q == LTill && !FParser.FDOMNode->GetPreserveSpace()) return;
    auto* LText = TKvDOMParser::NewLoadedText();
    try {
      Convert(LFrom, LTill, TKvDOMParser::StoredValue(LText));
    } catch (...) {
      LText->Free();
      throw;
    }
    FParser.AppendLeaf(LText);
  }

  // The attributes of a start tag, at their first name; p ends at the "/"
  // or ">" that closes the tag.
  template <class TAdd>
  void Attributes(TAdd AAdd) {
    for (;;) {
      const Byte* LColon;
      const Byte* LFrom = p;
      const Byte* LTill = Name(LColon);
      p = LTill;
      SkipBlanks();
      if (p >= FEnd || *p != '=') Fail();
      ++p;
      SkipBlanks();
      if (p >= FEnd || (*p != '"' && *p != '\'')) Fail();
      const Byte LQuote = *p++;
      const Byte* LValue = p;
      const Byte* LClose = static_cast<const Byte*>(std::memchr(p, LQuote, static_cast<size_t>(FEnd - p)));
      if (!LClose) Fail();
      p = LClose + 1;
      // Declarations as the reader finds them, which ignores case there.
      const size_t LLen = static_cast<size_t>(LTill - LFrom);
      const bool LDefault = LLen == 5 && SameASCIIText(LFrom, reinterpret_cast<const Byte*>("xmlns"), 5);
      const bool LPrefixed = LColon && LColon - LFrom == 5 &&
                             SameASCIIText(LFrom, reinterpret_cast<const Byte*>("xmlns"), 5);
      if ((LDefault || LPrefixed) && std::memcmp(LFrom, "xmlns", 5) != 0) Fail();
      AAdd(LFrom, LTill, LValue, LClose);
      if (LDefault || LPrefixed) {
        TNamespace& n = FNamespaces.emplace_back();
        n.Prefix = LDefault ? LTill : LColon + 1;
        n.Length = static_cast<size_t>(LTill - n.Prefix);
        Convert(LValue, LClose, n.URI);
      }
      SkipBlanks();
      if (p >= FEnd) Fail();
      if (*p == '/' || *p == '>') return;
    }
  }

  const String& URIOf(const Byte* APrefix, size_t ALength) const {
    static const String cNone;
    for (auto i = FNamespaces.rbegin(); i != FNamespaces.rend(); ++i)
      if (i->Length == ALength && SameASCIIText(i->Prefix, APrefix, ALength)) return i->URI;
    return cNone;
  }

  // An element and its content, at "<"; ADepth counts the open elements
  // above it.
  void Element(Integer ADepth) {
    if (ADepth >= cKvXMLMaxDepth) Fail();
    ++p;
    const Byte* LColon;
    const Byte* LFrom = p;
    const Byte* LTill = Name(LColon);
    p = LTill;
    if (p >= FEnd || (!IsBlank(*p) && *p != '/' && *p != '>')) Fail();
    SkipBlanks();
    if (p >= FEnd) Fail();
    const size_t LMark = FNamespaces.size();
    const TKvDOMAttrList* LOuterScope = FScope;
    TKvDOMNode* LParentNode = FParser.FDOMNode;
    // Below the document element the parent is always one of this load's
    // elements.
    bool LChild = ADepth > 0 && ChildElement(LFrom, LTill, LColon);
    if (!LChild) {
      // Attaching the general way may give elements above lists of their
      // own: from here on scopes are looked up afresh.
      if (ADepth > 0) FScopesKept = false;
      GeneralElement(LFrom, LTill, LColon);
    }
    auto* LElement = static_cast<const TKvDOMElement*>(FParser.FDOMNode);
    const TKvDOMAttrList* LOwn = TKvDOMParser::OwnScope(LElement);
    FScope = LOwn ? LOwn : LChild ? LOuterScope : TKvDOMParser::ScopeOf(LElement);
    if (*p == '/') {
      if (p + 1 >= FEnd || p[1] != '>') Fail();
      p += 2;
    } else {
      ++p;
      Content(ADepth + 1, LFrom, LTill);
    }
    // What the end event does: back to the node the element went below.
    FParser.FDOMNode = LParentNode;
    FNamespaces.resize(LMark);
    FScope = LOuterScope;
  }

  // False, nothing attached, where the general way must decide; the
  // attributes are then in FTexts.
  bool ChildElement(const Byte* LFrom, const Byte* LTill, const Byte* LColon) {
    TKvDOMElement* LElement = FParser.NewChildElement(NameOf(LFrom, LTill));
    try {
      if (*p != '/' && *p != '>')
        Attributes([&](const Byte* AName, const Byte* ANameEnd, const Byte* AValue, const Byte* AValueEnd) {
          TKvDOMAttribute* LAttr = TKvDOMParser::AddLoadedAttribute(LElement, NameOf(AName, ANameEnd));
          String& LStored = TKvDOMParser::StoredValue(LAttr);
          Convert(AValue, AValueEnd, LStored);
          // Both are ASCII: the bytes tell whether the units hold one.
          const size_t n = static_cast<size_t>(AValueEnd - AValue);
          if (std::memchr(AValue, '<', n) || std::memchr(AValue, '"', n)) {
            FScratch = LStored;
            TKvDOMParser::StoreAttributeValue(FScratch, LStored);
          }
        });
    } catch (...) {
      TKvDOMParser::FreeUnlinked(LElement);
      throw;
    }
    const String& LURI = LColon ? URIOf(LFrom, static_cast<size_t>(LColon - LFrom)) : URIOf(LFrom, 0);
    if (FParser.LinkChildElement(LElement, LURI, FScopesKept ? &FScope : nullptr)) return true;
    // The general way decides: it is handed what the reader would give
    // (a stored value stores as itself).
    FTexts.clear();
    for (TKvDOMNode* LNode : LElement->Children()) {
      FTexts.push_back(LNode->QualifiedName());
      FTexts.push_back(static_cast<TKvDOMAttribute*>(LNode)->StoredValue());
    }
    TKvDOMParser::FreeUnlinked(LElement);
    FAttributesRead = true;
    return false;
  }

  void GeneralElement(const Byte* LFrom, const Byte* LTill, const Byte* LColon) {
    std::vector<String>& LTexts = FTexts;
    if (!FAttributesRead) {
      LTexts.clear();
      if (*p != '/' && *p != '>')
        Attributes([&](const Byte* AName, const Byte* ANameEnd, const Byte* AValue, const Byte* AValueEnd) {
          Convert(AName, ANameEnd, LTexts.emplace_back());
          Convert(AValue, AValueEnd, LTexts.emplace_back());
        });
    }
    FAttributesRead = false;
    std::vector<TKvDOMParser::TAttributeText> LAttributes;
    for (size_t i = 0; i < LTexts.size(); i += 2) LAttributes.push_back({&LTexts[i], &LTexts[i + 1]});
    const String& LURI = LColon ? URIOf(LFrom, static_cast<size_t>(LColon - LFrom)) : URIOf(LFrom, 0);
    String LQName;
    Convert(LFrom, LTill, LQName);
    FParser.AttachElement(LURI, LQName, LAttributes);
  }

  // The content of an open element up to its end tag, which must name it
  // as its start tag did.
  void Content(Integer ADepth, const Byte* AName, const Byte* ANameEnd) {
    for (;;) {
      if (p >= FEnd) Fail();
      if (*p != '<') {
        Text();
        continue;
      }
      if (p + 1 >= FEnd) Fail();
      const Byte n = p[1];
      if (n == '/') {
        p += 2;
        const size_t LLen = static_cast<size_t>(ANameEnd - AName);
        if (static_cast<size_t>(FEnd - p) < LLen || std::memcmp(p, AName, LLen) != 0) Fail();
        p += LLen;
        SkipBlanks();
        if (p >= FEnd || *p != '>') Fail();
        ++p;
        return;
      }
      if (n == '?')
        Instruction();
      else if (n == '!') {
        if (p + 2 < FEnd && p[2] == '-')
          Comment();
        else
          CDATA();
      } else
        Element(ADepth);
    }
  }

  struct TNamespace {
    const Byte* Prefix;
    size_t Length;
    String URI;
  };

  TKvDOMParser& FParser;
  const Byte* p;
  const Byte* FEnd;
  const bool FASCII;
  std::vector<TNamespace> FNamespaces;
  // Names by their bytes, to the builder's one name for each.
  std::unordered_map<std::string_view, const TKvDOMName*> FNames;
  String FScratch;
  // The scope of declarations of the open element.
  const TKvDOMAttrList* FScope = nullptr;
  bool FScopesKept = true;
  // Attribute names and values for the general way; read already when a
  // child element went there.
  std::vector<String> FTexts;
  bool FAttributesRead = false;
};

bool TKvDOMParser::QuickLoad(const Byte* AData, size_t ASize, bool AASCII) {
  auto* LDocument = static_cast<TKvDOMDocument*>(FDOMNode);
  const size_t LBefore = LDocument->Children().size();
  const bool LSchemaInstance = SchemaInstanceOf(LDocument);
  try {
    TKvDOMQuickLoader(*this, AData, ASize, AASCII).Run();
    return true;
  } catch (...) {
  }
  // The document as it was: the reader reads the text again.
  FBindings.clear();
  FDOMNode = LDocument;
  FInCDATA = false;
  while (LDocument->Children().size() > LBefore) LDocument->RemoveChild(LDocument->Children().back());
  SchemaInstanceOf(LDocument) = LSchemaInstance;
  return false;
}

} // namespace Korvane
