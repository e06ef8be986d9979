// Random ExtendedProperty and other children in an item's working copy, each
// part (field URI, value, values) and each attribute present or not, with
// tag texts in every spelling and texts from the input, through the property
// list's rebuild, HasProperty, the update states, the typed reads and every
// conversion: only the value layer's own errors, the DOM's not-found and the
// conversions' EConvertError come out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "uKvEWSInterfaces.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Builds two message documents that start as the same empty root, adds random children to the
// current one only, and drives a property list over both. The input decides each child, attribute
// and text. The calls on the list and its properties run inside Try, which lets through the errors
// Expected knows and, for conversions, any Exception. No results are compared: the run looks only
// for other errors and crashes. The class here is a bare object that stands as the list's mailbox.
class TFuzzMailbox : public TObject {
 public:
  KV_CLASS(TFuzzMailbox, TObject, u"uFuzzExtendedProperty")
};

String Text(FuzzedDataProvider& P) { return Utf8ToString(P.ConsumeRandomLengthString(40)); }

// Two error classes pass by type; the rest pass by a fragment found anywhere in the message,
// whatever names surround it. Rewording such a message in the property layer ends the run here
// unless the fragment follows.
bool Expected(const Exception& E) {
  if (dynamic_cast<const EConvertError*>(&E) || dynamic_cast<const EKvDomNotFound*>(&E)) return true;
  const String& M = E.Message();
  for (const char16_t* K : {u"There is no property definition", u"The result does not contain a value for for",
                            u"Failed to determine the type for", u"is not a property of", u"cannot be written as a",
                            u"There is no field definition", u"Failed to get the value for"})
    if (M.find(K) != String::npos) return true;
  return false;
}

// A conversion's own errors (of the XML text routines) pass through as they are.
template <class F>
void Try(F AFn, bool AConversion = false) {
  try {
    AFn();
  } catch (const Exception& E) {
    // With AConversion set, an Exception of any class is swallowed. Otherwise an unexpected one is
    // printed first, because abort itself would show nothing of it.
    if (!AConversion && !Expected(E)) {
      fprintf(stderr, "unexpected error: %s: %s\n", StringToUtf8(E.ClassName()).c_str(),
              StringToUtf8(E.Message()).c_str());
      abort();
    }
  }
}

// The position matters: bit a of the mask picks entry a, and the tests on a below choose tags for
// 0, sets for 1 and 4, a fixed id for 3 and types for 5. Reordering the names would pair them with
// the wrong texts.
const char16_t* const CAttrs[] = {u"PropertyTag", u"PropertySetId", u"PropertyName", u"PropertyId",
                                  u"DistinguishedPropertySetId", u"PropertyType"};
// Tag and set texts as servers and hand-made answers write them.
const char16_t* const CTags[] = {u"0x37", u"0x0037", u"0X37", u"55", u"0x0e1d", u"3613", u"0x36", u"0x670C",
                                 u"0x3302", u"0xFFF", u"0x10000", u"65536", u"+55", u"0x", u"", u" 0x37 "};
const char16_t* const CSets[] = {u"00062008-0000-0000-c000-000000000046", u"{00062008-0000-0000-C000-000000000046}",
                                 u"Common", u"PublicStrings", u"52a474ee-e1a3-4e63-8ffc-fcdacb06a7fc", u"common"};
