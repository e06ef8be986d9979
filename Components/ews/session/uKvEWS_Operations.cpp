// The session's operations that need no mailbox object: id conversion,
// availability and mail tips.
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSImpersonation.h"
#include "uKvEWSInterfaces_Results.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSRecipients.h"
#include "uKvEWSTexts.h"
#include "uKvEWS_Operations_Private.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLUtils.h"

namespace Korvane {

// Carries out the session calls that convert ids, resolve names, open message stores and fetch
// free/busy times and mail tips. A call to the server checks that the session is active and that
// the server version has the operation, fills the request's DOM element, posts it synchronously
// and hands the answer to a reader. The readers first let KvEWSCheckWholeAnswer look for an error
// of the whole answer, then deal with the single messages. Writers and readers work on DOM
// elements alone, apart from the posting. Availability and mail tips pair answers with mailboxes
// by position, so the order of the request must be kept.
void KvDescribeType(TKvTypeTag<TKvEWSAttendeeType>, TRttiBuilder<TKvEWSAttendeeType>& B) {
  // The names run in the same order as the texts that AttendeeText picks by ordinal, so a new
  // attendee type has to be added in both places.
  B.Name(u"uKvEWSInterfaces", u"TKvEWSAttendeeType")
      .EnumNames({u"attOrganizer", u"attRequired", u"attOptional", u"attRoom", u"attResource"});
}

void KvDescribeType(TKvTypeTag<TKvEWSMailboxData>, TRttiBuilder<TKvEWSMailboxData>& B) {
  using T = TKvEWSMailboxData;
  B.Name(u"uKvEWSInterfaces", u"TKvEWSMailboxData")
      .Field<&T::Email>(u"Email")
      .Field<&T::AttendeeType>(u"AttendeeType")
      .Field<&T::ExcludeConflicts>(u"ExcludeConflicts");
}

namespace {

// For lookups that tolerate a missing element: each caller tests the result for null. Lookups
// whose result is used at once take cKvEWSAnswer instead.
const TKvDOMSelectOptions cByLocalName{soCaseInsensitive, soLocalName};
// Needed where a document is built here from text. The request writers use the m: and t: prefixes
// without declaring them, because the envelope already does.
const char16_t cMessagesNamespace[] = u"http://schemas.microsoft.com/exchange/services/2006/messages";
const char16_t cTypesNamespace[] = u"http://schemas.microsoft.com/exchange/services/2006/types";

// The text is picked by ordinal, so the table must keep the order of the enum. The cast to size_t
// turns a negative ordinal into a huge one, so the single comparison catches both ends, and an
// ordinal outside the table gives an empty string.
String AttendeeText(TKvEWSAttendeeType A) {
  static const char16_t* const C[] = {u"Organizer", u"Required", u"Optional", u"Room", u"Resource"};
  const auto i = static_cast<size_t>(A);
  return i < std::size(C) ? String(C[i]) : String();
}

// Indexed by ordinal like AttendeeText: the table follows the order of the enum, and a value
// outside it gives an empty string.
String ViewText(TKvEWSFreeBusyViewType A) {
  static const char16_t* const C[] = {u"None",     u"MergedOnly", u"FreeBusy",
                                      u"FreeBusyMerged", u"Detailed", u"DetailedMerged"};
  const auto i = static_cast<size_t>(A);
  return i < std::size(C) ? String(C[i]) : String();
}

// DayOfTheWeek counts from Monday as 1 to Sunday as 7, so one is taken off for the table: a Sunday
// gives 7 - 1 = 6, the last entry. The names are the fixed English ones the protocol expects, not
// those of the user's locale.
String WeekdayName(TDateTime ADate) {
  static const char16_t* const C[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                      u"Friday", u"Saturday", u"Sunday"};
  return C[(DayOfTheWeek(ADate) - 1) % 7];
}

void AddText(TKvDOMElement* AParent, const char16_t* AName, const String& AText) {
  AParent->AddElement(AName)->SetNodeValue(AText);
}

// One transition, or the defaults of a zone without one.
void WriteTransition(TKvDOMElement* AParent, const char16_t* AName, TDateTime ADate, Integer ABias,
                     const char16_t* ADefaultTime) {
  // The children are written in the order Bias, Time, DayOrder, Month, DayOfWeek in both branches.
  // The schema defines them as a sequence, so a new or moved line has to respect it.
  TKvDOMElement* E = AParent->AddElement(AName);
  // A zero date means that the zone has no such change. ABias is ignored then and a bias of 0
  // written, so the element adds nothing to the zone's base bias.
  if (ADate.Value == 0) {
    AddText(E, u"t:Bias", u"0");
    AddText(E, u"t:Time", ADefaultTime);
    AddText(E, u"t:DayOrder", u"5");
    AddText(E, u"t:Month", u"0");
    AddText(E, u"t:DayOfWeek", u"Sunday");
    return;
  }
  // Turns the date of one year's change into a yearly rule. A change on Sunday the 31st of March
  // at 02:00 becomes time 02:00, day order 5, month 3 and Sunday; the year is dropped.
  Word y, m, d;
  DecodeDate(ADate, y, m, d);
  AddText(E, u"t:Bias", IntToStr(ABias));
  // The whole part of a TDateTime counts days and the fraction is the time of day, so taking off
  // the whole part leaves the time alone: a fraction of .125 is 03:00. tzfNA is passed because the
  // time is local to the zone being described.
  AddText(E, u"t:Time", KvTimeToXML(TDateTime(ADate.Value - std::trunc(ADate.Value)), tzfNA));
  AddText(E, u"t:DayOrder", IntToStr(KvEWSTransitionDayOrder(ADate)));
  AddText(E, u"t:Month", IntToStr(m));
  AddText(E, u"t:DayOfWeek", WeekdayName(ADate));
}

}  // namespace

// ---------------------------------------------------------------------------
// Versions

namespace {

struct TOperationVersion {
  const char16_t* Operation;
  TServerVersion Version;
};

// Every operation the session and its message stores send, with the first
// server version that has it. The logon's own probe is sent before the
// version is known and is not looked up.
constexpr TOperationVersion cOperationVersions[] = {
    {u"ConvertId", TServerVersion::Exchange2007_SP1},
    {u"GetFolder", TServerVersion::Exchange2007},
    {u"GetMailTips", TServerVersion::Exchange2010},
    {u"GetRoomLists", TServerVersion::Exchange2010},
    {u"GetRooms", TServerVersion::Exchange2010},
    {u"GetServerTimeZones", TServerVersion::Exchange2010},
    {u"GetUserAvailabilityRequest", TServerVersion::Exchange2007},
    {u"GetUserConfiguration", TServerVersion::Exchange2010},
    {u"GetUserOofSettingsRequest", TServerVersion::Exchange2007},
    {u"GetUserPhoto", TServerVersion::Exchange2013},
    {u"ResolveNames", TServerVersion::Exchange2007},
    {u"SetUserOofSettingsRequest", TServerVersion::Exchange2007},
};

// Cuts at the first colon, so "m:GetMailTips" gives "GetMailTips" and a name without a prefix
// comes back whole. The result is a view into AName and must not outlive the caller's text.
StringView LocalPart(StringView AName) {
  const size_t LColon = AName.find(u':');
  return LColon == StringView::npos ? AName : AName.substr(LColon + 1);
}

}  // namespace

// The prefix is dropped before the lookup, so "m:GetMailTips" and "GetMailTips" both give
// Exchange2010.
TServerVersion KvEWSOperationVersion(StringView AOperation) {
  const StringView LName = LocalPart(AOperation);
  // A linear search, so the alphabetical order of the table is for the reader only.
  for (const TOperationVersion& V : cOperationVersions)
    if (LName == V.Operation) return V.Version;
  // An operation missing from the table counts as available since Exchange2007 and so passes the
  // check on every later version. A newer operation therefore needs its own row, or the check will
  // not hold it back on an old server.
  return TServerVersion::Exchange2007;
}

void KvEWSCheckOperationVersion(StringView AOperation, TServerVersion AServerVersion) {
  EwsCheckVersion(KvEWSOperationVersion(AOperation), AServerVersion, String(LocalPart(AOperation)));
}

// Looks for an error that concerns the answer as a whole and hands it to the session. An answer
// without such a message passes silently, which says nothing about the single messages inside it;
// the callers look at those themselves.
void KvEWSCheckWholeAnswer(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse) {
  TKvDOMElement* LMessage = AResponse;
  // An answer that carries a response class itself is its own message, and the search below is
  // skipped.
  if (!KvEWSResponseClassAttribute(AResponse)) {
    // An operation whose answer is a list of its own names the error of
    // the whole in a message of its own.
    LMessage = nullptr;
    // Only direct children count. A ResponseMessage inside a FreeBusyResponse belongs to one
    // mailbox and must not be taken for the result of the whole answer.
    for (TKvDOMElement* E = AResponse->FirstElement(); E; E = E->NextElement())
      if (SameText(E->LocalName(), u"ResponseMessage")) {
        LMessage = E;
        break;
      }
    if (!LMessage) return;
  }
  // Everything but "Success" goes on to the session's check, a warning included.
  if (KvEWSResponseClass(LMessage) == u"Success") return;
  ASession->CheckResponseError(KvDOMIntf<IKvDOMElement>(LMessage).get());
}

// ---------------------------------------------------------------------------
// Converted ids

TKvEwsNonEmptyArrayOfAlternateIds::TKvEwsNonEmptyArrayOfAlternateIds(IKvDOMElement* AResponseMessages) {
  // Set before any interface to this object is handed out, since the callers hold it through TIntf
  // and do not free it themselves.
  SetAutoDestroy(true);
  // The object builds a small document of its own, so the converted ids do not depend on the
  // document of the server's answer. Both prefixes are declared at the root because the copies
  // below are added as m: elements.
  FDocument = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      String(u"<m:AlternateIds xmlns:m=\"") + cMessagesNamespace + u"\" xmlns:t=\"" + cTypesNamespace + u"\"/>"));
  TIntf<IKvDOMElement> LRoot = KvQueryIntf<IKvDOMElement>(FDocument->GetRootNode());
  auto* LTarget = dynamic_cast<TKvDOMElement*>(KvDOMImplementor(LRoot.get()));
  // If the interface is null or not backed by a TKvDOMElement, LSource is null, the loop does not
  // run and the list stays empty.
  auto* LSource = dynamic_cast<TKvDOMElement*>(KvDOMImplementor(AResponseMessages));
  // The ids stand in the response messages; a copy of each keeps its
  // attributes under the names the schema view reads.
  for (TKvDOMElement* LMessage = LSource ? LSource->FirstElement() : nullptr; LMessage;
       LMessage = LMessage->NextElement()) {
    // Only the direct children of each message are looked at. Others, such as the response code,
    // are passed over by the name test, and the ids of all messages end up side by side under the
    // one root, in the order of the answer.
    for (TKvDOMElement* E = LMessage->FirstElement(); E; E = E->NextElement()) {
      const String LName = E->LocalName();
      if (LName != u"AlternateId" && LName != u"AlternatePublicFolderId" && LName != u"AlternatePublicFolderItemId")
        continue;
      TKvDOMElement* LCopy = LTarget->AddElement(u"m:" + LName);
      TKvDOMAttrList* LAttributes = E->Attributes();
      for (Integer i = 0; LAttributes && i < LAttributes->Count(); ++i) {
        // Prefixed declarations such as xmlns:t drop out by their prefix. A default declaration
        // has none, so it needs the extra test by name.
        TKvDOMAttribute* A = LAttributes->GetAttribute(i);
        // Declarations and qualified attributes (xsi:type) name nothing here.
        if (!A->Prefix().empty() || A->LocalName() == u"xmlns") continue;
        LCopy->SetAttribute(A->LocalName(), A->GetNodeValue());
      }
    }
  }
  // Created last, when the root already holds its copies.
  FIds = New<TEwsNonEmptyArrayOfAlternateIds>(LRoot.get());
}

