// The document's direct load of UTF-8 text: nodes are built from the bytes,
// without the event reader and its per-token strings. Anything it does not
// take as it stands (an error, an escape it cannot check, another code page,
// a depth past the limit) makes it give up without a trace, and the event
// reader loads the text again, with its errors and positions.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "uKvDirectLoad_Private.h"
#include "uKvJSON.h"
#include "uKvJSON_Lexer_Private.h"
#include "uKvJSON_Private.h"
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

// ---------------------------------------------------------------------------
// Node pages

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KV_JSON_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#else
#define KV_JSON_POISON(p, n) ((void)(p), (void)(n))
#endif

// Pages are aligned slices of larger chunks; each slice starts with a link
// to its page set, so a node finds its pages by its address and carries no
// link of its own. Nothing is placed across the start of a slice.
constexpr size_t cSlice = 64 * 1024;
constexpr size_t cSliceHeader = 16;
constexpr size_t cNodeAlign = 8;
constexpr size_t cMaxChunk = 4 * 1024 * 1024;
// Held by a load while it runs: no count of nodes can reach it.
constexpr size_t cLoadBias = size_t(1) << 62;

static_assert(alignof(TKvJSONSimpleType) <= cNodeAlign && alignof(TKvJSONMember) <= cNodeAlign &&
              alignof(TKvJSONObject) <= cNodeAlign && alignof(TKvJSONArray) <= cNodeAlign &&
              alignof(TKvJSONDocument) <= cNodeAlign && alignof(TKvJSONBase) <= cNodeAlign);

}  // namespace

