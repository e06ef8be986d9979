// The generic item on random GetItem answers over the canned transport: the
// load (ReloadItem), every getter of IKvEWSItem, and the fetch of missing
// fields with its merge into both copies. The first byte picks the server
// version, the second the names a fetch asks for; the rest is split at NUL
// bytes into the Items contents of the answers, in order (the last one
// answers every request after it). Only the documented errors may come out;
// a merged plain value must read the same in both copies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Components/ews/tests/EWSTestSession.h"
#include "../Components/network/tests/KvTestTransport.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem.h"
#include "uKvSOAPClient.h"

using namespace Korvane;

namespace Korvane {

// The logged-on session, posting over the canned transport.
class TFuzzSession : public TTestLogonSession {
 public:
  KV_CLASS(TFuzzSession, TTestLogonSession, u"fuzz_itemanswers")
  using TTestLogonSession::TTestLogonSession;
  void Start(TServerVersion AVersion, KvNetTest::TKvTestHTTPClient* AClient) {
    SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
    FakeLogon(AVersion);
    SOAPClient()->SetHTTPClient(AClient);
  }
};

class TFuzzItem : public TKvEWSBaseItem<TEwsItem> {
 public:
  KV_CLASS(TFuzzItem, TKvEWSBaseItem<TEwsItem>, u"fuzz_itemanswers")
  using TKvEWSBaseItem<TEwsItem>::TKvEWSBaseItem;
  using TKvEWSBaseItem<TEwsItem>::GetAdditionalProperties;
};

}  // namespace Korvane

namespace {

const char* cNames[] = {"Subject", "t:Subject", "PROPDEF:PR_SUBJECT", "PROPDEF:EPR_COMMON_PRIVATE",
                        "PROPDEF:MPR_NORMALIZED_SUBJECT", "ItemClass", "m:Body", "PROPDEF:PR_SENSITIVITY"};

std::string Answer(const std::string& AItems) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
         "<m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
         "<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>" +
         AItems + "</m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse></s:Body></s:Envelope>";
}

// The errors an answer may cause: the EWS client's own, the DOM's
// selections and parser, the schema view's, value conversions, the SOAP
// client's (an answer that is no envelope), the version check.
template <class F>
bool Documented(F AFunc) {
  try {
    AFunc();
    return true;
  } catch (const EEWSException&) {
  } catch (const EKvDomException&) {
  } catch (const EListError&) {
  } catch (const EConvertError&) {
  } catch (const EIntfCastError&) {
  } catch (const EAbstractError&) {
  } catch (const EKvSOAPException&) {
  } catch (const EAssertionFailed& E) {
    // An enumeration text that names no value.
    if (!E.Message().starts_with(SKvEnumValueFailed)) std::abort();
  } catch (const Exception& E) {
    // The SOAP client gives an answer it cannot load as the error's text.
    const String m = E.Message();
    if (!m.starts_with(u"<s:Envelope") && m.find(u"is not supported by") == String::npos &&
        m.find(u"SOAP response") == String::npos &&
        m.find(u"There is no property definition") == String::npos &&
        m.find(u"does not contain a value") == String::npos) {
      std::fprintf(stderr, "undocumented %s: %s\n", StringToUtf8(E.ClassName()).c_str(), StringToUtf8(m).c_str());
      std::abort();
    }
  }
  return false;
}

