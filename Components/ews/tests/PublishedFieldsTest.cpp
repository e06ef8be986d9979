// The fields the mailbox classes publish: each property through the type
// model, its access, and the field URI of its KvEWSField attribute against
// the UnindexedFieldURIType enumerations of both EWS schemas.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "uKvEWSFolder.h"
#include "uKvEWSInterfaces.h"
#include "uKvEWSItem.h"
#include "uKvEWSMessage.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMessage_Task.h"
#include "uKvEWSProps.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// The values of the schema's simple type AType, read by the tests' script.
std::set<std::string> SchemaValues(const std::string& APath, const std::string& AType) {
  std::set<std::string> LResult;
  const std::string LCmd = "/usr/bin/python3 '" KV_SOURCE_DIR "/Components/ews/tests/xsd_enumerations.py' '" + APath + "'";
  FILE* p = popen(LCmd.c_str(), "r");
  if (!p) return LResult;
  std::string LOut;
  char LBuf[4096];
  size_t n;
  while ((n = fread(LBuf, 1, sizeof LBuf, p)) > 0) LOut.append(LBuf, n);
  if (pclose(p) != 0) return {};
  std::istringstream s(LOut);
  std::string LLine;
  while (std::getline(s, LLine)) {
    const size_t t = LLine.find('\t');
    if (t != std::string::npos && LLine.compare(0, t, AType) == 0) LResult.insert(LLine.substr(t + 1));
  }
  return LResult;
}

struct TField {
  const char* Property;
  const char* URI;  // "" for a field no URI names
  bool Writable;
};

// The generic item's fields, which every item kind has.
const std::vector<TField> CItemFields = {
    {"ArchiveTag", "item:ArchiveTag", false},
    {"Attachments", "item:Attachments", false},
    {"Body", "item:Body", false},
    {"BodyText", "item:Body", true},
    {"Categories", "item:Categories", false},
    {"ConversationId", "item:ConversationId", false},
    {"Culture", "item:Culture", true},
    {"DateTimeCreated", "item:DateTimeCreated", false},
    {"DateTimeReceived", "item:DateTimeReceived", false},
    {"DateTimeSent", "item:DateTimeSent", false},
    {"DisplayCc", "item:DisplayCc", false},
    {"DisplayTo", "item:DisplayTo", false},
    {"EffectiveRights", "item:EffectiveRights", false},
    {"EntityExtractionResult", "item:EntityExtractionResult", false},
    {"ExtendedProperty", "", false},
    {"Flag", "item:Flag", false},
    {"HasAttachments", "item:HasAttachments", false},
    {"IconIndex", "item:IconIndex", false},
    {"Importance", "item:Importance", true},
    {"InReplyTo", "item:InReplyTo", true},
    {"InstanceKey", "item:InstanceKey", false},
    {"InternetMessageHeaders", "item:InternetMessageHeaders", false},
    {"IsAssociated", "item:IsAssociated", true},
    {"IsDraft", "item:IsDraft", false},
    {"IsFromMe", "item:IsFromMe", false},
    {"IsResend", "item:IsResend", false},
    {"IsSubmitted", "item:IsSubmitted", false},
    {"IsUnmodified", "item:IsUnmodified", false},
    {"ItemClass", "item:ItemClass", true},
    {"LastModifiedName", "item:LastModifiedName", false},
    {"LastModifiedTime", "item:LastModifiedTime", false},
    {"MimeContent", "item:MimeContent", false},
    {"NormalizedBody", "item:NormalizedBody", false},
    {"ParentFolderId", "item:ParentFolderId", false},
    {"PolicyTag", "item:PolicyTag", false},
    {"Preview", "item:Preview", true},
    {"ReminderDueBy", "item:ReminderDueBy", true},
    {"IsReminderSet", "item:ReminderIsSet", true},
    {"ReminderNextTime", "item:ReminderNextTime", true},
    {"ReminderMinutesBeforeStart", "item:ReminderMinutesBeforeStart", true},
    {"AllowedResponseActions", "item:ResponseObjects", false},
    {"RetentionDate", "item:RetentionDate", false},
    {"Sensitivity", "item:Sensitivity", true},
    {"Size", "item:Size", false},
    {"StoreEntryId", "item:StoreEntryId", false},
    {"Subject", "item:Subject", true},
    {"TextBody", "item:TextBody", false},
    {"UniqueBody", "item:UniqueBody", false},
    {"WebClientEditFormQueryString", "item:WebClientEditFormQueryString", false},
    {"WebClientReadFormQueryString", "item:WebClientReadFormQueryString", false},
};