// FIds was made with New and goes back through KvFree. The body of the destructor runs before the
// members are destroyed, so the view over the root goes before the reference in FDocument does.
TKvEwsNonEmptyArrayOfAlternateIds::~TKvEwsNonEmptyArrayOfAlternateIds() { KvFree(FIds); }

// Offers the interface of the id list first and leaves every other request to the base class.
HRESULT TKvEwsNonEmptyArrayOfAlternateIds::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEwsNonEmptyArrayOfAlternateIds>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

TKvXMLSchemaElementArray<TEwsAlternateId*>* TKvEwsNonEmptyArrayOfAlternateIds::GetAlternateId() {
  return FIds->AlternateId();
}
TKvXMLSchemaElementArray<TEwsAlternatePublicFolderId*>*
TKvEwsNonEmptyArrayOfAlternateIds::GetAlternatePublicFolderId() {
  return FIds->AlternatePublicFolderId();
}
TKvXMLSchemaElementArray<TEwsAlternatePublicFolderItemId*>*
TKvEwsNonEmptyArrayOfAlternateIds::GetAlternatePublicFolderItemId() {
  return FIds->AlternatePublicFolderItemId();
}

// Every source id is written as a t:AlternateId, whatever its format, and its Mailbox attribute is
// written even when empty. The ids keep the order of ASourceIds. An empty ASourceIds gives an
// empty m:SourceIds element.
void KvEWSWriteConvertIdRequest(TKvDOMElement* AOperation, const TKvEwsAlternateIds& ASourceIds,
                                TIdFormat ADestinationFormat) {
  AOperation->SetAttribute(u"DestinationFormat", KvEWSValueToText(ADestinationFormat));
  TKvDOMElement* LIds = AOperation->AddElement(u"m:SourceIds");
  for (const TKvEwsAlternateId& A : ASourceIds) {
    TKvDOMElement* E = LIds->AddElement(u"t:AlternateId");
    E->SetAttribute(u"Format", KvEWSValueToText(A.Format));
    E->SetAttribute(u"Id", A.Id);
    E->SetAttribute(u"Mailbox", A.Mailbox);
  }
}

