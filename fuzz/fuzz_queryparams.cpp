// Random bytes as the query string of an application-server request. The
// parameters are read again here, piece by piece with a decoder of our own:
// a construction fails exactly where a piece "=..." has no name (with that
// message) or a "{" / "[" value is no JSON, and otherwise holds one member per
// non-empty piece, in order, with nothing of its value lost: text as
// decoded, numbers that read back to the same number, digits that overflow
// kept as text. The raw text comes back unchanged, lookups find the first
// member of a name, and the document loads again to the same JSON.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "uKvAppServer_QueryParams.h"
#include "uKvHTTPBase.h"

using namespace Korvane;

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// "+" a blank, "%" with two hex digits that byte, the rest as it stands.
String Decode(const String& AText) {
  const std::string S = StringToUtf8(AText);
  std::string R;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '+') {
      R += ' ';
    } else if (S[I] == '%' && I + 2 < S.size() && HexDigit(S[I + 1]) >= 0 && HexDigit(S[I + 2]) >= 0) {
      R += char(HexDigit(S[I + 1]) * 16 + HexDigit(S[I + 2]));
      I += 2;
    } else {
      R += S[I];
    }
  }
  return Utf8ToString(R);
}

// Digits with at most one ".", as ASCII, or empty.
std::string NumberPattern(const String& AValue) {
  std::string R;
  int LDots = 0;
  for (const Char C : AValue) {
    if (C == u'.')
      ++LDots;
    else if (C < u'0' || C > u'9')
      return std::string();
    R += char(C);
  }
  return LDots <= 1 ? R : std::string();
}

bool FitsInt64(const std::string& ADigits, Int64& AValue) {
  AValue = 0;
  for (const char C : ADigits) {
    if (AValue > (std::numeric_limits<Int64>::max() - (C - '0')) / 10) return false;
    AValue = AValue * 10 + (C - '0');
  }
  return true;
}

struct TPiece {
  String Name, Value;
  bool HasValue = false;
  String JSON;  // a "{" / "[" value as the document loads it alone
};

enum TExpect { exOk, exNoKeyName, exBadJSON };

[[noreturn]] void Fault() { std::abort(); }

