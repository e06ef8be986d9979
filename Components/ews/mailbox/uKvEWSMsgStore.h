// One mailbox as the application sees it: its distinguished folders, its
// items by id, its owner, rooms and photo, its master category list and its
// out-of-office settings.
#pragma once

#include "uKvEWSBase.h"
#include "uKvEWSFolder.h"
#include "uKvEWSInterfaces_Category.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// The mailbox of the identity's ConvertId: the server answers with the one
// that really owns the id.
inline constexpr char16_t _cKvEWSIdentityProbeMailbox[] = u"identity-probe@example.invalid";

class TKvEWSMsgStore;

// The item class GetItem makes for the local name of an answer's item
// element, compared without regard to case: each kind with a class of its
// own has its row; every other name is the generic item.
using TKvEWSItemFactory = TIntf<IKvEWSItem> (*)(TComponent* ACreator, const TItemId& AItemId);
TKvEWSItemFactory KvEWSItemFactory(const String& ALocalName);

// The master category list, built from the t:XmlData element of the
// "CategoryList" configuration: Base64 of a "categories" document.
class TKvEWSCategories : public TKvObject, public virtual IKvEWSCategories {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSCategories, TKvObject)
  // Raises the Base64 coder's, the parser's, the DOM's not-found or an
  // entry's conversion error; nothing is kept then.
  explicit TKvEWSCategories(IKvDOMElement* AData);
  ~TKvEWSCategories() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  // Owned by the list; the list's range check outside 0 to Count - 1.
  TKvEWSCategory* GetCategory(Integer idx) override;
  String GetDefaultCategory() override { return FDefaultCategory; }
  Integer Count() override;
  String DefaultCategory() { return GetDefaultCategory(); }

 private:
  TObjectList<TKvEWSCategory>* FCategories = nullptr;
  String FDefaultCategory;
};

// The out-of-office settings over the GetUserOofSettingsResponse element:
// read from it, changed in it, sent from it by Apply.
class TKvEWSOOF : public TKvObject, public virtual IKvEWSOOF {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSOOF, TKvObject)
  TKvEWSOOF(TKvEWSMsgStore* AMsgStore, IKvDOMElement* AResponseElm);
  ~TKvEWSOOF() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }

  TOofState GetState() override;
  TExternalAudience GetExternalAudience() override;
  TExternalAudience GetAllowExternalOof() override;
  // Local times; the answer's UTC times are converted.
  TDateTime GetEndTime() override;
  String GetExternalReply() override;
  String GetInternalReply() override;
  TDateTime GetStartTime() override;
  void SetState(TOofState AValue) override;
  void SetExternalAudience(TExternalAudience AValue) override;
  void SetEndTime(TDateTime AValue) override;
  void SetExternalReply(const String& AValue) override;
  void SetInternalReply(const String& AValue) override;
  void SetStartTime(TDateTime AValue) override;
  // Disabled, no audience, both replies empty, then Apply.
  void Clear() override;
  // SetUserOofSettings with the current values; the duration only when
  // scheduled.
  void Apply() override;

 private:
  TIntf<IKvDOMElement> Find(const String& APath);
  TIntf<IKvDOMElement> Make(const String& APath);

  TKvEWSMsgStore* FMsgStore = nullptr;
  TIntf<IKvDOMElement> FGetUserOofSettingsResponse;
};

class TKvEWSMsgStore : public TKvEWSObject, public virtual IKvEWSMsgStore {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSMsgStore, TKvEWSObject)
  // ADisplayName: the mailbox's SMTP address, empty for the session's own.
  TKvEWSMsgStore(TComponent* ASession, const String& ADisplayName);
  ~TKvEWSMsgStore() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvEWSObject::_AddRef(); }
  int32_t _Release() override { return TKvEWSObject::_Release(); }
  TItemId GetID() override { return TKvEWSObject::GetID(); }
  TComponent* GetCreatedBy() override { return TKvEWSObject::GetCreatedBy(); }

  String GetDisplayName() override;
  // Fetched on first use (three requests) and kept.
  TIntf<IKvEWSRecipient> GetIdentity() override;
  TItemId GetFolderId(TDistinguishedFolderIdName AFolderType) override;
  // False and an empty id when the mailbox has no such folder; transport
  // errors and SOAP faults raise.
  bool FindFolderId(TDistinguishedFolderIdName AFolderType, TItemId& FolderId) override;
  TIntf<IKvEWSFolder> GetFolder(const TItemId& AFolderId) override;
  TIntf<IKvEWSFolder> GetFolder(TEwsFolderId* AFolderId) override;
  TIntf<IKvEWSFolder> GetFolder(TDistinguishedFolderIdName AFolderType, const String& AMailbox) override;
  TIntf<IKvEWSItem> GetItem(const TItemId& AItemId) override;
  // The occurrence AIdx (from 1) of the recurring master AItemId: its id
  // with GetItem IdOnly, then the item through GetItem (three requests).
  TIntf<IKvEWSCalendarItem> GetOccurence(const TItemId& AItemId, Integer AIdx);
  // Needs Exchange2013; fetched once and kept.
  TIntf<IKvEWSCategories> GetCategories() override;
  TIntf<IKvEWSRecipients> GetRoomLists() override;
  TIntf<IKvEWSRecipients> GetRooms(const String& ARoomListEMailAddress) override;
  // The picture's bytes at APhoto's position, which is not rewound.
  void GetUserPhoto(TStream* APhoto, TSizeRequested ASize) override;
  TIntf<IKvEWSOOF> GetOOF() override;

  String DisplayName() { return GetDisplayName(); }

 private:
  // The folder's id and the local name of its element; without ARaise an
  // answer naming no single folder gives an empty id and kind.
  TItemId GetFolderIdAndType(TDistinguishedFolderIdName AFolderType, String& AKind, const String& AMailbox,
                             bool ARaise);

  String FDisplayName;
  TIntf<IKvEWSRecipient> FIdentity;
  TIntf<IKvEWSCategories> FCategories;
};

}  // namespace Korvane