TIntf<IKvEwsNonEmptyArrayOfAlternateIds> KvEWSReadConvertIdAnswer(TKvEWSBaseSession* ASession,
                                                                  TKvDOMElement* AResponse) {
  // Comes before the lookup of ResponseMessages, so that an error of the whole answer is reported
  // as such and not as a missing element.
  KvEWSCheckWholeAnswer(ASession, AResponse);
  TIntf<IKvDOMElement> LMessages =
      KvDOMIntf<IKvDOMElement>(AResponse->ElementByName(u"ResponseMessages", cKvEWSAnswer));
  // Each message is checked before the result is built, so an error raised for one id means that
  // no ids are returned, not even those that were converted.
  for (TIntf<IKvDOMElement> E = LMessages->FirstElement(); E; E = E->NextElement())
    ASession->CheckResponseError(E.get());
  return TIntf<IKvEwsNonEmptyArrayOfAlternateIds>(New<TKvEwsNonEmptyArrayOfAlternateIds>(LMessages.get()));
}

// A single id goes through the list overload as a list of one, so both share the same checks.
TIntf<IKvEwsNonEmptyArrayOfAlternateIds> TKvEWSCustomSession::ConvertId(TIdFormat AFormat, const String& AId,
                                                                        const String& AMailbox,
                                                                        TIdFormat ADestinationFormat) {
  return ConvertId(TKvEwsAlternateIds{TKvEwsAlternateId{AFormat, AId, AMailbox}}, ADestinationFormat);
}