const std::vector<TField> CMessageFields = {
    {"Sender", "message:Sender", false},
    {"ToRecipients", "message:ToRecipients", false},
    {"CcRecipients", "message:CcRecipients", false},
    {"BccRecipients", "message:BccRecipients", false},
    {"IsReadReceiptRequested", "message:IsReadReceiptRequested", true},
    {"IsDeliveryReceiptRequested", "message:IsDeliveryReceiptRequested", true},
    {"ConversationIndex", "message:ConversationIndex", false},
    {"ConversationTopic", "message:ConversationTopic", false},
    {"From", "message:From", false},
    {"InternetMessageId", "message:InternetMessageId", false},
    {"IsRead", "message:IsRead", true},
    {"IsResponseRequested", "message:IsResponseRequested", false},
    {"References", "message:References", false},
    {"ReplyTo", "message:ReplyTo", false},
    {"ReceivedBy", "message:ReceivedBy", false},
    {"ReceivedRepresenting", "message:ReceivedRepresenting", false},
    {"ApprovalRequestData", "message:ApprovalRequestData", false},
    {"VotingInformation", "message:VotingInformation", false},
    {"ReminderMessageData", "message:ReminderMessageData", false},
    // Only the AllProperties shape returns these.
    {"SenderSMTPAddress", "", false},
    {"MailboxGuids", "", false},
};

// A reply or forward: what a message has too goes by the message's URIs.
const std::vector<TField> CSmartResponseFields = {
    {"ToRecipients", "message:ToRecipients", false},
    {"CcRecipients", "message:CcRecipients", false},
    {"BccRecipients", "message:BccRecipients", false},
    {"IsReadReceiptRequested", "message:IsReadReceiptRequested", true},
    {"IsDeliveryReceiptRequested", "message:IsDeliveryReceiptRequested", true},
    {"From", "message:From", false},
    {"ReferenceItemId", "", false},
    {"NewBodyContent", "", false},
    {"ReceivedBy", "message:ReceivedBy", false},
    {"ReceivedRepresenting", "message:ReceivedRepresenting", false},
};

const std::vector<TField> CTaskFields = {
    {"ActualWork", "task:ActualWork", true},
    {"AssignedTime", "task:AssignedTime", true},
    {"BillingInformation", "task:BillingInformation", true},
    {"ChangeCount", "task:ChangeCount", false},
    {"Companies", "task:Companies", false},
    {"CompleteDate", "task:CompleteDate", true},
    {"Contacts", "task:Contacts", false},
    {"DelegationState", "task:DelegationState", true},
    {"Delegator", "task:Delegator", true},
    {"DueDate", "task:DueDate", true},
    {"IsAssignmentEditable", "task:IsAssignmentEditable", true},
    {"IsComplete", "task:IsComplete", true},
    {"IsRecurring", "task:IsRecurring", false},
    {"IsTeamTask", "task:IsTeamTask", true},
    {"Mileage", "task:Mileage", true},
    {"Owner", "task:Owner", false},
    {"PercentComplete", "task:PercentComplete", true},
    {"Recurrence", "task:Recurrence", false},
    {"StartDate", "task:StartDate", true},
    {"Status", "task:Status", true},
    {"StatusDescription", "task:StatusDescription", true},
    {"TotalWork", "task:TotalWork", true},
};

