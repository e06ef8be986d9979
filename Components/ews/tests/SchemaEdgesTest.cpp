// The schema classes at the edges the vocabulary is known for, one table:
// where a new child lands, what a read creates, the choice properties and
// the names outside the plain "t:" rule.
#include <gtest/gtest.h>

#include <functional>

#include "uKvEWSClasses.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {

// Runs small scenarios on schema views and compares one string per scenario. A TView parses a
// one-element document and lays a typed view over its root; a row's Run reads or writes through
// that view and appends Content, which shows what the element holds afterwards. The loop at the
// end runs the rows and compares each result with Expected. Because a read can itself add a child
// or an attribute, the order of reads, writes and Content calls within a row is part of what it
// checks.
constexpr char16_t KNS[] =
    u" xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""
    u" xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"";

// UTF-8 text in std::string can be joined with the other results and printed by the test framework
// when a row fails.
std::string N(const String& s) { return StringToUtf8(s); }

// A view of class T over <t:AName>AInner</t:AName>; the view is freed
// before the document.
template <class T>
struct TView {
  // Members are destroyed after the destructor's body has run, so the document is still held while
  // V is freed there.
  TIntf<IKvDOMDocument> Doc;
  T* V = nullptr;
  // AName carries its own prefix, t or m, and KNS declares both on the root. AInner is pasted in
  // as markup, so it must be well-formed XML.
  TView(const String& AName, const String& AInner) {
    Doc = KvDOMIntf<IKvDOMDocument>(
        TKvDOMDocument::CreateFromXML(u"<" + AName + KNS + u">" + AInner + u"</" + AName + u">"));
    V = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), Doc->GetRootNode().get()));
  }
  ~TView() { V->Free(); }
  // A copy would hold the same V and free it a second time.
  TView(const TView&) = delete;
  TView& operator=(const TView&) = delete;
  T* operator->() { return V; }
  // The element's content: attributes (as " a=v") and children.
  std::string Content() {
    // Goes through the DOM and not through V, so showing the content doesn't set off the additions
    // that a typed getter can make.
    TIntf<IKvDOMElement> r = Doc->GetRootNode();
    std::string s;
    TIntf<IKvDOMAttrList> a = r->GetAttributes();
    for (Integer i = 0; i < a->Count(); ++i) {
      TIntf<IKvDOMAttribute> x = a->GetAttribute(i);
      // Drops the namespace declarations that the constructor put on the root, so Expected needn't
      // repeat them. The test matches only at the start of the name and asks for "xmlns", so
      // xml:lang is kept.
      if (x->GetQualifiedName().rfind(u"xmlns", 0) == 0) continue;
      s += " " + N(x->GetQualifiedName()) + "=\"" + N(x->GetNodeValue()) + "\"";
    }
    // Inner XML holds element children only: a simple content shows its text.
    return s + "|" + N(r->ElementCount() ? r->GetInnerXML() : r->GetNodeValue());
  }
};

struct Case {
  const char* Name;
  std::function<std::string()> Run;  // what was read, then "|" and the content after
  std::string Expected;
};

}  // namespace