TIntf<IKvEwsNonEmptyArrayOfAlternateIds> TKvEWSCustomSession::ConvertId(const TKvEwsAlternateIds& ASourceIds,
                                                                        TIdFormat ADestinationFormat) {
  CheckActive();
  // The client is passed to NewRequest directly, so its absence is caught here with a message that
  // tells the user to log on.
  if (!FSOAPClient) throw Exception(_cKvEWSLogonFirst);
  KvEWSCheckOperationVersion(u"ConvertId", FServerVersion);
  // RequestServerVersion alone: no impersonation, time zone or anchor.
  TIntf<IKvSOAPRequest> R =
      NewRequest(FSOAPClient, u"m:ConvertId", String(), FRequestVersion, TRequestHeaders::VersionOnly);
  KvEWSWriteConvertIdRequest(R->GetRequest(), ASourceIds, ADestinationFormat);
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  return KvEWSReadConvertIdAnswer(this, LResponse->GetResponse());
}

// ---------------------------------------------------------------------------
// Name resolution

namespace {

// Indexed by ordinal like AttendeeText, so the table must follow the order of TSearchScope.
String ScopeText(TSearchScope A) {
  static const char16_t* const C[] = {u"ActiveDirectory", u"ActiveDirectoryContacts", u"Contacts",
                                      u"ContactsActiveDirectory"};
  const auto i = static_cast<size_t>(A);
  return i < std::size(C) ? String(C[i]) : String();
}

// The first child of that local name (a lookup by name answers the last
// of several); with ARaise the DOM's not-found error when there is none.
TKvDOMElement* FirstChild(TKvDOMElement* AParent, const char16_t* AName, bool ARaise) {
  // Compares local names without regard to case and searches direct children only, so an element
  // of the same name deeper in the tree is not found by mistake.
  for (TKvDOMElement* E = AParent->FirstElement(); E; E = E->NextElement())
    if (SameText(E->LocalName(), AName)) return E;
  if (ARaise) throw EKvDomNotFound(Format(_cKvDOMNoNodeForName, {String(AName)}));
  return nullptr;
}

// The first message: an answer of several is read at its first.
TKvDOMElement* ResolveNamesMessage(TKvDOMElement* AResponse) {
  // The inner call raises when it finds nothing, so the outer one is not handed a null parent.
  return FirstChild(FirstChild(AResponse, u"ResponseMessages", true), u"ResolveNamesResponseMessage", true);
}

String ChildText(TKvDOMElement* AParent, const char16_t* AName) {
  return AParent->ElementByName(AName, cKvEWSAnswer)->GetText();
}

// The candidate a warning answer resolves to: the first contact, else the
// first match.
TKvDOMElement* WarningMailbox(TKvDOMElement* ASet) {
  TKvDOMElement* LFirst = nullptr;
  for (TKvDOMElement* R = ASet->FirstElement(); R; R = R->NextElement()) {
    // Entries that are no Resolution, or a Resolution without a Mailbox, are passed over instead
    // of ending the search.
    if (!SameText(R->LocalName(), u"Resolution")) continue;
    TKvDOMElement* M = R->ElementByName(u"Mailbox", cByLocalName);
    if (!M) continue;
    // Kept as the fallback while the search for a contact goes on. With the types Mailbox,
    // Contact, Contact the second entry is returned; with Mailbox, PublicDL the loop runs out and
    // the first one is.
    if (!LFirst) LFirst = M;
    TKvDOMElement* LType = M->ElementByName(u"MailboxType", cByLocalName);
    if (LType && LType->GetText() == u"Contact") return M;
  }
  // A warning whose set holds no usable mailbox raises here, so the caller can use the result
  // without a null test.
  if (!LFirst) throw EKvDomNotFound(u"ResolutionSet/Resolution/Mailbox");
  return LFirst;
}

}  // namespace

void KvEWSWriteResolveEntryRequest(TKvDOMElement* AOperation, const String& AUnresolvedEntry,
                                   TSearchScope ASearchScope, TServerVersion AServerVersion) {
  AOperation->SetAttribute(u"ReturnFullContactData", u"true");
  AOperation->SetAttribute(u"SearchScope", ScopeText(ASearchScope));
  // The attribute came with Exchange 2010 SP2, and the schema of an older server does not have it.
  // The comparison relies on TServerVersion being declared from old to new.
  if (AServerVersion >= TServerVersion::Exchange2010_SP2) AOperation->SetAttribute(u"ContactDataShape", u"Default");
  AOperation->AddElement(u"m:UnresolvedEntry")->SetNodeValue(AUnresolvedEntry);
}

