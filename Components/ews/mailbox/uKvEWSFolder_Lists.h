// The folder and item lists: the find operations as paged result tables.
#pragma once

#include "uKvEWSTable.h"

namespace Korvane {

// What a calendar folder tells its views at every request: the range and
// the most items to return. A view whose creator gives it asks for that
// range in one piece.
class IKvEWSCalendarViewRange {
 public:
  virtual ~IKvEWSCalendarViewRange() = default;
  virtual TDateTime CalendarViewStartDate() = 0;
  virtual TDateTime CalendarViewEndDate() = 0;
  virtual Integer CalendarViewMaxItemsReturned() = 0;
};

// The sub folders of one folder (m:FindFolder); no restriction is sent.
class TKvEWSFolders : public TKvEWSTable, public virtual IKvEWSFolders {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSFolders, TKvEWSTable)
  // The virtual constructor of the folder lists.
  KV_CONSTRUCTORS(TKvEWSFolders, void(TComponent*, const TItemId&))
  // Keeps the creator (the parent folder) alive.
  TKvEWSFolders(TComponent* ACreator, const TItemId& AParentFolderId);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  // The local name of the current row ("CalendarFolder") as the kind.
  TSetFolderFieldType FolderFieldType() override;
  // The current row's t:FolderId; the DOM's not-found error without one.
  TItemId GetItemId();
  const TItemId& ParentFolderId() const { return FParentFolderId; }

 protected:
  void GetNextPage() override;

 private:
  TItemId FParentFolderId;
};

// The items of one folder (m:FindItem with an indexed page view and the
// table's restriction).
class TKvEWSItems : public TKvEWSTable, public virtual IKvEWSItems {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSItems, TKvEWSTable)
  // The virtual constructor of the item lists and calendar views.
  KV_CONSTRUCTORS(TKvEWSItems, void(TComponent*, const TItemId&))
  TKvEWSItems(TComponent* ACreator, const TItemId& AParentFolderId);
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  // The current row's t:ItemId; the DOM's not-found error without one.
  TItemId GetItemId() override;
  const TItemId& ParentFolderId() const { return FParentFolderId; }

 protected:
  void GetNextPage() override;

 private:
  TItemId FParentFolderId;
};

// The items of a calendar folder between two dates, read in one piece; the
// range is the folder's at each request.
class TKvEWSCalendarView : public TKvEWSItems {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSCalendarView, TKvEWSItems)
  TKvEWSCalendarView(TComponent* ACreator, const TItemId& AParentFolderId);
};

// The folder id element of a find's parent: ChangeKey only from
// Exchange2013_SP1 on (the session's version, asked at each request).
void KvEWSWriteParentFolderId(TKvEWSObject* AObject, TKvDOMElement* AParentFolderIds, const TItemId& AId);

}  // namespace Korvane
