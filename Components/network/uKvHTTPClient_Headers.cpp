/*
 * Holds the header side of an HTTP client: a list of raw header lines, the settings that become
 * request headers, and their rendering into such a list. Setters record which fields were
 * assigned, because an assigned field and a default value are treated differently when rendered.
 * TKvHTTPRequestHeaders gathers its own fields, the Cache-Control settings and the custom headers,
 * checks them and keeps the result for reuse. That kept list is valid only while the change
 * counters match, so code that alters a rendered field must also raise its counter.
 */
#include "uKvHTTPClient_Headers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Korvane {

// A CR or LF would end the line early and let the rest pass as another header, so both are refused
// in name and value, as is NUL. A name must also be non-empty and free of colons, spaces and tabs,
// while a value may be empty or contain them. The error names the header but does not show its
// value.
void KvCheckHTTPHeader(const String& AName, const String& AValue) {
  bool LValid = !AName.empty();
  for (Char c : AName)
    if (c == u'\r' || c == u'\n' || c == 0 || c == u':' || c == u' ' || c == u'\t') LValid = false;
  for (Char c : AValue)
    if (c == u'\r' || c == u'\n' || c == 0) LValid = false;
  if (!LValid) throw EKvHTTPInvalidArgument(Format(SKvInvalidHeaderChar, {AName}));
}

// ---------------------------------------------------------------------------
// Time-outs

void TKvHTTPTimeOuts::Assign(TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<TKvHTTPTimeOuts*>(ASource)) {
    FConnectTimeOut = LSource->FConnectTimeOut;
    FSendTimeOut = LSource->FSendTimeOut;
    FReceiveTimeOut = LSource->FReceiveTimeOut;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------
// Header list

void TKvHTTPHeaderList::CheckIndex(Integer AIndex) const {
  // An empty list has no valid index, so 0 is refused there as well.
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(SListIndexError, {AIndex}));
}

// The reference points into FLines, so it must not be kept across a call that adds, deletes or
// replaces lines.
const String& TKvHTTPHeaderList::GetLine(Integer AIndex) const {
  CheckIndex(AIndex);
  return FLines[static_cast<size_t>(AIndex)];
}

void TKvHTTPHeaderList::Delete(Integer AIndex) {
  CheckIndex(AIndex);
  FLines.erase(FLines.begin() + AIndex);
}

void TKvHTTPHeaderList::Add(const String& AName, const String& AValue) {
  // Made in its place: one allocation for the line.
  String& LLine = FLines.emplace_back();
  // The 2 is for the colon and space. Nothing is checked or merged here: the same name may be
  // added twice, and testing for illegal characters is left to the caller.
  LLine.reserve(AName.size() + 2 + AValue.size());
  LLine.append(AName).append(u": ").append(AValue);
}

String TKvHTTPHeaderList::GetName(Integer AIndex) const {
  const String& LLine = GetLine(AIndex);
  // Only the first colon separates: "Host: a:8080" has the name "Host" and the value "a:8080". A
  // line with no colon is all name, and GetValue gives an empty string for it.
  size_t p = LLine.find(u':');
  return Trim(p == String::npos ? StringView(LLine) : StringView(LLine).substr(0, p));
}

String TKvHTTPHeaderList::GetValue(Integer AIndex) const {
  const String& LLine = GetLine(AIndex);
  size_t p = LLine.find(u':');
  return p == String::npos ? String() : Trim(StringView(LLine).substr(p + 1));
}

void TKvHTTPHeaderList::SetValue(Integer AIndex, const String& AValue) {
  // GetName checks the index, which the direct access below relies on, and returns a copy, so the
  // line can be overwritten while its name is reused.
  String LName = GetName(AIndex);
  FLines[static_cast<size_t>(AIndex)] = LName + u": " + AValue;
}

namespace {

// What Trim leaves of AText, without a copy.
StringView Trimmed(StringView AText) {
  // Cuts off every character up to and including the space, so tabs and control characters go as
  // well. The result points into AText and is valid only as long as that text is.
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return AText.substr(b, e - b);
}

}  // namespace