// Gives all matches as a set. A search without a match is a normal result here and gives an empty
// set, unlike KvEWSApplyResolution, which needs one mailbox to work with.
TIntf<IKvEWSResolutionSet> KvEWSReadResolutionSet(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse) {
  KvEWSCheckWholeAnswer(ASession, AResponse);
  TKvDOMElement* LMessage = ResolveNamesMessage(AResponse);
  const String LClassText = KvEWSResponseClass(LMessage);
  if (LClassText != u"Success" && LClassText != u"Warning") {
    // The server reports a search without matches as an error with this code. It is let through,
    // and since the message then has no ResolutionSet, the step below supplies an empty one. Any
    // other code, or none, goes to the session's check.
    TKvDOMElement* LCode = LMessage->ElementByName(u"ResponseCode", cByLocalName);
    if (!LCode || LCode->GetText() != u"ErrorNameResolutionNoResults")
      ASession->CheckResponseError(KvDOMIntf<IKvDOMElement>(LMessage).get());
  }
  // A missing set is added to the answer itself under the message's own prefix: with the prefix
  // "m" it becomes "m:ResolutionSet", without one it falls under the default namespace. AResponse
  // may therefore be changed by this call.
  TKvDOMElement* LSet = LMessage->ElementByName(u"ResolutionSet", cByLocalName);
  // No matches: an empty set of the answer's own.
  if (!LSet) LSet = LMessage->AddElement(LMessage->Prefix().empty() ? String(u"ResolutionSet")
                                                                      : LMessage->Prefix() + u":ResolutionSet");
  return TIntf<IKvEWSResolutionSet>(New<TKvEWSResolutionSet>(KvDOMIntf<IKvDOMElement>(LSet).get()));
}

// Writes the mailbox found into ARecipient and returns true. When the message is neither a success
// nor a warning, the recipient is left as it was, and the result says whether it can still be
// used.
bool KvEWSApplyResolution(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse, IKvEWSRecipient* ARecipient,
                          bool ARaiseError) {
  KvEWSCheckWholeAnswer(ASession, AResponse);
  TKvDOMElement* LMessage = ResolveNamesMessage(AResponse);
  const String LClassText = KvEWSResponseClass(LMessage);
  TKvDOMElement* LMailbox = nullptr;
  if (LClassText == u"Success") {
    // Each step raises when its element is missing, so LMailbox is not null after a success. The
    // first Resolution is taken without a look at its mailbox type.
    LMailbox = FirstChild(FirstChild(FirstChild(LMessage, u"ResolutionSet", true), u"Resolution", true), u"Mailbox",
                          true);
  } else if (LClassText == u"Warning") {
    LMailbox = WarningMailbox(LMessage->ElementByName(u"ResolutionSet", cKvEWSAnswer));
  } else {
    // An address the recipient already carries stays usable.
    const bool R = !ARecipient->GetRoutingType().empty() && !ARecipient->GetEmailAddress().empty();
    // ARaiseError matters only for a recipient without a complete address. One that has both a
    // routing type and an address gives true even though the server could not resolve it.
    if (!R && ARaiseError) ASession->CheckResponseError(KvDOMIntf<IKvDOMElement>(LMessage).get());
    return R;
  }
  ARecipient->SetName(ChildText(LMailbox, u"Name"));
  ARecipient->SetRoutingType(ChildText(LMailbox, u"RoutingType"));
  // An SMTP recipient is looked up with the strict options, since it is of no use without its
  // address. For other routing types a missing address is accepted and stored as an empty string.
  if (ARecipient->GetRoutingType() == u"SMTP") {
    ARecipient->SetEmailAddress(ChildText(LMailbox, u"EmailAddress"));
  } else {
    TKvDOMElement* LAddress = LMailbox->ElementByName(u"EmailAddress", cByLocalName);
    ARecipient->SetEmailAddress(LAddress ? LAddress->GetText() : String());
  }
  ARecipient->SetMailboxType(KvEWSTextToValue<TMailboxType>(ChildText(LMailbox, u"MailboxType")));
  // A mailbox without a stored item gets an id made up from its address, such as "SMTP:" followed
  // by the address, with "OneOff" in place of a change key. It reads the routing type and address
  // back from the recipient, so both must be set before this point.
  if (TKvDOMElement* LId = LMailbox->ElementByName(u"ItemId", cByLocalName))
    ARecipient->SetItemId(TItemId::Create(LId->GetAttribute(u"Id"), LId->GetAttribute(u"ChangeKey")));
  else
    ARecipient->SetItemId(
        TItemId::Create(ARecipient->GetRoutingType() + u":" + ARecipient->GetEmailAddress(), u"OneOff"));
  return true;
}

// Starts a list in memory without asking the server. The types namespace is the default one of the
// root, so the "Mailbox" elements need no prefix.
TIntf<IKvEWSRecipients> TKvEWSCustomSession::CreateRecipients() {
  TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      String(u"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<Resolution xmlns=\"") + cTypesNamespace +
      u"\"/>"));
  // The list holds its root element, and so the document.
  return TIntf<IKvEWSRecipients>(New<TKvEWSRecipients>(KvQueryIntf<IKvDOMElement>(LDoc->GetRootNode()).get(),
                                                       u"Mailbox", FServerVersion));
}

// Returns every match for the text and leaves the choice to the caller. Full contact data is
// requested, which the overload for a recipient does without.
TIntf<IKvEWSResolutionSet> TKvEWSCustomSession::ResolveName(const String& AUnresolvedEntry,
                                                            TSearchScope ASearchScope) {
  CheckActive();
  KvEWSCheckOperationVersion(u"ResolveNames", FServerVersion);
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:ResolveNames", String());
  KvEWSWriteResolveEntryRequest(R->GetRequest(), AUnresolvedEntry, ASearchScope, ServerVersion());
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  return KvEWSReadResolutionSet(this, LResponse->GetResponse());
}