const char16_t* const CTypes[] = {u"String", u"StringArray", u"Binary", u"CLSID", u"Integer", u"LongArray"};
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
      // Which parts the property has: the field URI, t:Value, t:Values.
      const uint8_t LParts = P.ConsumeIntegral<uint8_t>();
      // Bits 1, 2 and 4 are independent: 5 gives a field URI and t:Values without a direct
      // t:Value, and 0 leaves the property element empty.
      if (LParts & 1) {
        TIntf<IKvDOMElement> U = E->AddElement(u"t:ExtendedFieldURI");
        const uint8_t LMask = P.ConsumeIntegral<uint8_t>();
        for (int a = 0; a < 6; ++a) {
          if (!(LMask & (1 << a))) continue;
          // Each ConsumeBool stands before its test on a, so a failed branch still uses up input.
          // For a == 5 two draws go to the earlier branches and the third, if true, picks from
          // CTypes; if false, a fourth is spent and Text supplies the value. Swapping the operands
          // would change what a stored input means.
          String LText;
          // A known spelling, or the input's own text.
          if (P.ConsumeBool() && a == 0)
            LText = CTags[P.ConsumeIntegralInRange<size_t>(0, std::size(CTags) - 1)];
          else if (P.ConsumeBool() && (a == 1 || a == 4))
            LText = CSets[P.ConsumeIntegralInRange<size_t>(0, std::size(CSets) - 1)];
          else if (P.ConsumeBool() && a == 5)
            LText = CTypes[P.ConsumeIntegralInRange<size_t>(0, std::size(CTypes) - 1)];
          else if (P.ConsumeBool() && a == 3)
            LText = u"34054";
          else
            LText = Text(P);
          U->SetAttrib(CAttrs[a], LText);
        }
      }
      if (LParts & 2) E->AddElement(u"t:Value")->SetNodeValue(Text(P));
      if (LParts & 4) {
        TIntf<IKvDOMElement> V = E->AddElement(u"t:Values");
        for (int n = P.ConsumeIntegralInRange(0, 3); n > 0; --n) V->AddElement(u"t:Value")->SetNodeValue(Text(P));
      }
    } else {
      LCurRoot->AddElement(CNames[P.ConsumeIntegralInRange(0, 5)])->SetNodeValue(Text(P));
    }
  }
  auto* Org = static_cast<TEwsMessage*>(KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(),
                                                                      LOrgDoc->GetRootNode().get()));
  auto* Cur = static_cast<TEwsMessage*>(KvCreate<TKvXMLSchemaElement>(TEwsMessage::StaticClass(), LCurRoot.get()));
  TFuzzMailbox* LMailbox = New<TFuzzMailbox>();
  {
    // Only desOriginal gets the message without children; another source gets the current one. The
    // enclosing block ends the list's life before the mailbox and both messages are freed.
    TKvEWSProperties L(LMailbox, [&](TKvEWSGetDataElmSource S, bool) -> TKvXMLSchemaElement* {
      return S == TKvEWSGetDataElmSource::desOriginal ? static_cast<TKvXMLSchemaElement*>(Org) : Cur;
    });
    Try([&] { L.Count(); });
    Try([&] { L.HasProperty(EPR_CERTTHUMBPRINT); });
    Try([&] { L.HasProperty(MPR_SUBJECT); });
    Try([&] { L.Count(); });
    // Found however spelt, of each kind, and read as their types.
    for (PKvEWSPropDef D : {&MPR_SUBJECT, &MPR_SENSITIVITY, &EPR_COMMON_PRIVATE, &EPR_COMMON_COMPANIES,
                            &EPR_COMMON_NONSENDTOTRACKSTATUS, &EPR_DISTLIST_ITEMS, &MPR_AUTO_RESET, &MPR_FORM_CLSID,
                            &MPR_ENTRYID}) {
      if (!P.ConsumeBool()) continue;
      TKvEWSProperty* V = nullptr;
      // V stays null when the lookup raises an expected error, since Try swallows it before the
      // assignment; the null test covers that as well as a null result.
      Try([&] { V = L.PropertyByName(*D); });
      if (!V) continue;
      Try([&] { V->GetAsString(); });
      Try([&] { V->GetValue<String>(); });
      Try([&] { V->GetValue<std::vector<String>>(); }, true);
      Try([&] { V->GetValue<TGUIDDynArray>(); }, true);
      Try([&] { V->GetValue<TBytesArray>(); }, true);
      Try([&] { V->UpdateStatus(); });
      // The write comes after the reads, which thus see the value before this change.
      Try([&] { V->SetAsString(Text(P)); }, true);
    }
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
  // Freed by hand while LOrgDoc, LCurDoc and LCurRoot still hold the nodes under the messages;
  // those are released on return.
  LMailbox->Free();
  Org->Free();
  Cur->Free();
  return 0;
}
