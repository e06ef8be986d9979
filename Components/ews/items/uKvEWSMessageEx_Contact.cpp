#include "uKvEWSMessageEx_Contact.h"

#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces_Members.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_Fields_Private.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSContact, u"uKvEWSMessageEx")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSDistributionList, u"uKvEWSMessageEx")

void KvDescribeType(TKvTypeTag<TKvEWSContact>, TRttiBuilder<TKvEWSContact>& B) {
  using C = TKvEWSContact;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetFileAs, &C::SetFileAs>(u"FileAs").Attribute(F(U::ufucontacts_FileAs));
  B.Property<&C::GetFileAsMapping>(u"FileAsMapping").Attribute(F(U::ufucontacts_FileAsMapping));
  B.Property<&C::GetDisplayName, &C::SetDisplayName>(u"DisplayName").Attribute(F(U::ufucontacts_DisplayName));
  // No contacts: URI names the prefix; a fetch by the contact's class and
  // the element's name finds the persona's, so the property says so too.
  B.Property<&C::GetDisplayNamePrefix, &C::SetDisplayNamePrefix>(u"DisplayNamePrefix")
      .Attribute(F(U::ufupersona_DisplayNamePrefix));
  B.Property<&C::GetGivenName, &C::SetGivenName>(u"GivenName").Attribute(F(U::ufucontacts_GivenName));
  B.Property<&C::GetInitials, &C::SetInitials>(u"Initials").Attribute(F(U::ufucontacts_Initials));
  B.Property<&C::GetMiddleName, &C::SetMiddleName>(u"MiddleName").Attribute(F(U::ufucontacts_MiddleName));
  B.Property<&C::GetNickname, &C::SetNickname>(u"Nickname").Attribute(F(U::ufucontacts_Nickname));
  B.Property<&C::GetCompleteName>(u"CompleteName").Attribute(F(U::ufucontacts_CompleteName));
  B.Property<&C::GetCompanyName, &C::SetCompanyName>(u"CompanyName").Attribute(F(U::ufucontacts_CompanyName));
  // The dictionaries go whole, by their elements' URIs; an entry alone would
  // need an indexed one.
  B.Property<&C::GetEmailAddresses>(u"EmailAddresses").Attribute(F(U::ufucontacts_EmailAddresses));
  B.Property<&C::GetAbchEmailAddresses>(u"AbchEmailAddresses").Attribute(F(U::ufucontacts_AbchEmailAddresses));
  B.Property<&C::GetPhysicalAddresses>(u"PhysicalAddresses").Attribute(F(U::ufucontacts_PhysicalAddresses));
  B.Property<&C::GetPhoneNumbers>(u"PhoneNumbers").Attribute(F(U::ufucontacts_PhoneNumbers));
  B.Property<&C::GetAssistantName, &C::SetAssistantName>(u"AssistantName").Attribute(F(U::ufucontacts_AssistantName));
  B.Property<&C::GetBirthday, &C::SetBirthday>(u"Birthday").Attribute(F(U::ufucontacts_Birthday));
  B.Property<&C::GetBusinessHomePage, &C::SetBusinessHomePage>(u"BusinessHomePage")
      .Attribute(F(U::ufucontacts_BusinessHomePage));
  B.Property<&C::GetChildren_>(u"Children").Attribute(F(U::ufucontacts_Children));
  B.Property<&C::GetCompanies>(u"Companies").Attribute(F(U::ufucontacts_Companies));
  B.Property<&C::GetContactSource, &C::SetContactSource>(u"ContactSource").Attribute(F(U::ufucontacts_ContactSource));
  B.Property<&C::GetDepartment, &C::SetDepartment>(u"Department").Attribute(F(U::ufucontacts_Department));
  B.Property<&C::GetGeneration, &C::SetGeneration>(u"Generation").Attribute(F(U::ufucontacts_Generation));
  B.Property<&C::GetImAddresses>(u"ImAddresses").Attribute(F(U::ufucontacts_ImAddresses));
  B.Property<&C::GetJobTitle, &C::SetJobTitle>(u"JobTitle").Attribute(F(U::ufucontacts_JobTitle));
  B.Property<&C::GetManager, &C::SetManager>(u"Manager").Attribute(F(U::ufucontacts_Manager));
  B.Property<&C::GetMileage, &C::SetMileage>(u"Mileage").Attribute(F(U::ufucontacts_Mileage));
  B.Property<&C::GetOfficeLocation, &C::SetOfficeLocation>(u"OfficeLocation")
      .Attribute(F(U::ufucontacts_OfficeLocation));
  B.Property<&C::GetPostalAddressIndex, &C::SetPostalAddressIndex>(u"PostalAddressIndex")
      .Attribute(F(U::ufucontacts_PostalAddressIndex));
  B.Property<&C::GetProfession, &C::SetProfession>(u"Profession").Attribute(F(U::ufucontacts_Profession));
  B.Property<&C::GetSpouseName, &C::SetSpouseName>(u"SpouseName").Attribute(F(U::ufucontacts_SpouseName));
  B.Property<&C::GetSurname, &C::SetSurname>(u"Surname").Attribute(F(U::ufucontacts_Surname));
  B.Property<&C::GetWeddingAnniversary, &C::SetWeddingAnniversary>(u"WeddingAnniversary")
      .Attribute(F(U::ufucontacts_WeddingAnniversary));
  B.Property<&C::GetHasPicture, &C::SetHasPicture>(u"HasPicture").Attribute(F(U::ufucontacts_HasPicture));
  B.Property<&C::GetPhoneticFullName, &C::SetPhoneticFullName>(u"PhoneticFullName")
      .Attribute(F(U::ufucontacts_PhoneticFullName));
  B.Property<&C::GetPhoneticFirstName, &C::SetPhoneticFirstName>(u"PhoneticFirstName")
      .Attribute(F(U::ufucontacts_PhoneticFirstName));
  B.Property<&C::GetPhoneticLastName, &C::SetPhoneticLastName>(u"PhoneticLastName")
      .Attribute(F(U::ufucontacts_PhoneticLastName));
  B.Property<&C::GetAlias, &C::SetAlias>(u"Alias").Attribute(F(U::ufucontacts_Alias));
  B.Property<&C::GetNotes, &C::SetNotes>(u"Notes").Attribute(F(U::ufucontacts_Notes));
  B.Property<&C::GetPhoto, &C::SetPhoto>(u"Photo").Attribute(F(U::ufucontacts_Photo));
  B.Property<&C::GetUserSMIMECertificate>(u"UserSMIMECertificate").Attribute(F(U::ufucontacts_UserSMIMECertificate));
  B.Property<&C::GetMSExchangeCertificate>(u"MSExchangeCertificate").Attribute(F(U::ufucontacts_MSExchangeCertificate));
  B.Property<&C::GetDirectoryId, &C::SetDirectoryId>(u"DirectoryId").Attribute(F(U::ufucontacts_DirectoryId));
  B.Property<&C::GetManagerMailbox>(u"ManagerMailbox").Attribute(F(U::ufucontacts_ManagerMailbox));
  B.Property<&C::GetDirectReports>(u"DirectReports").Attribute(F(U::ufucontacts_DirectReports));
  B.Property<&C::GetAccountName, &C::SetAccountName>(u"AccountName").Attribute(F(U::ufucontacts_AccountName));
  B.Property<&C::GetIsAutoUpdateDisabled, &C::SetIsAutoUpdateDisabled>(u"IsAutoUpdateDisabled")
      .Attribute(F(U::ufucontacts_IsAutoUpdateDisabled));
  B.Property<&C::GetComment, &C::SetComment>(u"Comment").Attribute(F(U::ufucontacts_Comment));
  B.Property<&C::GetContactType, &C::SetContactType>(u"ContactType").Attribute(F(U::ufucontacts_ContactType));
  B.Property<&C::GetGender, &C::SetGender>(u"Gender").Attribute(F(U::ufucontacts_Gender));
  B.Property<&C::GetObjectId, &C::SetObjectId>(u"ObjectId").Attribute(F(U::ufucontacts_ObjectId));
  // Below Exchange2016 the generic item's flag, fetched by the fields it reads.
  B.Property<&C::GetIsPrivate, &C::SetIsPrivate>(u"IsPrivate").Attribute(F(U::ufucontacts_IsPrivate));
  B.Property<&C::GetSourceId, &C::SetSourceId>(u"SourceId").Attribute(F(U::ufucontacts_SourceId));
  B.Property<&C::GetUrls>(u"Urls").Attribute(F(U::ufucontacts_Urls));
  B.Property<&C::GetCid, &C::SetCid>(u"Cid").Attribute(F(U::ufucontacts_Cid));
  B.Property<&C::GetSkypeAuthCertificate, &C::SetSkypeAuthCertificate>(u"SkypeAuthCertificate")
      .Attribute(F(U::ufucontacts_SkypeAuthCertificate));
  B.Property<&C::GetSkypeId, &C::SetSkypeId>(u"SkypeId").Attribute(F(U::ufucontacts_SkypeId));
  B.Property<&C::GetYomiNickname, &C::SetYomiNickname>(u"YomiNickname").Attribute(F(U::ufucontacts_YomiNickname));
}