// Resolves ARecipient in place: on success its name, address, type and item id are overwritten
// with those of the server.
bool TKvEWSCustomSession::ResolveName(IKvEWSRecipient* ARecipient, bool ARaiseError) {
  CheckActive();
  KvEWSCheckOperationVersion(u"ResolveNames", FServerVersion);
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:ResolveNames", String());
  TKvDOMElement* M = R->GetRequest();
  M->SetAttribute(u"ReturnFullContactData", u"false");
  const String LAddress = ARecipient->GetEmailAddress();
  // The address is the more exact search text, so the name is sent only when there is no address.
  M->AddElement(u"m:UnresolvedEntry")->SetNodeValue(LAddress.empty() ? ARecipient->GetName() : LAddress);
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  return KvEWSApplyResolution(this, LResponse->GetResponse(), ARecipient, ARaiseError);
}

// Sends one request per recipient and stops at the first that fails. Those before it keep their
// resolved values, those after it are not looked at. A null or empty list gives true.
bool TKvEWSCustomSession::ResolveNames(IKvEWSRecipients* ARecipients, bool ARaiseError) {
  bool R = true;
  for (Integer i = 0; R && ARecipients && i < ARecipients->Count(); ++i)
    R = ResolveName(ARecipients->GetRecipient(i).get(), ARaiseError);
  return R;
}

// ---------------------------------------------------------------------------
// Message stores

TIntf<IKvEWSMsgStore> TKvEWSCustomSession::OpenDefaultMsgStore() {
  TIntf<IKvEWSMsgStore> R(New<TKvEWSMsgStore>(this, String()));
  // The address is stored only the first time; later calls still create a new store object but
  // leave the stored address alone.
  if (FDefaultStoreEmail.empty()) FDefaultStoreEmail = R->GetIdentity()->GetEmailAddress();
  return R;
}

TIntf<IKvEWSMsgStore> TKvEWSCustomSession::OpenMsgStore(const String& ASmtpAddress) {
  // An empty address or that of the default store opens the default store, so impersonation is
  // used only for a mailbox other than the session's own.
  if (ASmtpAddress.empty() || ASmtpAddress == DefaultMsgStore()) return OpenDefaultMsgStore();
  return TIntf<IKvEWSMsgStore>(New<TKvEWSImpersonatedMsgStore>(this, ASmtpAddress));
}

// ---------------------------------------------------------------------------
// Availability

Integer KvEWSTransitionDayOrder(TDateTime ADate) {
  Word y, m, d;
  DecodeDate(ADate, y, m, d);
  // "The last Sunday" must stay the last one in years where it falls on
  // the 29th to the 31st.
  if (d + 7 > KvDaysInMonth(y, m)) return 5;
  return KvNthWeekDayOfMonth(ADate);
}

// The raw offset is in milliseconds, leaves out daylight saving and is positive east of Greenwich,
// while a bias is what must be added to local time to reach UTC. Hence the division and the minus:
// UTC+1 has 3600000 / 60000 = 60 and gives -60. An undetected zone counts as UTC.
Integer KvEWSLocalStandardBias() {
  // ICU hands over a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<icu::TimeZone> LHost(icu::TimeZone::detectHostTimeZone());
  return LHost ? -(LHost->getRawOffset() / 60000) : 0;
}

// The biases of the two transitions are added to the base bias. With a base of -60 and a daylight
// bias of -60, summer time is -120, or UTC+2. Standard time gets 0, because AStandardBias is
// already the standard offset; a value here would count it twice.
void KvEWSWriteAvailabilityTimeZone(TKvDOMElement* AOperation, const TKvTimeZoneInfo& AZone, Integer AStandardBias) {
  TKvDOMElement* LZone = AOperation->AddElement(u"t:TimeZone");
  AddText(LZone, u"t:Bias", IntToStr(AStandardBias));
  WriteTransition(LZone, u"t:StandardTime", AZone.StandardDate, 0, u"03:00:00");
  WriteTransition(LZone, u"t:DaylightTime", AZone.DaylightDate, AZone.DaylightBias, u"02:00:00");
}