const std::vector<TField> CCalendarItemFields = {
    {"UID", "calendar:UID", false},
    {"RecurrenceId", "calendar:RecurrenceId", false},
    {"DateTimeStamp", "calendar:DateTimeStamp", false},
    {"StartDateTime", "calendar:Start", true},
    {"EndDateTime", "calendar:End", true},
    {"OriginalStart", "calendar:OriginalStart", true},
    {"IsAllDayEvent", "calendar:IsAllDayEvent", true},
    {"LegacyFreeBusyStatus", "calendar:LegacyFreeBusyStatus", true},
    {"Location", "calendar:Location", true},
    {"When", "calendar:When", true},
    {"IsMeeting", "calendar:IsMeeting", false},
    {"IsCancelled", "calendar:IsCancelled", false},
    {"IsRecurring", "calendar:IsRecurring", false},
    {"MeetingRequestWasSent", "calendar:MeetingRequestWasSent", false},
    {"IsResponseRequested", "calendar:IsResponseRequested", false},
    {"CalendarItemType", "calendar:CalendarItemType", false},
    {"MyResponseType", "calendar:MyResponseType", false},
    {"Organizer", "calendar:Organizer", false},
    {"RequiredAttendees", "calendar:RequiredAttendees", false},
    {"OptionalAttendees", "calendar:OptionalAttendees", false},
    {"Resources", "calendar:Resources", false},
    {"InboxReminders", "calendar:InboxReminders", false},
    {"ConflictingMeetingCount", "calendar:ConflictingMeetingCount", false},
    {"AdjacentMeetingCount", "calendar:AdjacentMeetingCount", false},
    {"ConflictingMeetings", "calendar:ConflictingMeetings", false},
    {"AdjacentMeetings", "calendar:AdjacentMeetings", false},
    {"Duration", "calendar:Duration", true},
    {"TimeZone", "calendar:TimeZone", false},
    {"AppointmentReplyTime", "calendar:AppointmentReplyTime", true},
    {"AppointmentSequenceNumber", "calendar:AppointmentSequenceNumber", false},
    {"AppointmentState", "calendar:AppointmentState", true},
    {"Recurrence", "calendar:Recurrence", false},
    {"FirstOccurrence", "calendar:FirstOccurrence", false},
    {"LastOccurrence", "calendar:LastOccurrence", false},
    {"ModifiedOccurrences", "calendar:ModifiedOccurrences", false},
    {"DeletedOccurrences", "calendar:DeletedOccurrences", false},
    {"MeetingTimeZone", "calendar:MeetingTimeZone", false},
    {"StartTimeZone", "calendar:StartTimeZone", false},
    {"EndTimeZone", "calendar:EndTimeZone", false},
    {"ConferenceType", "calendar:ConferenceType", false},
    {"AllowNewTimeProposal", "calendar:AllowNewTimeProposal", false},
    {"IsOnlineMeeting", "calendar:IsOnlineMeeting", false},
    {"MeetingWorkspaceUrl", "calendar:MeetingWorkspaceUrl", false},
    {"NetShowUrl", "calendar:NetShowUrl", false},
    {"EnhancedLocation", "calendar:EnhancedLocation", false},
    {"StartWallClock", "calendar:StartWallClock", false},
    {"EndWallClock", "calendar:EndWallClock", false},
    {"StartTimeZoneId", "calendar:StartTimeZoneId", false},
    {"EndTimeZoneId", "calendar:EndTimeZoneId", false},
    {"IntendedFreeBusyStatus", "", false},
    {"JoinOnlineMeetingUrl", "calendar:JoinOnlineMeetingUrl", false},
    {"OnlineMeetingSettings", "calendar:OnlineMeetingSettings", false},
    {"IsOrganizer", "calendar:IsOrganizer", false},
    {"CalendarActivityData", "calendar:CalendarActivityData", false},
};

