// The document's direct load of UTF-8 text (and of plain ASCII in a
// single-byte code page that keeps it as it is): nodes are built from the bytes
// through the builder's own steps, without the event reader, its attribute
// list and its per-event strings. It takes a strict form of XML only; for
// anything else (an error, a DOCTYPE, a NUL, malformed UTF-8, a name beyond
// ASCII, a declared encoding other than UTF-8, a depth past the limit, a
// leniency of the reader) it gives up, removes what it added, and the reader
// loads the text with its events, errors and positions.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "uKvClasses_TextParser.h"
#include "uKvDirectLoad_Private.h"
#include "uKvLoad_Private.h"
#include "uKvTypes.h"
#include "uKvXMLDOMBuilder_Private.h"
#include "uKvXMLDOMParser.h"
#include "uKvXMLDOM_Private.h"
#include "uKvXMLRules_Private.h"

namespace Korvane {

namespace {

// Name characters the direct load takes: the reader's, ASCII only. Anything
// else, even what the reader accepts, goes to the reader.
constexpr const TKvXMLASCIINames& cName = cKvXMLASCIINames;

// Blanks as the reader takes them. A NUL, which the reader treats in its own
// ways, is none here: wherever one stands the load gives up (values and text
// find it as they are widened).
// One comparison each, checked against the rules for every byte.
inline constexpr bool IsBlank(Byte c) { return static_cast<Byte>(c - 1) < 0x20; }
// The control characters the reader steps over after an instruction and at
// a comment's start; again without the NUL.
inline constexpr bool IsControl(Byte c) { return static_cast<Byte>(c - 1) < 0x1F; }
constexpr bool BlanksAndControlsAreTheReaders() {
  for (unsigned c = 0; c < 256; ++c)
    if (IsBlank(Byte(c)) != (c != 0 && KvXMLIsBlank(c)) || IsControl(Byte(c)) != (c != 0 && KvXMLIsSteppedOver(c)))
      return false;
  return true;
}
static_assert(BlanksAndControlsAreTheReaders());

// Prefixes of name characters fold as the reader folds them by setting the
// 0x20 bit alone (FoldedPrefix): checked here for every pair.
constexpr bool FoldsAsTheReader() {
  for (unsigned a = 0; a < 0x80; ++a)
    for (unsigned b = 0; b < 0x80; ++b)
      if (cName.CharOrColon[a] && cName.CharOrColon[b] &&
          ((a | 0x20) == (b | 0x20)) != (KvXMLFoldPrefix(a) == KvXMLFoldPrefix(b)))
        return false;
  return true;
}
static_assert(FoldsAsTheReader());

// The bytes SkipNameChars takes sixteen at a time: letters of either case,
// digits, "_", "-" and ".", which must be the name characters above.
constexpr bool TakenSixteenAtATime(unsigned c) {
  const unsigned f = c | 0x20;
  return (f >= 'a' && f <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}
constexpr bool SixteenAtATimeTakesTheNameCharacters() {
  for (unsigned c = 0; c < 256; ++c)
    if (TakenSixteenAtATime(c) != cName.Char[c]) return false;
  return true;
}
static_assert(SixteenAtATimeTakesTheNameCharacters());

inline bool SamePrefix(const Byte* A, const Byte* B, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (KvXMLFoldPrefix(A[i]) != KvXMLFoldPrefix(B[i])) return false;
  return true;
}

// Room for n units in AOut, to be written there once. The units before
// are not kept: a new block is not filled with them first.
inline Char* BeginOverwrite(String& AOut, size_t n) {
  if (n > AOut.capacity()) AOut.clear();
  AOut.resize(n);
  return AOut.data();
}

// Whether a U+FFFD stands among the n units at p.
inline bool HasReplacement(const Char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i LMark = _mm_set1_epi16(static_cast<short>(0xFFFD));
  for (; i + 8 <= n; i += 8)
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), LMark)))
      return true;
#endif
  for (; i < n; ++i)
    if (p[i] == 0xFFFD) return true;
  return false;
}

inline uint64_t Load64(const Byte* p) {
  uint64_t r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// Names by their bytes (exactly: names differing in case are two), to the
// builder's one name for each. A thread keeps one table for its loads (their
// names are the thread's shared ones, which live as long as it does), so
// that the names of the documents it reads again are found, in their order,
// from the first load on; the table keeps a copy of the bytes it compares. A document repeats a few names many times:
// the first and last eight bytes (a name is mostly no longer than sixteen)
// give the hash and, with the length, the comparison, without a call. And it
// repeats their order: each name remembers the one found after it, which is
// tried first the next time, without a scan or a hash, by one sixteen-byte
// comparison where that many bytes are left.
class TNameTable {
 public:
  // ALimit: the most names it holds.
  explicit TNameTable(size_t ALimit = ~size_t(0)) : FSlots(256), FLimit(ALimit) {
    // Expected where no name is: longer than any text and bits that no
    // comparison of sixteen bytes gives, so that it never matches.
    FNone.Bytes = &cNul;
    FNone.Length = ~size_t(0) / 2;
    FNone.HeadBits = FNone.FollowBits = uint32_t(1) << 17;
    FNone.Next = &FNone;
    FNext = &FNone;
  }
  TNameTable(const TNameTable&) = delete;
  TNameTable& operator=(const TNameTable&) = delete;

  struct TFound {
    const TKvDOMName* Name;
    const Byte* Till;
    const Byte* Colon;  // nil without one
  };

  // Whether the name found after the last one found stands at AFrom, ending
  // where it ended then. AEnd: the end of the text.
  [[gnu::always_inline]] bool Predicted(const Byte* AFrom, const Byte* AEnd, TFound& AFound) {
    TSlot& s = *FNext;
    const size_t n = s.Length;
    const size_t LLeft = static_cast<size_t>(AEnd - AFrom);
#if defined(__SSE2__)
    if (LLeft > 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom));
      const uint32_t LSame =
          uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(s.Head)))));
      // The name and the byte that ended it the last time, which was none
      // of a name: it ends there again.
      if ((LSame & s.FollowBits) == s.FollowBits) return Hit(s, AFrom, AFound);
      if (n < 16) {
        if ((LSame & s.HeadBits) != s.HeadBits) return false;
      } else if (LSame != 0xFFFFu || LLeft <= n || (n > 16 && !SameFrom16(s.Bytes, AFrom, n)))
        return false;
    } else