void KvEWSWriteAvailabilityRequest(TKvDOMElement* AOperation, const TKvTimeZoneInfo& AZone, Integer AStandardBias,
                                   std::span<const TKvEWSMailboxData> AMailboxes, TDateTime AStartTime,
                                   TDateTime AEndTime, Integer AMergedFreeBusyIntervalInMinutes,
                                   TKvEWSFreeBusyViewType ARequestedView) {
  // The time zone, the mailboxes and the view options form a sequence in the schema, so these
  // blocks must stay in this order.
  KvEWSWriteAvailabilityTimeZone(AOperation, AZone, AStandardBias);
  TKvDOMElement* LArray = AOperation->AddElement(u"m:MailboxDataArray");
  // The answer names no mailbox that the reader goes by. It matches the answers to this same list
  // by index, so the mailboxes must be written in order and none left out.
  for (const TKvEWSMailboxData& M : AMailboxes) {
    TKvDOMElement* E = LArray->AddElement(u"t:MailboxData");
    AddText(E->AddElement(u"t:Email"), u"t:Address", M.Email);
    AddText(E, u"t:AttendeeType", AttendeeText(M.AttendeeType));
    AddText(E, u"t:ExcludeConflicts", M.ExcludeConflicts ? u"true" : u"false");
  }
  TKvDOMElement* LOptions = AOperation->AddElement(u"t:FreeBusyViewOptions");
  TKvDOMElement* LWindow = LOptions->AddElement(u"t:TimeWindow");
  LWindow->AddElement(u"t:StartTime")->SetAsDateTime(AStartTime);
  LWindow->AddElement(u"t:EndTime")->SetAsDateTime(AEndTime);
  AddText(LOptions, u"t:MergedFreeBusyIntervalInMinutes", IntToStr(AMergedFreeBusyIntervalInMinutes));
  AddText(LOptions, u"t:RequestedView", ViewText(ARequestedView));
}

std::vector<TIntf<IKvEWSUserAvailability>> KvEWSReadAvailabilityAnswer(TKvEWSBaseSession* ASession,
                                                                       TKvDOMElement* AResponse,
                                                                       std::span<const TKvEWSMailboxData> AMailboxes) {
  KvEWSCheckWholeAnswer(ASession, AResponse);
  TIntf<IKvDOMElementList> LList = KvDOMIntf<IKvDOMElementList>(
      AResponse->CreateElementList(u"FreeBusyResponseArray/FreeBusyResponse", cByLocalName));
  const Integer LCount = LList ? LList->Count() : 0;
  // Checked before the pairing, because with an answer missing or to spare the index would give
  // one person's times to another. No mailboxes and no answers match as well and give an empty
  // result.
  if (LCount != static_cast<Integer>(AMailboxes.size())) throw EEWSException(String(_cKvEWSAvailabilityCount));
  std::vector<TIntf<IKvEWSUserAvailability>> R;
  R.reserve(AMailboxes.size());
  for (Integer i = 0; i < LCount; ++i)
    R.emplace_back(New<TKvEWSUserAvailability>(AMailboxes[static_cast<size_t>(i)].Email,
                                               LList->GetElement(Variant(i)).get()));
  return R;
}

TIntf<IKvEWSUserAvailability> TKvEWSCustomSession::GetUserAvailibility(const TKvEWSMailboxData& AMailboxData,
                                                                       TDateTime AStartTime, TDateTime AEndTime,
                                                                       Integer AMergedFreeBusyIntervalInMinutes,
                                                                       TKvEWSFreeBusyViewType ARequestedView) {
  const TKvEWSMailboxData LOne[] = {AMailboxData};
  // Taking the first element is allowed because the reader either returns exactly as many entries
  // as there are mailboxes, here one, or raises. The reference is copied out before the temporary
  // vector goes.
  return GetUserAvailibility(std::span<const TKvEWSMailboxData>(LOne), AStartTime, AEndTime,
                             AMergedFreeBusyIntervalInMinutes, ARequestedView)[0];
}

// The other two overloads end up here, so the checks and the request exist once. The same
// AMailboxes goes to the writer and to the reader, which need it in the same order.
std::vector<TIntf<IKvEWSUserAvailability>> TKvEWSCustomSession::GetUserAvailibility(
    std::span<const TKvEWSMailboxData> AMailboxes, TDateTime AStartTime, TDateTime AEndTime,
    Integer AMergedFreeBusyIntervalInMinutes, TKvEWSFreeBusyViewType ARequestedView) {
  CheckActive();
  KvEWSCheckOperationVersion(u"GetUserAvailabilityRequest", FServerVersion);
  TIntf<IKvSOAPRequest> R =
      CreateRequest(nullptr, u"m:GetUserAvailabilityRequest", u"m:GetUserAvailabilityResponse");
  KvEWSWriteAvailabilityRequest(R->GetRequest(), KvLocalTimeZone(), KvEWSLocalStandardBias(), AMailboxes, AStartTime, AEndTime,
                                AMergedFreeBusyIntervalInMinutes, ARequestedView);
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  return KvEWSReadAvailabilityAnswer(this, LResponse->GetResponse(), AMailboxes);
}

std::vector<TIntf<IKvEWSUserAvailability>> TKvEWSCustomSession::GetUserAvailibility(
    TList<TKvEWSMailboxData>* AMailboxes, TDateTime AStartTime, TDateTime AEndTime,
    Integer AMergedFreeBusyIntervalInMinutes, TKvEWSFreeBusyViewType ARequestedView) {
  std::vector<TKvEWSMailboxData> L;
  // A null list is treated as an empty one. The entries are copied into a vector because the main
  // overload needs them side by side in memory.
  for (Integer i = 0; AMailboxes && i < AMailboxes->Count(); ++i) L.push_back(AMailboxes->GetItem(i));
  return GetUserAvailibility(std::span<const TKvEWSMailboxData>(L), AStartTime, AEndTime,
                             AMergedFreeBusyIntervalInMinutes, ARequestedView);
}

// ---------------------------------------------------------------------------
// Mail tips