// Finds the first line of that name, ignoring case, or gives -1. Lines without a colon, such as
// "HTTP/1.1 200 OK", are passed over.
Integer TKvHTTPHeaderList::IndexOfName(const String& AName) const {
  for (size_t i = 0; i < FLines.size(); ++i) {
    const String& LLine = FLines[i];
    size_t p = LLine.find(u':');
    if (p != String::npos && SameText(Trimmed(StringView(LLine).substr(0, p)), AName)) return static_cast<Integer>(i);
  }
  return -1;
}

String TKvHTTPHeaderList::ValueOfName(const String& AName) const {
  // An absent header and one with an empty value both give an empty string; IndexOfName tells them
  // apart.
  Integer i = IndexOfName(AName);
  return i < 0 ? String() : GetValue(i);
}

String TKvHTTPHeaderList::Text() const {
  String LText;
  for (size_t i = 0; i < FLines.size(); ++i) {
    // CRLF stands between lines only, so the text does not end with one.
    if (i > 0) LText += u"\r\n";
    LText += FLines[i];
  }
  return LText;
}

namespace {

// The first CR or LF at or after AFrom, or the text's size: eight units a
// step (an answer's head is read through here once per request).
size_t NextLineBreak(StringView AText, size_t AFrom) {
  const Char* P = AText.data();
  const size_t N = AText.size();
  size_t I = AFrom;
#if defined(__SSE2__)
  const __m128i CR = _mm_set1_epi16(short(u'\r')), LF = _mm_set1_epi16(short(u'\n'));
  for (; N - I >= 8; I += 8) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + I));
    // The mask has two bits for each 16-bit unit, so the lowest set bit is halved to get the unit.
    // A break in unit 3 sets bits 6 and 7; the count of trailing zeros is 6, and 6 >> 1 is 3.
    const unsigned M = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(V, CR), _mm_cmpeq_epi16(V, LF))));
    if (M) return I + (unsigned(__builtin_ctz(M)) >> 1);
  }
#endif
  // Handles the last seven units or fewer, and the whole text where SSE2 is not available.
  for (; I < N; ++I)
    if (P[I] == u'\r' || P[I] == u'\n') return I;
  return N;
}

}  // namespace

void TKvHTTPHeaderList::SetText(const String& AText) {
  FLines.clear();
  // Trimmed as Trim does, read in place.
  StringView LText(AText);
  while (!LText.empty() && LText.front() <= u' ') LText.remove_prefix(1);
  while (!LText.empty() && LText.back() <= u' ') LText.remove_suffix(1);
  // The lines found in one pass, kept as views until they are counted.
  constexpr size_t cHeld = 32;
  // Up to 32 lines are held on the stack, so FLines can reserve room for them in one step. A text
  // of 40 lines is stored in two batches, 32 and then 8.
  StringView LHeld[cHeld];
  size_t LCount = 0;
  auto Flush = [&] {
    FLines.reserve(FLines.size() + LCount);
    for (size_t k = 0; k < LCount; ++k) FLines.emplace_back(LHeld[k]);
    LCount = 0;
  };
  const size_t n = LText.size();
  size_t LStart = 0;
  // Blank lines in the middle are kept: "A", CRLF, CRLF, "B" gives "A", "" and "B".
  while (LStart < n) {
    const size_t LBreak = NextLineBreak(LText, LStart);
    if (LCount == cHeld) Flush();
    LHeld[LCount++] = LText.substr(LStart, LBreak - LStart);
    if (LBreak == n) break;
    LStart = LBreak + 1;
    // A CR followed by LF counts as one break. A lone CR or a lone LF also ends a line.
    if (LText[LBreak] == u'\r' && LStart < n && LText[LStart] == u'\n') ++LStart;
  }
  Flush();
}

void TKvHTTPHeaderList::AssignLinesExcept(const TKvHTTPHeaderList& ASource, bool (*ADrop)(StringView ALine)) {
  // Filtering a list into itself is done in place, as the clear below would empty the source
  // before it was read.
  if (&ASource == this) {
    std::erase_if(FLines, [ADrop](const String& L) { return ADrop(L); });
    return;
  }
  FLines.clear();
  FLines.reserve(ASource.FLines.size());
  for (const String& L : ASource.FLines)
    if (!ADrop(L)) FLines.push_back(L);
}