#endif
        if (LLeft <= n || std::memcmp(s.Bytes, AFrom, n) != 0)
      return false;
    // Longer there: another name.
    if (cName.CharOrColon[AFrom[n]]) return false;
    if (n < 16) s.Head[n] = AFrom[n];
    return Hit(s, AFrom, AFound);
  }

  // The name of [AFrom, ATill), AColon in it or nil, made by AMake (the
  // builder's name for a text) when new. AMake(AText, AKeep) may clear
  // AKeep: the name is not one the table may hold past this load (nor is
  // it kept once the table holds its limit).
  template <class TMake>
  const TKvDOMName* Find(const Byte* AFrom, const Byte* ATill, const Byte* AColon, const Byte* AEnd, TMake AMake) {
    const size_t n = static_cast<size_t>(ATill - AFrom);
    uint64_t a, b;
    Words(AFrom, n, AEnd, a, b);
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (std::rotl(b, 29) * 0xC2B2AE3D27D4EB4Full) ^ n;
    // Longer names: the bytes between count too, so that names alike at
    // both ends do not all meet in one slot.
    for (size_t i = 8; i + 8 < n; i += 8) h = std::rotl(h ^ Load64(AFrom + i), 23) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 32)) * 0x9E3779B97F4A7C15ull;
    size_t i = h >> FShift;
    for (;; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (!s.Name) {
        const TKvDOMName* LName = nullptr;
        i = Add(i, a, b, h, AFrom, n, static_cast<size_t>(AColon ? AColon - AFrom : 0), AMake, LName);
        if (i == cNotKept) {
          // Found again by its text next time.
          FLast = nullptr;
          FNext = &FNone;
          return LName;
        }
        break;
      }
      if (s.Length == n && s.A == a && s.B == b && SameMiddle(s.Bytes, AFrom, n)) break;
    }
    TSlot& s = FSlots[i];
    if (FLast) FLast->Next = &s;
    FLast = &s;
    FNext = s.Next;
    return s.Name;
  }

 private:
  static constexpr Byte cNul = 0;
  struct TSlot;

  [[gnu::always_inline]] bool Hit(TSlot& s, const Byte* AFrom, TFound& AFound) {
    FLast = &s;
    FNext = s.Next;
    AFound = {s.Name, AFrom + s.Length, s.Colon ? AFrom + s.Colon : nullptr};
    return true;
  }

  struct TSlot {
    // The first sixteen bytes, then the byte that ended it when last found
    // (0 until then), the rest zero; a bit for each byte of the name in
    // Head, and one for the byte after it (one past sixteen when the name
    // leaves no room).
    // Trivial, so that a table of them is zeroed in one step; an empty
    // slot is all zero.
    alignas(16) Byte Head[16];
    uint32_t HeadBits, FollowBits;
    uint64_t A, B, Hash;
    const Byte* Bytes;
    size_t Length;
    size_t Colon;  // its offset; 0 without one (no name starts with it)
    TSlot* Next;   // the name found after it last (FNone: none yet)
    const TKvDOMName* Name;
  };

  // The first and last eight of n bytes (fewer: the first n, the second 0).
  static void Words(const Byte* AFrom, size_t n, const Byte* AEnd, uint64_t& a, uint64_t& b) {
    b = 0;
    if (n >= 8) {
      a = Load64(AFrom);
      b = Load64(AFrom + n - 8);
    } else if (AEnd - AFrom >= 8) {
      a = Load64(AFrom) & ((uint64_t(1) << (8 * n)) - 1);
    } else {
      a = 0;
      for (size_t i = 0; i < n; ++i) a |= uint64_t(AFrom[i]) << (8 * i);
    }
  }

  // The bytes the first and last eight leave out.
  static bool SameMiddle(const Byte* A, const Byte* B, size_t n) {
    for (size_t i = 8; i + 8 < n; i += 8)
      if (Load64(A + i) != Load64(B + i)) return false;
    return true;
  }

  // The bytes after the first sixteen of n, more than sixteen.
  static bool SameFrom16(const Byte* A, const Byte* B, size_t n) {
    for (size_t i = 16; i + 8 < n; i += 8)
      if (Load64(A + i) != Load64(B + i)) return false;
    return Load64(A + n - 8) == Load64(B + n - 8);
  }

  static constexpr size_t cNotKept = ~size_t(0);

  // The slot the new name ends in, or cNotKept (AName the name).
  template <class TMake>
  [[gnu::noinline]] size_t Add(size_t AIndex, uint64_t a, uint64_t b, uint64_t AHash, const Byte* ABytes,
                               size_t ALength, size_t AColon, TMake& AMake, const TKvDOMName*& AName) {
    String LText(ALength, u'\0');
    for (size_t k = 0; k < ALength; ++k) LText[k] = static_cast<Char>(ABytes[k]);
    bool LKeep = FCount < FLimit;
    AName = &AMake(LText, LKeep);
    if (!LKeep) return cNotKept;
    // The text goes with the load: the table compares its own copy.
    const Byte* LBytes = reinterpret_cast<const Byte*>(FBytes.emplace_back(reinterpret_cast<const char*>(ABytes), ALength).data());
    TSlot& s = FSlots[AIndex];
    s.Name = AName;
    const size_t LHead = ALength < 16 ? ALength : 16;
    std::memcpy(s.Head, ABytes, LHead);
    s.HeadBits = (uint32_t(1) << LHead) - 1;
    s.FollowBits = (uint32_t(1) << (LHead + 1)) - 1;
    s.A = a;
    s.B = b;
    s.Hash = AHash;
    s.Bytes = LBytes;
    s.Length = ALength;
    s.Colon = AColon;
    s.Next = &FNone;
    // Grown at half full, so that a probe ends soon.
    if (2 * ++FCount <= FSlots.size()) return AIndex;
    std::vector<TSlot> LOld(2 * FSlots.size());
    LOld.swap(FSlots);
    --FShift;
    FMask = FSlots.size() - 1;
    std::vector<TSlot*> LMoved(LOld.size(), nullptr);
    for (size_t k = 0; k < LOld.size(); ++k)
      if (LOld[k].Name) {
        size_t i = LOld[k].Hash >> FShift;
        while (FSlots[i].Name) i = (i + 1) & FMask;
        FSlots[i] = LOld[k];
        LMoved[k] = &FSlots[i];
      }
    auto LNew = [&](TSlot* AOld) { return AOld == &FNone ? AOld : LMoved[static_cast<size_t>(AOld - LOld.data())]; };
    for (TSlot& t : FSlots)
      if (t.Name) t.Next = LNew(t.Next);
    if (FLast) FLast = LNew(FLast);
    FNext = LNew(FNext);
    return static_cast<size_t>(LMoved[AIndex] - FSlots.data());
  }

  std::vector<TSlot> FSlots;
  std::deque<std::string> FBytes;  // each name's bytes, which do not move
  const size_t FLimit;
  size_t FCount = 0;
  unsigned FShift = 64 - 8;
  size_t FMask = 255;
  TSlot FNone{};           // expected where no name is known; never matches
  TSlot* FLast = nullptr;  // the name found last
  TSlot* FNext = nullptr;  // the name found after it last, or FNone
};