String TKvEWSCustomSession::DefaultStoreAddress() { return OpenDefaultMsgStore()->GetIdentity()->GetEmailAddress(); }

// The sender and all recipients are written with the routing type SMTP, so the callers must pass
// SMTP addresses.
void KvEWSWriteMailTipsRequest(TKvDOMElement* AOperation, const String& ASendingAs,
                               const std::vector<String>& AMailboxes) {
  TKvDOMElement* LSender = AOperation->AddElement(u"m:SendingAs");
  AddText(LSender, u"t:EmailAddress", ASendingAs);
  AddText(LSender, u"t:RoutingType", u"SMTP");
  TKvDOMElement* LRecipients = AOperation->AddElement(u"m:Recipients");
  for (const String& A : AMailboxes) {
    TKvDOMElement* E = LRecipients->AddElement(u"t:Mailbox");
    AddText(E, u"t:EmailAddress", A);
    AddText(E, u"t:RoutingType", u"SMTP");
  }
  AddText(AOperation, u"m:MailTipsRequested", u"All");
}

// Gives one entry per message, in the order of the answer. The first message with an error ends
// the call, and the tips already read are dropped with it.
std::vector<TIntf<IKvEWSMailTips>> KvEWSReadMailTipsAnswer(TKvEWSBaseSession* ASession, TKvDOMElement* AResponse,
                                                           const std::vector<String>& AMailboxes) {
  KvEWSCheckWholeAnswer(ASession, AResponse);
  TIntf<IKvDOMElementList> LList = KvDOMIntf<IKvDOMElementList>(
      AResponse->CreateElementList(u"ResponseMessages/MailTipsResponseMessageType", cByLocalName));
  std::vector<TIntf<IKvEWSMailTips>> R;
  const Integer LCount = LList ? LList->Count() : 0;
  for (Integer i = 0; i < LCount; ++i) {
    TIntf<IKvDOMElement> E = LList->GetElement(Variant(i));
    // The code decides, not the response class: anything but "NoError" counts as a failure of that
    // address.
    const String LCode = E->ElementByName(u"ResponseCode", cKvEWSAnswer)->GetText();
    if (LCode != u"NoError") {
      // An answer with more messages than addresses names none for the rest.
      const String LAddress =
          static_cast<size_t>(i) < AMailboxes.size() ? AMailboxes[static_cast<size_t>(i)] : String();
      throw EEWSException(_cKvEWSMailTipsFailed, {LAddress}, LCode);
    }
    // An address without tips still gets an entry, because leaving it out would shift the later
    // ones against the addresses asked for.
    TIntf<IKvDOMElement> LTips = E->ElementByName(u"MailTips", cByLocalName);
    if (!LTips) {
      // No tips: a view over an empty element of its own, whose getters
      // give empty values.
      TIntf<IKvDOMDocument> LEmpty = KvDOMIntf<IKvDOMDocument>(
          TKvDOMDocument::CreateFromXML(String(u"<m:MailTips xmlns:m=\"") + cMessagesNamespace + u"\"/>"));
      LTips = KvQueryIntf<IKvDOMElement>(LEmpty->GetRootNode());
    }
    R.emplace_back(New<TKvEWSMailTips>(LTips.get()));
  }
  // A success that answers fewer addresses than were asked names none for the rest.
  if (R.size() < AMailboxes.size())
    throw EEWSException(_cKvEWSMailTipsFailed, {AMailboxes[R.size()]});
  return R;
}

TIntf<IKvEWSMailTips> TKvEWSCustomSession::GetMailTips(const String& AMailbox) {
  // A TStringList comes from New and must go back through KvFree, so the unique_ptr gets its own
  // deleter. It also frees the list when the request raises.
  std::unique_ptr<TStringList, void (*)(TStringList*)> L(New<TStringList>(), [](TStringList* P) { KvFree(P); });
  L->Add(AMailbox);
  std::vector<TIntf<IKvEWSMailTips>> R = GetMailTips(L.get());
  if (R.empty()) throw EListError(Format(u"List index out of bounds (%d)", {0}));
  return R[0];
}

std::vector<TIntf<IKvEWSMailTips>> TKvEWSCustomSession::GetMailTips(TStrings* AMailboxes) {
  CheckActive();
  KvEWSCheckOperationVersion(u"GetMailTips", FServerVersion);
  TIntf<IKvSOAPRequest> R = CreateRequest(nullptr, u"m:GetMailTips", u"m:GetMailTipsResponse");
  // The tips are asked for on behalf of the default store's address, which the server needs
  // because tips can depend on who is sending.
  const String LSender = DefaultStoreAddress();
  std::vector<String> L;
  // The addresses are copied once, and the same vector serves the request and the reader, so the
  // positions agree. A null list gives a request without recipients.
  for (Integer i = 0; AMailboxes && i < AMailboxes->Count(); ++i) L.push_back(AMailboxes->Strings(i));
  KvEWSWriteMailTipsRequest(R->GetRequest(), LSender, L);
  TIntf<IKvSOAPResponse> LResponse = R->Post(ctSync, nullptr);
  return KvEWSReadMailTipsAnswer(this, LResponse->GetResponse(), L);
}

}  // namespace Korvane
