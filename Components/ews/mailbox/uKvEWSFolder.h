// A mailbox folder loaded by id (m:GetFolder), its tables, and the
// folder-level operations on folders and items; the calendar folder adds its
// calendar view and the deletion of meetings with a chosen cancellation mode.
#pragma once

#include "uKvEWSFolder_Lists.h"
#include "uKvEWSItem.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSNoFolderIdInResponse[] = u"There was no FolderId in the SOAP Response!";
inline constexpr char16_t _cKvEWSErrorFolderNotFound[] = u"ErrorFolderNotFound";
inline constexpr char16_t _cKvEWSFolderReadOnly[] = u"EWS Folders are currently read only!";
inline constexpr char16_t _cKvEWSFolderIdReadOnly[] = u"The FolderId is a read only property!";
inline constexpr char16_t _cKvEWSErrorReadOnly[] = u"ErrorReadOnly";
inline constexpr char16_t _cKvEWSFolderHasNoMsgStore[] = u"The folder has no message store!";

class TEwsFolder;

class TKvEWSFolder : public TKvEWSPropObject<TEwsFolder>, public virtual IKvEWSFolder {
  using TBase = TKvEWSPropObject<TEwsFolder>;

 public:
  // Publishes the folder fields (read-only), each with its field URI.
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSFolder, TKvEWSPropObject<TEwsFolder>)
  // The virtual constructor of the folders.
  KV_CONSTRUCTORS(TKvEWSFolder, void(TComponent*, const TItemId&))
  // Keeps the creator alive and loads the folder.
  TKvEWSFolder(TComponent* ACreator, const TItemId& AFolderId);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }
  TComponent* GetCreatedBy() override { return TBase::GetCreatedBy(); }
  TKvEWSProperties* GetProperties() override { return TBase::GetProperties(); }
  void DisplayProperties() override { TBase::DisplayProperties(); }
  TKvEWSProperty* PropertyByName(const TKvEWSPropDef& APropDef) override { return TBase::PropertyByName(APropDef); }
  bool HasProperty(const TKvEWSPropDef& APropDef) override { return TBase::HasProperty(APropDef); }

  // The working copy's t:FolderId.
  TItemId GetID() override;
  // Always raises: a folder's id is the server's.
  void SetId(const TItemId& AValue) override;

  // IKvEWSFolder
  TIntf<IKvEWSObject> GetMsgStore() override { return TIntf<IKvEWSObject>(MsgStore().get()); }
  TItemId GetParentFolderId() override;
  TSetFolderFieldType GetFolderFieldType() override;
  Integer GetChildFolderCount() override;
  String GetDisplayName() override;
  TEwsEffectiveRights* GetEffectiveRights() override;
  Integer GetTotalCount() override;
  Integer GetUnreadCount() override;
  // The working copy only: folders are not saved.
  void SetDisplayName(const String& AValue) override;
  TIntf<IKvEWSFolders> GetSubFolders() override;
  TItemId CreateFolder(TSetFolderFieldType AFolderType, const String& ADisplayName) override;
  void EmptyFolder(TKvEWSFolderDeleteType ADeleteType, bool ADeleteSubFolders) override;
  void DeleteFolder(const TItemId& AFolderId, TKvEWSFolderDeleteType ADeleteType) override;
  // Always raises.
  void SaveChanges() override;
  TIntf<IKvEWSItems> GetItems() override;
  TIntf<IKvEWSItem> GetItem(const TItemId& AItemId) override;
  // A new item of the class of its kind; nothing is sent until it is saved.
  TIntf<IKvEWSItem> CreateItem(TItemType AItemType) override;
  TItemId CopyItem(TEwsItemId* AItemId, TEwsFolderId* AFolderId) override;
  TItemId CopyItem(const TItemId& AItemId, const TItemId& AFolderId) override;
  // A copy, then a permanent deletion of the source that cancels no meeting.
  TItemId MoveItem(TEwsItemId* AItemId, TEwsFolderId* AFolderId) override;
  TItemId MoveItem(const TItemId& AItemId, const TItemId& AFolderId) override;
  void DeleteItem(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType) override;
  void DeleteItem(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType) override;
  // A MIME message into this folder: the stream's bytes from position 0,
  // less a UTF-8 byte-order mark; another mark raises.
  TItemId ImportItem(const String& AFileName, Word ASharingMode, TKvEWSMessageFlags AFlags) override;
  TItemId ImportItem(TStream* AStream, TKvEWSMessageFlags AFlags) override;

  // The store up the chain of creators, found once; nil without one.
  TIntf<IKvEWSMsgStore> MsgStore();

 protected:
  // The SendMeetingCancellations text this folder writes on every deletion;
  // empty for none.
  virtual String OwnCancellations() { return String(); }

 private:
  TIntf<IKvEWSMsgStore> FMsgStore;
  // The GetFolder answer, whose folder element is the working copy.
  TIntf<IInterface> FAnswer;
  TIntf<IKvDOMElement> FFolderElm;
  bool FMsgStoreSought = false;
};

class TKvEWSCalendarFolder : public TKvEWSFolder, public virtual IKvEWSCalendarFolder, public IKvEWSCalendarViewRange {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSCalendarFolder, TKvEWSFolder)
  TKvEWSCalendarFolder(TComponent* ACreator, const TItemId& AFolderId);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvEWSFolder::_AddRef(); }
  int32_t _Release() override { return TKvEWSFolder::_Release(); }

  // The mode is reset after every deletion, also a failed one.
  void DeleteItem(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType) override;
  void DeleteItem(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType) override;

  // IKvEWSCalendarFolder. A view reads the range at each request: the last
  // call's range holds for every view of this folder.
  TIntf<IKvEWSItems> GetCalendarView(TDateTime AStart, TDateTime AEnd, Integer AMaxEntriesReturned) override;
  void DeleteMeeting(TEwsItemId* AItemId, TKvEWSFolderDeleteType ADeleteType,
                     TSendMeetingCancellations ASendMeetingCancellations) override;
  void DeleteMeeting(const TItemId& AItemId, TKvEWSFolderDeleteType ADeleteType,
                     TSendMeetingCancellations ASendMeetingCancellations) override;

  // IKvEWSCalendarViewRange
  TDateTime CalendarViewStartDate() override { return FStartDate; }
  TDateTime CalendarViewEndDate() override { return FEndDate; }
  Integer CalendarViewMaxItemsReturned() override { return FMaxItemsReturned; }

 protected:
  String OwnCancellations() override;

 private:
  TDateTime FEndDate{};
  Integer FMaxItemsReturned = 0;
  TDateTime FStartDate{};
  TSendMeetingCancellations FSendMeetingCancellations = TSendMeetingCancellations::smiocSendToNone;
};

}  // namespace Korvane