// The pages of the nodes made by one load. They go at once when the last of
// those nodes is freed, whichever tree or interface held it.
class TKvJSONNodePages {
 public:
  [[gnu::always_inline]] void* Allocate(size_t ASize) {
    // Counted once it is had: a node whose room could not be had is none.
    void* r = Block(ASize);
    ++FAllocated;
    return r;
  }
  // Inlined: it runs once or twice per node.
  [[gnu::always_inline]] void* Block(size_t ASize) {
    size_t n = Aligned(ASize);
    if (static_cast<size_t>(FLimit - FCur) < n) return NextSlice(n);
    Byte* b = FCur;
    FCur += n;
    // The pages are written once, front to back: ask for the lines ahead.
    __builtin_prefetch(b + 1024, 1);
    return b;
  }
  // The newest block keeps only its first AUsed bytes (a block of its own,
  // for long text, keeps them all).
  void GiveBack(void* ABlock, size_t ASize, size_t AUsed) {
    Byte* b = static_cast<Byte*>(ABlock);
    if (b + Aligned(ASize) == FCur) FCur = b + Aligned(AUsed);
  }
  void Release() {
    if (FLive.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // The end of the load: the bias gives way to the count of nodes made.
  void EndLoad() {
    if (FLive.fetch_sub(cLoadBias - FAllocated, std::memory_order_acq_rel) == cLoadBias - FAllocated) delete this;
  }
  static TKvJSONNodePages* Of(const void* ANode) {
    return *reinterpret_cast<TKvJSONNodePages* const*>(reinterpret_cast<uintptr_t>(ANode) & ~(cSlice - 1));
  }
  ~TKvJSONNodePages() {
    for (const TChunk& c : FChunks)
      if (c.Aligned)
        ::operator delete(c.Memory, std::align_val_t(cSlice));
      else
        ::operator delete(c.Memory);
  }

 private:
  static size_t Aligned(size_t ASize) { return (ASize + cNodeAlign - 1) & ~(cNodeAlign - 1); }
  struct TChunk {
    void* Memory;
    bool Aligned;
  };
  void* NextSlice(size_t ANeeded) {
    if (ANeeded > cSlice - cSliceHeader) {
      // Long text only: no node lives there, so it needs no slice.
      FChunks.reserve(FChunks.size() + 1);
      void* m = ::operator new(ANeeded);
      FChunks.push_back({m, false});
      return m;
    }
    if (FLimit == FChunkEnd) {
      FChunkSize = std::min(FChunkSize * 2, cMaxChunk);
      FChunks.reserve(FChunks.size() + 1);
      FCur = static_cast<Byte*>(::operator new(FChunkSize, std::align_val_t(cSlice)));
      FChunks.push_back({FCur, true});
      FChunkEnd = FCur + FChunkSize;
    } else
      FCur = FLimit;
    FLimit = FCur + cSlice;
    *reinterpret_cast<TKvJSONNodePages**>(FCur) = this;
    FCur += cSliceHeader;
    Byte* b = FCur;
    FCur += ANeeded;
    return b;
  }

  std::atomic<size_t> FLive{cLoadBias};
  size_t FAllocated = 0;
  size_t FChunkSize = cSlice / 2;
  Byte* FCur = nullptr;
  Byte* FLimit = nullptr;
  Byte* FChunkEnd = nullptr;
  std::vector<TChunk> FChunks;
};

namespace {
thread_local TKvJSONNodePages* tlsPages = nullptr;
}  // namespace

class TKvJSONQuickLoader {
 public:
  TKvJSONQuickLoader(const Byte* AData, size_t ASize) : p(AData), FEnd(AData + ASize), FPages(tlsPages) {
    Assert(FPages != nullptr, u"A direct load outside a load's pages");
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
    LBefore.swap(ADoc->Children());
    const bool LDone = KvDirectLoad(
        [&] {
          if (LObject)
            ParseObject(TKvJSONObject::Create(ADoc), 1);
          else
            ParseArray(TKvJSONArray::Create(ADoc), 1);
          SkipSpace();
          if (p != FEnd) Fail();
        },
        [&] {
          ADoc->DestroyObjects();
          ADoc->Children().swap(LBefore);
        });
    if (LDone) {
      ADoc->Children().swap(LBefore);
      ADoc->DestroyObjects();
      ADoc->Children().swap(LBefore);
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

  // AText lives as long as the node: a literal or the load's pages.
  // A node in the pages, listed with its owner at once, so that a failed
  // load frees every node it made with the root.
  // Inlined: it runs once per node.
  template <class T>
  [[gnu::always_inline]] T* Make(TKvJSONBase* AOwner, TKvJSONMember* AMember) {
    static_assert(noexcept(T(TKvJSONBase::TLoadTag(), AOwner)));
    T* n = T::NewLoaded(FPages->Allocate(sizeof(T)), AOwner);
    if (AMember)
      AMember->FValue = n;
    else
      try {
        AOwner->FObjects->push_back(n);
      } catch (...) {
        n->Free();
        throw;
      }
    return n;
  }
  [[gnu::always_inline]] void SetSimple(TKvJSONBase* AOwner, TKvJSONMember* AMember, TKvJSONDataType AType, const Char* AText,
                 size_t ASize) {
    TKvJSONSimpleType* s = Make<TKvJSONSimpleType>(AOwner, AMember);
    s->FText.Borrow(AText, ASize);
    s->FJSONType = AType;
  }
  // At the opening quote: the decoded text in the pages. Plain ASCII text,
  // the usual case, goes there directly.
  const Char* ReadPagedString(size_t& ASize) {
    const Byte* q = PlainRun(p + 1, FEnd);
    if (q < FEnd && *q == '"') {
      ASize = static_cast<size_t>(q - p - 1);
      const Char* r = u"";
      if (ASize) {
        Char* d = static_cast<Char*>(FPages->Block(ASize * sizeof(Char)));
        KvWidenKnownASCII(d, p + 1, ASize);
        r = d;
      }
      p = q + 1;
      return r;
    }
    // Decoded in place into room for its bytes; the unused tail goes back.
    const Byte* LStop = StringStop();
    const size_t LRoom = static_cast<size_t>(LStop - p - 1);
    Char* d = static_cast<Char*>(FPages->Block(LRoom * sizeof(Char)));
    ASize = static_cast<size_t>(ReadString(d, LStop) - d);
    FPages->GiveBack(d, LRoom * sizeof(Char), ASize * sizeof(Char));
    return d;
  }

  // A member name. The names of a document repeat: a short plain one seen
  // lately shares the text in the pages made for it then. The slots hold
  // the bytes themselves, so a lookup stays in the cache.
  const Char* ReadName(size_t& ASize) {
    const Byte* LStart = p + 1;
    const Byte* q = PlainRun(LStart, FEnd);
    if (q >= FEnd || *q != '"') return ReadPagedString(ASize);
    const size_t n = static_cast<size_t>(q - LStart);
    p = q + 1;
    ASize = n;
    if (n > 16) return PlainText(LStart, n);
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
    if (LSlot.Text && LSlot.Size == n && LSlot.Key[0] == w[0] && LSlot.Key[1] == w[1]) return LSlot.Text;
    const Char* r = PlainText(LStart, n);
    LSlot = {{w[0], w[1]}, n, r};
    return r;
  }
  // Plain ASCII text widened into the pages.
  const Char* PlainText(const Byte* AText, size_t ASize) {
    if (!ASize) return u"";
    Char* d = static_cast<Char*>(FPages->Block(ASize * sizeof(Char)));
    KvWidenKnownASCII(d, AText, ASize);
    return d;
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
      case '"': {
        size_t n;
        const Char* t = ReadPagedString(n);
        SetSimple(AOwner, AMember, jsString, t, n);
        return;
      }
      case 't':
        ReadLiteral("true");
        SetSimple(AOwner, AMember, jsBool, u"true", 4);
        return;
      case 'f':
        ReadLiteral("false");
        SetSimple(AOwner, AMember, jsBool, u"false", 5);
        return;
      case 'n':
        ReadLiteral("null");
        SetSimple(AOwner, AMember, jsNull, u"null", 4);
        return;
      default:
        break;
    }
    const Byte* LStart = p;
    while (p < FEnd && KvJSONIsNumberChar(*p)) ++p;
    if (p == LStart) Fail();
    const size_t n = static_cast<size_t>(p - LStart);
    Char* d = static_cast<Char*>(FPages->Block(n * sizeof(Char)));
    KvWidenKnownASCII(d, LStart, n);
    SetSimple(AOwner, AMember, jsNumber, d, n);
  }

  // A container's children gather in a list kept for its depth, so that
  // it gets one block of their number instead of a growing one.
  // The list itself goes into the pages with the node (not for the
  // document, made before the load).
  void StartChildren(TKvJSONBase* AContainer, Integer ADepth) {
    if (!AContainer->FObjects && AContainer->FNodeKind != TKvJSONBase::TNodeKind::Document) {
      AContainer->FObjects = new (FPages->Block(sizeof(std::vector<TKvJSONBase*>))) std::vector<TKvJSONBase*>();
      AContainer->FObjectsInPages = true;
    }
    AContainer->FObjects->swap(FGathered[static_cast<size_t>(ADepth)]);
  }
  void EndChildren(TKvJSONBase* AContainer, Integer ADepth) {
    std::vector<TKvJSONBase*>& LList = *AContainer->FObjects;
    std::vector<TKvJSONBase*> LExact(LList.begin(), LList.end());
    LList.swap(LExact);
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
        AObject->FLastMember = m;
        size_t n;
        const Char* t = ReadName(n);
        m->FName.Borrow(t, n);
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
  TKvJSONNodePages* FPages;
  // Recent short plain names: their bytes (zero-filled) and their copy.
  struct TNameSlot {
    uint64_t Key[2] = {0, 0};
    size_t Size = 0;
    const Char* Text = nullptr;
  };
  TNameSlot FNames[512];
  // By depth: the children of the open containers (see StartChildren).
  std::vector<std::vector<TKvJSONBase*>> FGathered;
};

bool KvJSONQuickLoad(TKvJSONDocument* ADocument, const void* AData, size_t ASize) {
  return TKvJSONQuickLoader(static_cast<const Byte*>(AData), ASize).Run(ADocument);
}



TKvJSONLoadPages::TKvJSONLoadPages() : FPrevious(tlsPages) { tlsPages = new TKvJSONNodePages(); }

TKvJSONLoadPages::~TKvJSONLoadPages() {
  TKvJSONNodePages* LPages = tlsPages;
  tlsPages = FPrevious;
  LPages->EndLoad();
}

namespace {
// The node just placed in the pages by operator new, for its constructor.
thread_local void* tlsPagedNode = nullptr;
// The pages of the node being deleted, from its destructor to its delete.
thread_local TKvJSONNodePages* tlsReleasing = nullptr;
}  // namespace

bool KvJSONTakePagedNode(const void* ANode) {
  if (tlsPagedNode != ANode) return false;
  tlsPagedNode = nullptr;
  return true;
}

void KvJSONReleasingPagedNode(const void* ANode) { tlsReleasing = TKvJSONNodePages::Of(ANode); }

void* TKvJSONBase::operator new(size_t ASize) {
  if (TKvJSONNodePages* LPages = tlsPages) {
    void* r = LPages->Allocate(ASize);
    tlsPagedNode = r;
    return r;
  }
  return ::operator new(ASize);
}

void TKvJSONBase::operator delete(void* APtr, size_t ASize) {
  if (!APtr) return;
  TKvJSONNodePages* LPages = tlsReleasing;
  if (!LPages) {
    ::operator delete(APtr);
    return;
  }
  tlsReleasing = nullptr;
  KV_JSON_POISON(APtr, ASize);
  LPages->Release();
}

} // namespace Korvane