// A list has the contact's display name, file-as text and source, and is
// asked for them by the contact's field URIs.
void KvDescribeType(TKvTypeTag<TKvEWSDistributionList>, TRttiBuilder<TKvEWSDistributionList>& B) {
  using C = TKvEWSDistributionList;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetDisplayName, &C::SetDisplayName>(u"DisplayName").Attribute(F(U::ufucontacts_DisplayName));
  B.Property<&C::GetFileAs, &C::SetFileAs>(u"FileAs").Attribute(F(U::ufucontacts_FileAs));
  B.Property<&C::GetContactSource, &C::SetContactSource>(u"ContactSource").Attribute(F(U::ufucontacts_ContactSource));
  B.Property<&C::GetMembers>(u"Members").Attribute(F(U::ufudistributionlist_Members));
}

namespace {

inline constexpr char16_t _cKvEWSContactPictureName[] = u"ContactPicture.jpg";
// As servers and stored contacts have it.
inline constexpr char16_t _cKvEWSContactPictureType[] = u"image/jpg";

// The file attachment at AIndex when it is flagged as the contact's picture.
TIntf<IKvEWSFileAttachment> PictureAt(TKvEWSAttachments* AList, Integer AIndex) {
  TIntf<IKvEWSAttachment> a = AList->GetAttachment(AIndex);
  if (a->GetAttachmentType() != TKvEWSAttachmentType::attFile) return TIntf<IKvEWSFileAttachment>();
  TIntf<IKvEWSFileAttachment> f = KvQueryIntf<IKvEWSFileAttachment>(a);
  return f && f->GetIsContactPhoto() ? f : TIntf<IKvEWSFileAttachment>();
}

}  // namespace

