// The query parameters of a request as a JSON object, a type guessed per value.
#include <limits>
#include <memory>

#include "uKvAppServer_QueryParams.h"
#include "uKvHTTPBase.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

constexpr char16_t CNoValue[] = u"There is no value for the parameter with the name %s!";

[[noreturn]] void RaiseNoValue(const String& AName) { throw EKvHTTPException(CNoValue, {AName}, 400); }

String Decoded(const String& AText) {
  return KvURLDecode(RawByteString(StringToUtf8(AText), CP_UTF8));
}

// Digits with at most one ".", fewer than 25 characters: AIsFloat tells
// which; a digits-only text that does not fit Int64 is no number.
bool NumberText(const String& AText, bool& AIsFloat, Int64& AInt) {
  if (AText.size() >= 25) return false;
  AIsFloat = false;
  AInt = 0;
  bool LOverflow = false;
  for (const Char C : AText) {
    if (C == u'.') {
      if (AIsFloat) return false;
      AIsFloat = true;
    } else if (C >= u'0' && C <= u'9') {
      const int LDigit = C - u'0';
      if (AInt > (std::numeric_limits<Int64>::max() - LDigit) / 10)
        LOverflow = true;
      else
        AInt = AInt * 10 + LDigit;
    } else
      return false;
  }
  return AIsFloat || !LOverflow;
}

void SetGuessedValue(TKvJSONMember* AMember, const String& AValue) {
  if (AValue.empty()) {
    AMember->CreateValue(jsNull);
    return;
  }
  const Char C = AValue[0];
  if (C == u't' || C == u'f') {
    AMember->CreateValue(jsBool)->SetAsBoolean(AValue == u"true");
    return;
  }
  if (C == u'{' || C == u'[') {
    // Read as a document first: a member alone takes a second value after
    // the first ("[1] 7") where the text must be one JSON value.
    const std::unique_ptr<TKvJSONDocument, TFree> LWhole(TKvJSONDocument::CreateFromJSON(AValue));
    AMember->SetAsJSON(AValue);  // the member's value becomes the parsed object or array
    return;
  }
  if ((C >= u'0' && C <= u'9') || C == u'.') {
    bool LIsFloat;
    Int64 LInt;
    if (NumberText(AValue, LIsFloat, LInt)) {
      if (!LIsFloat) {
        AMember->CreateValue(jsNumber)->SetAsLargeInt(LInt);
        return;
      }
      try {
        const double LValue = KvXMLToDouble(AValue);
        AMember->CreateValue(jsNumber)->SetAsDouble(LValue);
        return;
      } catch (const Exception&) {
        // "." alone is no number: it stays text
      }
    }
  }
  AMember->CreateValue(jsString)->SetAsString(AValue);
}

// Whether reading the query into its object cannot raise: no escapes (whose
// decoding may fail or yield any text), no value read as JSON, no piece
// without a name (that one raises at once).
bool PlainQuery(const String& AQueryString) {
  if (AQueryString.find(u'%') != String::npos) return false;
  size_t LStart = 0;
  while (LStart <= AQueryString.size()) {
    size_t LEnd = AQueryString.find(u'&', LStart);
    if (LEnd == String::npos) LEnd = AQueryString.size();
    const size_t LEq = AQueryString.find(u'=', LStart);
    if (LEq < LEnd) {
      if (LEq == LStart) throw Exception(u"Invalid QueryString (missing keyname)!");
      if (LEq + 1 < LEnd && (AQueryString[LEq + 1] == u'{' || AQueryString[LEq + 1] == u'[')) return false;
    }
    LStart = LEnd + 1;
  }
  return true;
}

}  // namespace

TKvAppServerQueryParams::TKvAppServerQueryParams(const String& AQueryString) {
  try {
    if (AQueryString.empty()) {
      FData = TKvStringStream::Create(CP_UTF8, 16);
      return;
    }
    FData = TKvStringStream::CreateEx(UTF8String(StringToUtf8(AQueryString)));
    if (PlainQuery(AQueryString))
      FQuery = AQueryString;
    else
      Build(AQueryString);
  } catch (...) {
    FreeAndNil(FObj);
    FreeAndNil(FData);
    throw;
  }
}

TKvJSONDocument* TKvAppServerQueryParams::Obj() const {
  if (!FObj) {
    Build(FQuery);
    FQuery = String();
  }
  return FObj;
}

void TKvAppServerQueryParams::Build(const String& AQueryString) const {
  FObj = TKvJSONDocument::CreateFromJSON(KvJSONString(u"{}"));
  try {
    TKvJSONBase* LRoot = FObj->RootValue();
    size_t LStart = 0;
    while (!AQueryString.empty() && LStart <= AQueryString.size()) {
      size_t LEnd = AQueryString.find(u'&', LStart);
      if (LEnd == String::npos) LEnd = AQueryString.size();
      const String LPiece = AQueryString.substr(LStart, LEnd - LStart);
      LStart = LEnd + 1;
      if (LPiece.empty()) continue;
      const size_t LEq = LPiece.find(u'=');
      if (LEq == String::npos) {
        LRoot->AddMember(LPiece)->CreateValue(jsNull);  // the name as it stands
        continue;
      }
      const String LName = Decoded(LPiece.substr(0, LEq));
      if (LName.empty()) throw Exception(u"Invalid QueryString (missing keyname)!");
      TKvJSONMember* LMember = LRoot->AddMember(LName);
      SetGuessedValue(LMember, Decoded(LPiece.substr(LEq + 1)));
    }
  } catch (...) {
    FreeAndNil(FObj);
    throw;
  }
}

TKvAppServerQueryParams::~TKvAppServerQueryParams() {
  FreeAndNil(FObj);
  FreeAndNil(FData);
}

TKvStringStream* TKvAppServerQueryParams::GetData() {
  FData->SetPosition(0);
  return FData;
}

bool TKvAppServerQueryParams::IsEmpty() const { return FData->Size() == 0; }

TKvJSONBase* TKvAppServerQueryParams::SelectNode(const String& ANodePath, bool ARaiseOfNotFound) {
  if (ARaiseOfNotFound && IsEmpty()) RaiseNoValue(ANodePath);
  return Obj()->SelectSingleNode(ANodePath, ARaiseOfNotFound);
}

TKvJSONMember* TKvAppServerQueryParams::FindMember(const String& AMemberName) { return Obj()->FindMember(AMemberName); }

String TKvAppServerQueryParams::ValueOfField(const String& AFieldName, bool ARaiseOfNotFound) {
  if (ARaiseOfNotFound && IsEmpty()) RaiseNoValue(AFieldName);
  TKvJSONMember* LMember = FindMember(AFieldName);
  if (!LMember) {
    if (ARaiseOfNotFound) RaiseNoValue(AFieldName);
    return String();
  }
  TKvJSONBase* LValue = LMember->GetValueObj();
  if (!LValue || LValue->JSONType() == jsNull) return String();
  if (LValue->JSONType() == jsObject || LValue->JSONType() == jsArray) return LValue->GetAsJSON();
  return LValue->GetAsString();
}

}  // namespace Korvane