void CheckValue(const TPiece& P, TKvJSONBase* V, TKvAppServerQueryParams& AParams, bool AFirst) {
  if (!V) Fault();
  const TKvJSONDataType T = V->JSONType();
  const String& S = P.Value;
  if (!P.HasValue || S.empty()) {
    if (T != jsNull) Fault();
  } else if (S[0] == u't' || S[0] == u'f') {
    if (T != jsBool || V->GetAsBoolean() != (S == u"true")) Fault();
  } else if (S[0] == u'{' || S[0] == u'[') {
    if (T != (S[0] == u'{' ? jsObject : jsArray) || V->GetAsJSON() != P.JSON) Fault();
  } else {
    const std::string LNum = NumberPattern(S);
    Int64 LInt;
    if (T == jsNumber) {
      // Only the number form, and it reads back to the same number.
      if (LNum.empty() || S.size() >= 25) Fault();
      if (LNum.find('.') == std::string::npos) {
        if (!FitsInt64(LNum, LInt) || V->GetAsLargeInt() != LInt) Fault();
      } else if (V->GetAsDouble() != std::strtod(LNum.c_str(), nullptr)) {
        Fault();
      }
    } else if (T == jsString) {
      if (V->GetAsString() != S) Fault();
      // Digits that fit are a number, not text.
      if (!LNum.empty() && S.size() < 25 && LNum.find('.') == std::string::npos && FitsInt64(LNum, LInt)) Fault();
      if (AFirst && AParams.ValueOfField(P.Name, false) != S) Fault();
    } else {
      Fault();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 16384) return 0;
  const String LQuery = Utf8ToString(std::string(reinterpret_cast<const char*>(AData), ASize));

  std::vector<TPiece> LPieces;
  TExpect LExpect = exOk;
  for (size_t LStart = 0; LStart <= LQuery.size() && LExpect == exOk;) {
    size_t LEnd = LQuery.find(u'&', LStart);
    if (LEnd == String::npos) LEnd = LQuery.size();
    const String LPiece = LQuery.substr(LStart, LEnd - LStart);
    LStart = LEnd + 1;
    if (LPiece.empty()) continue;
    TPiece P;
    const size_t LEq = LPiece.find(u'=');
    if (LEq == String::npos) {
      P.Name = LPiece;
    } else {
      P.Name = Decode(LPiece.substr(0, LEq));
      P.Value = Decode(LPiece.substr(LEq + 1));
      P.HasValue = true;
      if (P.Name.empty()) {
        LExpect = exNoKeyName;
        break;
      }
      if (!P.Value.empty() && (P.Value[0] == u'{' || P.Value[0] == u'[')) {
        try {
          std::unique_ptr<TKvJSONDocument, TFree> D(TKvJSONDocument::CreateFromJSON(P.Value));
          if (!D->RootValue()) Fault();
          P.JSON = D->RootValue()->GetAsJSON();
        } catch (const Exception&) {
          LExpect = exBadJSON;
          break;
        }
      }
    }
    LPieces.push_back(P);
  }

  std::unique_ptr<TKvAppServerQueryParams, TFree> LParams;
  try {
    LParams.reset(New<TKvAppServerQueryParams>(LQuery));
  } catch (const Exception& E) {
    if (LExpect == exOk) Fault();
    if (LExpect == exNoKeyName && E.Message() != u"Invalid QueryString (missing keyname)!") Fault();
    return 0;
  }
  if (LExpect != exOk) Fault();

  // The raw text, whole, from its start, every time.
  const std::string LUtf8 = StringToUtf8(LQuery);
  for (int I = 0; I < 2; ++I) {
    TKvStringStream* S = LParams->GetData();
    if (S->Position() != 0 || S->Size() != Int64(LUtf8.size())) Fault();
    std::string LBack(LUtf8.size(), '\0');
    if (!LBack.empty()) S->ReadBuffer(LBack.data(), Int64(LBack.size()));
    if (LBack != LUtf8) Fault();
  }
  if (LParams->IsEmpty() != LQuery.empty()) Fault();

  TKvJSONBase* LRoot = LParams->Document()->RootValue();
  if (!LRoot || LRoot->JSONType() != jsObject) Fault();
  const std::vector<TKvJSONBase*>& LMembers = LRoot->Objects();
  if (LMembers.size() != LPieces.size()) Fault();
  for (size_t I = 0; I < LPieces.size(); ++I) {
    const TPiece& P = LPieces[I];
    auto* M = dynamic_cast<TKvJSONMember*>(LMembers[I]);
    if (!M || M->GetName() != P.Name) Fault();
    bool LFirst = true;
    for (size_t J = 0; J < I; ++J)
      if (LPieces[J].Name == P.Name) LFirst = false;
    if (LFirst && LParams->FindMember(P.Name) != M) Fault();
    CheckValue(P, M->GetValueObj(), *LParams, LFirst);
  }

  // A name that is not there: empty, or the 400 error.
  const String LAbsent = u"\u0001absent";
  if (!LParams->FindMember(LAbsent)) {
    if (!LParams->ValueOfField(LAbsent, false).empty()) Fault();
    try {
      LParams->ValueOfField(LAbsent, true);
      Fault();
    } catch (const EKvHTTPException& E) {
      if (E.HTTPStatus().StatusCode != 400 ||
          E.Message() != u"There is no value for the parameter with the name \u0001absent!")
        Fault();
    }
  }

  const String LText = LParams->Document()->GetAsJSON();
  std::unique_ptr<TKvJSONDocument, TFree> LAgain(TKvJSONDocument::CreateFromJSON(LText));
  if (LAgain->GetAsJSON() != LText) Fault();
  return 0;
}
