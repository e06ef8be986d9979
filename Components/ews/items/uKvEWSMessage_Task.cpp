#include "uKvEWSMessage_Task.h"

#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_Fields_Private.h"

namespace Korvane {

void KvDescribeType(TKvTypeTag<TKvEWSTask>, TRttiBuilder<TKvEWSTask>& B) {
  using C = TKvEWSTask;
  using U = TUnindexedFieldURI;
  auto F = [](TUnindexedFieldURI AURI) { return New<KvEWSField>(AURI); };
  B.Property<&C::GetActualWork, &C::SetActualWork>(u"ActualWork").Attribute(F(U::ufutask_ActualWork))
      .Property<&C::GetAssignedTime, &C::SetAssignedTime>(u"AssignedTime").Attribute(F(U::ufutask_AssignedTime))
      .Property<&C::GetBillingInformation, &C::SetBillingInformation>(u"BillingInformation")
      .Attribute(F(U::ufutask_BillingInformation))
      .Property<&C::GetChangeCount>(u"ChangeCount").Attribute(F(U::ufutask_ChangeCount))
      .Property<&C::GetCompanies>(u"Companies").Attribute(F(U::ufutask_Companies))
      .Property<&C::GetCompleteDate, &C::SetCompleteDate>(u"CompleteDate").Attribute(F(U::ufutask_CompleteDate))
      .Property<&C::GetContacts>(u"Contacts").Attribute(F(U::ufutask_Contacts))
      .Property<&C::GetDelegationState, &C::SetDelegationState>(u"DelegationState")
      .Attribute(F(U::ufutask_DelegationState))
      .Property<&C::GetDelegator, &C::SetDelegator>(u"Delegator").Attribute(F(U::ufutask_Delegator))
      .Property<&C::GetDueDate, &C::SetDueDate>(u"DueDate").Attribute(F(U::ufutask_DueDate))
      .Property<&C::GetIsAssignmentEditable, &C::SetIsAssignmentEditable>(u"IsAssignmentEditable")
      .Attribute(F(U::ufutask_IsAssignmentEditable))
      .Property<&C::GetIsComplete, &C::SetIsComplete>(u"IsComplete").Attribute(F(U::ufutask_IsComplete))
      .Property<&C::GetIsRecurring>(u"IsRecurring").Attribute(F(U::ufutask_IsRecurring))
      .Property<&C::GetIsTeamTask, &C::SetIsTeamTask>(u"IsTeamTask").Attribute(F(U::ufutask_IsTeamTask))
      .Property<&C::GetMileage, &C::SetMileage>(u"Mileage").Attribute(F(U::ufutask_Mileage))
      .Property<&C::GetTaskOwner>(u"Owner").Attribute(F(U::ufutask_Owner))
      .Property<&C::GetPercentComplete, &C::SetPercentComplete>(u"PercentComplete")
      .Attribute(F(U::ufutask_PercentComplete))
      .Property<&C::GetRecurrence>(u"Recurrence").Attribute(F(U::ufutask_Recurrence))
      .Property<&C::GetStartDate, &C::SetStartDate>(u"StartDate").Attribute(F(U::ufutask_StartDate))
      .Property<&C::GetStatus, &C::SetStatus>(u"Status").Attribute(F(U::ufutask_Status))
      .Property<&C::GetStatusDescription, &C::SetStatusDescription>(u"StatusDescription")
      .Attribute(F(U::ufutask_StatusDescription))
      .Property<&C::GetTotalWork, &C::SetTotalWork>(u"TotalWork").Attribute(F(U::ufutask_TotalWork));
}

KV_CLASS_REFERENCE_DEFINITION(TKvEWSTask, u"uKvEWSMessage")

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

Integer TKvEWSTask::GetActualWork() { return Cur()->ActualWork(); }

TDateTime TKvEWSTask::GetAssignedTime() { return Cur()->AssignedTime(); }

String TKvEWSTask::GetBillingInformation() { return Cur()->BillingInformation(); }

Integer TKvEWSTask::GetChangeCount() { return Cur()->ChangeCount(); }

TEwsArrayOfStrings* TKvEWSTask::GetCompanies() { return Cur()->Companies(); }

TDateTime TKvEWSTask::GetCompleteDate() { return Cur()->CompleteDate(); }

TEwsArrayOfStrings* TKvEWSTask::GetContacts() { return Cur()->Contacts(); }

TTaskDelegateState TKvEWSTask::GetDelegationState() { return Cur()->DelegationState(); }

String TKvEWSTask::GetDelegator() { return Cur()->Delegator(); }

Integer TKvEWSTask::GetIsAssignmentEditable() { return Cur()->IsAssignmentEditable(); }

bool TKvEWSTask::GetIsComplete() { return Cur()->IsComplete(); }

bool TKvEWSTask::GetIsRecurring() { return Cur()->IsRecurring(); }

bool TKvEWSTask::GetIsTeamTask() { return Cur()->IsTeamTask(); }

String TKvEWSTask::GetMileage() { return Cur()->Mileage(); }

String TKvEWSTask::GetTaskOwner() { return Cur()->Owner(); }

Extended TKvEWSTask::GetPercentComplete() { return Cur()->PercentComplete(); }

TEwsTaskRecurrence* TKvEWSTask::GetRecurrence() { return Cur()->Recurrence(); }

TDateTime TKvEWSTask::GetStartDate() { return Cur()->StartDate(); }

TTaskStatus TKvEWSTask::GetStatus() { return Cur()->Status(); }

String TKvEWSTask::GetStatusDescription() { return Cur()->StatusDescription(); }

Integer TKvEWSTask::GetTotalWork() { return Cur()->TotalWork(); }

void TKvEWSTask::SetActualWork(Integer AValue) { Cur()->SetActualWork(AValue); }

void TKvEWSTask::SetAssignedTime(TDateTime AValue) { Cur()->SetAssignedTime(AValue); }

void TKvEWSTask::SetBillingInformation(const String& AValue) { Cur()->SetBillingInformation(AValue); }

void TKvEWSTask::SetCompleteDate(TDateTime AValue) { Cur()->SetCompleteDate(AValue); }

void TKvEWSTask::SetDelegationState(TTaskDelegateState AValue) { Cur()->SetDelegationState(AValue); }

void TKvEWSTask::SetDelegator(const String& AValue) { Cur()->SetDelegator(AValue); }

void TKvEWSTask::SetIsAssignmentEditable(Integer AValue) { Cur()->SetIsAssignmentEditable(AValue); }

void TKvEWSTask::SetIsComplete(bool AValue) { Cur()->SetIsComplete(AValue); }

void TKvEWSTask::SetIsTeamTask(bool AValue) { Cur()->SetIsTeamTask(AValue); }

void TKvEWSTask::SetMileage(const String& AValue) { Cur()->SetMileage(AValue); }

void TKvEWSTask::SetPercentComplete(Extended AValue) { Cur()->SetPercentComplete(AValue); }

void TKvEWSTask::SetStartDate(TDateTime AValue) { Cur()->SetStartDate(AValue); }

void TKvEWSTask::SetStatus(TTaskStatus AValue) { Cur()->SetStatus(AValue); }

void TKvEWSTask::SetStatusDescription(const String& AValue) { Cur()->SetStatusDescription(AValue); }

void TKvEWSTask::SetTotalWork(Integer AValue) { Cur()->SetTotalWork(AValue); }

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

template void TKvEWSBaseItem<TEwsTask>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsTask>>&);

}  // namespace Korvane