// The thread's table, while no load of the thread uses it (a load run from
// within another has a table of its own). It holds the thread's shared
// names only, and no more than a few documents use.
struct TKeptNames {
  static constexpr size_t cLimit = 1024;
  TNameTable Table{cLimit};
  bool Busy = false;
};
thread_local TKeptNames GKeptNames;

// The table a load uses: the thread's when it is free, else its own.
class TLoadNames {
 public:
  TLoadNames() : FKept(!GKeptNames.Busy) {
    if (FKept)
      GKeptNames.Busy = true;
    else
      FOwn.emplace();
  }
  TLoadNames(const TLoadNames&) = delete;
  TLoadNames& operator=(const TLoadNames&) = delete;
  ~TLoadNames() {
    if (FKept) GKeptNames.Busy = false;
  }
  TNameTable& Table() { return FKept ? GKeptNames.Table : *FOwn; }
  // Whether names outlive the load there (only the thread's shared ones
  // may go in).
  bool Kept() const { return FKept; }

 private:
  const bool FKept;
  std::optional<TNameTable> FOwn;
};

// Whether the reader refuses an instruction (KvXMLDeclarationRefused): the
// thread's last well-formed declaration is known, a program's documents
// repeat theirs.
bool RefusedInstruction(const String& ATarget, const String& AData) {
  static thread_local String LKnown;
  static thread_local bool LValid = false;
  if (ATarget == u"xml" && LValid && LKnown.size() == AData.size() &&
      std::memcmp(LKnown.data(), AData.data(), AData.size() * sizeof(Char)) == 0)
    return false;
  if (KvXMLDeclarationRefused(ATarget, AData)) return true;
  if (ATarget == u"xml") {
    LKnown = AData;
    LValid = true;
  }
  return false;
}

}  // namespace

class TKvLoadAccess::TKvDOMQuickLoader {
 public:
  TKvDOMQuickLoader(TKvDOMBuilder& ABuilder, const Byte* AData, size_t ASize, bool AASCII)
      : FBuilder(ABuilder), p(AData), FEnd(AData + ASize), FASCII(AASCII) {}

  void Run() {
    FLastClose = static_cast<const Byte*>(memrchr(p, '>', static_cast<size_t>(FEnd - p)));
    if (!FLastClose) Fail();
    // The prolog: blanks, instructions and comments.
    for (;;) {
      SkipBlanks();
      if (p + 1 >= FEnd || *p != '<') Fail();
      if (!Misc()) break;
    }
    if (p >= FLastClose) Fail();
    Element();
    for (;;) {
      SkipBlanks();
      if (p >= FEnd) return;
      if (p + 1 >= FEnd || *p != '<' || !Misc()) Fail();
    }
  }

 private:
  [[noreturn]] static void Fail() { KvDirectLoadGiveUp(); }

  // An instruction or a comment at the "<" at p; false, p unmoved, at
  // anything else.
  bool Misc() {
    if (p[1] == '?')
      Instruction();
    else if (p[1] == '!')
      Comment();
    else
      return false;
    return true;
  }

  void SkipBlanks() {
    while (p < FEnd && IsBlank(*p)) ++p;
  }

  // Inside the document element everything ends at or before the text's
  // last ">", and the steps there stop at a ">": while p stands at or before
  // it, a scan for a byte other than ">" needs no bound check, and a byte
  // other than ">" just read has another after it.
  void SkipInnerBlanks() {
    while (IsBlank(*p)) ++p;
  }

  // The first AByte from q on, nil when none. Values and texts are mostly
  // short: the first thirty-two bytes are looked at here, without a call.
  [[gnu::always_inline]] const Byte* FindByte(const Byte* q, Byte AByte) const {
#if defined(__SSE2__)
    const __m128i LByte = _mm_set1_epi8(char(AByte));
    for (int i = 0; i < 2 && FEnd - q >= 16; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      if (const uint32_t m = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, LByte)))) return q + std::countr_zero(m);
      q += 16;
    }
