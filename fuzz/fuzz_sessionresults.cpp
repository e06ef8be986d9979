// The result objects of name resolution, availability and mail tips on
// random elements: the first byte picks the kind (ResolutionSet,
// FreeBusyResponse or MailTips), the rest is the element's XML. Each is
// built and read through every getter. Only the missing-child error, the
// list-index error and the value conversions may come out; an event and
// working hours must read the same after a round trip through their JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces_Results.h"
#include "uKvSerializer.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Prints the class and message before aborting, so the crash output shows which exception broke
// the rules.
[[noreturn]] void Undocumented(const Exception& E) {
  std::fprintf(stderr, "undocumented %s: %s\n", StringToUtf8(E.ClassName()).c_str(),
               StringToUtf8(E.Message()).c_str());
  std::abort();
}

// Tells whether AFunc finished: true when nothing was raised, false when a documented exception
// was swallowed. Other library exceptions abort through Undocumented; one not derived from
// Exception passes through uncaught. The specific handlers must stay ahead of the one for
// Exception, which would otherwise judge their errors by the wrong message.
template <class F>
bool Documented(F AFunc) {
  try {
    AFunc();
    return true;
  } catch (const EListError& E) {
    const String m = E.Message();
    // Only the fixed start of each message is compared, since the text after it varies.
    if (!m.starts_with(u"There is no childelement with the name ") && !m.starts_with(u"List index out of bounds"))
      Undocumented(E);
  } catch (const EConvertError&) {
    // A number or date the time-zone record cannot take (a month above 12).
  } catch (const EAssertionFailed& E) {
    if (!E.Message().starts_with(SKvEnumValueFailed)) Undocumented(E);
  } catch (const Exception& E) {
    // The deserializer's conversion error: an enumeration or set text that
    // names no value.
    if (!E.Message().starts_with(u"Failed to set propertyvalue ")) Undocumented(E);
  }
  return false;
}

// Each getter gets its own Documented call, so an error in one does not keep the others from being
// read.
void ReadMailbox(TEwsEmailAddressType* M) {
  Documented([&] { M->Name(); });
  Documented([&] { M->EmailAddress(); });
  Documented([&] { M->RoutingType(); });
  Documented([&] { M->MailboxType(); });
  Documented([&] { M->ItemId()->Id(); });
}

void ReadResolutions(IKvDOMElement* E) {
  TIntf<IKvEWSResolutionSet> set(New<TKvEWSResolutionSet>(E));
  const Integer n = set->Count();
  set->IncludesLastItemInRange();
  // Keeps the last resolution that could be read, so that its recipient can be read again after
  // this function has let go of the set.
  TIntf<IKvEWSResolution> held;
  for (Integer i = 0; i < n && i < 120; ++i) {
    TIntf<IKvEWSResolution> r;
    if (!Documented([&] { r = set->GetItem(i); })) continue;
    // Recipient() is evaluated before ReadMailbox starts, outside Documented: even a documented
    // error from it would leave the target uncaught.
    ReadMailbox(r->Recipient());
    Documented([&] { r->Contact()->DisplayName(); });
    Documented([&] { r->Contact()->CompanyName(); });
    Documented([&] { r->Contact()->JobTitle(); });
    Documented([&] { r->Contact()->GivenName(); });
    held = r;
  }
  // The indexes just outside both ends must raise EListError; for an empty set these are -1 and 0.
  for (Integer i : {Integer(-1), n}) {
    bool got = true;
    try {
      set->GetItem(i);
    } catch (const EListError&) {
      got = false;
    }
    if (got) std::abort();
  }
  set = nullptr;
  if (held) ReadMailbox(held->Recipient());
}

// Fills a fresh event from the serialized form and compares the JSON texts, so a difference that
// the JSON does not carry goes unnoticed.
void RoundTrip(TKvEWSCalendarEvent* AEvent) {
  const String json = AEvent->AsJSON();
  TKvEWSCalendarEvent* back = New<TKvEWSCalendarEvent>();
  back->Deserialize(TKvDataSerializationFormatType::JSON, AEvent->Serialize(TKvDataSerializationFormatType::JSON));
  const bool same = back->AsJSON() == json;
  back->Free();
  if (!same) std::abort();
}

void ReadAvailability(IKvDOMElement* E) {
  TIntf<IKvEWSUserAvailability> a;
  // A documented error while building ends the read, as there is no object to ask. The getters
  // below run without Documented, so an exception from them ends the run.
  if (!Documented([&] { a = TIntf<IKvEWSUserAvailability>(New<TKvEWSUserAvailability>(u"a@example.com", E)); }))
    return;
  a->GetEMail();
  a->GetError();
  a->GetHasError();
  TObjectList<TKvEWSCalendarEvent>* events = a->GetEvents();
  for (Integer i = 0; i < events->Count(); ++i) {
    TKvEWSCalendarEvent* ev = events->GetItem(i);
    ev->StartTime();
    ev->EndTime();
    ev->BusyType();
    // An event without details must not show any: subject, ID and location are empty and both
    // flags are false.
    if (!ev->HasDetails() && !(ev->Subject().empty() && ev->ID().empty() && ev->Location().empty() &&
                               !ev->IsMeeting() && !ev->IsPrivate()))
      std::abort();
    RoundTrip(ev);
  }
  TKvEWSUserWorkingHours* h = a->GetWorkingHours();
  const String json = h->AsJSON();
  TKvEWSUserWorkingHours* back = New<TKvEWSUserWorkingHours>();
  back->Deserialize(TKvDataSerializationFormatType::JSON, h->Serialize(TKvDataSerializationFormatType::JSON));
  // The periods are counted as well, which does not depend on how AsJSON writes them.
  const bool same = back->AsJSON() == json && back->WorkingPeriods().size() == h->WorkingPeriods().size();
  back->Free();
  if (!same) std::abort();
}

void ReadMailTips(IKvDOMElement* E) {
  TIntf<IKvEWSMailTips> m(New<TKvEWSMailTips>(E));
  ReadMailbox(m->GetRecipientAddress());
  Documented([&] { m->GetPendingMailTips(); });
  Documented([&] {
    TEwsOutOfOfficeMailTip* oof = m->GetOutOfOffice();
    // A second call must return the same object, not build another one.
    if (m->GetOutOfOffice() != oof) std::abort();
    oof->ReplyBody()->Message_();
  });
  Documented([&] { m->GetRecipientSuggestions(); });
  Documented([&] { m->GetCustomMailTip(); });
  Documented([&] { m->GetDeliveryRestricted(); });
  Documented([&] { m->GetExternalMemberCount(); });
  Documented([&] { m->GetInvalidRecipient(); });
  Documented([&] { m->GetIsModerated(); });
  Documented([&] { m->GetMailboxFull(); });
  Documented([&] { m->GetMaxMessageSize(); });
  Documented([&] { m->GetPreferAccessibleContent(); });
  Documented([&] { m->GetScope(); });
  Documented([&] { m->GetTotalMemberCount(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1 || ASize > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  TIntf<IKvDOMDocument> doc;
  try {
    doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(text)));
  } catch (const Exception&) {
    return 0;  // not XML: the loader's own targets cover that
  }
  TIntf<IKvDOMElement> root = doc ? doc->GetRootNode() : TIntf<IKvDOMElement>();
  if (!root) return 0;
  // A first byte of 7 gives 7 % 3 = 1, an availability response; a remainder of 2 falls to the
  // mail tips.
  switch (AData[0] % 3) {
    case 0: ReadResolutions(root.get()); break;
    case 1: ReadAvailability(root.get()); break;
    default: ReadMailTips(root.get()); break;
  }
  return 0;
}
