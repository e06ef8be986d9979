// The contact: typed access to the contact fields, refused where the
// session's server version does not know them; the private flag in the
// contact's own t:IsPrivate from Exchange2016 on; the contact picture as a
// flagged file attachment. The private distribution list with its members.
#pragma once

#include "uKvEWSClasses.h"  // the accessors below read the schema classes inline
#include "uKvEWSItem.h"

namespace Korvane {

// Described once, in uKvEWSMessageEx_Contact.cpp.
extern template void TKvEWSBaseItem<TEwsContactItem>::KvDescribeMembers(
    TRttiBuilder<TKvEWSBaseItem<TEwsContactItem>>&);

class TKvEWSContact : public TKvEWSBaseItem<TEwsContactItem>, public virtual IKvEWSContact {
  using TBase = TKvEWSBaseItem<TEwsContactItem>;

 public:
  // Publishes the contact fields, each with its field URI where one names it.
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSContact, TKvEWSBaseItem<TEwsContactItem>)
  // An empty id makes a new contact (a pending CreateItem); any other loads it.
  TKvEWSContact(TComponent* ACreator, const TItemId& AItemId);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  TItemType GetItemType() override { return TItemType::tContact; }
  // t:IsPrivate from Exchange2016 on; before, the generic item's sensitivity
  // and private named property.
  bool GetIsPrivate() override;
  void SetIsPrivate(bool AValue) override;

  // Not part of the interface.
  String GetDisplayNamePrefix() {
    // Fetched as persona:DisplayNamePrefix, which older schemas do not list.
    Need(TServerVersion::Exchange2013, u"DisplayNamePrefix");
    return Cur()->DisplayNamePrefix();
  }
  void SetDisplayNamePrefix(const String& AValue) { Cur()->SetDisplayNamePrefix(AValue); }