#endif
    return static_cast<const Byte*>(std::memchr(q, AByte, static_cast<size_t>(FEnd - q)));
  }

  // Whether the n bytes at q are those at AName, which stands before q; n
  // at most the bytes left.
  [[gnu::always_inline]] bool SameBytes(const Byte* q, const Byte* AName, size_t n) const {
    // A name of up to sixteen bytes as one word or both ends as two.
    if (n >= 8 && n <= 16)
      return Load64(q) == Load64(AName) && Load64(q + n - 8) == Load64(AName + n - 8);
    if (n < 8 && FEnd - q >= 8) return ((Load64(q) ^ Load64(AName)) & ((uint64_t(1) << (8 * n)) - 1)) == 0;
    return std::memcmp(q, AName, n) == 0;
  }

  // The units of [AFrom, ATill) into AOut, converted as the reader does.
  // AMarkup, when given: whether a "<" or a double quote stands in it.
  [[gnu::always_inline]] void Convert(const Byte* AFrom, const Byte* ATill, String& AOut,
                                      bool* AMarkup = nullptr) const {
    const size_t n = static_cast<size_t>(ATill - AFrom);
    // ASCII, the usual case, is written once, as it is checked.
    Char* d = BeginOverwrite(AOut, n);
    const unsigned LOther = Widen(d, AFrom, n, AMarkup);
    if (LOther) [[unlikely]]
      ConvertOther(LOther, AFrom, ATill, AOut);
  }

  // An attribute's value as stored: a value with markup (a reference)
  // is stored as the reader stores it. Both are ASCII: the bytes tell
  // whether the units hold one.
  void StoreAttribute(const Byte* AValue, const Byte* AValueEnd, TKvDOMStoredValue& AStored) {
    bool LMarkup;
    Store(AValue, AValueEnd, AStored, &LMarkup);
    if (LMarkup) {
      FScratch = AStored.View();
      TKvDOMBuilder::StoreAttributeValue(FScratch, AStored.Own());
    }
  }

  // The same into a stored value: ASCII, the usual case, stays in the
  // load's pages, mostly beside its node.
  [[gnu::always_inline]] void Store(const Byte* AFrom, const Byte* ATill, TKvDOMStoredValue& AOut,
                                    bool* AMarkup = nullptr) const {
    const size_t n = static_cast<size_t>(ATill - AFrom);
    std::byte* LBlock = FPages && n <= TKvLoadAccess::cMaxTextUnits
                            ? static_cast<std::byte*>(FPages->Block(TKvLoadAccess::TextBytes(n)))
                            : nullptr;
    if (!LBlock) {
      Convert(AFrom, ATill, AOut.Own(), AMarkup);
      return;
    }
    if (const unsigned LOther = Widen(TKvLoadAccess::TextUnits(LBlock), AFrom, n, AMarkup)) [[unlikely]] {
      StoreOther(LOther, AFrom, ATill, LBlock, AOut);
      return;
    }
    TKvLoadAccess::KeepText(*FPages, AOut, TKvLoadAccess::SealText(LBlock, n));
  }

  // Store's [AFrom, ATill) where Widen found AOther in it: decoded into the
  // block Store took (UTF-8 needs no more units than bytes), which keeps
  // what the text uses, so that it stays in the pages as ASCII does.
  [[gnu::noinline]] void StoreOther(unsigned AOther, const Byte* AFrom, const Byte* ATill, std::byte* ABlock,
                                    TKvDOMStoredValue& AOut) const {
    if ((AOther & cKvWideNul) || FASCII) Fail();
    const size_t n = static_cast<size_t>(ATill - AFrom);
    Char* d = TKvLoadAccess::TextUnits(ABlock);
    const size_t m = Utf8ToUtf16(reinterpret_cast<const char*>(AFrom), n, d);
    // As ConvertOther: only text holding a U+FFFD can be malformed.
    if (HasReplacement(d, m) && !KvIsWellFormedUTF8(AFrom, ATill)) Fail();
    FPages->GiveBack(ABlock, TKvLoadAccess::TextBytes(n), TKvLoadAccess::TextBytes(m));
    TKvLoadAccess::KeepText(*FPages, AOut, TKvLoadAccess::SealText(ABlock, m));
  }

  // The n bytes at AFrom as units at d; answers what is not ASCII in them
  // (cKvWideNonASCII, cKvWideNul), 0 for none.
  [[gnu::always_inline]] static unsigned Widen(Char* d, const Byte* AFrom, size_t n, bool* AMarkup) {
    const unsigned LFound = AMarkup ? KvWiden<true, true>(d, AFrom, n) : KvWiden<true>(d, AFrom, n);
    if (AMarkup) *AMarkup = LFound & cKvWideMarkup;
    return LFound & (cKvWideNonASCII | cKvWideNul);
  }

  // [AFrom, ATill) into AOut where Widen found AOther in it.
  [[gnu::noinline]] void ConvertOther(unsigned AOther, const Byte* AFrom, const Byte* ATill, String& AOut) const {
    if ((AOther & cKvWideNul) || FASCII) Fail();
    // Decoded where Convert widened it (UTF-8 needs no more units than
    // bytes): neither a second buffer nor a second clearing.
    const size_t n = static_cast<size_t>(ATill - AFrom);
    if (AOut.size() < n) BeginOverwrite(AOut, n);
    AOut.resize(Utf8ToUtf16(reinterpret_cast<const char*>(AFrom), n, AOut.data()));
    // The decoder makes every bad byte a U+FFFD: only text holding one can
    // be malformed, and is checked byte by byte.
    if (HasReplacement(AOut.data(), AOut.size()) && !KvIsWellFormedUTF8(AFrom, ATill)) Fail();
    if (AOut.size() < n / 2) AOut.shrink_to_fit();  // mostly East Asian text: give the rest back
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

  // An element's or attribute's name at p (p stays), as Name() reads it,
  // and the builder's name for it.
  [[gnu::always_inline]] const Byte* TableName(const Byte*& AColon, const TKvDOMName*& AName) {
    TNameTable::TFound LFound;
    if (FNames.Predicted(p, FEnd, LFound)) {
      AColon = LFound.Colon;
      AName = LFound.Name;
      // Found in the thread's table: the builder has not seen it yet.
      if (FNamesKept) FBuilder.NoteShared(*AName);
      return LFound.Till;
    }
    return FoundName(AColon, AName);
  }

  [[gnu::noinline]] const Byte* FoundName(const Byte*& AColon, const TKvDOMName*& AName) {
    const Byte* LTill = Name(AColon);
    AName = FNames.Find(p, LTill, AColon, FEnd, [this](const String& AText, bool& AKeep) -> const TKvDOMName& {
      bool LShared;
      const TKvDOMName& r = FBuilder.NameOf(AText, LShared);
      if (FNamesKept && !LShared) AKeep = false;
      return r;
    });
    if (FNamesKept) FBuilder.NoteShared(*AName);
    return LTill;
  }

  // "<?target data?>"; the reader's own steps, strictly: the target ends at
  // a space or the "?", the data at the first "?", which closes it.
  void Instruction() {
    p += 2;
    const Byte* LColon;
    const Byte* LTill = Name(LColon);
    if (LTill >= FEnd || !KvXMLEndsTarget(*LTill)) Fail();
    String LTarget;
    Convert(p, LTill, LTarget);
    p = LTill;
    while (p < FEnd && *p == ' ') ++p;
    const Byte* LData = p;
    const Byte* LQuest = static_cast<const Byte*>(std::memchr(p, '?', static_cast<size_t>(FEnd - p)));
    if (!LQuest || LQuest + 1 >= FEnd || LQuest[1] != '>') Fail();
    String LText;
    Convert(LData, LQuest, LText);
    // A malformed declaration is the reader's to refuse.
    if (RefusedInstruction(LTarget, LText)) Fail();
    FBuilder.ProcessingInstruction(LTarget, LText);
    // The reader goes on past control characters after it.
    p = LQuest + 2;
    while (p < FEnd && IsControl(*p)) ++p;
  }

  // "<!--" up to the first "-->"; at "<!". The reader steps past control
  // characters at its start.
  void Comment() {
    if (FEnd - p < 4 || p[2] != '-' || p[3] != '-') Fail();
    const Byte* LFrom = p + 4;
    while (LFrom < FEnd && IsControl(*LFrom)) ++LFrom;
    const Byte* LTill = Find(LFrom, cKvXMLCommentEnd.A, cKvXMLCommentEnd.Size());
    String LText;
    Convert(LFrom, LTill, LText);
    FBuilder.Comment(LText);
    p = LTill + cKvXMLCommentEnd.Size();
  }

  void CDATA() {
    constexpr size_t n = cKvXMLCDATAStart.Size();
    if (static_cast<size_t>(FEnd - p) < n || std::memcmp(p, cKvXMLCDATAStart.A, n) != 0) Fail();
    const Byte* LFrom = p + n;
    const Byte* LTill = Find(LFrom, cKvXMLCDATAEnd.A, cKvXMLCDATAEnd.Size());
    String LText;
    Convert(LFrom, LTill, LText);
    FBuilder.FInCDATA = true;
    FBuilder.Characters(LText);
    FBuilder.FInCDATA = false;
    p = LTill + cKvXMLCDATAEnd.Size();
  }

  const Byte* Find(const Byte* AFrom, const char* AText, size_t ALen) {
    const void* r = memmem(AFrom, static_cast<size_t>(FEnd - AFrom), AText, ALen);
    if (!r) Fail();
    return static_cast<const Byte*>(r);
  }

  // Text up to the next "<", kept escaped as it stands; blank text only
  // where space is preserved.
  [[gnu::always_inline]] void Text() {
    const Byte* LFrom = p;
    const Byte* LTill = FindByte(p, '<');
    if (!LTill) Fail();
    p = LTill;
    const Byte* q = LFrom;
    while (q < LTill && IsBlank(*q)) ++q;
    if (q == LTill && !FBuilder.FDOMNode->GetPreserveSpace()) return;
    auto* LText = FBuilder.NewLoadedText();
    try {
      Store(LFrom, LTill, TKvDOMBuilder::StoredValue(LText));
    } catch (...) {
      LText->Free();
      throw;
    }
    FBuilder.AppendLoadedText(LText);
  }

  // The attributes of a start tag, at their first name; p ends at the "/"
  // or ">" that closes the tag.
  template <class TAdd>
  void Attributes(TAdd AAdd) {
    for (;;) {
      const Byte* LColon;
      const TKvDOMName* LName;
      const Byte* LFrom = p;
      const Byte* LTill = TableName(LColon, LName);
      p = LTill;
      if (*p != '=') {
        SkipInnerBlanks();
        if (*p != '=') Fail();
      }
      ++p;
      if (!KvXMLIsQuote(*p)) {
        SkipInnerBlanks();
        if (!KvXMLIsQuote(*p)) Fail();
      }
      const Byte LQuote = *p++;
      const Byte* LValue = p;
      const Byte* LClose = FindByte(p, LQuote);
      // The tag's ">" follows its values.
      if (!LClose || LClose >= FLastClose) Fail();
      p = LClose + 1;
      // Declarations as the reader finds them, which ignores case there.
      const bool LDefault = KvXMLIsXmlns(LFrom, static_cast<size_t>(LTill - LFrom));
      const bool LPrefixed = LColon && KvXMLIsXmlns(LFrom, static_cast<size_t>(LColon - LFrom));
      if ((LDefault || LPrefixed) && std::memcmp(LFrom, "xmlns", 5) != 0) Fail();
      AAdd(LFrom, LTill, *LName, LValue, LClose);
      if (LDefault || LPrefixed) {
        // An entry past the ones in scope keeps its URI's room from before.
        if (FDeclared == FNamespaces.size()) FNamespaces.emplace_back();
        TNamespace& n = FNamespaces[FDeclared++];
        n.Shadowed = 0;
        n.Prefix = LDefault ? LTill : LColon + 1;
        n.Length = static_cast<size_t>(LTill - n.Prefix);
        n.Folded = n.Length <= 8 ? FoldedPrefix(n.Prefix, n.Length) : cLongPrefix;
        Convert(LValue, LClose, n.URI);
        if (FIndexed)
          Index(FDeclared - 1);
        else if (FDeclared > cIndexFrom) [[unlikely]]
          IndexAll();
      }
      SkipInnerBlanks();
      if (*p == '/' || *p == '>') return;
    }
  }

  const String& URIOf(const Byte* APrefix, size_t ALength) {
    if (FIndexed) [[unlikely]]
      return IndexedURIOf(APrefix, ALength);
    if (ALength <= 8) {
      const uint64_t LKey = FoldedPrefix(APrefix, ALength);
      for (size_t k = FDeclared; k-- > 0;)
        if (FNamespaces[k].Folded == LKey) return FNamespaces[k].URI;
      return FNoURI;
    }
    for (size_t k = FDeclared; k-- > 0;) {
      const TNamespace& n = FNamespaces[k];
      if (n.Length == ALength && SamePrefix(n.Prefix, APrefix, ALength)) return n.URI;
    }
    return FNoURI;
  }

  // Past a few declarations in scope, the most recent one of each prefix
  // (ASCII upper case) is kept by the prefix, so that a lookup does not
  // walk them all.
  static constexpr size_t cIndexFrom = cKvXMLPrefixIndexFrom;
  void FoldKey(const Byte* APrefix, size_t ALength) {
    FKey.assign(reinterpret_cast<const char*>(APrefix), ALength);
    for (char& c : FKey) c = static_cast<char>(KvXMLFoldPrefix(static_cast<Byte>(c)));
  }
  void Index(size_t AAt) {
    TNamespace& n = FNamespaces[AAt];
    FoldKey(n.Prefix, n.Length);
    size_t& LSlot = FIndex[FKey];
    n.Shadowed = LSlot;
    LSlot = AAt + 1;
  }
  [[gnu::noinline]] void IndexAll() {
    for (size_t i = 0; i < FDeclared; ++i) Index(i);
    FIndexed = true;
  }
  // The declarations from AMark on go out of scope.
  [[gnu::noinline]] void Unindex(size_t AMark) {
    for (size_t i = FDeclared; i-- > AMark;) {
      const TNamespace& n = FNamespaces[i];
      FoldKey(n.Prefix, n.Length);
      auto it = FIndex.find(FKey);
      if (n.Shadowed)
        it->second = n.Shadowed;
      else
        FIndex.erase(it);
    }
  }
  [[gnu::noinline]] const String& IndexedURIOf(const Byte* APrefix, size_t ALength) {
    FoldKey(APrefix, ALength);
    auto it = FIndex.find(FKey);
    return it == FIndex.end() ? FNoURI : FNamespaces[it->second - 1].URI;
  }

  // A prefix of up to eight name characters as one word, case folded: among
  // name characters (letters, digits, "_", "-", ".") setting the 0x20 bit
  // folds the letters and leaves the others apart. A shorter one has its
  // length in the top byte, which the eighth character (0x20 or more) fills
  // otherwise: the word alone tells prefixes apart.
  uint64_t FoldedPrefix(const Byte* APrefix, size_t ALength) const {
    // The bytes that count, and the length where it shows.
    static constexpr struct {
      uint64_t Bytes, Length;
    } cKey[9] = {{0, 0},
                 {0xFF, uint64_t(1) << 56},
                 {0xFFFF, uint64_t(2) << 56},
                 {0xFFFFFF, uint64_t(3) << 56},
                 {0xFFFFFFFF, uint64_t(4) << 56},
                 {0xFFFFFFFFFF, uint64_t(5) << 56},
                 {0xFFFFFFFFFFFF, uint64_t(6) << 56},
                 {0xFFFFFFFFFFFFFF, uint64_t(7) << 56},
                 {~uint64_t(0), 0}};
    uint64_t r = 0;
    if (FEnd - APrefix >= 8) [[likely]]
      r = Load64(APrefix);
    else
      for (size_t i = 0; i < ALength; ++i) r |= uint64_t(APrefix[i]) << (8 * i);
    return ((r | 0x2020202020202020ull) & cKey[ALength].Bytes) | cKey[ALength].Length;
  }

  // What an open element's end undoes, and its start tag's name, which the
  // end tag must repeat.
  struct TOpen {
    const Byte* Name;
    const Byte* NameEnd;
    size_t Mark;  // FDeclared before its declarations
    const TKvDOMAttrList* OuterScope;
    TKvDOMNode* ParentNode;
    const TKvDOMElement* Element;
    const TKvDOMName* Noted;  // linked as a child: its name, which keeps its child count
  };

  // The document element and its content, at its "<": one loop over the
  // elements below it, their open ones on a stack of their own, rather
  // than a call for each.
  void Element() {
    // The open elements are [LBase, LTop); the stack has room up to LRoom,
    // no more than the depth allowed.
    TOpen* LBase = FOpen.data();
    TOpen* LTop = LBase;
    TOpen* LRoom = LBase + FOpen.size();
    for (;;) {
      // A start tag at "<".
      if (LTop == LRoom) {
        const size_t LDepth = static_cast<size_t>(LTop - LBase);
        if (LDepth >= size_t(cKvXMLMaxDepth)) Fail();
        FOpen.resize(std::min(2 * LDepth + 16, size_t(cKvXMLMaxDepth)));
        LBase = FOpen.data();
        LTop = LBase + LDepth;
        LRoom = LBase + FOpen.size();
      }
      ++p;
      const Byte* LColon;
      const TKvDOMName* LName;
      const Byte* LFrom = p;
      const Byte* LTill = TableName(LColon, LName);
      p = LTill;
      if (*p != '>') {
        if (!IsBlank(*p) && *p != '/') Fail();
        SkipInnerBlanks();
      }
      // Its entry, counted open only when it is.
      TOpen& LThis = *LTop;
      LThis.Name = LFrom;
      LThis.NameEnd = LTill;
      LThis.Mark = FDeclared;
      LThis.OuterScope = FScope;
      LThis.ParentNode = FBuilder.FDOMNode;
      // Below the document element the parent is always one of this load's
      // elements.
      const bool LBelow = LTop != LBase;
      bool LChild = LBelow ? ChildElement(*LName, LFrom, LColon) : DocumentElement(*LName, LFrom, LColon);
      if (!LChild) {
        // Attaching the general way may give elements above lists of their
        // own: from here on scopes are looked up afresh.
        if (LBelow) FScopesKept = false;
        GeneralElement(LFrom, LTill, LColon);
      }
      auto* LElement = static_cast<const TKvDOMElement*>(FBuilder.FDOMNode);
      const TKvDOMAttrList* LOwn = TKvDOMBuilder::OwnScope(LElement);
      FScope = LOwn ? LOwn : LChild ? LThis.OuterScope
                                    : TKvDOMBuilder::ScopeOf(LElement);
      LThis.Element = LElement;
      LThis.Noted = LChild ? LName : nullptr;
      if (*p == '/') {
        if (p[1] != '>') Fail();
        p += 2;
        Close(LThis);
        if (!LBelow) return;
      } else {
        ++p;
        ++LTop;
      }
      // The content of the innermost open element up to the next start tag.
      for (;;) {
        // Anything inside ends before the last ">".
        if (p >= FLastClose) Fail();
        if (*p != '<') {
          Text();
          continue;
        }
        const Byte n = p[1];
        if (n == '/') {
          EndTag(LTop[-1]);
          Close(*--LTop);
          if (LTop == LBase) return;
        } else if (n == '?')
          Instruction();
        else if (n == '!') {
          if (p[2] == '-')
            Comment();
          else
            CDATA();
        } else
          break;
      }
    }
  }

  // What the end event does: back to the node the element went below.
  [[gnu::always_inline]] void Close(const TOpen& AOpen) {
    if (AOpen.Noted) TKvDOMBuilder::NoteChildren(*AOpen.Noted, AOpen.Element->Children().size());
    FBuilder.FDOMNode = AOpen.ParentNode;
    if (FDeclared != AOpen.Mark) {
      if (FIndexed) [[unlikely]]
        Unindex(AOpen.Mark);
      FDeclared = AOpen.Mark;
    }
    FScope = AOpen.OuterScope;
  }

  // The end tag at "</", which must name the open element as its start tag
  // did.
  [[gnu::always_inline]] void EndTag(const TOpen& AOpen) {
    p += 2;
    const Byte* LName = AOpen.Name;
    const size_t LLen = static_cast<size_t>(AOpen.NameEnd - LName);
#if defined(__SSE2__)
    if (LLen <= 16 && FEnd - p >= 16) {
      // Bytes equal to the start tag's name hold no ">": they end before
      // the last one.
      const __m128i LText = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i LStart = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LName));
      const uint32_t LSame = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(LText, LStart)));
      if (static_cast<size_t>(std::countr_one(LSame)) < LLen) Fail();
    } else
