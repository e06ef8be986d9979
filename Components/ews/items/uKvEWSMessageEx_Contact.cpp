#include "uKvEWSMessageEx_Contact.h"

#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces_Members.h"
#include "uKvEWSItem_Attachments.h"

namespace Korvane {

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