  // IKvEWSContact. A version named is the one the accessor needs: below it
  // the accessor raises before it touches the XML.
  TEwsAbchEmailAddressDictionary* GetAbchEmailAddresses() override {
    Need(TServerVersion::Exchange2016, u"AbchEmailAddresses");
    return Cur()->AbchEmailAddresses();
  }
  String GetAccountName() override {
    Need(TServerVersion::Exchange2016, u"AccountName");
    return Cur()->AccountName();
  }
  String GetAlias() override {
    Need(TServerVersion::Exchange2013, u"Alias");
    return Cur()->Alias();
  }
  String GetAssistantName() override { return Cur()->AssistantName(); }
  TDateTime GetBirthday() override { return Cur()->Birthday(); }
  String GetBusinessHomePage() override { return Cur()->BusinessHomePage(); }
  TEwsArrayOfStrings* GetChildren_() override { return Cur()->Children(); }
  Int64 GetCid() override {
    Need(TServerVersion::Exchange2016, u"Cid");
    return Cur()->Cid();
  }
  String GetComment() override {
    Need(TServerVersion::Exchange2016, u"Comment");
    return Cur()->Comment();
  }
  TEwsArrayOfStrings* GetCompanies() override { return Cur()->Companies(); }
  String GetCompanyName() override { return Cur()->CompanyName(); }
  TEwsCompleteName* GetCompleteName() override { return Cur()->CompleteName(); }
  TContactSource GetContactSource() override { return Cur()->ContactSource(); }
  String GetContactType() override {
    Need(TServerVersion::Exchange2016, u"ContactType");
    return Cur()->ContactType();
  }
  String GetDepartment() override { return Cur()->Department(); }
  String GetDirectoryId() override {
    Need(TServerVersion::Exchange2013, u"DirectoryId");
    return Cur()->DirectoryId();
  }
  TEwsArrayOfRecipients* GetDirectReports() override {
    Need(TServerVersion::Exchange2013, u"DirectReports");
    return Cur()->DirectReports();
  }
  String GetDisplayName() override { return Cur()->DisplayName(); }
  TEwsEmailAddressDictionary* GetEmailAddresses() override { return Cur()->EmailAddresses(); }
  String GetFileAs() override {
    Need(TServerVersion::Exchange2013_SP1, u"FileAs");
    return Cur()->FileAs();
  }
  TFileAsMapping GetFileAsMapping() override {
    Need(TServerVersion::Exchange2013_SP1, u"FileAsMapping");
    return Cur()->FileAsMapping();
  }
  String GetGender() override {
    Need(TServerVersion::Exchange2016, u"Gender");
    return Cur()->Gender();
  }
  String GetGeneration() override { return Cur()->Generation(); }
  String GetGivenName() override {
    Need(TServerVersion::Exchange2013_SP1, u"GivenName");
    return Cur()->GivenName();
  }
  bool GetHasPicture() override {
    Need(TServerVersion::Exchange2010, u"HasPicture");
    return Cur()->HasPicture();
  }
  TEwsImAddressDictionary* GetImAddresses() override { return Cur()->ImAddresses(); }
  String GetInitials() override { return Cur()->Initials(); }
  bool GetIsAutoUpdateDisabled() override {
    Need(TServerVersion::Exchange2016, u"IsAutoUpdateDisabled");
    return Cur()->IsAutoUpdateDisabled();
  }
  String GetJobTitle() override { return Cur()->JobTitle(); }
  String GetManager() override { return Cur()->Manager(); }
  TEwsSingleRecipient* GetManagerMailbox() override {
    Need(TServerVersion::Exchange2013, u"ManagerMailbox");
    return Cur()->ManagerMailbox();
  }
  String GetMiddleName() override { return Cur()->MiddleName(); }
  String GetMileage() override { return Cur()->Mileage(); }
  TEwsArrayOfBinary* GetMSExchangeCertificate() override {
    Need(TServerVersion::Exchange2013, u"MSExchangeCertificate");
    return Cur()->MSExchangeCertificate();
  }
  String GetNickname() override { return Cur()->Nickname(); }
  String GetNotes() override {
    Need(TServerVersion::Exchange2013, u"Notes");
    return Cur()->Notes();
  }
  String GetObjectId() override {
    Need(TServerVersion::Exchange2016, u"ObjectId");
    return Cur()->ObjectId();
  }
  String GetOfficeLocation() override { return Cur()->OfficeLocation(); }
  TEwsPhoneNumberDictionary* GetPhoneNumbers() override { return Cur()->PhoneNumbers(); }
  String GetPhoneticFirstName() override {
    Need(TServerVersion::Exchange2013, u"PhoneticFirstName");
    return Cur()->PhoneticFirstName();
  }
  String GetPhoneticFullName() override {
    Need(TServerVersion::Exchange2013, u"PhoneticFullName");
    return Cur()->PhoneticFullName();
  }
  String GetPhoneticLastName() override {
    Need(TServerVersion::Exchange2013, u"PhoneticLastName");
    return Cur()->PhoneticLastName();
  }
  AnsiString GetPhoto() override {
    Need(TServerVersion::Exchange2013, u"Photo");
    return AnsiString(Cur()->Photo().Bytes());
  }
  TEwsPhysicalAddressDictionary* GetPhysicalAddresses() override { return Cur()->PhysicalAddresses(); }
  TPhysicalAddressIndex GetPostalAddressIndex() override { return Cur()->PostalAddressIndex(); }
  String GetProfession() override { return Cur()->Profession(); }
  String GetSkypeAuthCertificate() override {
    Need(TServerVersion::Exchange2016, u"SkypeAuthCertificate");
    return Cur()->SkypeAuthCertificate();
  }
  String GetSkypeId() override {
    Need(TServerVersion::Exchange2016, u"SkypeId");
    return Cur()->SkypeId();
  }
  String GetSourceId() override {
    Need(TServerVersion::Exchange2016, u"SourceId");
    return Cur()->SourceId();
  }
  String GetSpouseName() override { return Cur()->SpouseName(); }
  String GetSurname() override { return Cur()->Surname(); }
  TEwsContactUrlDictionary* GetUrls() override {
    Need(TServerVersion::Exchange2013_SP1, u"Urls");
    return Cur()->Urls();
  }
  TEwsArrayOfBinary* GetUserSMIMECertificate() override {
    Need(TServerVersion::Exchange2013, u"UserSMIMECertificate");
    return Cur()->UserSMIMECertificate();
  }
  TDateTime GetWeddingAnniversary() override { return Cur()->WeddingAnniversary(); }
  String GetYomiNickname() override {
    Need(TServerVersion::Exchange2016, u"YomiNickname");
    return Cur()->YomiNickname();
  }
  void SetAccountName(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"AccountName");
    Cur()->SetAccountName(AValue);
  }
  void SetAlias(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"Alias");
    Cur()->SetAlias(AValue);
  }
  void SetAssistantName(const String& AValue) override { Cur()->SetAssistantName(AValue); }
  void SetBirthday(TDateTime AValue) override { Cur()->SetBirthday(AValue); }
  void SetBusinessHomePage(const String& AValue) override { Cur()->SetBusinessHomePage(AValue); }
  void SetCid(Int64 AValue) override {
    Need(TServerVersion::Exchange2016, u"Cid");
    Cur()->SetCid(AValue);
  }
  void SetComment(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"Comment");
    Cur()->SetComment(AValue);
  }
  void SetCompanyName(const String& AValue) override { Cur()->SetCompanyName(AValue); }
  void SetContactSource(TContactSource AValue) override { Cur()->SetContactSource(AValue); }
  void SetContactType(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"ContactType");
    Cur()->SetContactType(AValue);
  }
  void SetDepartment(const String& AValue) override { Cur()->SetDepartment(AValue); }
  void SetDirectoryId(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"DirectoryId");
    Cur()->SetDirectoryId(AValue);
  }
  void SetDisplayName(const String& AValue) override { Cur()->SetDisplayName(AValue); }
  void SetFileAs(const String& AValue) override { Cur()->SetFileAs(AValue); }
  void SetGender(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"Gender");
    Cur()->SetGender(AValue);
  }
  void SetGeneration(const String& AValue) override { Cur()->SetGeneration(AValue); }
  void SetGivenName(const String& AValue) override {
    Need(TServerVersion::Exchange2013_SP1, u"GivenName");
    Cur()->SetGivenName(AValue);
  }
  void SetHasPicture(bool AValue) override {
    Need(TServerVersion::Exchange2010, u"HasPicture");
    Cur()->SetHasPicture(AValue);
  }
  void SetInitials(const String& AValue) override { Cur()->SetInitials(AValue); }
  void SetIsAutoUpdateDisabled(bool AValue) override {
    Need(TServerVersion::Exchange2016, u"IsAutoUpdateDisabled");
    Cur()->SetIsAutoUpdateDisabled(AValue);
  }
  void SetJobTitle(const String& AValue) override { Cur()->SetJobTitle(AValue); }
  void SetManager(const String& AValue) override { Cur()->SetManager(AValue); }
  void SetMiddleName(const String& AValue) override { Cur()->SetMiddleName(AValue); }
  void SetMileage(const String& AValue) override { Cur()->SetMileage(AValue); }
  void SetNickname(const String& AValue) override { Cur()->SetNickname(AValue); }
  void SetNotes(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"Notes");
    Cur()->SetNotes(AValue);
  }
  void SetObjectId(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"ObjectId");
    Cur()->SetObjectId(AValue);
  }
  void SetOfficeLocation(const String& AValue) override { Cur()->SetOfficeLocation(AValue); }
  void SetPhoneticFirstName(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"PhoneticFirstName");
    Cur()->SetPhoneticFirstName(AValue);
  }
  void SetPhoneticFullName(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"PhoneticFullName");
    Cur()->SetPhoneticFullName(AValue);
  }
  void SetPhoneticLastName(const String& AValue) override {
    Need(TServerVersion::Exchange2013, u"PhoneticLastName");
    Cur()->SetPhoneticLastName(AValue);
  }
  void SetPhoto(const RawByteString& AValue) override {
    Need(TServerVersion::Exchange2013, u"Photo");
    Cur()->SetPhoto(AValue);
  }
  void SetPostalAddressIndex(TPhysicalAddressIndex AValue) override { Cur()->SetPostalAddressIndex(AValue); }
  void SetProfession(const String& AValue) override { Cur()->SetProfession(AValue); }
  void SetSkypeAuthCertificate(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"SkypeAuthCertificate");
    Cur()->SetSkypeAuthCertificate(AValue);
  }
  void SetSkypeId(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"SkypeId");
    Cur()->SetSkypeId(AValue);
  }
  void SetSourceId(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"SourceId");
    Cur()->SetSourceId(AValue);
  }
  void SetSpouseName(const String& AValue) override { Cur()->SetSpouseName(AValue); }
  void SetSurname(const String& AValue) override { Cur()->SetSurname(AValue); }
  void SetWeddingAnniversary(TDateTime AValue) override { Cur()->SetWeddingAnniversary(AValue); }
  void SetYomiNickname(const String& AValue) override {
    Need(TServerVersion::Exchange2016, u"YomiNickname");
    Cur()->SetYomiNickname(AValue);
  }
  // The first flagged file attachment's content into APhoto (fetched when
  // it is not loaded); APhoto is left as it is when there is none.
  void GetUserPhoto(TStream* APhoto) override;
  // nil or an empty stream removes the flagged file attachment at the
  // highest position; otherwise the first one gets APhoto's data from its
  // position on, or "ContactPicture.jpg" is added flagged. Only the local
  // list changes: the next save sends it.
  void SetUserPhoto(TStream* APhoto) override;
};

