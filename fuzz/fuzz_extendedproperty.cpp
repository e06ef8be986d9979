// Random ExtendedProperty and other children in an item's working copy, with
// attribute texts from the input, through the property list's rebuild,
// HasProperty, the update states and every conversion: only the value
// layer's own errors and the conversions' EConvertError come out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "uKvEWSInterfaces.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

class TFuzzMailbox : public TObject {
 public:
  KV_CLASS(TFuzzMailbox, TObject, u"uFuzzExtendedProperty")
};

String Text(FuzzedDataProvider& P) { return Utf8ToString(P.ConsumeRandomLengthString(40)); }

bool Expected(const Exception& E) {
  if (dynamic_cast<const EConvertError*>(&E)) return true;
  const String& M = E.Message();
  for (const char16_t* K : {u"There is no property definition", u"The result does not contain a value for for",
                            u"Failed to determine the type for", u"is not a property of", u"cannot be written as a",
                            u"There is no field definition"})
    if (M.find(K) != String::npos) return true;
  return false;
}

// A conversion's own errors (of the XML text routines) pass through as they are.
template <class F>
void Try(F AFn, bool AConversion = false) {
  try {
    AFn();
  } catch (const Exception& E) {
    if (!AConversion && !Expected(E)) {
      fprintf(stderr, "unexpected error: %s: %s\n", StringToUtf8(E.ClassName()).c_str(),
              StringToUtf8(E.Message()).c_str());
      abort();
    }
  }
}

const char16_t* const CAttrs[] = {u"PropertyTag", u"PropertySetId", u"PropertyName", u"PropertyId",
                                  u"DistinguishedPropertySetId", u"PropertyType"};
const char16_t* const CNames[] = {u"t:Subject", u"t:IsRead", u"t:Importance", u"t:Unknown", u"t:ToRecipients",
                                  u"t:DateTimeSent"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider P(AData, ASize);
  TIntf<IKvDOMDocument> LOrgDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      u"<t:Message xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
  TIntf<IKvDOMDocument> LCurDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      u"<t:Message xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
  TIntf<IKvDOMElement> LCurRoot = LCurDoc->GetRootNode();
  const int LChildren = P.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < LChildren; ++i) {
    if (P.ConsumeBool()) {
      TIntf<IKvDOMElement> E = LCurRoot->AddElement(u"t:ExtendedProperty");
      TIntf<IKvDOMElement> U = E->AddElement(u"t:ExtendedFieldURI");
      const uint8_t LMask = P.ConsumeIntegral<uint8_t>();
      for (int a = 0; a < 6; ++a)
        if (LMask & (1 << a)) U->SetAttrib(CAttrs[a], Text(P));
      E->AddElement(u"t:Value")->SetNodeValue(Text(P));
    } else {
      LCurRoot->AddElement(CNames[P.ConsumeIntegralInRange(0, 5)])->SetNodeValue(Text(P));
    }
  }
  auto* Org = static_cast<TEwsMessage*>(KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(),
                                                                      LOrgDoc->GetRootNode().get()));
  auto* Cur = static_cast<TEwsMessage*>(KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(), LCurRoot.get()));
  TFuzzMailbox* LMailbox = New<TFuzzMailbox>();
  {
    TKvEWSProperties L(LMailbox, [&](TKvEWSGetDataElmSource S, bool) -> TKvXMLSchemaElement* {
      return S == TKvEWSGetDataElmSource::desOriginal ? static_cast<TKvXMLSchemaElement*>(Org) : Cur;
    });
    Try([&] { L.Count(); });
    Try([&] { L.HasProperty(EPR_CERTTHUMBPRINT); });
    Try([&] { L.HasProperty(MPR_SUBJECT); });
    Try([&] { L.Count(); });
    for (Integer i = 0; i < 8; ++i) {
      TKvEWSProperty* V = nullptr;
      Try([&] { V = L.FindItem(TValue::From(i)); });
      if (!V) continue;
      Try([&] { V->UpdateStatus(); });
      Try([&] { V->GetAsString(); });
      Try([&] { V->GetAsBoolean(); }, true);
      Try([&] { V->GetAsInteger(); }, true);
      Try([&] { V->GetAsDateTime(); }, true);
      Try([&] { V->TypeInfo(); });
      Try([&] { V->SetAsString(Text(P)); }, true);
      Try([&] { V->UpdateStatus(); });
    }
  }
  LMailbox->Free();
  Org->Free();
  Cur->Free();
  return 0;
}
