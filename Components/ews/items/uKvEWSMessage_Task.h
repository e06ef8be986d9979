// The task: typed access to the task fields, a new task at zero percent
// complete, and the due date of a new task held back on servers before
// Exchange2013 until the task exists, then sent by a second save.
#pragma once

#include "uKvEWSItem.h"

namespace Korvane {

// Described once, in the task's unit.
extern template void TKvEWSBaseItem<TEwsTask>::KvDescribeMembers(TRttiBuilder<TKvEWSBaseItem<TEwsTask>>&);

class TKvEWSTask : public TKvEWSBaseItem<TEwsTask>, public virtual IKvEWSTask {
  using TBase = TKvEWSBaseItem<TEwsTask>;

 public:
  // Publishes the task fields, each with its field URI.
  KV_DESCRIBED_CLASS(TKvEWSTask, TKvEWSBaseItem<TEwsTask>, u"uKvEWSMessage")
  // An empty id makes a new task (a pending CreateItem holding
  // t:PercentComplete 0); any other loads it.
  TKvEWSTask(TComponent* ACreator, const TItemId& AItemId);

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TBase::_AddRef(); }
  int32_t _Release() override { return TBase::_Release(); }

  TItemType GetItemType() override { return TItemType::tTask; }
  // A new task whose due date was held back is created without it, then
  // updated with it; one never given a due date is saved once.
  void SaveChanges(TKvEWSSaveOption ASaveOption) override;

  // IKvEWSTask
  Integer GetActualWork() override { return Cur()->ActualWork(); }
  TDateTime GetAssignedTime() override { return Cur()->AssignedTime(); }
  String GetBillingInformation() override { return Cur()->BillingInformation(); }
  Integer GetChangeCount() override { return Cur()->ChangeCount(); }
  TEwsArrayOfStrings* GetCompanies() override { return Cur()->Companies(); }
  TDateTime GetCompleteDate() override { return Cur()->CompleteDate(); }
  TEwsArrayOfStrings* GetContacts() override { return Cur()->Contacts(); }
  TTaskDelegateState GetDelegationState() override { return Cur()->DelegationState(); }
  String GetDelegator() override { return Cur()->Delegator(); }
  // The held value while the date is held back, else t:DueDate.
  TDateTime GetDueDate() override;
  Integer GetIsAssignmentEditable() override { return Cur()->IsAssignmentEditable(); }
  bool GetIsComplete() override { return Cur()->IsComplete(); }
  bool GetIsRecurring() override { return Cur()->IsRecurring(); }
  bool GetIsTeamTask() override { return Cur()->IsTeamTask(); }
  String GetMileage() override { return Cur()->Mileage(); }
  String GetTaskOwner() override { return Cur()->Owner(); }
  Extended GetPercentComplete() override { return Cur()->PercentComplete(); }
  TEwsTaskRecurrence* GetRecurrence() override { return Cur()->Recurrence(); }
  TDateTime GetStartDate() override { return Cur()->StartDate(); }
  TTaskStatus GetStatus() override { return Cur()->Status(); }
  String GetStatusDescription() override { return Cur()->StatusDescription(); }
  Integer GetTotalWork() override { return Cur()->TotalWork(); }
  void SetActualWork(Integer AValue) override { Cur()->SetActualWork(AValue); }
  void SetAssignedTime(TDateTime AValue) override { Cur()->SetAssignedTime(AValue); }
  void SetBillingInformation(const String& AValue) override { Cur()->SetBillingInformation(AValue); }
  void SetCompleteDate(TDateTime AValue) override { Cur()->SetCompleteDate(AValue); }
  void SetDelegationState(TTaskDelegateState AValue) override { Cur()->SetDelegationState(AValue); }
  void SetDelegator(const String& AValue) override { Cur()->SetDelegator(AValue); }
  // Held back (nothing written) on a new task before Exchange2013.
  void SetDueDate(TDateTime AValue) override;
  void SetIsAssignmentEditable(Integer AValue) override { Cur()->SetIsAssignmentEditable(AValue); }
  void SetIsComplete(bool AValue) override { Cur()->SetIsComplete(AValue); }
  void SetIsTeamTask(bool AValue) override { Cur()->SetIsTeamTask(AValue); }
  void SetMileage(const String& AValue) override { Cur()->SetMileage(AValue); }
  void SetPercentComplete(Extended AValue) override { Cur()->SetPercentComplete(AValue); }
  void SetStartDate(TDateTime AValue) override { Cur()->SetStartDate(AValue); }
  void SetStatus(TTaskStatus AValue) override { Cur()->SetStatus(AValue); }
  void SetStatusDescription(const String& AValue) override { Cur()->SetStatusDescription(AValue); }
  void SetTotalWork(Integer AValue) override { Cur()->SetTotalWork(AValue); }

 private:
  // A new task on a server before Exchange2013 (asked at each access).
  bool DueDateHeldBack();

  TDateTime FDueDateNewItem;
  bool FDueDateSet = false;
};

}  // namespace Korvane