// Described once, in uKvEWSMessageEx_Contact.cpp.
extern template void TKvEWSBaseItem<TEwsDistributionList>::KvDescribeMembers(
    TRttiBuilder<TKvEWSBaseItem<TEwsDistributionList>>&);

class TKvEWSDistributionList : public TKvEWSBaseItem<TEwsDistributionList>, public virtual IKvEWSDistributionList {
  using TBase = TKvEWSBaseItem<TEwsDistributionList>;

 public:
  // Publishes the list fields, each with its field URI.
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSDistributionList, TKvEWSBaseItem<TEwsDistributionList>)
  // An empty id makes a new list (a pending CreateItem); any other loads it.
  TKvEWSDistributionList(TComponent* ACreator, const TItemId& AItemId);
  ~TKvEWSDistributionList() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  TItemType GetItemType() override { return TItemType::tDistributionList; }
  // The member list goes with the working copy it views: the next
  // GetMembers builds one over the reloaded copy.
  void ReloadItem(const TItemId& AItemId) override;

  // IKvEWSDistributionList
  String GetDisplayName() override { return Cur()->DisplayName(); }
  String GetFileAs() override { return Cur()->FileAs(); }
  TContactSource GetContactSource() override { return Cur()->ContactSource(); }
  // Made on first use over t:Members (created when absent) with the server
  // version of that moment; the same list until the next reload.
  TKvEWSMembersList* GetMembers() override;
  void SetDisplayName(const String& AValue) override { Cur()->SetDisplayName(AValue); }
  void SetFileAs(const String& AValue) override { Cur()->SetFileAs(AValue); }
  void SetContactSource(TContactSource AValue) override { Cur()->SetContactSource(AValue); }

 private:
  void FreeMembers();

  TKvEWSMembersList* FMembers = nullptr;
};

}  // namespace Korvane