TKvEWSContact::TKvEWSContact(TComponent* ACreator, const TItemId& AItemId) : TBase(ACreator, AItemId, TItemType::tContact) {}

HRESULT TKvEWSContact::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSContact>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

bool TKvEWSContact::GetIsPrivate() {
  if (KvEWSItemDetail::ServerVersion(this) >= TServerVersion::Exchange2016) return Cur()->IsPrivate();
  return TBase::GetIsPrivate();
}

void TKvEWSContact::SetIsPrivate(bool AValue) {
  if (KvEWSItemDetail::ServerVersion(this) >= TServerVersion::Exchange2016) {
    Cur()->SetIsPrivate(AValue);
    return;
  }
  TBase::SetIsPrivate(AValue);
}

void TKvEWSContact::GetUserPhoto(TStream* APhoto) {
  TKvEWSAttachments* L = GetAttachments();
  for (Integer i = 0, n = L->Count(); i < n; ++i)
    if (TIntf<IKvEWSFileAttachment> f = PictureAt(L, i)) {
      f->SaveToStream(APhoto);
      return;
    }
}

void TKvEWSContact::SetUserPhoto(TStream* APhoto) {
  TKvEWSAttachments* L = GetAttachments();
  if (!APhoto || APhoto->Size() == 0) {
    for (Integer i = L->Count() - 1; i >= 0; --i)
      if (PictureAt(L, i)) {
        L->DeleteAttachment(i);
        return;
      }
    return;
  }
  for (Integer i = 0, n = L->Count(); i < n; ++i)
    if (TIntf<IKvEWSFileAttachment> f = PictureAt(L, i)) {
      f->LoadFromStream(APhoto);
      return;
    }
  // Checked before the attachment is added: an unflagged picture left in
  // the list would be uploaded by the next save.
  Need(TServerVersion::Exchange2010, u"SetIsContactPhoto");
  L->AddAttachment(_cKvEWSContactPictureName, _cKvEWSContactPictureType, APhoto)->SetIsContactPhoto(true);
}

// ---------------------------------------------------------------------------
// TKvEWSDistributionList

TKvEWSDistributionList::TKvEWSDistributionList(TComponent* ACreator, const TItemId& AItemId)
    : TBase(ACreator, AItemId, TItemType::tDistributionList) {}

TKvEWSDistributionList::~TKvEWSDistributionList() { FreeMembers(); }

HRESULT TKvEWSDistributionList::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSDistributionList>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

void TKvEWSDistributionList::FreeMembers() {
  if (TKvEWSMembersList* L = std::exchange(FMembers, nullptr)) L->Free();
}

void TKvEWSDistributionList::ReloadItem(const TItemId& AItemId) {
  FreeMembers();
  TBase::ReloadItem(AItemId);
}

TKvEWSMembersList* TKvEWSDistributionList::GetMembers() {
  if (!FMembers) FMembers = New<TKvEWSMembersList>(Cur()->Members(), KvEWSItemDetail::ServerVersion(this));
  return FMembers;
}

template void TKvEWSBaseItem<TEwsContactItem>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsContactItem>>&);
template void TKvEWSBaseItem<TEwsDistributionList>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsDistributionList>>&);

}  // namespace Korvane
