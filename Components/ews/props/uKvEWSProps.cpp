// The registry of property and field definitions, its lookups, and the
// writers of field URIs and node paths.
#include "uKvEWSProps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uKvEWSProps_Private.h"
#include "uKvEWSTypes.h"
#include "uKvSerializer.h"
#include "uKvSerializerText.h"
#include "uKvXMLUtils.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvEWSPropType>, TRttiBuilder<TKvEWSPropType>& B) {
  B.Name(u"uKvEWSProps", u"TKvEWSPropType")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"pt"))
      .EnumNames({u"ptNull", u"ptApplicationTime", u"ptApplicationTimeArray", u"ptBinary", u"ptBinaryArray",
                  u"ptBoolean", u"ptCLSID", u"ptCLSIDArray", u"ptCurrency", u"ptCurrencyArray", u"ptDouble",
                  u"ptDoubleArray", u"ptError", u"ptFloat", u"ptFloatArray", u"ptInteger", u"ptIntegerArray",
                  u"ptLong", u"ptLongArray", u"ptObject", u"ptObjectArray", u"ptShort", u"ptShortArray",
                  u"ptSystemTime", u"ptSystemTimeArray", u"ptString", u"ptStringArray"});
}
KV_RTTI_REGISTER(TKvEWSPropType)

