// The published fields of the generic item: the template body, included
// only by the units that describe a kind (one explicit instantiation each),
// so that a unit naming an item does not parse the list.
#pragma once

#include "uKvEWSItem.h"

namespace Korvane {

template <class T>
void TKvEWSBaseItem<T>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem>& B) {
  using C = TKvEWSBaseItem;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.template Property<&C::GetArchiveTag>(u"ArchiveTag").Attribute(F(U::ufuitem_ArchiveTag))
      .template Property<&C::GetAttachments>(u"Attachments").Attribute(F(U::ufuitem_Attachments))
      .template Property<&C::GetBody>(u"Body").Attribute(F(U::ufuitem_Body))
      .template Property<&C::GetBodyText, &C::SetBodyText>(u"BodyText").Attribute(F(U::ufuitem_Body))
      .template Property<&C::GetCategories>(u"Categories").Attribute(F(U::ufuitem_Categories))
      .template Property<&C::GetConversationId>(u"ConversationId").Attribute(F(U::ufuitem_ConversationId))
      .template Property<&C::GetCulture, &C::SetCulture>(u"Culture").Attribute(F(U::ufuitem_Culture))
      .template Property<&C::GetDateTimeCreated>(u"DateTimeCreated").Attribute(F(U::ufuitem_DateTimeCreated))
      .template Property<&C::GetDateTimeReceived>(u"DateTimeReceived").Attribute(F(U::ufuitem_DateTimeReceived))
      .template Property<&C::GetDateTimeSent>(u"DateTimeSent").Attribute(F(U::ufuitem_DateTimeSent))
      .template Property<&C::GetDisplayCc>(u"DisplayCc").Attribute(F(U::ufuitem_DisplayCc))
      .template Property<&C::GetDisplayTo>(u"DisplayTo").Attribute(F(U::ufuitem_DisplayTo))
      .template Property<&C::GetEffectiveRights>(u"EffectiveRights").Attribute(F(U::ufuitem_EffectiveRights))
      .template Property<&C::GetEntityExtractionResult>(u"EntityExtractionResult")
      .Attribute(F(U::ufuitem_EntityExtractionResult))
      // Extended properties are asked by their own definitions: no field URI.
      .template Property<&C::GetExtendedProperty>(u"ExtendedProperty")
      .template Property<&C::GetFlag>(u"Flag").Attribute(F(U::ufuitem_Flag))
      .template Property<&C::GetHasAttachments>(u"HasAttachments").Attribute(F(U::ufuitem_HasAttachments))
      .template Property<&C::GetIconIndex>(u"IconIndex").Attribute(F(U::ufuitem_IconIndex))
      .template Property<&C::GetImportance, &C::SetImportance>(u"Importance").Attribute(F(U::ufuitem_Importance))
      .template Property<&C::GetInReplyTo, &C::SetInReplyTo>(u"InReplyTo").Attribute(F(U::ufuitem_InReplyTo))
      .template Property<&C::GetInstanceKey>(u"InstanceKey").Attribute(F(U::ufuitem_InstanceKey))
      .template Property<&C::GetInternetMessageHeaders>(u"InternetMessageHeaders")
      .Attribute(F(U::ufuitem_InternetMessageHeaders))
      .template Property<&C::GetIsAssociated, &C::SetIsAssociated>(u"IsAssociated")
      .Attribute(F(U::ufuitem_IsAssociated))
      .template Property<&C::GetIsDraft>(u"IsDraft").Attribute(F(U::ufuitem_IsDraft))
      .template Property<&C::GetIsFromMe>(u"IsFromMe").Attribute(F(U::ufuitem_IsFromMe))
      .template Property<&C::GetIsResend>(u"IsResend").Attribute(F(U::ufuitem_IsResend))
      .template Property<&C::GetIsSubmitted>(u"IsSubmitted").Attribute(F(U::ufuitem_IsSubmitted))
      .template Property<&C::GetIsUnmodified>(u"IsUnmodified").Attribute(F(U::ufuitem_IsUnmodified))
      .template Property<&C::GetItemClass, &C::SetItemClass>(u"ItemClass").Attribute(F(U::ufuitem_ItemClass))
      .template Property<&C::GetLastModifiedName>(u"LastModifiedName").Attribute(F(U::ufuitem_LastModifiedName))
      .template Property<&C::GetLastModifiedTime>(u"LastModifiedTime").Attribute(F(U::ufuitem_LastModifiedTime))
      .template Property<&C::GetMimeContent>(u"MimeContent").Attribute(F(U::ufuitem_MimeContent))
      .template Property<&C::GetNormalizedBody>(u"NormalizedBody").Attribute(F(U::ufuitem_NormalizedBody))
      .template Property<&C::GetParentFolderId>(u"ParentFolderId").Attribute(F(U::ufuitem_ParentFolderId))
      .template Property<&C::GetPolicyTag>(u"PolicyTag").Attribute(F(U::ufuitem_PolicyTag))
      .template Property<&C::GetPreview, &C::SetPreview>(u"Preview").Attribute(F(U::ufuitem_Preview))
      .template Property<&C::GetReminderDueBy, &C::SetReminderDueBy>(u"ReminderDueBy")
      .Attribute(F(U::ufuitem_ReminderDueBy))
      .template Property<&C::GetReminderIsSet, &C::SetReminderIsSet>(u"IsReminderSet")
      .Attribute(F(U::ufuitem_ReminderIsSet))
      .template Property<&C::GetReminderNextTime, &C::SetReminderNextTime>(u"ReminderNextTime")
      .Attribute(F(U::ufuitem_ReminderNextTime))
      .template Property<&C::GetReminderMinutesBeforeStart, &C::SetReminderMinutesBeforeStart>(
          u"ReminderMinutesBeforeStart")
      .Attribute(F(U::ufuitem_ReminderMinutesBeforeStart))
      .template Property<&C::GetResponseObjects>(u"AllowedResponseActions").Attribute(F(U::ufuitem_ResponseObjects))
      .template Property<&C::GetRetentionDate>(u"RetentionDate").Attribute(F(U::ufuitem_RetentionDate))
      .template Property<&C::GetSensitivity, &C::SetSensitivity>(u"Sensitivity").Attribute(F(U::ufuitem_Sensitivity))
      .template Property<&C::GetSize>(u"Size").Attribute(F(U::ufuitem_Size))
      .template Property<&C::GetStoreEntryId>(u"StoreEntryId").Attribute(F(U::ufuitem_StoreEntryId))
      .template Property<&C::GetSubject, &C::SetSubject>(u"Subject").Attribute(F(U::ufuitem_Subject))
      // Read from t:TextBody, or from the MAPI body below Exchange2013.
      .template Property<&C::GetTextBody>(u"TextBody").Attribute(F(U::ufuitem_TextBody))
      .template Property<&C::GetUniqueBody>(u"UniqueBody").Attribute(F(U::ufuitem_UniqueBody))
      .template Property<&C::GetWebClientEditFormQueryString>(u"WebClientEditFormQueryString")
      .Attribute(F(U::ufuitem_WebClientEditFormQueryString))
      .template Property<&C::GetWebClientReadFormQueryString>(u"WebClientReadFormQueryString")
      .Attribute(F(U::ufuitem_WebClientReadFormQueryString));
}

}  // namespace Korvane