void TKvHTTPHeaderList::Assign(TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<TKvHTTPHeaderList*>(ASource)) {
    if (LSource != this) FLines = LSource->FLines;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------
// Cache-Control

void TKvHTTPCacheControl::SetAssignedValues(TKvHTTPCacheControlFields AValue) {
  // Fields missing from AValue go back to their defaults, while those in it keep the value they
  // have. The counter tells TKvHTTPRequestHeaders::Rendered that its kept list is out of date.
  ++FChangeCount;
  FAssignedValues = AValue;
  if (!AValue.Contains(ccfType)) FCacheControlType = ccPublic;
  if (!AValue.Contains(ccfNoCache)) FNoCache = false;
  if (!AValue.Contains(ccfNoStore)) FNoStore = false;
  if (!AValue.Contains(ccfMaxAge)) FMaxAge = 0;
  if (!AValue.Contains(ccfMaxStale)) FMaxStale = 0;
  if (!AValue.Contains(ccfMinFresh)) FMinFresh = 0;
  if (!AValue.Contains(ccfNoTransform)) FNoTransform = false;
  if (!AValue.Contains(ccfOnlyIfCached)) FOnlyIfCached = false;
  if (!AValue.Contains(ccfExtensions)) FExtensions.clear();
}

// This and the setters below count the change, store the value and mark the field as assigned. The
// mark matters: "public" is the default, yet it is rendered only after it has been assigned.
void TKvHTTPCacheControl::SetCacheControlType(TKvHTTPCacheControlType AValue) {
  ++FChangeCount;
  FCacheControlType = AValue;
  FAssignedValues.Include(ccfType);
}
// Assigning false marks the field but renders nothing, since the directive has no negative form.
void TKvHTTPCacheControl::SetNoCache(bool AValue) {
  ++FChangeCount;
  FNoCache = AValue;
  FAssignedValues.Include(ccfNoCache);
}
void TKvHTTPCacheControl::SetNoStore(bool AValue) {
  ++FChangeCount;
  FNoStore = AValue;
  FAssignedValues.Include(ccfNoStore);
}
// Zero is a real value here: once assigned it is rendered as "max-age=0".
void TKvHTTPCacheControl::SetMaxAge(Integer AValue) {
  ++FChangeCount;
  FMaxAge = AValue;
  FAssignedValues.Include(ccfMaxAge);
}
void TKvHTTPCacheControl::SetMaxStale(Integer AValue) {
  ++FChangeCount;
  FMaxStale = AValue;
  FAssignedValues.Include(ccfMaxStale);
}
void TKvHTTPCacheControl::SetMinFresh(Integer AValue) {
  ++FChangeCount;
  FMinFresh = AValue;
  FAssignedValues.Include(ccfMinFresh);
}
void TKvHTTPCacheControl::SetNoTransform(bool AValue) {
  ++FChangeCount;
  FNoTransform = AValue;
  FAssignedValues.Include(ccfNoTransform);
}
void TKvHTTPCacheControl::SetOnlyIfCached(bool AValue) {
  ++FChangeCount;
  FOnlyIfCached = AValue;
  FAssignedValues.Include(ccfOnlyIfCached);
}
void TKvHTTPCacheControl::SetExtensions(const String& AValue) {
  ++FChangeCount;
  FExtensions = AValue;
  FAssignedValues.Include(ccfExtensions);
}

// Each part brings its own leading ", " and the first two characters are cut at the end: ",
// private, max-age=60" becomes "private, max-age=60". If only switches set to false are assigned,
// the result is empty.
String TKvHTTPCacheControl::AsString() const {
  String S;
  const auto& A = FAssignedValues;
  if (A.Contains(ccfType)) S += FCacheControlType == ccPublic ? u", public" : u", private";
  if (A.Contains(ccfNoCache) && FNoCache) S += u", no-cache";
  if (A.Contains(ccfNoStore) && FNoStore) S += u", no-store";
  if (A.Contains(ccfMaxAge)) S += u", max-age=" + IntToStr(FMaxAge);
  if (A.Contains(ccfMaxStale)) S += u", max-stale=" + IntToStr(FMaxStale);
  if (A.Contains(ccfMinFresh)) S += u", min-fresh=" + IntToStr(FMinFresh);
  if (A.Contains(ccfNoTransform) && FNoTransform) S += u", no-transform";
  if (A.Contains(ccfOnlyIfCached) && FOnlyIfCached) S += u", only-if-cached";
  if (A.Contains(ccfExtensions) && !FExtensions.empty()) S += u", " + FExtensions;
  return S.size() >= 2 ? S.substr(2) : String();
}

void TKvHTTPCacheControl::Assign(TPersistent* ASource) {
  if (auto* L = dynamic_cast<TKvHTTPCacheControl*>(ASource)) {
    // The counter moves on by one and is not copied from the source; a copied count could equal
    // the one in an old stamp and make a stale rendering look current.
    ++FChangeCount;
    FAssignedValues = L->FAssignedValues;
    FCacheControlType = L->FCacheControlType;
    FNoCache = L->FNoCache;
    FNoStore = L->FNoStore;
    FMaxAge = L->FMaxAge;
    FMaxStale = L->FMaxStale;
    FMinFresh = L->FMinFresh;
    FNoTransform = L->FNoTransform;
    FOnlyIfCached = L->FOnlyIfCached;
    FExtensions = L->FExtensions;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------
// Byte range

void TKvHTTPByteRange::SetFirstBytePos(Cardinal AValue) {
  FFirstBytePos = AValue;
  // The flag, not the number, says that a position was given, so byte 0 can be set as a start.
  FFirstByteSet = true;
}

void TKvHTTPByteRange::SetLastBytePos(Cardinal AValue) {
  FLastBytePos = AValue;
  FLastByteSet = true;
}

// The flags choose the form. First 0 and last 499 give "bytes=0-499", and first 500 alone gives
// "bytes=500-". Last 500 alone gives "bytes=-500", which in HTTP means the final 500 bytes. With
// neither set, the range covers everything.
String TKvHTTPByteRange::AsString() const {
  if (FFirstByteSet && FLastByteSet) return u"bytes=" + UIntToStr(FFirstBytePos) + u"-" + UIntToStr(FLastBytePos);
  if (FFirstByteSet) return u"bytes=" + UIntToStr(FFirstBytePos) + u"-";
  if (FLastByteSet) return u"bytes=-" + UIntToStr(FLastBytePos);
  return u"bytes=0-";
}

void TKvHTTPByteRange::Assign(TPersistent* ASource) {
  if (auto* L = dynamic_cast<TKvHTTPByteRange*>(ASource)) {
    FFirstBytePos = L->FFirstBytePos;
    FLastBytePos = L->FLastBytePos;
    FFirstByteSet = L->FFirstByteSet;
    FLastByteSet = L->FLastByteSet;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---------------------------------------------------------------------------
// Request headers

namespace {

// The fixed string headers in rendering order.
struct TFieldName {
  TKvHTTPRequestHeaderField Field;
  const char16_t* Name;
};
// This table drives both the clearing in SetAssignedValues and the output in FieldHeaders. A
// string field without a row here would be stored but neither reset nor sent.
constexpr TFieldName CStringFields[] = {
    {rhfAcceptEncoding, u"Accept-Encoding"},
    {rhfPragma, u"Pragma"},
    {rhfReferer, u"Referer"},
    {rhfUserAgent, u"User-Agent"},
    {rhfAccept, u"Accept"},
    {rhfAcceptLanguage, u"Accept-Language"},
    {rhfAcceptCharset, u"Accept-Charset"},
    {rhfExpect, u"Expect"},
    {rhfCookie, u"Cookie"},
    {rhfFrom, u"From"},
    {rhfAcceptDatetime, u"Accept-Datetime"},
    {rhfOrigin, u"Origin"},
};

// The custom headers, counting their changes so that a kept rendering is
// known to hold. A line put again as it is does not count: a caller that sets
// the same header before each request keeps the rendering.
class TKvHTTPCustomHeaders : public TStringList {
 public:
  KV_CLASS(TKvHTTPCustomHeaders, TStringList, u"uKvHTTPClient")
  Cardinal ChangeCount() const { return FChangeCount; }

 protected:
  void Changed() override {
    if (!FSamePut) ++FChangeCount;
    TStringList::Changed();
  }
  void Put(Integer AIndex, const String& S) override {
    // The range is tested before Get, so a bad index goes on to the inherited Put and is handled
    // there. The flag is read in Changed while that Put runs.
    FSamePut = AIndex >= 0 && AIndex < Count() && Get(AIndex) == S;
    try {
      TStringList::Put(AIndex, S);
    } catch (...) {
      // If the flag stayed set after an exception, later real changes would not be counted and an
      // outdated rendering would be reused.
      FSamePut = false;
      throw;
    }
    FSamePut = false;
  }

 private:
  Cardinal FChangeCount = 0;
  bool FSamePut = false;
};

}  // namespace

// The custom list must be a TKvHTTPCustomHeaders, as Stamp casts to that class without a test.
TKvHTTPRequestHeaders::TKvHTTPRequestHeaders()
    : FCustomHeaders(New<TKvHTTPCustomHeaders>()), FCacheControl(New<TKvHTTPCacheControl>()) {}

TKvHTTPRequestHeaders::~TKvHTTPRequestHeaders() {
  KvFree(FCustomHeaders);
  KvFree(FCacheControl);
}

void TKvHTTPRequestHeaders::SetAssignedValues(TKvHTTPRequestHeaderFields AValue) {
  ++FChangeCount;
  FAssignedValues = AValue;
  // Each field left out returns to its unset value: -1, keep-alive or an empty text. Custom
  // headers and Cache-Control are separate objects and are not touched.
  if (!AValue.Contains(rhfMaxForwards)) FMaxForwards = -1;
  if (!AValue.Contains(rhfConnection)) FConnection = ctKeepAlive;
  for (const TFieldName& f : CStringFields)
    if (!AValue.Contains(f.Field)) FText[f.Field].clear();
}

void TKvHTTPRequestHeaders::SetCustomHeaders(TStrings* AValue) {
  // Null empties the list, whereas SetCacheControl ignores null and keeps what it has.
  if (AValue)
    FCustomHeaders->Assign(AValue);
  else
    FCustomHeaders->Clear();
}

void TKvHTTPRequestHeaders::SetCacheControl(TKvHTTPCacheControl* AValue) {
  if (AValue) FCacheControl->Assign(AValue);
}

void TKvHTTPRequestHeaders::SetMaxForwards(Integer AValue) {
  ++FChangeCount;
  // A negative value is stored and marked as assigned, but FieldHeaders leaves it out.
  FMaxForwards = AValue;
  FAssignedValues.Include(rhfMaxForwards);
}

void TKvHTTPRequestHeaders::SetConnection(TKvHTTPConnectionHeader AValue) {
  ++FChangeCount;
  FConnection = AValue;
  FAssignedValues.Include(rhfConnection);
}

void TKvHTTPRequestHeaders::SetText(TKvHTTPRequestHeaderField AField, const String& AValue) {
  // The same value again (a client setting its Accept per request) keeps the rendering.
  if (FAssignedValues.Contains(AField) && FText[AField] == AValue) return;
  ++FChangeCount;
  FText[AField] = AValue;
  FAssignedValues.Include(AField);
}

// Collects the assigned fields in a fixed order, without the custom headers. Empty texts are
// skipped. The 3 in the reservation covers Max-Forwards, Connection and Cache-Control, which are
// not in the table.
TKvHTTPHeaders TKvHTTPRequestHeaders::FieldHeaders() const {
  TKvHTTPHeaders L;
  L.reserve(std::size(CStringFields) + 3);
  if (FAssignedValues.Contains(rhfMaxForwards) && FMaxForwards >= 0)
    L.push_back({u"Max-Forwards", IntToStr(FMaxForwards)});
  for (const TFieldName& f : CStringFields)
    if (FAssignedValues.Contains(f.Field) && !FText[f.Field].empty()) L.push_back({f.Name, FText[f.Field]});
  if (FAssignedValues.Contains(rhfConnection)) L.push_back({u"Connection", KvHTTPConnectionHeader[FConnection]});
  if (!FCacheControl->AssignedValues().IsEmpty()) L.push_back({u"Cache-Control", FCacheControl->AsString()});
  return L;
}

void TKvHTTPRequestHeaders::RenderTo(TKvHTTPHeaderList* AList, bool ACheck) const {
  // Everything is gathered in a local list first, so a header refused by the check leaves AList as
  // it was. Custom headers come last and are added to AList beside a field of the same name, not
  // in place of it.
  TKvHTTPHeaders LHeaders = FieldHeaders();
  const Integer LCustom = FCustomHeaders->Count();
  LHeaders.reserve(LHeaders.size() + size_t(LCustom));
  for (Integer i = 0; i < LCustom; ++i) LHeaders.push_back({FCustomHeaders->Names(i), FCustomHeaders->ValueFromIndex(i)});
  // Every one is checked before any goes in.
  if (ACheck)
    for (const TKvHTTPHeader& h : LHeaders) KvCheckHTTPHeader(h.Name, h.Value);
  for (const TKvHTTPHeader& h : LHeaders) AList->Add(h.Name, h.Value);
}

TKvHTTPRequestHeaders::TRenderedStamp TKvHTTPRequestHeaders::Stamp() const {
  // Covers each source a rendering draws on. The separator is included because it decides how a
  // custom line splits into name and value, and changing it alters the output without touching a
  // line.
  return {FChangeCount, static_cast<const TKvHTTPCustomHeaders*>(FCustomHeaders)->ChangeCount(),
          FCacheControl->ChangeCount(), FCustomHeaders->NameValueSeparator()};
}

std::shared_ptr<const TKvHTTPHeaderList> TKvHTTPRequestHeaders::Rendered() const {
  // Taken before rendering: if something changes meanwhile, the kept list carries the older stamp
  // and the next call renders again.
  const TRenderedStamp LStamp = Stamp();
  // Within BeginUpdate the list tells of no change: rendered as it stands.
  const bool LSettled = FCustomHeaders->UpdateCount() == 0;
  if (LSettled) {
    // The lock guards only the kept list and its stamp. Rendering runs outside it, so two threads
    // may both render, and the later one's list is kept.
    std::lock_guard<std::mutex> L(FRenderedLock);
    if (FRendered && FRenderedStamp == LStamp) return FRendered;
  }
  // Owns the list while RenderTo may throw on an invalid header; ownership passes to the shared
  // pointer only after that. A caller's list stays valid even when a newer one replaces it here.
  std::unique_ptr<TKvHTTPHeaderList, void (*)(TKvHTTPHeaderList*)> LList(New<TKvHTTPHeaderList>(),
                                                                         [](TKvHTTPHeaderList* l) { l->Free(); });
  RenderTo(LList.get(), true);
  std::shared_ptr<const TKvHTTPHeaderList> LShared(LList.release(),
                                                   [](const TKvHTTPHeaderList* l) { const_cast<TKvHTTPHeaderList*>(l)->Free(); });
  // A list rendered during an update is returned but not kept, since its stamp might not reflect
  // the latest changes.
  if (LSettled) {
    std::lock_guard<std::mutex> L(FRenderedLock);
    FRendered = LShared;
    FRenderedStamp = LStamp;
  }
  return LShared;
}

void TKvHTTPRequestHeaders::GetHTTPHeaders(TStrings* AStringList) {
  AStringList->Assign(FCustomHeaders);
  // Fields are set by name over the copied custom headers, so a field takes the place of a custom
  // header of the same name. RenderTo would list both.
  for (const TKvHTTPHeader& h : FieldHeaders()) AStringList->SetValues(h.Name, h.Value);
}

void TKvHTTPRequestHeaders::AssignTo(TPersistent* ADest) {
  if (auto* LList = dynamic_cast<TKvHTTPHeaderList*>(ADest)) {
    // RenderTo only appends, so old lines must be removed first.
    LList->Clear();
    RenderTo(LList);
    return;
  }
  TPersistent::AssignTo(ADest);
}

void TKvHTTPRequestHeaders::Assign(TPersistent* ASource) {
  if (auto* L = dynamic_cast<TKvHTTPRequestHeaders*>(ASource)) {
    if (L == this) return;
    // Counted here for the object's own fields; the custom and Cache-Control objects count their
    // own changes in their Assign. The kept rendering is not copied from the source.
    ++FChangeCount;
    FAssignedValues = L->FAssignedValues;
    FCustomHeaders->Assign(L->FCustomHeaders);
    FCacheControl->Assign(L->FCacheControl);
    FMaxForwards = L->FMaxForwards;
    FConnection = L->FConnection;
    for (size_t i = 0; i < std::size(FText); ++i) FText[i] = L->FText[i];
    return;
  }
  TPersistent::Assign(ASource);
}

}  // namespace Korvane
