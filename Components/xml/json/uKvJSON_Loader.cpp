// The document's direct load of UTF-8 text: nodes are built from the bytes,
// without the event reader and its per-token strings. Anything it does not
// take as it stands (an error, an escape it cannot check, another code page,
// a depth past the limit) makes it give up without a trace, and the event
// reader loads the text again, with its errors and positions.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "uKvDirectLoad_Private.h"
#include "uKvJSON.h"
#include "uKvJSON_Lexer_Private.h"
#include "uKvJSON_Private.h"
#include "uKvLoadAccess_Private.h"
#include "uKvLoad_Private.h"

namespace Korvane {

namespace {


// From q to the first quote, backslash, zero byte or byte past 0x7F.
inline const Byte* PlainRun(const Byte* q, const Byte* AEnd) {
#if defined(__SSE2__)
  const __m128i LQuote = _mm_set1_epi8('"');
  const __m128i LBackSlash = _mm_set1_epi8('\\');
  const __m128i LZero = _mm_setzero_si128();
  while (AEnd - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, LQuote), _mm_cmpeq_epi8(v, LBackSlash)),
                             _mm_cmpeq_epi8(v, LZero));
    // The high bit of a byte past 0x7F counts as a stop too.
    unsigned LBits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(m, v)));
    if (LBits) return q + __builtin_ctz(LBits);
    q += 16;
  }
#endif
  while (q < AEnd && *q != '"' && *q != '\\' && *q < 0x80 && *q != 0) ++q;
  return q;
}

}  // namespace

class TKvJSONQuickLoader {
 public:
  TKvJSONQuickLoader(const Byte* AData, size_t ASize) : p(AData), FEnd(AData + ASize) {
    FGathered.resize(static_cast<size_t>(cKvJSONMaxDepth) + 2);
  }

  // False, the document untouched, unless the text starts as a container
  // and loads whole (see KvDirectLoad).
  bool Run(TKvJSONDocument* ADoc) {
    SkipSpace();
    if (p >= FEnd || (*p != '{' && *p != '[')) return false;
    const bool LObject = *p == '{';
    // What the document holds stays aside until the new root is whole, and
    // goes then, as a new root replaces it.
    std::vector<TKvJSONBase*> LBefore;
    LBefore.swap(TKvLoadAccess::ChildrenOf(ADoc));
    std::unique_ptr<TKvNodePages::TShared> LShared;
    TKvJSONBase* LRoot = nullptr;
    const bool LDone = KvDirectLoad(
        [&] {
          LShared.reset(new TKvNodePages::TShared);
          if (LObject) {
            auto* o = MakeRoot<TKvJSONObject>(ADoc);
            LRoot = o;
            ParseObject(o, 1);
          } else {
            auto* a = MakeRoot<TKvJSONArray>(ADoc);
            LRoot = a;
            ParseArray(a, 1);
          }
          SkipSpace();
          if (p != FEnd) Fail();
        },
        [&] {
          TKvLoadAccess::DestroyObjects(ADoc);
          TKvLoadAccess::ChildrenOf(ADoc).swap(LBefore);
        });
    if (LDone) {
      // Nothing can fail from here on.
      TKvLoadAccess::SealJSONLoad(FPages, LRoot, LShared.release());
      TKvLoadAccess::ChildrenOf(ADoc).swap(LBefore);
      TKvLoadAccess::DestroyObjects(ADoc);
      TKvLoadAccess::ChildrenOf(ADoc).swap(LBefore);
    }
    return LDone;
  }

 private:
  [[noreturn]] static void Fail() { KvDirectLoadGiveUp(); }

  void SkipSpace() {
    while (p < FEnd && KvJSONIsSpace(*p)) ++p;
  }

  // The closing quote of the string at p (its opening quote). Its bytes
  // are no fewer than the UTF-16 units they decode to.
  const Byte* StringStop() const {
    const Byte* q = p + 1;
    for (;;) {
      q = PlainRun(q, FEnd);
      if (q >= FEnd || *q == 0) Fail();
      if (*q == '"') return q;
      // An escaped quote or backslash does not end the run.
      q += *q == '\\' ? 2 : 1;
    }
  }

  // At the opening quote: decodes up to AStop into d, which has room for
  // as many units as there are bytes; nothing is read past AStop, so the
  // room cannot overflow. Leaves p after the quote, returns the text's end.
  Char* ReadString(Char* d, const Byte* AStop) {
    FStop = AStop;
    ++p;
    for (;;) {
      const Byte* q = PlainRun(p, FStop);
      const size_t n = static_cast<size_t>(q - p);
      KvWidenKnownASCII(d, p, n);
      d += n;
      p = q;
      if (p >= FStop) {
        ++p;
        return d;
      }
      Byte b = *p;
      if (b == '"' || b == 0) Fail();
      if (b == '\\')
        d = ReadEscape(d);
      else
        d = ReadUTF8(d);
    }
  }

