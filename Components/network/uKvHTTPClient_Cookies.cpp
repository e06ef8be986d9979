#include "uKvHTTPClient_Cookies.h"

#include "uKvDateTimeUtils.h"

namespace Korvane {

namespace {

// Reads a run of decimal digits up to one of AStops (or the end), then steps
// over the stop character. False for an empty run or any other character.
bool ReadNumber(StringView AText, size_t& APos, StringView AStops, Integer& AValue) {
  size_t LStart = APos;
  Int64 LValue = 0;
  while (APos < AText.size() && AStops.find(AText[APos]) == StringView::npos) {
    Char c = AText[APos];
    if (c < u'0' || c > u'9' || APos - LStart >= 9) return false;
    LValue = LValue * 10 + (c - u'0');
    ++APos;
  }
  if (APos == LStart) return false;
  if (APos < AText.size()) ++APos;
  AValue = static_cast<Integer>(LValue);
  return true;
}

}  // namespace

bool KvParseCookieDate(const String& AText, TDateTime& AUTCDateTime) {
  static constexpr StringView CMonths = u"JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  StringView S(AText);
  size_t p = S.find(u',');
  if (p == StringView::npos) return false;
  ++p;
  while (p < S.size() && S[p] == u' ') ++p;
  Integer LDay, LYear, LHour, LMin, LSec;
  if (!ReadNumber(S, p, u" -", LDay)) return false;
  size_t LMonthStart = p;
  while (p < S.size() && S[p] != u' ' && S[p] != u'-') ++p;
  String LMonthName = UpperCase(S.substr(LMonthStart, p - LMonthStart));
  if (p < S.size()) ++p;
  // Only the twelve names themselves: "ANF" is not January.
  size_t LMonthPos = LMonthName.size() == 3 ? CMonths.find(LMonthName) : StringView::npos;
  if (LMonthPos == StringView::npos || LMonthPos % 3 != 0) return false;
  Word LMonth = static_cast<Word>((LMonthPos + 1 + 2) / 3);
  if (!ReadNumber(S, p, u" -", LYear)) return false;
  if (LYear < 100) LYear += 2000;
  if (!ReadNumber(S, p, u":", LHour) || !ReadNumber(S, p, u":", LMin) || !ReadNumber(S, p, u" ", LSec))
    return false;
  TDateTime LDate, LTime;
  // Years before 1601 are no cookie date (RFC 6265, 5.1.1).
  if (LYear < 1601 || LYear > 9999 || !TryEncodeDate(static_cast<Word>(LYear), LMonth, static_cast<Word>(LDay), LDate)) return false;
  if (LHour > 23 || LMin > 59 || LSec > 59 ||
      !TryEncodeTime(static_cast<Word>(LHour), static_cast<Word>(LMin), static_cast<Word>(LSec), 0, LTime))
    return false;
  AUTCDateTime = TDateTime(LDate.Value + LTime.Value);
  return true;
}

TKvHTTPCookie::TKvHTTPCookie(const TKvURLData& AURLData, const String& ACookieData) : FURLData(AURLData) {
  const String S = Trim(ACookieData) + u";";
  const size_t n = S.size();
  size_t p = 0;
  bool LHaveName = false;
  while (p < n) {
    while (p < n && S[p] == u' ') ++p;
    if (p >= n) break;
    size_t LStart = p;
    while (p < n && S[p] != u'=' && S[p] != u';') ++p;
    String LAttr = Trim(StringView(S).substr(LStart, p - LStart));
    if (p < n && S[p] == u';') {
      if (SameText(LAttr, u"Secure"))
        FSecure = true;
      else if (SameText(LAttr, u"HttpOnly"))
        FHttpOnly = true;
    } else if (p < n) {
      ++p;  // "="
      size_t LValueStart = p;
      while (p < n && S[p] != u';') ++p;
      String LValue = Trim(StringView(S).substr(LValueStart, p - LValueStart));
      if (SameText(LAttr, u"Path")) {
        FPath = LValue;
      } else if (SameText(LAttr, u"Domain")) {
        FDomain = LValue;
      } else if (SameText(LAttr, u"Expires")) {
        // The date is read within its own attribute, so an unreadable one
        // never swallows the attributes after it.
        TDateTime LUTC;
        FExpires = KvParseCookieDate(LValue, LUTC) ? KvUTCToLocal(LUTC) : TDateTime(0);
      } else if (!LHaveName) {
        FName = LAttr;
        FValue = LValue;
        LHaveName = true;
      }
    }
    ++p;  // ";"
  }
}

TKvHTTPCookieList::TKvHTTPCookieList() : FCriticalSesion(New<TKvCriticalSection>()) {}

TKvHTTPCookieList::~TKvHTTPCookieList() {
  Clear();
  KvFree(FCriticalSesion);
}

void TKvHTTPCookieList::Clear() {
  TKvCriticalSectionGuard LGuard(FCriticalSesion);
  for (TKvHTTPCookie* c : FCookies) c->Free();
  FCookies.clear();
}

Integer TKvHTTPCookieList::Count() {
  TKvCriticalSectionGuard LGuard(FCriticalSesion);
  return static_cast<Integer>(FCookies.size());
}

void TKvHTTPCookieList::Add(const TKvURLData& AURLData, const String& ACookieData) {
  TKvCriticalSectionGuard LGuard(FCriticalSesion);
  TKvHTTPCookie* LCookie = TKvHTTPCookie::Create(AURLData, ACookieData);
  for (size_t i = FCookies.size(); i-- > 0;) {
    if (SameText(FCookies[i]->Name(), LCookie->Name())) {
      FCookies[i]->Free();
      FCookies.erase(FCookies.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  if (LCookie->Value().empty()) {
    LCookie->Free();
    return;
  }
  try {
    FCookies.push_back(LCookie);
  } catch (...) {
    LCookie->Free();
    throw;
  }
}

void TKvHTTPCookieList::GetCookies(const TKvURLData& AURLData, const TKvHTTPAddCookie& AAddCookieProc) {
  TKvCriticalSectionGuard LGuard(FCriticalSesion);
  const TDateTime LNow = Now();
  for (size_t i = FCookies.size(); i-- > 0;) {
    TKvHTTPCookie* c = FCookies[i];
    if (!c->URLData().URL.empty()) {
      if (!SameText(c->URLData().Hostname, AURLData.Hostname)) continue;
      if (!c->Path().empty() && AURLData.FilePath.compare(0, c->Path().size(), c->Path()) != 0) continue;
      if (!c->Domain().empty() && AURLData.Hostname.find(c->Domain()) == String::npos) continue;
      if (c->Secure() && !SameText(AURLData.Scheme, u"https")) continue;
      // 0 is no expiry; dates before 1899-12-30 are negative and past too.
      if (c->Expires().Value != 0 && c->Expires().Value < LNow.Value) {
        c->Free();
        FCookies.erase(FCookies.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
    }
    if (AAddCookieProc) AAddCookieProc(c->Name(), c->Value());
  }
}

}  // namespace Korvane