void Getters(IKvEWSItemEx* I) {
  Documented([&] { I->GetArchiveTag(); });
  Documented([&] { I->GetBody(); });
  Documented([&] { I->GetBodyText(); });
  Documented([&] { I->GetCategories()->AsString(u", "); });
  Documented([&] { I->GetConversationId(); });
  Documented([&] { I->GetCulture(); });
  Documented([&] { I->GetDateTimeCreated(); });
  Documented([&] { I->GetDateTimeReceived(); });
  Documented([&] { I->GetDateTimeSent(); });
  Documented([&] { I->GetDisplayCc(); });
  Documented([&] { I->GetDisplayTo(); });
  Documented([&] { I->GetEffectiveRights(); });
  Documented([&] { I->GetEntityExtractionResult(); });
  Documented([&] { I->GetExtendedProperty()->Count(); });
  Documented([&] { I->GetFlag(); });
  Documented([&] { I->GetHasAttachments(); });
  Documented([&] { I->GetIconIndex(); });
  Documented([&] { I->GetImportance(); });
  Documented([&] { I->GetInReplyTo(); });
  Documented([&] { I->GetInstanceKey(); });
  Documented([&] { I->GetInternetMessageHeaders(); });
  Documented([&] { I->GetIsAssociated(); });
  Documented([&] { I->GetIsDraft(); });
  Documented([&] { I->GetIsFromMe(); });
  Documented([&] { I->GetIsResend(); });
  Documented([&] { I->GetIsSubmitted(); });
  Documented([&] { I->GetIsUnmodified(); });
  Documented([&] { I->GetItemClass(); });
  Documented([&] { I->GetLastModifiedName(); });
  Documented([&] { I->GetLastModifiedTime(); });
  Documented([&] { I->GetMimeContent(); });
  Documented([&] { I->GetNormalizedBody(); });
  Documented([&] { I->GetParentFolderId(); });
  Documented([&] { I->GetPolicyTag(); });
  Documented([&] { I->GetPreview(); });
  Documented([&] { I->GetReminderDueBy(); });
  Documented([&] { I->GetReminderIsSet(); });
  Documented([&] { I->GetReminderNextTime(); });
  Documented([&] { I->GetReminderMinutesBeforeStart(); });
  Documented([&] { I->GetResponseObjects(); });
  Documented([&] { I->GetAllowedResponseTypes(); });
  Documented([&] { I->GetRetentionDate(); });
  Documented([&] { I->GetSensitivity(); });
  Documented([&] { I->GetSize(); });
  Documented([&] { I->GetStoreEntryId(); });
  Documented([&] { I->GetSubject(); });
  Documented([&] { I->GetTextBody(); });
  Documented([&] { I->GetUniqueBody(); });
  Documented([&] { I->GetWebClientEditFormQueryString(); });
  Documented([&] { I->GetWebClientReadFormQueryString(); });
  Documented([&] { I->GetIsPrivate(); });
  Documented([&] { I->GetItemType(); });
  Documented([&] { I->GetIsNewItem(); });
  Documented([&] { I->GetIsSaved(); });
  Documented([&] { I->GetMsgStore(); });
  Documented([&] { I->GetParentFolder(); });
  Documented([&] { I->GetID(); });
  Documented([&] { I->GetProperties()->Count(); });
  Documented([&] { I->AsElement(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const auto LVersion = static_cast<TServerVersion>(AData[0] % 13);
  const uint8_t LNames = AData[1];
  std::vector<std::string> LParts;
  std::string LRest(reinterpret_cast<const char*>(AData) + 2, ASize - 2);
  for (size_t p; (p = LRest.find('\0')) != std::string::npos; LRest.erase(0, p + 1)) LParts.push_back(LRest.substr(0, p));
  LParts.push_back(LRest);

  TFuzzSession* S = New<TFuzzSession>(nullptr);
  auto* H = New<KvNetTest::TKvTestHTTPClient>(nullptr);
  for (const std::string& p : LParts) {
    KvNetTest::TCannedAnswer a;
    a.Body = Answer(p);
    H->Answers.push_back(a);
  }
  // The last answer for every request after it (a fetch per missed field).
  for (int i = 0; i < 400; ++i) H->Answers.push_back(H->Answers.back());
  S->Start(LVersion, H);
  {
    TIntf<IKvEWSItemEx> I;
    TFuzzItem* o = nullptr;
    if (Documented([&] {
          o = New<TFuzzItem>(S, TItemId{u"AAMkAGI=", u"CQAAAA=="});
          I = TIntf<IKvEWSItemEx>(o);
        })) {
      Getters(I.get());
      std::vector<String> LAsk;
      for (int b = 0; b < 8; ++b)
        if (LNames & (1 << b)) LAsk.push_back(Utf8ToString(cNames[b]));
      if (Documented([&] { o->GetAdditionalProperties(LAsk); }))
        for (const String& n : LAsk) {
          if (n.starts_with(u"PROPDEF:")) continue;
          const String LLocal = n.substr(n.find(u':') == String::npos ? 0 : n.find(u':') + 1);
          const TKvDOMSelectOptions LOpt{soCaseInsensitive, soLocalName};
          TIntf<IKvDOMElement> c = o->Current()->AsElement()->SelectSingleElement(LLocal, LOpt);
          TIntf<IKvDOMElement> s = o->Original()->AsElement()->SelectSingleElement(LLocal, LOpt);
          // Getters may add empty elements to the working copy alone; a
          // value the server copy holds reads the same in both.
          if (s && (!c || c->GetNodeValue() != s->GetNodeValue())) std::abort();
        }
      Getters(I.get());
    }
  }
  S->Free();
  H->Free();
  return 0;
}