const std::vector<TField> CContactFields = {
    {"FileAs", "contacts:FileAs", true},
    {"FileAsMapping", "contacts:FileAsMapping", false},
    {"DisplayName", "contacts:DisplayName", true},
    // No contacts: URI: the one a fetch by class and name finds.
    {"DisplayNamePrefix", "persona:DisplayNamePrefix", true},
    {"GivenName", "contacts:GivenName", true},
    {"Initials", "contacts:Initials", true},
    {"MiddleName", "contacts:MiddleName", true},
    {"Nickname", "contacts:Nickname", true},
    {"CompleteName", "contacts:CompleteName", false},
    {"CompanyName", "contacts:CompanyName", true},
    {"EmailAddresses", "contacts:EmailAddresses", false},
    {"AbchEmailAddresses", "contacts:AbchEmailAddresses", false},
    {"PhysicalAddresses", "contacts:PhysicalAddresses", false},
    {"PhoneNumbers", "contacts:PhoneNumbers", false},
    {"AssistantName", "contacts:AssistantName", true},
    {"Birthday", "contacts:Birthday", true},
    {"BusinessHomePage", "contacts:BusinessHomePage", true},
    {"Children", "contacts:Children", false},
    {"Companies", "contacts:Companies", false},
    {"ContactSource", "contacts:ContactSource", true},
    {"Department", "contacts:Department", true},
    {"Generation", "contacts:Generation", true},
    {"ImAddresses", "contacts:ImAddresses", false},
    {"JobTitle", "contacts:JobTitle", true},
    {"Manager", "contacts:Manager", true},
    {"Mileage", "contacts:Mileage", true},
    {"OfficeLocation", "contacts:OfficeLocation", true},
    {"PostalAddressIndex", "contacts:PostalAddressIndex", true},
    {"Profession", "contacts:Profession", true},
    {"SpouseName", "contacts:SpouseName", true},
    {"Surname", "contacts:Surname", true},
    {"WeddingAnniversary", "contacts:WeddingAnniversary", true},
    {"HasPicture", "contacts:HasPicture", true},
    {"PhoneticFullName", "contacts:PhoneticFullName", true},
    {"PhoneticFirstName", "contacts:PhoneticFirstName", true},
    {"PhoneticLastName", "contacts:PhoneticLastName", true},
    {"Alias", "contacts:Alias", true},
    {"Notes", "contacts:Notes", true},
    {"Photo", "contacts:Photo", true},
    {"UserSMIMECertificate", "contacts:UserSMIMECertificate", false},
    {"MSExchangeCertificate", "contacts:MSExchangeCertificate", false},
    {"DirectoryId", "contacts:DirectoryId", true},
    {"ManagerMailbox", "contacts:ManagerMailbox", false},
    {"DirectReports", "contacts:DirectReports", false},
    {"AccountName", "contacts:AccountName", true},
    {"IsAutoUpdateDisabled", "contacts:IsAutoUpdateDisabled", true},
    {"Comment", "contacts:Comment", true},
    {"ContactType", "contacts:ContactType", true},
    {"Gender", "contacts:Gender", true},
    {"ObjectId", "contacts:ObjectId", true},
    {"IsPrivate", "contacts:IsPrivate", true},
    {"SourceId", "contacts:SourceId", true},
    {"Urls", "contacts:Urls", false},
    {"Cid", "contacts:Cid", true},
    {"SkypeAuthCertificate", "contacts:SkypeAuthCertificate", true},
    {"SkypeId", "contacts:SkypeId", true},
    {"YomiNickname", "contacts:YomiNickname", true},
};

// A list: what a contact has too goes by the contact's URIs.
const std::vector<TField> CDistributionListFields = {
    {"DisplayName", "contacts:DisplayName", true},
    {"FileAs", "contacts:FileAs", true},
    {"ContactSource", "contacts:ContactSource", true},
    {"Members", "distributionlist:Members", false},
};

const std::vector<TField> CFolderFields = {
    {"MsgStore", "", false},
    {"FolderFieldType", "", false},
    {"FolderId", "folder:FolderId", false},
    {"ParentFolderId", "folder:ParentFolderId", false},
    {"DisplayName", "folder:DisplayName", false},
    {"TotalCount", "folder:TotalCount", false},
    {"ChildFolderCount", "folder:ChildFolderCount", false},
    {"EffectiveRights", "folder:EffectiveRights", false},
    {"UnreadCount", "folder:UnreadCount", false},
};

std::vector<TField> Joined(std::initializer_list<const std::vector<TField>*> AParts) {
  std::vector<TField> r;
  for (const auto* p : AParts) r.insert(r.end(), p->begin(), p->end());
  return r;
}

