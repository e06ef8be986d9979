// The descriptions of the item vocabulary: the serializer's texts of its
// values are the names without their prefix.
#include "uKvEWSInterfaces.h"
#include "uKvSerializer.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TItemId>, TRttiBuilder<TItemId>& B) {
  B.Name(u"uKvEWSInterfaces", u"TItemId").Field<&TItemId::Id>(u"Id").Field<&TItemId::ChangeKey>(u"ChangeKey");
}

void KvDescribeType(TKvTypeTag<TKvEwsTextBody>, TRttiBuilder<TKvEwsTextBody>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEwsTextBody")
      .Field<&TKvEwsTextBody::BodyType>(u"BodyType")
      .Field<&TKvEwsTextBody::Value>(u"Value");
}

void KvDescribeType(TKvTypeTag<IKvEWSObject>, TRttiBuilder<IKvEWSObject>& B) {
  B.Name(u"uKvEWSInterfaces", u"IKvEWSObject").InterfaceParent<IInterface>();
}

void KvDescribeType(TKvTypeTag<TItemType>, TRttiBuilder<TItemType>& B) {
  B.Name(u"uKvEWSInterfaces", u"TItemType")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"t"))
      .EnumNames({u"tItem", u"tMessage", u"tCalendarItem", u"tContact", u"tDistributionList", u"tMeetingMessage",
                  u"tMeetingRequest", u"tMeetingResponse", u"tMeetingCancellation", u"tTask", u"tPostItem",
                  u"tReplyToItem", u"tReplyAllToItem", u"tForwardItem"});
}

void KvDescribeType(TKvTypeTag<TKvEWSSaveOption>, TRttiBuilder<TKvEWSSaveOption>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSSaveOption")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"so"))
      .EnumNames({u"soNeverOverwrite", u"soAutoResolve", u"soAlwaysOverwrite"});
}

void KvDescribeType(TKvTypeTag<TKvEWSItemResponseType>, TRttiBuilder<TKvEWSItemResponseType>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSItemResponseType")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"irt"))
      .EnumNames({u"irtAcceptItem", u"irtTentativelyAcceptItem", u"irtDeclineItem", u"irtReplyToItem",
                  u"irtForwardItem", u"irtReplyAllToItem", u"irtCancelCalendarItem", u"irtRemoveItem",
                  u"irtPostReplyItem", u"irtSuppressReadReceipt", u"irtAcceptSharingInvitation"});
}

void KvDescribeType(TKvTypeTag<TKvEWSItemResponseTypes>, TRttiBuilder<TKvEWSItemResponseTypes>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSItemResponseTypes");
}

void KvDescribeType(TKvTypeTag<TSearchScope>, TRttiBuilder<TSearchScope>& B) {
  B.Name(u"uKvEWSInterfaces", u"TSearchScope")
      .EnumNames({u"scActiveDirectory", u"scActiveDirectoryContacts", u"scContacts", u"scContactsActiveDirectory"});
}

void KvDescribeType(TKvTypeTag<TKvEWSAddressBookDialogButton>, TRttiBuilder<TKvEWSAddressBookDialogButton>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSAddressBookDialogButton").EnumNames({u"btnTo", u"btnCC", u"btnBCC"});
}

void KvDescribeType(TKvTypeTag<TKvEWSAddressBookDialogButtons>, TRttiBuilder<TKvEWSAddressBookDialogButtons>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSAddressBookDialogButtons");
}

void KvDescribeType(TKvTypeTag<TKvEWSDayOfWeekType>, TRttiBuilder<TKvEWSDayOfWeekType>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSDayOfWeekType")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"dowt"))
      .EnumNames({u"dowtSunday", u"dowtMonday", u"dowtTuesday", u"dowtWednesday", u"dowtThursday", u"dowtFriday",
                  u"dowtSaturday", u"dowtDay", u"dowtWeekday", u"dowtWeekendDay"});
}

void KvDescribeType(TKvTypeTag<TKvEWSDayOfWeekTypes>, TRttiBuilder<TKvEWSDayOfWeekTypes>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSDayOfWeekTypes");
}

void KvDescribeType(TKvTypeTag<TKvEWSFolderDeleteType>, TRttiBuilder<TKvEWSFolderDeleteType>& B) {
  B.Name(u"uKvEWSInterfaces", u"TKvEWSFolderDeleteType")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"dt"))
      .EnumNames({u"dtHardDelete", u"dtSoftDelete", u"dtMoveToDeletedItems"});
}

void KvDescribeType(TKvTypeTag<TSendMeetingCancellations>, TRttiBuilder<TSendMeetingCancellations>& B) {
  B.Name(u"uKvEWSInterfaces", u"TSendMeetingCancellations")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"smioc"))
      .EnumNames({u"smiocSendToNone", u"smiocSendOnlyToAll", u"smiocSendToAllAndSaveCopy"});
}

}  // namespace Korvane