#endif
        if (static_cast<size_t>(FLastClose - p) < LLen || !SameBytes(p, LName, LLen))
      Fail();
    p += LLen;
    if (*p != '>') {
      SkipInnerBlanks();
      if (*p != '>') Fail();
    }
    ++p;
  }

  // False, nothing attached, where the general way must decide; the
  // attributes are then in FTexts.
  [[gnu::always_inline]] bool ChildElement(const TKvDOMName& AName, const Byte* LFrom, const Byte* LColon) {
    TKvDOMBuilder::TLinkCache& LLink = TKvDOMBuilder::LoadNameOf(AName).Link;
    if ((*p == '/' || *p == '>') && FScopesKept && FBuilder.KnownLink(LLink, FScope) && FBuilder.NewKnownChild(AName, LLink))
      return true;
    TKvDOMElement* LElement = FBuilder.NewChildElement(AName);
    bool LSpecial = false;
    std::vector<const TKvDOMName*>& LNames = FAttributeNames;
    LNames.clear();
    try {
      if (*p != '/' && *p != '>')
        Attributes([&](const Byte*, const Byte*, const TKvDOMName& AName, const Byte* AValue, const Byte* AValueEnd) {
          LSpecial |= TKvDOMBuilder::LoadNameOf(AName).MaybeSpecial;
          TKvDOMAttribute* LAttr = FBuilder.AddLoadedAttribute(LElement, AName);
          LNames.push_back(&AName);
          StoreAttribute(AValue, AValueEnd, TKvDOMBuilder::StoredValue(LAttr));
        });
    } catch (...) {
      TKvDOMBuilder::FreeUnlinked(LElement);
      throw;
    }
    const bool LKeep = FScopesKept && !LSpecial;
    if (LKeep && FBuilder.KnownLink(LLink, FScope)) {
      // The attributes take the bindings their names took in this scope;
      // linking them any other way binds them afresh.
      try {
        const TKvDOMNodes& LAttrs = LElement->Children();
        for (size_t i = 0; i < LNames.size(); ++i)
          FBuilder.SetLoadedBinding(static_cast<TKvDOMAttribute*>(LAttrs[i]), *LNames[i], FScope);
      } catch (...) {
        TKvDOMBuilder::FreeUnlinked(LElement);
        throw;
      }
      if (FBuilder.LinkKnownChild(LElement, LLink)) return true;
    }
    const String& LURI = LColon ? URIOf(LFrom, static_cast<size_t>(LColon - LFrom)) : URIOf(LFrom, 0);
    if (FBuilder.LinkChildElement(LElement, LURI, FScopesKept ? &FScope : nullptr)) {
      if (LKeep) FBuilder.KeepLink(LLink, LElement, LURI, FScope);
      return true;
    }
    return LeaveToGeneral(LElement);
  }

  // The general way decides: it is handed what the reader would give (a
  // stored value stores as itself).
  bool LeaveToGeneral(TKvDOMElement* LElement) {
    FTexts.clear();
    for (TKvDOMNode* LNode : LElement->Children()) {
      FTexts.push_back(LNode->QualifiedName());
      FTexts.emplace_back(static_cast<TKvDOMAttribute*>(LNode)->StoredValue());
    }
    TKvDOMBuilder::FreeUnlinked(LElement);
    FAttributesRead = true;
    return false;
  }

  // The document element, made as a child element is and linked below the
  // document; false as ChildElement.
  bool DocumentElement(const TKvDOMName& AName, const Byte* LFrom, const Byte* LColon) {
    TKvDOMElement* LElement = FBuilder.NewChildElement(AName);
    try {
      if (*p != '/' && *p != '>')
        Attributes([&](const Byte*, const Byte*, const TKvDOMName& AName, const Byte* AValue, const Byte* AValueEnd) {
          StoreAttribute(AValue, AValueEnd, TKvDOMBuilder::StoredValue(FBuilder.AddLoadedAttribute(LElement, AName)));
        });
    } catch (...) {
      TKvDOMBuilder::FreeUnlinked(LElement);
      throw;
    }
    const String& LURI = LColon ? URIOf(LFrom, static_cast<size_t>(LColon - LFrom)) : URIOf(LFrom, 0);
    if (FBuilder.LinkDocumentElement(LElement, LURI)) return true;
    return LeaveToGeneral(LElement);
  }

  void GeneralElement(const Byte* LFrom, const Byte* LTill, const Byte* LColon) {
    std::vector<String>& LTexts = FTexts;
    if (!FAttributesRead) {
      LTexts.clear();
      if (*p != '/' && *p != '>')
        Attributes([&](const Byte* AName, const Byte* ANameEnd, const TKvDOMName&, const Byte* AValue,
                       const Byte* AValueEnd) {
          Convert(AName, ANameEnd, LTexts.emplace_back());
          Convert(AValue, AValueEnd, LTexts.emplace_back());
        });
    }
    FAttributesRead = false;
    std::vector<TKvDOMBuilder::TAttributeText>& LAttributes = FKept.Attributes;
    LAttributes.clear();
    for (size_t i = 0; i < LTexts.size(); i += 2) LAttributes.push_back({&LTexts[i], &LTexts[i + 1]});
    const String& LURI = LColon ? URIOf(LFrom, static_cast<size_t>(LColon - LFrom)) : URIOf(LFrom, 0);
    String LQName;
    Convert(LFrom, LTill, LQName);
    FBuilder.AttachElement(LURI, LQName, LAttributes);
  }

  // No folded prefix: its top byte is no ASCII.
  static constexpr uint64_t cLongPrefix = ~uint64_t(0);

  struct TNamespace {
    const Byte* Prefix;
    size_t Length;
    uint64_t Folded;  // up to eight bytes: FoldedPrefix; longer: cLongPrefix
    String URI;
    size_t Shadowed = 0;  // indexed: 1 + the one of the same prefix this one hides; 0: none
  };

  TKvDOMBuilder& FBuilder;
  // Those of the nodes made here; nil where nodes have blocks of their own.
  TKvLoadScope* const FPages = FBuilder.FPages;
  const String FNoURI;
  const Byte* p;
  const Byte* FEnd;
  const Byte* FLastClose = nullptr;  // the text's last ">"
  const bool FASCII;
  TLoadNames FLoadNames;
  TNameTable& FNames = FLoadNames.Table();
  const bool FNamesKept = FLoadNames.Kept();
  // The lists a load fills, kept by the thread with its table for its
  // next loads (their room, and the room of the URIs in it).
  struct TKeptLists {
    std::vector<TNamespace> Namespaces;
    std::vector<TOpen> Open;
    std::vector<String> Texts;
    std::vector<TKvDOMBuilder::TAttributeText> Attributes;
    std::vector<const TKvDOMName*> AttributeNames;
  };
  static TKeptLists& ThreadLists() {
    static thread_local TKeptLists LLists;
    return LLists;
  }
  std::optional<TKeptLists> FOwnLists;
  TKeptLists& FKept = FNamesKept ? ThreadLists() : FOwnLists.emplace();
  // The declarations in scope are the first FDeclared; those after are
  // entries kept for their room.
  std::vector<TNamespace>& FNamespaces = FKept.Namespaces;
  size_t FDeclared = 0;
  std::unordered_map<std::string, size_t> FIndex;  // folded prefix: 1 + its place in FNamespaces
  bool FIndexed = false;
  std::string FKey;
  std::vector<TOpen>& FOpen = FKept.Open;
  String FScratch;
  // The scope of declarations of the open element.
  const TKvDOMAttrList* FScope = nullptr;
  bool FScopesKept = true;
  // Attribute names and values for the general way; read already when a
  // child element went there.
  std::vector<String>& FTexts = FKept.Texts;
  // The names of a child element's attributes, in order.
  std::vector<const TKvDOMName*>& FAttributeNames = FKept.AttributeNames;
  bool FAttributesRead = false;
};

bool TKvLoadAccess::TKvDOMBuilder::QuickLoad(const Byte* AData, size_t ASize, bool AASCII) {
  auto* LDocument = static_cast<TKvDOMDocument*>(FDOMNode);
  const size_t LBefore = LDocument->Children().size();
  const bool LSchemaInstance = SchemaInstanceOf(LDocument);
  return KvDirectLoad([&] { TKvLoadAccess::TKvDOMQuickLoader(*this, AData, ASize, AASCII).Run(); },
                      [&] {
                        // The document as it was.
                        ForgetBindings();
                        FDOMNode = LDocument;
                        FInCDATA = false;
                        while (LDocument->Children().size() > LBefore)
                          LDocument->RemoveChild(LDocument->Children().back());
                        SchemaInstanceOf(LDocument) = LSchemaInstance;
                      });
}

}  // namespace Korvane