KvEWSField* FieldOf(const TRttiProperty* AProperty) {
  for (TCustomAttribute* a : AProperty->GetAttributes())
    if (auto* f = dynamic_cast<KvEWSField*>(a)) return f;
  return nullptr;
}

}  // namespace

// Each class publishes the fields its kind lists, with the access listed;
// each field URI is one the schemas accept and resolves to a definition;
// no property of the class carries a field URI the table does not check.
TEST(EWSPublishedFields, EveryClassPublishesItsFieldsWithTheSchemasFieldURIs) {
  const std::string LShared = KV_SHARED_DATA_DIR;
  std::set<std::string> LAccepted;
  for (const char* s : {"/ews-schema/types.xsd", "/ews-schema-v2018/types.xsd"}) {
    const std::string LPath = LShared + s;
    ASSERT_TRUE(std::filesystem::exists(LPath)) << LPath << " (configure with -DKV_SHARED_DATA_DIR=...)";
    const std::set<std::string> v = SchemaValues(LPath, "UnindexedFieldURIType");
    ASSERT_GT(v.size(), 200u) << LPath;
    LAccepted.insert(v.begin(), v.end());
  }
  struct TClassCase {
    const char* Name;
    TClass Class;
    std::vector<TField> Fields;
  };
  const TClassCase CCases[] = {
      {"generic item", TKvEWSItem::StaticClass(), CItemFields},
      {"message", TKvEWSEMail::StaticClass(), Joined({&CItemFields, &CMessageFields})},
      {"smart response", TKvEWSSmartResponse::StaticClass(), Joined({&CItemFields, &CSmartResponseFields})},
      {"task", TKvEWSTask::StaticClass(), Joined({&CItemFields, &CTaskFields})},
      {"calendar item", TKvEWSCalendarItem::StaticClass(), Joined({&CItemFields, &CCalendarItemFields})},
      {"contact", TKvEWSContact::StaticClass(), Joined({&CItemFields, &CContactFields})},
      {"distribution list", TKvEWSDistributionList::StaticClass(), Joined({&CItemFields, &CDistributionListFields})},
      {"folder", TKvEWSFolder::StaticClass(), CFolderFields},
      {"calendar folder", TKvEWSCalendarFolder::StaticClass(), CFolderFields},
  };
  for (const TClassCase& c : CCases) {
    SCOPED_TRACE(c.Name);
    const TRttiType* LType = TRttiContext().GetType(c.Class);
    ASSERT_NE(LType, nullptr);
    std::set<std::string> LListed;
    for (const TField& f : c.Fields) {
      SCOPED_TRACE(f.Property);
      LListed.insert(f.Property);
      const TRttiProperty* p = LType->GetProperty(Utf8ToString(f.Property));
      ASSERT_NE(p, nullptr) << "not published";
      EXPECT_EQ(N(p->Name()), f.Property);
      EXPECT_EQ(p->Visibility(), mvPublished);
      EXPECT_TRUE(p->IsReadable());
      EXPECT_EQ(p->IsWritable(), f.Writable);
      KvEWSField* a = FieldOf(p);
      if (!*f.URI) {
        EXPECT_EQ(a, nullptr) << "a field URI where none names the field";
        continue;
      }
      ASSERT_NE(a, nullptr) << "no KvEWSField attribute";
      ASSERT_EQ(a->FieldDefType(), TKvEWSFieldDefType::fdtField);
      const String LText = EWSShortNameToStr(GetFieldDef(a->UnindexedFieldURI())->UnindexedFieldURI);
      EXPECT_EQ(N(LText), f.URI);
      EXPECT_TRUE(LAccepted.count(f.URI)) << f.URI << " is no value of either schema";
      ASSERT_NE(a->PropDef(), nullptr);
    }
    for (const TRttiProperty* p : LType->GetProperties()) {
      if (FieldOf(p)) {
        EXPECT_TRUE(LListed.count(N(p->Name()))) << N(p->Name()) << " carries a field URI not checked here";
      }
    }
  }
}
