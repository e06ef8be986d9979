#include "uKvClasses_DN.h"

namespace Korvane {

namespace {

bool IsSpecial(Char C) {
  switch (C) {
    case u' ':
    case u'"':
    case u'#':
    case u'+':
    case u',':
    case u'/':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'\\':
      return true;
    default:
      return false;
  }
}

int HexDigit(Char C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  return -1;
}

// Reads the escape whose backslash stands at AIndex, appends its character(s)
// to AValue and moves AIndex past it.
void ReadEscape(const String& S, size_t& AIndex, String& AValue) {
  ++AIndex;
  if (AIndex >= S.size()) return;
  Char c1 = S[AIndex];
  if (IsSpecial(c1)) {
    AValue += c1;
    ++AIndex;
    return;
  }
  if (AIndex + 1 >= S.size()) {
    AValue += c1;
    ++AIndex;
    return;
  }
  Char c2 = S[AIndex + 1];
  int h = HexDigit(c1), l = HexDigit(c2);
  if (h >= 0 && l >= 0 && (h * 16 + l) != 0) {
    AValue += static_cast<Char>(h * 16 + l);
  } else {
    AValue += c1;
    AValue += c2;
  }
  AIndex += 2;
}

String TrimSpaces(StringView S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] == u' ') ++b;
  while (e > b && S[e - 1] == u' ') --e;
  return String(S.substr(b, e - b));
}

void EscapeValue(const String& V, String& AOut) {
  size_t i = 0, n = V.size();
  for (; i < n && (V[i] == u' ' || V[i] == u'#'); ++i) {
    AOut += u'\\';
    AOut += V[i];
  }
  while (i < n) {
    Char c = V[i];
    if (c == u' ') {
      size_t j = i;
      while (j < n && V[j] == u' ') ++j;
      if (j == n) {
        for (; i < n; ++i) AOut += u"\\ ";
      } else {
        AOut.append(j - i, u' ');
        i = j;
      }
      continue;
    }
    if (c == u'\n') {
      AOut += u"\\0A";
    } else if (c == u'\r') {
      AOut += u"\\0D";
    } else if (c != u'#' && IsSpecial(c)) {
      AOut += u'\\';
      AOut += c;
    } else {
      AOut += c;
    }
    ++i;
  }
}

}  // namespace

Integer TKvDN::ParseDN(const String& S) {
  FData.reset();
  if (S.empty()) return 0;
  auto LList = std::make_shared<std::vector<TKvRDN>>();
  size_t i = 0;
  const size_t n = S.size();
  while (i < n) {
    size_t LMark = i;
    while (i < n && S[i] != u'=') ++i;
    String LName = TrimSpaces(StringView(S).substr(LMark, i - LMark));
    while (i < n && S[i] == u'=') ++i;
    while (i < n && S[i] == u' ') ++i;
    String LValue;
    bool LQuoted = false;
    if (i < n && S[i] == u'"') {
      LQuoted = true;
      // Stepping over the quote skips the control characters behind it.
      ++i;
      while (i < n && S[i] < 32) ++i;
    }
    while (i < n && S[i] == u'\\') ReadEscape(S, i, LValue);
    while (i < n) {
      LMark = i;
      while (i < n && S[i] != u',' && S[i] != u'\\' && S[i] != u'"') ++i;
      LValue.append(S, LMark, i - LMark);
      if (i >= n) break;
      Char c = S[i];
      if (c == u'"') {
        if (LQuoted)
          LQuoted = false;
        else
          ++i;
      } else if (c == u'\\') {
        ReadEscape(S, i, LValue);
      } else if (LQuoted) {
        LValue += u',';
        ++i;
      } else {
        break;
      }
    }
    while (i < n && S[i] == u',') ++i;
    LList->emplace_back(LName, LValue);
  }
  FData = std::move(LList);
  return Count();
}

String TKvDN::ToString() const {
  String r;
  for (Integer i = 0; i < Count(); ++i) {
    const TKvRDN& LRdn = (*FData)[static_cast<size_t>(i)];
    if (i > 0) r += u',';
    r += LRdn.FName;
    r += u'=';
    EscapeValue(LRdn.FValue, r);
  }
  return r;
}

bool operator==(const TKvDN& A, const TKvDN& B) {
  Integer LCount = A.Count();
  if (LCount != B.Count()) return false;
  if (LCount == 0 || A.FData == B.FData) return true;
  std::vector<bool> LUsed(static_cast<size_t>(LCount), false);
  for (const TKvRDN& x : *A.FData) {
    String LText = x.FName + u"=" + x.FValue;
    bool LFound = false;
    for (size_t j = 0; j < LUsed.size() && !LFound; ++j) {
      if (LUsed[j]) continue;
      const TKvRDN& y = (*B.FData)[j];
      if (AnsiSameText(LText, y.FName + u"=" + y.FValue)) LUsed[j] = LFound = true;
    }
    if (!LFound) return false;
  }
  return true;
}

TKvDN operator+(const TKvDN& A, const TKvRDN& B) {
  TKvDN r = A;
  r.Detach().push_back(B);
  return r;
}

String TKvDN::ValuesFromName(const String& AName, Char ASeperator) const {
  String r;
  bool LFirst = true;
  for (Integer i = 0; i < Count(); ++i) {
    const TKvRDN& x = (*FData)[static_cast<size_t>(i)];
    if (!SameText(x.FName, AName)) continue;
    if (!LFirst) r += ASeperator;
    r += x.FValue;
    LFirst = false;
  }
  return r;
}

Integer TKvDN::Add(const String& AName, const String& AValue) {
  Detach().emplace_back(AName, AValue);
  return Count();
}

Integer TKvDN::Delete(Integer AIdx) {
  At(AIdx);
  auto& LList = Detach();
  LList.erase(LList.begin() + AIdx);
  if (LList.empty()) FData.reset();
  return Count();
}

void TKvDN::Save(TStrings* AStrings) const {
  for (Integer i = 0; i < Count(); ++i) AStrings->Add(GetName(i) + u"=" + GetValue(i));
}

void TKvDN::Load(TStrings* AStrings) {
  FData.reset();
  for (Integer i = 0; i < AStrings->Count(); ++i)
    Add(TrimSpaces(AStrings->Names(i)), TrimSpaces(AStrings->ValueFromIndex(i)));
}

String TKvDN::Text(const String& ADelimeter) const {
  String r;
  for (Integer i = 0; i < Count(); ++i) {
    if (i > 0) r += ADelimeter;
    r += GetName(i) + u"=" + GetValue(i);
  }
  return r;
}

TKvRDN& TKvDN::At(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EArgumentOutOfRangeException(Format(u"Argument out of range: index %d of %d names", {AIndex, Count()}));
  return (*FData)[static_cast<size_t>(AIndex)];
}

std::vector<TKvRDN>& TKvDN::Detach() {
  FData = FData ? std::make_shared<std::vector<TKvRDN>>(*FData) : std::make_shared<std::vector<TKvRDN>>();
  return *FData;
}

}  // namespace Korvane
