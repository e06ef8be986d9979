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
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvEWSTask, TKvEWSBaseItem<TEwsTask>)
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
  Integer GetActualWork() override;
  TDateTime GetAssignedTime() override;
  String GetBillingInformation() override;
  Integer GetChangeCount() override;
  TEwsArrayOfStrings* GetCompanies() override;
  TDateTime GetCompleteDate() override;
  TEwsArrayOfStrings* GetContacts() override;
  TTaskDelegateState GetDelegationState() override;
  String GetDelegator() override;
  // The held value while the date is held back, else t:DueDate.
  TDateTime GetDueDate() override;
  Integer GetIsAssignmentEditable() override;
  bool GetIsComplete() override;
  bool GetIsRecurring() override;
  bool GetIsTeamTask() override;
  String GetMileage() override;
  String GetTaskOwner() override;
  Extended GetPercentComplete() override;
  TEwsTaskRecurrence* GetRecurrence() override;
  TDateTime GetStartDate() override;
  TTaskStatus GetStatus() override;
  String GetStatusDescription() override;
  Integer GetTotalWork() override;
  void SetActualWork(Integer AValue) override;
  void SetAssignedTime(TDateTime AValue) override;
  void SetBillingInformation(const String& AValue) override;
  void SetCompleteDate(TDateTime AValue) override;
  void SetDelegationState(TTaskDelegateState AValue) override;
  void SetDelegator(const String& AValue) override;
  // Held back (nothing written) on a new task before Exchange2013.
  void SetDueDate(TDateTime AValue) override;
  void SetIsAssignmentEditable(Integer AValue) override;
  void SetIsComplete(bool AValue) override;
  void SetIsTeamTask(bool AValue) override;
  void SetMileage(const String& AValue) override;
  void SetPercentComplete(Extended AValue) override;
  void SetStartDate(TDateTime AValue) override;
  void SetStatus(TTaskStatus AValue) override;
  void SetStatusDescription(const String& AValue) override;
  void SetTotalWork(Integer AValue) override;

 private:
  // A new task on a server before Exchange2013 (asked at each access).
  bool DueDateHeldBack();

  TDateTime FDueDateNewItem;
  bool FDueDateSet = false;
};

}  // namespace Korvane