constinit const TGUID PS_MAPI = TGUID::Parse("{00020328-0000-0000-C000-000000000046}");
constinit const TGUID PS_PUBLIC_STRINGS = TGUID::Parse("{00020329-0000-0000-C000-000000000046}");
constinit const TGUID PS_INTERNET_HEADERS = TGUID::Parse("{00020386-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Appointment = TGUID::Parse("{00062002-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Task = TGUID::Parse("{00062003-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Address = TGUID::Parse("{00062004-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Common = TGUID::Parse("{00062008-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Log = TGUID::Parse("{0006200A-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Note = TGUID::Parse("{0006200E-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Sharing = TGUID::Parse("{00062040-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_PostRss = TGUID::Parse("{00062041-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_Messaging = TGUID::Parse("{41F28F13-83F4-4114-A584-EEDB5A6B0BFF}");
constinit const TGUID PSETID_Attachment = TGUID::Parse("{96357F7F-59E1-47D0-99A7-46515C183B54}");
constinit const TGUID PSETID_CalendarAssistant = TGUID::Parse("{11000E07-B51B-40D6-AF21-CAA85EDAB1D0}");
constinit const TGUID PSETID_UnifiedMessaging = TGUID::Parse("{4442858E-A9E3-4E80-B900-317A210CC15B}");
constinit const TGUID PSETID_Meeting = TGUID::Parse("{6ED8DA90-450B-101B-98DA-00AA003F1305}");
constinit const TGUID PSETID_AirSync = TGUID::Parse("{71035549-0739-4DCB-9163-00F0580DBBDF}");
constinit const TGUID PSETID_Korvane = TGUID::Parse("{52A474EE-E1A3-4E63-8FFC-FCDACB06A7FC}");
constinit const TGUID PSETID_PublicStrings = TGUID::Parse("{00020329-0000-0000-C000-000000000046}");
constinit const TGUID PSETID_InternetHeaders = TGUID::Parse("{00020386-0000-0000-C000-000000000046}");
constinit const TGUID GUID_PKMDocSummaryInformation = TGUID::Parse("{D5CDD502-2E9C-101B-9397-08002B2CF9AE}");
constinit const TGUID PSETID_Exchange1 = TGUID::Parse("{48862A09-F786-0114-0281-000000000000}");

namespace KvEWSDetail {
// The generated load order (uKvEWSPropDefs_Load.cpp).
extern const PKvEWSPropDef GStaticPropDefs[];
extern const size_t GStaticPropDefCount;
extern const PKvEWSFieldDef GStaticFieldDefs[];
extern const size_t GStaticFieldDefCount;
// The place in GStaticFieldDefs of each TUnindexedFieldURI value's
// definition; KNoFieldDef where it has none. Hidden: read here only, and
// so without the indirection of an exported symbol.
[[gnu::visibility("hidden")]] extern const uint16_t GUnindexedFieldDefIndex[];
extern const size_t GUnindexedFieldDefCount;
constexpr uint16_t KNoFieldDef = 0xFFFF;
}  // namespace KvEWSDetail

namespace {

// Name keys are copies: kept together on the heap, a lookup reads no record
// until it has found one.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
template <class T>
using TNameMap = std::unordered_map<std::string, T, TNameHash, std::equal_to<>>;

struct TRegistry {
  TNameMap<PKvEWSPropDef> Props;
  std::vector<PKvEWSPropDef> PropOrder;
  TNameMap<PKvEWSFieldDef> Fields;
  std::vector<PKvEWSFieldDef> FieldOrder;
  std::unordered_map<PKvEWSPropDef, TKvEWSPropDefArray> Children;
  struct TWordDef {
    std::string Word;
    PKvEWSFieldDef Def;
  };
  TNameMap<std::vector<TWordDef>> ByField;
  // For each class with a word of its own: field (upper-cased, ASCII) to the
  // result, looked up straight from the caller's UTF-16 text.
  class TResolved {
   public:
    static constexpr size_t CWords = 32;  // fields of up to 128 code units
    // AIn folded to upper case in four-unit words (the last zero-padded);
    // false beyond ASCII or beyond CWords words.
    static bool Fold(const Char* AIn, size_t n, uint64_t* AOut) {
      if (n > CWords * 4) return false;
      uint64_t LAny = 0;
      for (size_t i = 0, w = 0; i < n; i += 4, ++w) {
        uint64_t x = 0;
        if (n - i >= 4)
          std::memcpy(&x, AIn + i, sizeof x);
        else
          for (size_t j = i; j < n; ++j) x |= static_cast<uint64_t>(AIn[j]) << (16 * (j - i));
        LAny |= x;
        // Every lane at most 0x7F: the sums cannot carry into the next lane.
        const uint64_t LLower = (x + 0x001F001F001F001FULL) & ~(x + 0x0005000500050005ULL) & 0x0080008000800080ULL;
        AOut[w] = x - (LLower >> 2);
      }
      return (LAny & 0xFF80FF80FF80FF80ULL) == 0;
    }
    // Inline: short keys cost more in a call to memcmp than in the compare.
    static bool SameWords(const uint64_t* A, const uint64_t* B, size_t n) {
      for (size_t i = 0; i < n; ++i)
        if (A[i] != B[i]) return false;
      return true;
    }
    static uint64_t Hash(int AClass, const uint64_t* AWords, size_t n) {
      uint64_t h = (static_cast<uint64_t>(n) << 3 | static_cast<uint64_t>(AClass)) * 0x9E3779B97F4A7C15ULL;
      for (size_t w = 0; w < (n + 3) / 4; ++w) h = (h ^ AWords[w]) * 0xBF58476D1CE4E5B9ULL + (h >> 29);
      h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDULL;
      return h ^ (h >> 33);
    }
    PKvEWSFieldDef Find(int AClass, const uint64_t* AWords, size_t n) const {
      if (FSlots.empty()) return nullptr;
      const uint64_t h = Hash(AClass, AWords, n);
      const size_t LWords = (n + 3) / 4;
      for (size_t i = h & FMask;; i = (i + 1) & FMask) {
        const TSlot& e = FSlots[i];
        if (!e.Def) return nullptr;
        if (e.Hash == h && e.Class == AClass && e.Len == n && SameWords(FKeys.data() + e.Key, AWords, LWords))
          return e.Def;
      }
    }
    // Keys beyond ASCII or too long are left out: such a field reaches the
    // index another way.
    void Assign(int AClass, std::string_view AField, PKvEWSFieldDef ADef) {
      Char LIn[CWords * 4];
      uint64_t LWords[CWords];
      if (AField.size() > CWords * 4) return;
      for (size_t i = 0; i < AField.size(); ++i) LIn[i] = static_cast<unsigned char>(AField[i]);
      if (!Fold(LIn, AField.size(), LWords)) return;
      // A stored field with lower-case letters never matches a folded one.
      for (char c : AField)
        if (c >= 'a' && c <= 'z') return;
      const size_t n = AField.size(), LCount = (n + 3) / 4;
      if ((FUsed + 1) * 2 > FSlots.size()) Grow();
      const uint64_t h = Hash(AClass, LWords, n);
      for (size_t i = h & FMask;; i = (i + 1) & FMask) {
        TSlot& e = FSlots[i];
        if (!e.Def) {
          e = {h, static_cast<uint32_t>(FKeys.size()), static_cast<uint16_t>(n), static_cast<uint8_t>(AClass), ADef};
          FKeys.insert(FKeys.end(), LWords, LWords + LCount);
          ++FUsed;
          return;
        }
        if (e.Hash == h && e.Class == AClass && e.Len == n &&
            std::memcmp(FKeys.data() + e.Key, LWords, LCount * sizeof(uint64_t)) == 0) {
          e.Def = ADef;
          return;
        }
      }
    }

   private:
    struct TSlot {
      uint64_t Hash;
      uint32_t Key;  // into FKeys
      uint16_t Len;
      uint8_t Class;
      PKvEWSFieldDef Def;  // nil: empty
    };
    void Grow() {
      std::vector<TSlot> LOld(FSlots.size() < 1024 ? 1024 : FSlots.size() * 2, TSlot{});
      LOld.swap(FSlots);
      FMask = FSlots.size() - 1;
      for (const TSlot& e : LOld)
        if (e.Def)
          for (size_t i = e.Hash & FMask;; i = (i + 1) & FMask)
            if (!FSlots[i].Def) {
              FSlots[i] = e;
              break;
            }
    }
    std::vector<TSlot> FSlots;
    std::vector<uint64_t> FKeys;
    size_t FMask = 0, FUsed = 0;
  } Resolved;
};

// The schema classes with a word of their own, in the algorithm's order.
struct TClassWord {
  std::u16string_view Class;
  std::string_view Word;
};
constexpr TClassWord CClassWords[] = {{u"TEwsFolder", "FOLDER"},
                                      {u"TEwsMessage", "MESSAGE"},
                                      {u"TEwsCalendarItem", "CALENDAR"},
                                      {u"TEwsTask", "TASK"},
                                      {u"TEwsContactItem", "CONTACT"},
                                      {u"TEwsMeetingMessage", "MEETING"},
                                      {u"TEwsMeetingRequestMessage", "MEETINGREQUEST"},
                                      // A private list's fields but its members are the contacts' own.
                                      {u"TEwsDistributionList", "DISTRIBUTIONLIST"}};
constexpr int CClassWordCount = static_cast<int>(std::size(CClassWords));

// Where a definition of the word ADefWord ranks among the candidates of the
// class word AClassWord (0 first); SIZE_MAX when it is none of them.
size_t WordRank(std::string_view AClassWord, std::string_view ADefWord) {
  static constexpr std::string_view CContactWords[] = {"CONTACTS", "PERSONA", "PERSON", "ITEM"};
  static constexpr std::string_view CListWords[] = {"DISTRIBUTIONLIST", "CONTACTS", "ITEM"};
  auto In = [&](auto& AWords) {
    for (size_t i = 0; i < std::size(AWords); ++i)
      if (ADefWord == AWords[i]) return i;
    return SIZE_MAX;
  };
  if (AClassWord == "CONTACT") return In(CContactWords);
  if (AClassWord == "DISTRIBUTIONLIST") return In(CListWords);
  if (ADefWord == AClassWord) return 0;
  return ADefWord == "ITEM" ? 1 : SIZE_MAX;
}

TRegistry* GRegistry = nullptr;

constexpr size_t CMaxShort = 255;

std::string_view ShortView(std::string_view S) { return S.size() > CMaxShort ? S.substr(0, CMaxShort) : S; }

std::string ToUtf8(const String& S) {
  if (S.empty()) return std::string();
  bool LAscii = true;
  for (Char c : S)
    if (c >= 0x80) {
      LAscii = false;
      break;
    }
  if (LAscii) return std::string(S.begin(), S.end());
  return TKvEncoding::ConvertW(S, CP_UTF8).Bytes();
}

String FromUtf8(std::string_view S) {
  if (S.empty()) return String();
  return TKvEncoding::ConvertA(S.data(), static_cast<Integer>(S.size()), CP_UTF8);
}

char UpAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void UpperAscii(std::string& S) {
  for (char& c : S) c = UpAscii(c);
}

bool SameAsciiText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (UpAscii(A[i]) != UpAscii(B[i])) return false;
  return true;
}

[[noreturn]] void NoPropDef(std::string_view AName) {
  throw Exception(u"There is no property definition \"" + FromUtf8(AName) + u"\"!");
}

[[noreturn]] void NoFieldDef(std::string_view AName) {
  throw Exception(u"There is no field definition \"" + FromUtf8(AName) + u"\"!");
}

PKvEWSPropDef FindProp(std::string_view AName) {
  if (!GRegistry) return nullptr;
  auto it = GRegistry->Props.find(ShortView(AName));
  return it == GRegistry->Props.end() ? nullptr : it->second;
}

PKvEWSFieldDef FindField(std::string_view AName) {
  if (!GRegistry) return nullptr;
  auto it = GRegistry->Fields.find(ShortView(AName));
  return it == GRegistry->Fields.end() ? nullptr : it->second;
}

// The field-URI value's definition by the name rule: "FLD_" and the text
// upper-cased, ":" as "_". Out of line: the table lookup before it then
// runs without the frame the name needs.
template <class T>
[[gnu::noinline]] PKvEWSFieldDef FieldOfURI(T AURI) {
  std::string LName = "FLD_" + ToUtf8(KvEWSValueToText<T>(AURI));
  for (char& c : LName) c = c == ':' ? '_' : UpAscii(c);
  PKvEWSFieldDef LDef = FindField(LName);
  if (!LDef) NoFieldDef(ShortView(LName));
  return LDef;
}

// A name built for a lookup, at most the 255 bytes a short string holds (so a
// longer one is looked up as its short string would be); no heap.
class TNameBuf {
 public:
  void Clear() { FLen = 0; }
  void Add(std::string_view S) {
    const size_t n = std::min(S.size(), CMaxShort - FLen);
    std::memcpy(FData + FLen, S.data(), n);
    FLen += n;
  }
  // Room for n bytes (at most a short string's), to be filled by the caller.
  char* Reset(size_t n) {
    FLen = std::min(n, CMaxShort);
    return FData;
  }
  std::string_view View() const { return std::string_view(FData, FLen); }

 private:
  char FData[CMaxShort];
  size_t FLen = 0;
};

// S upper-cased (ASCII letters) as UTF-8 into ABuf, or, beyond ASCII, into AOther.
std::string_view UpperUtf8(const String& S, TNameBuf& ABuf, std::string& AOther) {
  const size_t n = std::min(S.size(), CMaxShort);
  char* d = ABuf.Reset(n);
  for (size_t i = 0; i < n; ++i) {
    const Char c = S[i];
    if (c >= 0x80) {
      AOther = ToUtf8(S);
      UpperAscii(AOther);
      return AOther;
    }
    d[i] = static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
  }
  return ABuf.View();
}

// The class-and-field lookup by built names, for names too long for the index.
PKvEWSFieldDef FindClassFieldByNames(std::string_view AWord, std::string_view F) {
  TNameBuf LName;
  auto Try = [&](std::string_view AWordPart) {
    LName.Clear();
    LName.Add("FLD_");
    LName.Add(AWordPart);
    LName.Add("_");
    LName.Add(F);
    return FindField(LName.View());
  };
  PKvEWSFieldDef LDef = nullptr;
  if (AWord == "CONTACT") {
    LDef = Try("CONTACTS");
    if (!LDef) LDef = Try("PERSONA");
    if (!LDef) LDef = Try("PERSON");
  } else if (AWord == "DISTRIBUTIONLIST") {
    LDef = Try(AWord);
    if (!LDef) LDef = Try("CONTACTS");
  } else {
    LDef = Try(AWord);
  }
  if (!LDef) LDef = Try("ITEM");
  return LDef;
}

// The class-and-field algorithm over the index: the first of the word's
// candidates in the algorithm's order.
PKvEWSFieldDef ResolveInIndex(std::string_view LWord, std::string_view F) {
  auto it = GRegistry->ByField.find(F);
  if (it == GRegistry->ByField.end()) return nullptr;
  // The first word found in the algorithm's order.
  PKvEWSFieldDef LBest = nullptr;
  size_t LRank = SIZE_MAX;
  for (const auto& e : it->second) {
    const size_t r = WordRank(LWord, e.Word);
    if (r < LRank) {
      LRank = r;
      LBest = e.Def;
    }
  }
  return LBest;
}

// The class with a word of its own named exactly AClassName, or -1; their
// names' lengths all differ.
int KnownClass(const String& AClassName) {
  int i;
  switch (AClassName.size()) {
    case 10: i = 0; break;
    case 11: i = 1; break;
    case 16: i = 2; break;
    case 8: i = 3; break;
    case 15: i = 4; break;
    case 18: i = 5; break;
    case 25: i = 6; break;
    case 20: i = 7; break;
    default: return -1;
  }
  const std::u16string_view c = CClassWords[i].Class;
  return c.size() == AClassName.size() && std::memcmp(c.data(), AClassName.data(), c.size() * sizeof(Char)) == 0 ? i
                                                                                                                 : -1;
}

// Algorithm of the class-and-field lookup. Kept out of line: its buffers
// would weigh on every call of the short path.
[[gnu::noinline]] PKvEWSFieldDef FindClassField(const String& AClassName, const String& AFieldName) {
  TNameBuf LFieldBuf, LWordBuf;
  std::string LFieldOther, LWordOther;
  const std::string_view F = UpperUtf8(AFieldName, LFieldBuf, LFieldOther);
  const int LKnown = KnownClass(AClassName);
  const std::string_view LWord =
      LKnown >= 0 ? CClassWords[LKnown].Word : UpperUtf8(AClassName, LWordBuf, LWordOther);
  if (!GRegistry) return nullptr;
  // A built name beyond a short string's length is looked up cut, as the
  // name lookup would cut it.
  if (4 + std::max<size_t>(LWord.size(), 9) + 1 + F.size() > CMaxShort) return FindClassFieldByNames(LWord, F);
  return ResolveInIndex(LWord, F);
}


// The class-and-field lookup of a class with a word of its own and a short
// ASCII field, without building a name; false where it does not apply.
bool FindKnownClassField(const String& AClassName, const String& AFieldName, PKvEWSFieldDef& AResult) {
  const int k = KnownClass(AClassName);
  if (k < 0) return false;
  uint64_t LWords[TRegistry::TResolved::CWords];
  if (!TRegistry::TResolved::Fold(AFieldName.data(), AFieldName.size(), LWords)) return false;
  AResult = GRegistry ? GRegistry->Resolved.Find(k, LWords, AFieldName.size()) : nullptr;
  return true;
}

const TGUID* SetOf(const TKvEWSPropDef& D) { return D.PropertySetId; }

// Whether a registered MAPI definition D is the property the record A names.
bool SameMapiProperty(const TKvEWSPropDef& A, const TKvEWSPropDef& D) {
  if (A.PropertyTag != 0 && D.PropertyTag == A.PropertyTag) return true;
  const std::string_view ADist = A.DistinguishedPropertySetId.View();
  if (!ADist.empty() && SameAsciiText(ADist, D.DistinguishedPropertySetId.View())) {
    if (A.PropKind == TKvEWSPropKind::pkId && D.PropKind == TKvEWSPropKind::pkId && A.Id == D.Id) return true;
    if (A.PropKind == TKvEWSPropKind::pkName && D.PropKind == TKvEWSPropKind::pkName &&
        A.Name.View() == D.Name.View())
      return true;
  }
  if (SetOf(A) && SetOf(D) && *SetOf(A) == *SetOf(D)) {
    if (A.PropKind == TKvEWSPropKind::pkId && D.PropKind == TKvEWSPropKind::pkId && A.Id == D.Id) return true;
    if (A.PropKind == TKvEWSPropKind::pkName && D.PropKind == TKvEWSPropKind::pkName &&
        A.Name.View() == D.Name.View())
      return true;
  }
  return false;
}

String TagDigits(Word ATag) {
  char LBuf[8];
  std::snprintf(LBuf, sizeof LBuf, ATag <= 0xFF ? "%02X" : "%04X", static_cast<unsigned>(ATag));
  return String(LBuf, LBuf + std::char_traits<char>::length(LBuf));
}

String IntText(Integer AValue) {
  const std::string s = std::to_string(AValue);
  return String(s.begin(), s.end());
}

// The tag form also serves MPR_NULL, which has neither a tag nor a set.
bool WritesTag(const TKvEWSPropDef& D) {
  return D.PropertyTag != 0 || (D.DistinguishedPropertySetId.Length() == 0 && !D.PropertySetId);
}

String TypeText(const TKvEWSPropDef& D) { return KvEWSValueToText<TKvEWSPropType>(D.PropType); }

// The attributes of t:ExtendedFieldURI in their order.
struct TAttr {
  const char16_t* Name;
  String Value;
};

std::vector<TAttr> ExtendedAttributes(const TKvEWSPropDef& D) {
  std::vector<TAttr> LAttrs;
  if (WritesTag(D)) {
    LAttrs.push_back({u"PropertyTag", u"0x" + TagDigits(D.PropertyTag)});
  } else {
    if (D.DistinguishedPropertySetId.Length() > 0)
      LAttrs.push_back({u"DistinguishedPropertySetId", EWSShortNameToStr(D.DistinguishedPropertySetId)});
    else
      LAttrs.push_back({u"PropertySetId", PropSetIDToString(*D.PropertySetId)});
    if (D.PropKind == TKvEWSPropKind::pkName)
      LAttrs.push_back({u"PropertyName", EWSShortNameToStr(D.Name)});
    else
      LAttrs.push_back({u"PropertyId", IntText(D.Id)});
  }
  LAttrs.push_back({u"PropertyType", TypeText(D)});
  return LAttrs;
}

String AttrText(const String& AValue) { return KvStrToXML(AValue, false, true); }

}  // namespace

void KvEWSPropsInitialization() {
  if (GRegistry) return;
  GRegistry = new TRegistry();
  GRegistry->Props.reserve(KvEWSDetail::GStaticPropDefCount);
  GRegistry->PropOrder.reserve(KvEWSDetail::GStaticPropDefCount);
  GRegistry->Fields.reserve(KvEWSDetail::GStaticFieldDefCount);
  GRegistry->FieldOrder.reserve(KvEWSDetail::GStaticFieldDefCount);
  for (size_t i = 0; i < KvEWSDetail::GStaticPropDefCount; ++i) RegisterProp(KvEWSDetail::GStaticPropDefs[i]);
  for (size_t i = 0; i < KvEWSDetail::GStaticFieldDefCount; ++i) RegisterField(KvEWSDetail::GStaticFieldDefs[i]);
}

void KvEWSPropsFinalization() {
  delete GRegistry;
  GRegistry = nullptr;
}

size_t KvEWSRegisteredPropCount() { return GRegistry ? GRegistry->PropOrder.size() : 0; }
size_t KvEWSRegisteredFieldCount() { return GRegistry ? GRegistry->FieldOrder.size() : 0; }
size_t KvEWSParentCount() { return GRegistry ? GRegistry->Children.size() : 0; }
std::vector<PKvEWSPropDef> KvEWSRegisteredProps() { return GRegistry ? GRegistry->PropOrder : std::vector<PKvEWSPropDef>(); }
std::vector<PKvEWSFieldDef> KvEWSRegisteredFields() {
  return GRegistry ? GRegistry->FieldOrder : std::vector<PKvEWSFieldDef>();
}

ShortString EWSShortName(const String& S) { return ShortString(std::string_view(ToUtf8(S))); }

ShortString EWSShortNameEx(const String& S) { return EWSShortName(S); }

String EWSShortNameToStr(const ShortString& S) { return FromUtf8(S.View()); }

void RegisterProp(PKvEWSPropDef ADef) {
  if (!GRegistry || !ADef) return;
  if (!GRegistry->Props.emplace(std::string(ADef->PropDefName.View()), ADef).second) return;
  GRegistry->PropOrder.push_back(ADef);
  if (!ADef->Extended && ADef->ParentProp) GRegistry->Children[ADef->ParentProp].push_back(ADef);
}

void RegisterField(PKvEWSFieldDef ADef) {
  if (!GRegistry || !ADef) return;
  if (!GRegistry->Fields.emplace(std::string(ADef->FieldDefName.View()), ADef).second) return;
  GRegistry->FieldOrder.push_back(ADef);
  // Every reading of an FLD_ name as "FLD_" + word + "_" + field, for the
  // class-and-field lookup.
  const std::string_view LName = ADef->FieldDefName.View();
  if (LName.substr(0, 4) != "FLD_") return;
  for (size_t i = 4; i < LName.size(); ++i)
    if (LName[i] == '_') {
      const std::string_view LField = LName.substr(i + 1);
      auto it = GRegistry->ByField.find(LField);
      if (it == GRegistry->ByField.end()) it = GRegistry->ByField.emplace(std::string(LField), std::vector<TRegistry::TWordDef>()).first;
      const std::string_view LWord = LName.substr(4, i - 4);
      it->second.push_back({std::string(LWord), ADef});
      // The results of the classes with a word of their own that this reading can change.
      for (int k = 0; k < CClassWordCount; ++k) {
        const std::string_view W = CClassWords[k].Word;
        if (WordRank(W, LWord) == SIZE_MAX) continue;
        if (PKvEWSFieldDef r = ResolveInIndex(W, LField)) GRegistry->Resolved.Assign(k, LField, r);
      }
    }
}

PKvEWSPropDef GetPropDef(const ShortString& AName, bool ARaise) {
  PKvEWSPropDef LDef = FindProp(AName.View());
  if (!LDef && ARaise) NoPropDef(AName.View());
  return LDef;
}

PKvEWSPropDef GetPropDef(const TKvEWSPropDef& ADef) {
  if (ADef.PropDefName.Length() > 0)
    if (PKvEWSPropDef LDef = FindProp(ADef.PropDefName.View())) return LDef;
  if (ADef.Extended && GRegistry)
    for (PKvEWSPropDef D : GRegistry->PropOrder)
      if (D->Extended && SameMapiProperty(ADef, *D)) return D;
  NoPropDef(ADef.PropDefName.View());
}

PKvEWSPropDef GetPropDef(const String& AClassName, const String& ANodeName, bool ARaise) {
  if (!AClassName.empty())
    if (PKvEWSFieldDef LField = GetFieldDef(AClassName, ANodeName, false)) return LField->PropDef;
  const std::string LNode = ToUtf8(ANodeName);
  if (GRegistry) {
    for (PKvEWSPropDef D : GRegistry->PropOrder)
      if ((D->Extended ? D->PropDefName.View() : D->NodeName.View()) == LNode) return D;
    for (PKvEWSPropDef D : GRegistry->PropOrder) {
      const std::string_view LName = D->PropDefName.View();
      if (D->Extended && LName.substr(0, 4) == "EPR_" && SameAsciiText(LName.substr(4), LNode)) return D;
    }
  }
  if (ARaise) throw Exception(u"There is no property definition for \"" + AClassName + u":" + ANodeName + u"\"!");
  return nullptr;
}

TKvEWSPropDefArray GetKeyPropDefs(PKvEWSPropDef AParent) {
  if (!GRegistry) return {};
  auto it = GRegistry->Children.find(AParent);
  return it == GRegistry->Children.end() ? TKvEWSPropDefArray() : it->second;
}

PKvEWSFieldDef GetFieldDef(const ShortString& AName, bool ARaise) {
  PKvEWSFieldDef LDef = FindField(AName.View());
  if (!LDef && ARaise) NoFieldDef(AName.View());
  return LDef;
}

PKvEWSFieldDef GetFieldDef(const TKvEWSFieldDef& ADef) { return GetFieldDef(ADef.FieldDefName, true); }

PKvEWSFieldDef GetFieldDef(TUnindexedFieldURI AURI) {
  // A value without a static definition goes by the name rule.
  // While the registry is loaded every static definition is the one
  // registered under its name (the load registers them first).
  const size_t LOrd = static_cast<size_t>(AURI);
  if (GRegistry && LOrd < KvEWSDetail::GUnindexedFieldDefCount) {
    const uint16_t LAt = KvEWSDetail::GUnindexedFieldDefIndex[LOrd];
    if (LAt != KvEWSDetail::KNoFieldDef) return KvEWSDetail::GStaticFieldDefs[LAt];
  }
  return FieldOfURI(AURI);
}

PKvEWSFieldDef GetFieldDef(TDictionaryURI AURI) { return FieldOfURI(AURI); }

PKvEWSFieldDef GetFieldDef(TDictionaryURI AURI, const String& AKey) {
  const String LURI = KvEWSValueToText<TDictionaryURI>(AURI);
  const std::string LURI8 = ToUtf8(LURI), LKey8 = ToUtf8(AKey);
  if (GRegistry)
    for (PKvEWSFieldDef F : GRegistry->FieldOrder)
      if (F->FieldType == TKvEWSFieldDefType::fdtIndexedField && F->FieldURI.View() == LURI8 &&
          F->FieldIndex.View() == LKey8)
        return F;
  throw Exception(u"There is no field definition for \"" + LURI + u"." + AKey + u"\"!");
}

PKvEWSFieldDef GetFieldDef(const String& AClassName, const String& AFieldName, bool ARaise) {
  PKvEWSFieldDef LDef;
  if (!FindKnownClassField(AClassName, AFieldName, LDef)) LDef = FindClassField(AClassName, AFieldName);
  if (!LDef && ARaise)
    throw Exception(u"There is no field definition for \"" + AClassName + u"." + AFieldName + u"\"!");
  return LDef;
}

PKvEWSFieldDef GetFirstFieldDef(const ShortString& APropDefName) {
  if (GRegistry)
    for (PKvEWSFieldDef F : GRegistry->FieldOrder)
      if (F->PropDef && F->PropDef->PropDefName.View() == APropDefName.View()) return F;
  throw Exception(u"There is no field definition for \"" + EWSShortNameToStr(APropDefName) + u"\"!");
}

String PropSetIDToString(const TGUID& AGuid) {
  char LBuf[40];
  std::snprintf(LBuf, sizeof LBuf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(AGuid.D1),
                static_cast<unsigned>(AGuid.D2), static_cast<unsigned>(AGuid.D3), AGuid.D4[0], AGuid.D4[1],
                AGuid.D4[2], AGuid.D4[3], AGuid.D4[4], AGuid.D4[5], AGuid.D4[6], AGuid.D4[7]);
  return String(LBuf, LBuf + 36);
}

String GetNodePath(PKvEWSPropDef ADef) { return GetNodePath(*ADef); }

String GetNodePath(const TKvEWSPropDef& ADef) {
  if (!ADef.Extended) return EWSShortNameToStr(ADef.NodeName);
  String LPath = u"ExtendedProperty/ExtendedFieldURI[";
  if (WritesTag(ADef)) return LPath + u"(@PropertyTag=\"0x" + TagDigits(ADef.PropertyTag) + u"\")]/../Value";
  if (ADef.DistinguishedPropertySetId.Length() > 0)
    LPath += u"(@DistinguishedPropertySetId=\"" + EWSShortNameToStr(ADef.DistinguishedPropertySetId) + u"\")";
  else
    LPath += u"(@PropertySetId=\"" + PropSetIDToString(*ADef.PropertySetId) + u"\")";
  if (ADef.PropKind == TKvEWSPropKind::pkName)
    LPath += u" and (@PropertyName=\"" + EWSShortNameToStr(ADef.Name) + u"\")]/../Value";
  else
    LPath += u" and (@PropertyId=\"" + IntText(ADef.Id) + u"\")]/../Value";
  return LPath;
}

void WriteExtendedFieldURI(PKvEWSPropDef ADef, TKvStringStream* AStream) {
  String LText = u"<t:ExtendedFieldURI ";
  for (const TAttr& a : ExtendedAttributes(*ADef)) {
    LText += a.Name;
    LText += u"=\"";
    LText += AttrText(a.Value);
    LText += u"\" ";
  }
  LText += u"/>";
  AStream->Add(LText);
}

TIntf<IKvDOMElement> WriteExtendedFieldURI(PKvEWSPropDef ADef, const TIntf<IKvDOMElement>& AElement) {
  TIntf<IKvDOMElement> LElement = AElement->AddElement(u"t:ExtendedFieldURI");
  for (const TAttr& a : ExtendedAttributes(*ADef)) LElement->SetAttrib(a.Name, a.Value);
  return LElement;
}

TKvDOMElement* WriteExtendedFieldURI(PKvEWSPropDef ADef, TKvDOMElement* AElement) {
  TKvDOMElement* LElement = AElement->AddElement(u"t:ExtendedFieldURI");
  for (const TAttr& a : ExtendedAttributes(*ADef)) LElement->SetAttribute(a.Name, a.Value);
  return LElement;
}

void WriteFieldURI(PKvEWSFieldDef ADef, TKvStringStream* AStream) {
  switch (ADef->FieldType) {
    case TKvEWSFieldDefType::fdtField:
      AStream->Add(u"<t:FieldURI FieldURI=\"" + AttrText(EWSShortNameToStr(ADef->UnindexedFieldURI)) + u"\" />");
      break;
    case TKvEWSFieldDefType::fdtIndexedField:
      AStream->Add(u"<t:IndexedFieldURI FieldURI=\"" + AttrText(EWSShortNameToStr(ADef->FieldURI)) +
                   u"\" FieldIndex=\"" + AttrText(EWSShortNameToStr(ADef->FieldIndex)) + u"\" />");
      break;
    case TKvEWSFieldDefType::fdtExtendedField:
      WriteExtendedFieldURI(ADef->PropDef, AStream);
      break;
  }
}

TKvDOMElement* WriteFieldURI(PKvEWSFieldDef ADef, TKvDOMElement* AElement) {
  switch (ADef->FieldType) {
    case TKvEWSFieldDefType::fdtField: {
      TKvDOMElement* R = AElement->AddElement(u"t:FieldURI");
      R->SetAttribute(u"FieldURI", EWSShortNameToStr(ADef->UnindexedFieldURI));
      return R;
    }
    case TKvEWSFieldDefType::fdtIndexedField: {
      TKvDOMElement* R = AElement->AddElement(u"t:IndexedFieldURI");
      R->SetAttribute(u"FieldURI", EWSShortNameToStr(ADef->FieldURI));
      R->SetAttribute(u"FieldIndex", EWSShortNameToStr(ADef->FieldIndex));
      return R;
    }
    case TKvEWSFieldDefType::fdtExtendedField: return WriteExtendedFieldURI(ADef->PropDef, AElement);
  }
  return nullptr;
}

String NodeNameToPropName(const String& ANodeName) {
  static constexpr const char16_t* CReserved[] = {u"To", u"Create", u"String", u"Property", u"Type",
                                                  u"And", u"Or", u"Message", u"Start", u"End"};
  for (const char16_t* r : CReserved)
    if (ANodeName == r) return ANodeName + u"_";
  return ANodeName;
}

}  // namespace Korvane

namespace Korvane {

namespace {

struct TDistinguishedSet {
  const TGUID* Set;
  const char16_t* Name;
};

// The distinguished property sets of the EWS types vocabulary.
const TDistinguishedSet CDistinguishedSets[] = {
    {&PSETID_Meeting, u"Meeting"},
    {&PSETID_Appointment, u"Appointment"},
    {&PSETID_Common, u"Common"},
    {&PS_PUBLIC_STRINGS, u"PublicStrings"},
    {&PSETID_Address, u"Address"},
    {&PS_INTERNET_HEADERS, u"InternetHeaders"},
    {&PSETID_CalendarAssistant, u"CalendarAssistant"},
    {&PSETID_UnifiedMessaging, u"UnifiedMessaging"},
    {&PSETID_Task, u"Task"},
    {&PSETID_Sharing, u"Sharing"},
};

int HexValue(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The tag forms of the schema: "0x" and 1 to 4 hex digits, or an unsigned
// 16-bit decimal (leading zeros and a "+" allowed).
bool TagNumber(const String& AText, Word& ATag) {
  const String t = Trim(AText);
  if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    if (t.size() > 6) return false;
    unsigned v = 0;
    for (size_t i = 2; i < t.size(); ++i) {
      const int d = HexValue(t[i]);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    ATag = static_cast<Word>(v);
    return true;
  }
  size_t i = !t.empty() && t[0] == u'+' ? 1 : 0;
  if (i >= t.size()) return false;
  unsigned v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    v = v * 10 + static_cast<unsigned>(t[i] - u'0');
    if (v > 0xFFFF) return false;
  }
  ATag = static_cast<Word>(v);
  return true;
}

// A PropertyId text as a number; false for anything but a 32-bit integer.
bool IdNumber(const String& AText, Integer& AId) {
  try {
    AId = KvXMLToInt(Trim(AText));
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// The attribute AName of AElement, its name compared ignoring case.
bool AttributeText(IKvDOMElement* AElement, const char16_t* AName, String& AValue) {
  TIntf<IKvDOMAttrList> LAttrs = AElement->GetAttributes();
  for (Integer i = 0, n = LAttrs->Count(); i < n; ++i) {
    TIntf<IKvDOMAttribute> a = LAttrs->GetAttribute(i);
    if (!a->IsNamespace() && SameText(a->GetLocalName(), String(AName))) {
      AValue = a->GetNodeValue();
      return true;
    }
  }
  return false;
}

// Whether the t:ExtendedFieldURI AURI names ADef.
bool NamesProperty(IKvDOMElement* AURI, const TKvEWSPropDef& ADef) {
  String LText;
  const bool LHasTag = AttributeText(AURI, u"PropertyTag", LText);
  if (WritesTag(ADef)) {
    Word LTag = 0;
    return LHasTag && TagNumber(LText, LTag) && LTag == ADef.PropertyTag;
  }
  if (LHasTag) return false;
  // The set, by GUID or by name on either side.
  const String LDefName = EWSShortNameToStr(ADef.DistinguishedPropertySetId);
  TGUID LDefSet{};
  const bool LDefKnown = LDefName.empty() ? ADef.PropertySetId != nullptr : KvEWSPropertySetOf(LDefName, LDefSet);
  if (LDefName.empty() && ADef.PropertySetId) LDefSet = *ADef.PropertySetId;
  String LSetText;
  if (!AttributeText(AURI, u"DistinguishedPropertySetId", LSetText) && !AttributeText(AURI, u"PropertySetId", LSetText))
    return false;
  TGUID LSet{};
  if (LDefKnown && KvEWSPropertySetOf(LSetText, LSet)) {
    if (!(LSet == LDefSet)) return false;
  } else if (LDefName.empty() || !SameText(Trim(LSetText), LDefName)) {
    return false;
  }
  // By id when the URI has one (it wins over a name), else by name.
  if (AttributeText(AURI, u"PropertyId", LText)) {
    Integer LId = 0;
    return ADef.PropKind == TKvEWSPropKind::pkId && IdNumber(LText, LId) && LId == ADef.Id;
  }
  if (AttributeText(AURI, u"PropertyName", LText))
    return ADef.PropKind == TKvEWSPropKind::pkName && LText == EWSShortNameToStr(ADef.Name);
  return false;
}

}  // namespace

Word KvEWSPropertyTagOf(const String& AText) {
  Word LTag = 0;
  if (!TagNumber(AText, LTag)) throw EConvertError(Format(u"'%s' is not a valid integer value", {AText}));
  return LTag;
}

bool KvEWSPropertySetOf(const String& AText, TGUID& ASet) {
  const String t = Trim(AText);
  for (const TDistinguishedSet& s : CDistinguishedSets)
    if (SameText(t, String(s.Name))) {
      ASet = *s.Set;
      return true;
    }
  if (t.size() != 36 && t.size() != 38) return false;
  try {
    ASet = KvStringToGUID(t.size() == 36 ? u"{" + t + u"}" : t);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

TIntf<IKvDOMElement> KvEWSFindExtendedProperty(IKvDOMElement* AParent, const TKvEWSPropDef& ADef) {
  if (!AParent || !ADef.Extended) return TIntf<IKvDOMElement>();
  for (TIntf<IKvDOMElement> e = AParent->FirstElement(); e; e = e->NextElement()) {
    if (!SameText(e->GetLocalName(), String(u"ExtendedProperty"))) continue;
    for (TIntf<IKvDOMElement> u = e->FirstElement(); u; u = u->NextElement())
      if (SameText(u->GetLocalName(), String(u"ExtendedFieldURI"))) {
        if (NamesProperty(u.get(), ADef)) return e;
        break;
      }
  }
  return TIntf<IKvDOMElement>();
}

bool KvEWSIsMultiValued(TKvEWSPropType AType) {
  using enum TKvEWSPropType;
  switch (AType) {
    case ptApplicationTimeArray:
    case ptBinaryArray:
    case ptCLSIDArray:
    case ptCurrencyArray:
    case ptDoubleArray:
    case ptFloatArray:
    case ptIntegerArray:
    case ptLongArray:
    case ptObjectArray:
    case ptShortArray:
    case ptSystemTimeArray:
    case ptStringArray: return true;
    default: return false;
  }
}

}  // namespace Korvane