TEST(SchemaEdges, OneTable) {
  // Local times of these instants: written as UTC, they read the same in every time zone.
  const TDateTime LStart = KvXMLToDateTime(u"2026-12-27T09:00:00Z", tzfNA),
                  LEnd = KvXMLToDateTime(u"2026-12-27T10:00:00Z", tzfNA);
  // The digits in the expected strings are enumeration values cast to int, so reordering one of
  // those enumerations changes them.
  const Case cases[] = {
      {"calendar item: End_, Start_, then Subject",
       [&] {
         TView<TEwsCalendarItem> v(u"t:CalendarItem", u"");
         // The setters run in the reverse of the expected order, so a child that was simply
         // appended would show up in the wrong place.
         v->SetEnd_(LEnd);
         v->SetStart_(LStart);
         v->SetSubject(u"Standup");
         return v.Content();
       },
       "|<t:Subject>Standup</t:Subject><t:Start>2026-12-27T09:00:00Z</t:Start><t:End>2026-12-27T10:00:00Z</t:End>"},
      {"contact: DisplayNamePrefix (index 967) between DisplayName and GivenName",
       [] {
         TView<TEwsContactItem> v(u"t:Contact", u"<t:DisplayName>Ana</t:DisplayName><t:GivenName>Ana</t:GivenName>");
         // Appending would put the prefix after GivenName; it has to go between two children that
         // are already there.
         v->SetDisplayNamePrefix(u"Dr.");
         return v.Content();
       },
       "|<t:DisplayName>Ana</t:DisplayName><t:DisplayNamePrefix>Dr.</t:DisplayNamePrefix><t:GivenName>Ana</t:GivenName>"},
      {"OneDrive item: ResourceId made empty, Subject not",
       [] {
         TView<TEwsOneDriveItem> v(u"t:OneDriveItem", u"");
         // Both reads give an empty string, and only the content tells them apart. The string is
         // finished before Content is called because the operands of one + expression have no
         // fixed order, and the read changes the content.
         const std::string r = "[" + N(v->ResourceId()) + "][" + N(v->Subject()) + "]";
         return r + v.Content();
       },
       "[][]|<t:ResourceId />"},
      {"message: Body after the nearest present earlier child",
       [] {
         TView<TEwsMessage> v(u"t:Message", u"<t:Subject>s</t:Subject><t:IsRead>true</t:IsRead>");
         // Body is absent, so the getter has to create it before the value can be set. Subject is
         // the neighbour it must follow, ahead of IsRead.
         v->Body()->SetValue(u"b");
         return v.Content();
       },
       "|<t:Subject>s</t:Subject><t:Body>b</t:Body><t:IsRead>true</t:IsRead>"},
      {"an item view and a meeting-request view share t:Subject",
       [] {
         TView<TEwsItem> v(u"t:MeetingRequest", u"");
         // A second view over the same element, of another class. Neither view keeps a Subject of
         // its own: the later write through v replaces the first one, m reads "second", and a
         // single Subject element remains.
         auto* m = static_cast<TEwsMeetingRequestMessage*>(
             KvCreate<TKvXMLSchemaElement>(TEwsMeetingRequestMessage::StaticClass(), v.V->AsElement()));
         m->SetSubject(u"first");
         v->SetSubject(u"second");
         const std::string r = N(m->Subject());
         // TView frees only its own V, so this extra view is freed by hand, while the document is
         // still there.
         m->Free();
         return r + v.Content();
       },
       "second|<t:Subject>second</t:Subject>"},
      {"body: BodyType adds an empty attribute and gives btHTML",
       [] {
         TView<TEwsBody> v(u"t:Body", u"text");
         const std::string r = std::to_string(int(v->BodyType()));
         return r + v.Content();
       },
       "0 BodyType=\"\"|text"},
      {"flag: FlagStatus made empty, fsComplete written \"Complete\"",
       [] {
         TView<TEwsFlag> v(u"t:Flag", u"");
         const int r = int(v->FlagStatus());
         // Taken before the write, so the expected string shows two states in a row: the empty
         // element left by the read, then the one holding Complete.
         const std::string c = v.Content();
         v->SetFlagStatus(TFlagStatus::fsComplete);
         const std::string d = v.Content();
         return std::to_string(r) + c + d;
       },
       "0|<t:FlagStatus />|<t:FlagStatus>Complete</t:FlagStatus>"},
      {"extended property: epValues, epValue, none",
       [] {
         TView<TEwsExtendedProperty> a(u"t:ExtendedProperty", u"<t:Values><t:Value>1</t:Value></t:Values>");
         TView<TEwsExtendedProperty> b(u"t:ExtendedProperty", u"<t:Value>1</t:Value>");
         TView<TEwsExtendedProperty> c(u"t:ExtendedProperty", u"");
         // Gives 1 for Values, 0 for Value and 0 again when neither is present, hence "100". The
         // bare bar after it shows that asking for the choice creates no child.
         std::string r = std::to_string(int(a->ExtendedPropertyType()));
         r += std::to_string(int(b->ExtendedPropertyType()));
         r += std::to_string(int(c->ExtendedPropertyType()));
         return r + c.Content();
       },
       "100|"},
      {"inbox reminder: Message_ reads and writes t:Message",
       [] {
         TView<TEwsInboxReminder> v(u"t:InboxReminder", u"<t:ReminderOffset>15</t:ReminderOffset>");
         v->SetMessage_(u"Bring the slides");
         const std::string r = N(v->Message_());
         return r + v.Content();
       },
       "Bring the slides|<t:ReminderOffset>15</t:ReminderOffset><t:Message>Bring the slides</t:Message>"},
      {"attendee: ResponseType after t:Mailbox",
       [] {
         // ProposedEnd stands before Mailbox in this input. The new child still goes directly
         // after Mailbox, and the two existing ones keep their places.
         TView<TEwsAttendee> v(u"t:Attendee",
                               u"<t:ProposedEnd>2026-01-01T00:00:00Z</t:ProposedEnd>"
                               u"<t:Mailbox><t:Name>A</t:Name></t:Mailbox>");
         v->SetResponseType(TResponseType::rtAccept);
         return v.Content();
       },
       "|<t:ProposedEnd>2026-01-01T00:00:00Z</t:ProposedEnd><t:Mailbox><t:Name>A</t:Name></t:Mailbox>"
       "<t:ResponseType>Accept</t:ResponseType>"},
      {"recurrence: weekly and numbered, then none",
       [] {
         TView<TEwsRecurrence> v(u"t:Recurrence", u"<t:WeeklyRecurrence /><t:NumberedRecurrence />");
         TView<TEwsRecurrence> e(u"t:Recurrence", u"");
         // The element holds two independent choices, and each property looks only at its own: 4
         // for the weekly pattern, 2 for the numbered range. The empty element then gives 0, which
         // makes "420".
         std::string r = std::to_string(int(v->RecurrenceType()));
         r += std::to_string(int(v->RecurrenceType22()));
         r += std::to_string(int(e->RecurrenceType()));
         return r + e.Content();
       },
       "420|"},
      {"recurrence: WeeklyRecurrence first, NumberedRecurrence after it",
       [] {
         TView<TEwsRecurrence> v(u"t:Recurrence", u"");
         // Called only for their effect: reading an absent child here adds it as an empty element.
         v->WeeklyRecurrence();
         v->NumberedRecurrence();
         return v.Content();
       },
       "|<t:WeeklyRecurrence /><t:NumberedRecurrence />"},
      {"task recurrence: daily regeneration and end date",
       [] {
         TView<TEwsTaskRecurrence> v(u"t:Recurrence", u"<t:DailyRegeneration /><t:EndDateRecurrence />");
         return std::to_string(int(v->TaskRecurrenceType())) + std::to_string(int(v->TaskRecurrenceType22()));
       },
       "61"},
      {"item attachment: iaContact, then iaItem for none",
       [] {
         TView<TEwsItemAttachment> a(u"t:ItemAttachment", u"<t:Name>n</t:Name><t:Contact />");
         TView<TEwsItemAttachment> b(u"t:ItemAttachment", u"<t:Name>n</t:Name>");
         // Contact gives 3. With only a Name there is no choice to find, and the result falls back
         // to 0, the value of iaItem.
         return std::to_string(int(a->ItemAttachmentType())) + std::to_string(int(b->ItemAttachmentType()));
       },
       "30"},
      {"item change: icOccurrenceItemId",
       [] {
         TView<TEwsItemChange> v(u"t:ItemChange", u"<t:OccurrenceItemId RecurringMasterId=\"m\" InstanceIndex=\"2\" />");
         return std::to_string(int(v->ItemChangeType()));
       },
       "1"},
      {"find-item parent: fipGroups, TotalItemsInView",
       [] {
         TView<TEwsFindItemParent> v(u"m:RootFolder", u"<t:Groups />");
         // Written straight to the DOM as text, so the view has to find the attribute and convert
         // "12" to a number itself.
         v.V->AsElement()->SetAttrib(u"TotalItemsInView", u"12");
         return std::to_string(int(v->FindItemParentType())) + ":" + std::to_string(v->TotalItemsInView());
       },
       "1:12"},
      {"item id: Id made empty, ChangeKey not",
       [] {
         TView<TEwsItemId> v(u"t:ItemId", u"");
         // Id is added as an empty attribute by its read, while ChangeKey leaves no trace, though
         // both come back empty.
         const std::string r = "[" + N(v->Id()) + "][" + N(v->ChangeKey()) + "]";
         return r + v.Content();
       },
       "[][] Id=\"\"|"},
      {"mail tips: RecipientAddress made, MailboxFull not",
       [] {
         TView<TEwsMailTips> v(u"t:MailTips", u"");
         v->RecipientAddress();
         const std::string r = v->MailboxFull() ? "full" : "not full";
         return r + v.Content();
       },
       "not full|<t:RecipientAddress />"},
      {"reply body: Message and Lang (xml:lang)",
       [] {
         TView<TEwsReplyBody> v(u"t:ReplyBody", u"");
         v->SetLang(u"de-CH");
         // The clef lies outside the Basic Multilingual Plane, so it takes two UTF-16 units and
         // four UTF-8 bytes. Code that handled single units would break it.
         v->SetMessage_(u"Bin im Büro 𝄞");
         const std::string r = N(v->Lang());
         return r + v.Content();
       },
       "de-CH xml:lang=\"de-CH\"|<t:Message>Bin im Büro 𝄞</t:Message>"},
      {"sender add-ins: t:Microsoft.OutlookServices.SenderApp",
       [] {
         TView<TEwsArrayOfSenderAddIns> v(u"t:SenderAddIns", u"");
         // The element's name contains dots, which a C++ identifier can't, so the accessor has
         // underscores in their place. The XML must still show the dots.
         v->Microsoft_OutlookServices_SenderApp()->Add();
         const std::string r = std::to_string(v->Microsoft_OutlookServices_SenderApp()->Count());
         return r + v.Content();
       },
       "1|<t:Microsoft.OutlookServices.SenderApp />"},
      {"alternate ids: m:AlternateId",
       [] {
         TView<TEwsNonEmptyArrayOfAlternateIds> v(u"m:SourceIds", u"");
         // Add returns a view of the new item inside the document, so the SetId below shows up in
         // the parent's content.
         TEwsAlternateId* a = v->AlternateId()->Add();
         a->SetId(u"x");
         const std::string r = std::to_string(v->AlternateId()->Count());
         return r + v.Content();
       },
       "1|<m:AlternateId Id=\"x\" />"},
  };
  for (const Case& c : cases) {
    std::string r;
    // An exception of the library's own base class becomes the row's result, for example "raised
    // EConvertError: ...". The row then fails with that text and the rows after it still run.
    try {
      r = c.Run();
    } catch (const Exception& e) {
      r = "raised " + N(e.ClassName()) + ": " + N(e.Message());
    }
    EXPECT_EQ(r, c.Expected) << c.Name;
  }
}