  Char* ReadEscape(Char* d) {
    if (FStop - p < 2) Fail();
    Byte e = p[1];
    p += 2;
    if (e == 'u') {
      if (FStop - p < 4) Fail();
      unsigned v = 0;
      for (int i = 0; i < 4; ++i) {
        int h = KvJSONHexValue(p[i]);
        if (h < 0) Fail();
        v = v * 16 + static_cast<unsigned>(h);
      }
      p += 4;
      // Code units as written, a lone surrogate too.
      *d = static_cast<Char>(v);
      return d + 1;
    }
    *d = KvJSONEscaped(e);
    if (!*d) Fail();
    return d + 1;
  }

  // One well-formed sequence of two to four bytes.
  Char* ReadUTF8(Char* d) {
    Byte b = *p;
    size_t LAvail = static_cast<size_t>(FStop - p);
    auto Cont = [&](size_t i) -> unsigned {
      if (i >= LAvail || (p[i] & 0xC0) != 0x80) Fail();
      return p[i] & 0x3Fu;
    };
    unsigned c;
    if (b >= 0xC2 && b < 0xE0) {
      c = ((b & 0x1Fu) << 6) | Cont(1);
      p += 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = ((b & 0x0Fu) << 12) | (Cont(1) << 6) | Cont(2);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) Fail();
      p += 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = ((b & 0x07u) << 18) | (Cont(1) << 12) | (Cont(2) << 6) | Cont(3);
      if (c < 0x10000 || c > 0x10FFFF) Fail();
      p += 4;
      c -= 0x10000;
      d[0] = static_cast<Char>(0xD800 + (c >> 10));
      d[1] = static_cast<Char>(0xDC00 + (c & 0x3FF));
      return d + 2;
    } else
      Fail();
    *d = static_cast<Char>(c);
    return d + 1;
  }

  void ReadLiteral(const char* ALiteral) {
    for (const char* l = ALiteral; *l; ++l, ++p)
      if (p >= FEnd || *p != static_cast<Byte>(*l)) Fail();
  }

  // A node in the pages, listed with its owner at once, so that a failed
  // load frees every node it made with the root.
  // Inlined: it runs once per node.
  template <class T>
  [[gnu::always_inline]] T* Make(TKvJSONBase* AOwner, TKvJSONMember* AMember) {
    T* n = TKvLoadAccess::NewJSON<T>(FPages, AOwner);
    if (AMember)
      TKvLoadAccess::SetValue(AMember, n);
    else
      try {
        TKvLoadAccess::ObjectsOf(AOwner)->push_back(n);
      } catch (...) {
        n->Free();
        throw;
      }
    return n;
  }
  // The root, listed with the document; its record gathers what the
  // load's nodes keep outside the pages.
  template <class T>
  T* MakeRoot(TKvJSONDocument* ADoc) {
    T* n = TKvLoadAccess::NewJSON<T, true>(FPages, ADoc);
    try {
      TKvLoadAccess::ObjectsOf(ADoc)->push_back(n);
    } catch (...) {
      n->Free();
      throw;
    }
    FRecord = TKvLoadAccess::RecordOf(n);
    return n;
  }
  // AField (a child list or a text of a node made here) owns a heap block:
  // the record lists it, for a free of the whole load.
  void Own(const void* AField, uintptr_t ATag) {
    TKvJSONLoadRecord::TChunk* c = FOwnedLast;
    if (!c || c->Count == TKvJSONLoadRecord::TChunk::cItems) {
      // Counted: it lives until the record lets go of it, or with the
      // pages when they go at once. In the order of the load, which is
      // the order of the nodes in the pages.
      c = static_cast<TKvJSONLoadRecord::TChunk*>(FPages.Allocate(sizeof(TKvJSONLoadRecord::TChunk)));
      c->Next = nullptr;
      c->Count = 0;
      (FOwnedLast ? FOwnedLast->Next : FRecord->Owned) = c;
      FOwnedLast = c;
    }
    c->Items[c->Count++] = reinterpret_cast<uintptr_t>(AField) | ATag;
  }

  [[gnu::always_inline]] TKvJSONText& NewSimple(TKvJSONBase* AOwner, TKvJSONMember* AMember, TKvJSONDataType AType) {
    TKvJSONSimpleType* s = Make<TKvJSONSimpleType>(AOwner, AMember);
    TKvLoadAccess::SetType(s, AType);
    return TKvLoadAccess::TextOf(s);
  }
  void SetLiteral(TKvJSONBase* AOwner, TKvJSONMember* AMember, TKvJSONDataType AType, const Char* AText,
                  size_t ASize) {
    TKvLoadAccess::Borrow(NewSimple(AOwner, AMember, AType), AText, ASize);
  }
  // At the opening quote: the decoded text into AOut. Plain ASCII text, the
  // usual case, goes into the pages directly.
  void ReadText(TKvJSONText& AOut) {
    const Byte* q = PlainRun(p + 1, FEnd);
    if (q < FEnd && *q == '"') {
      const size_t n = static_cast<size_t>(q - p - 1);
      KeepPlain(p + 1, n, AOut);
      p = q + 1;
      return;
    }
    // Decoded in place into room for its bytes; the unused tail goes back.
    const Byte* LStop = StringStop();
    const size_t LRoom = static_cast<size_t>(LStop - p - 1);
    if (LRoom > TKvLoadAccess::cMaxTextUnits) {
      // Long text: a block of its own.
      std::unique_ptr<Char[]> LUnits(new Char[LRoom]);
      const size_t n = static_cast<size_t>(ReadString(LUnits.get(), LStop) - LUnits.get());
      AOut.Assign(std::u16string_view(LUnits.get(), n));
      Own(&AOut, TKvJSONLoadRecord::cText);
      return;
    }
    auto* LBlock = static_cast<std::byte*>(FPages.Block(TKvLoadAccess::TextBytes(LRoom)));
    Char* d = TKvLoadAccess::TextUnits(LBlock);
    const size_t n = static_cast<size_t>(ReadString(d, LStop) - d);
    FPages.GiveBack(LBlock, TKvLoadAccess::TextBytes(LRoom), TKvLoadAccess::TextBytes(n));
    TKvLoadAccess::KeepText(FPages, AOut, TKvLoadAccess::SealText(LBlock, n));
  }

  // A member name into AOut. The names of a document repeat: a short plain
  // one seen lately shares the text in the pages made for it then. The
  // slots hold the bytes themselves, so a lookup stays in the cache.
  void ReadName(TKvJSONText& AOut) {
    const Byte* LStart = p + 1;
    const Byte* q = PlainRun(LStart, FEnd);
    if (q >= FEnd || *q != '"') return ReadText(AOut);
    const size_t n = static_cast<size_t>(q - LStart);
    p = q + 1;
    if (n > 16 || n == 0) return KeepPlain(LStart, n, AOut);
    uint64_t w[2] = {0, 0};
    if (FEnd - LStart >= 16) {
      std::memcpy(w, LStart, 16);
      if (n < 16) {
        // Bytes past the name are not part of the key.
        if (n <= 8) {
          w[0] &= n == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
          w[1] = 0;
        } else
          w[1] &= (uint64_t(1) << (8 * (n - 8))) - 1;
      }
    } else
      std::memcpy(w, LStart, n);
    const uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full) ^ n;
    TNameSlot& LSlot = FNames[(h >> 40) % std::size(FNames)];
    if (!LSlot.Text || LSlot.Size != n || LSlot.Key[0] != w[0] || LSlot.Key[1] != w[1]) {
      auto* LBlock = static_cast<std::byte*>(FPages.Block(TKvLoadAccess::TextBytes(n)));
      KvWidenKnownASCII(TKvLoadAccess::TextUnits(LBlock), LStart, n);
      LSlot = {{w[0], w[1]}, n, TKvLoadAccess::SealText(LBlock, n)};
    }
    TKvLoadAccess::KeepText(FPages, AOut, LSlot.Text);
  }
  // Plain ASCII text widened into the pages (a block of its own when long).
  void KeepPlain(const Byte* AText, size_t ASize, TKvJSONText& AOut) {
    if (!ASize) return TKvLoadAccess::Borrow(AOut, u"", 0);
    if (ASize > TKvLoadAccess::cMaxTextUnits) {
      auto* LUnits = new Char[ASize];
      KvWidenKnownASCII(LUnits, AText, ASize);
      TKvLoadAccess::AdoptText(AOut, LUnits, ASize);
      return Own(&AOut, TKvJSONLoadRecord::cText);
    }
    auto* LBlock = static_cast<std::byte*>(FPages.Block(TKvLoadAccess::TextBytes(ASize)));
    KvWidenKnownASCII(TKvLoadAccess::TextUnits(LBlock), AText, ASize);
    TKvLoadAccess::KeepText(FPages, AOut, TKvLoadAccess::SealText(LBlock, ASize));
  }

  // A value for AOwner: an array, or AMember (the same node) in an object.
  void ParseValue(TKvJSONBase* AOwner, TKvJSONMember* AMember, Integer ADepth) {
    if (p >= FEnd) Fail();
    switch (*p) {
      case '{': {
        TKvJSONObject* o = Make<TKvJSONObject>(AOwner, AMember);
        ParseObject(o, ADepth + 1);
        return;
      }
      case '[': {
        TKvJSONArray* a = Make<TKvJSONArray>(AOwner, AMember);
        ParseArray(a, ADepth + 1);
        return;
      }
      case '"':
        ReadText(NewSimple(AOwner, AMember, jsString));
        return;
      case 't':
        ReadLiteral("true");
        SetLiteral(AOwner, AMember, jsBool, u"true", 4);
        return;
      case 'f':
        ReadLiteral("false");
        SetLiteral(AOwner, AMember, jsBool, u"false", 5);
        return;
      case 'n':
        ReadLiteral("null");
        SetLiteral(AOwner, AMember, jsNull, u"null", 4);
        return;
      default:
        break;
    }
    const Byte* LStart = p;
    while (p < FEnd && KvJSONIsNumberChar(*p)) ++p;
    if (p == LStart) Fail();
    KeepPlain(LStart, static_cast<size_t>(p - LStart), NewSimple(AOwner, AMember, jsNumber));
  }

  // A container's children gather in a list kept for its depth, so that
  // it gets one block of their number instead of a growing one.
  // A container made here has its list in its own block; the root, made
  // before, gets one of its own.
  void StartChildren(TKvJSONBase* AContainer, Integer ADepth) {
    TKvLoadAccess::ChildrenOf(AContainer).swap(FGathered[static_cast<size_t>(ADepth)]);
  }
  void EndChildren(TKvJSONBase* AContainer, Integer ADepth) {
    std::vector<TKvJSONBase*>& LList = *TKvLoadAccess::ObjectsOf(AContainer);
    std::vector<TKvJSONBase*> LExact(LList.begin(), LList.end());
    LList.swap(LExact);
    if (LList.capacity()) Own(&LList, 0);
    LExact.clear();
    FGathered[static_cast<size_t>(ADepth)].swap(LExact);
  }

  void ParseObject(TKvJSONObject* AObject, Integer ADepth) {
    if (ADepth > cKvJSONMaxDepth) Fail();
    StartChildren(AObject, ADepth);
    ++p;
    SkipSpace();
    if (p >= FEnd) Fail();
    if (*p != '}') {
      for (;;) {
        if (*p != '"') Fail();
        TKvJSONMember* m = Make<TKvJSONMember>(AObject, nullptr);
        TKvLoadAccess::SetLastMember(AObject, m);
        ReadName(TKvLoadAccess::NameOf(m));
        SkipSpace();
        if (p >= FEnd || *p != ':') Fail();
        ++p;
        SkipSpace();
        ParseValue(m, m, ADepth);
        SkipSpace();
        if (p >= FEnd) Fail();
        if (*p == '}') break;
        if (*p != ',') Fail();
        ++p;
        SkipSpace();
        if (p >= FEnd) Fail();
      }
    }
    ++p;
    EndChildren(AObject, ADepth);
  }

  void ParseArray(TKvJSONArray* AArray, Integer ADepth) {
    if (ADepth > cKvJSONMaxDepth) Fail();
    StartChildren(AArray, ADepth);
    for (;;) {
      ++p;
      SkipSpace();
      if (p >= FEnd) Fail();
      // A comma before the end is allowed.
      if (*p == ']') break;
      ParseValue(AArray, nullptr, ADepth);
      SkipSpace();
      if (p >= FEnd) Fail();
      if (*p == ']') break;
      if (*p != ',') Fail();
    }
    ++p;
    EndChildren(AArray, ADepth);
  }

  const Byte* p;
  const Byte* FEnd;
  // The closing quote of the string being decoded.
  const Byte* FStop = nullptr;
  // The pages of this load's nodes.
  TKvLoadScope FPages;
  // Recent short plain names: their bytes (zero-filled) and their text.
  struct TNameSlot {
    uint64_t Key[2] = {0, 0};
    size_t Size = 0;
    const std::byte* Text = nullptr;
  };
  TNameSlot FNames[512];
  // The root's record, once the root is made.
  TKvJSONLoadRecord* FRecord = nullptr;
  TKvJSONLoadRecord::TChunk* FOwnedLast = nullptr;
  // By depth: the children of the open containers (see StartChildren).
  std::vector<std::vector<TKvJSONBase*>> FGathered;
};

bool KvJSONQuickLoad(TKvJSONDocument* ADocument, const void* AData, size_t ASize) {
  return TKvJSONQuickLoader(static_cast<const Byte*>(AData), ASize).Run(ADocument);
}

}  // namespace Korvane
