#include "uKvEWSMessage_Task.h"

#include "uKvEWSClasses.h"

namespace Korvane {

TKvEWSTask::TKvEWSTask(TComponent* ACreator, const TItemId& AItemId) : TBase(ACreator, AItemId, TItemType::tTask) {
  if (!AItemId.Id.empty()) return;
  TIntf<IKvSOAPRequest> R = KvQueryIntf<IKvSOAPRequest>(FItem.get());
  if (R && SameText(KvDOMIntf<IKvDOMElement>(R->GetRequest())->GetLocalName(), u"CreateItem"))
    Cur()->SetPercentComplete(0);
}

HRESULT TKvEWSTask::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSTask>(this, AIID, AObj)) return S_OK;
  return TBase::QueryInterface(AIID, AObj);
}

bool TKvEWSTask::DueDateHeldBack() {
  return FIsNewItem && KvEWSItemDetail::ServerVersion(this) < TServerVersion::Exchange2013;
}

TDateTime TKvEWSTask::GetDueDate() { return DueDateHeldBack() ? FDueDateNewItem : Cur()->DueDate(); }

void TKvEWSTask::SetDueDate(TDateTime AValue) {
  if (DueDateHeldBack()) {
    FDueDateNewItem = AValue;
    FDueDateSet = true;
    return;
  }
  Cur()->SetDueDate(AValue);
}

void TKvEWSTask::SaveChanges(TKvEWSSaveOption ASaveOption) {
  const bool LWasNew = FIsNewItem;
  const bool LHeld = DueDateHeldBack() && FDueDateSet;
  TBase::SaveChanges(ASaveOption);
  if (!LWasNew || !LHeld) return;
  // The task exists now, created without a due date: the date is written
  // without asking the server for it, and goes as an update. Should that
  // fail, the working copy keeps it as a change for the next save.
  FDueDateSet = false;
  TKvXMLSchemaElementOnGetValue LFetch = Cur()->OnGetValue();
  Cur()->SetOnGetValue(nullptr);
  try {
    Cur()->SetDueDate(FDueDateNewItem);
  } catch (...) {
    Cur()->SetOnGetValue(std::move(LFetch));
    throw;
  }
  Cur()->SetOnGetValue(std::move(LFetch));
  TBase::SaveChanges(ASaveOption);
}

}  // namespace Korvane
