/*
 * Keeps the settings and the last result of a folder picker and runs the dialog that the
 * CreateFolderDialog hook makes. Execute copies the settings in, shows the dialog and copies the
 * choice out only when it was confirmed. The session check defined here also serves the address
 * book component.
 */
#include "uKvEWSFolderDialog.h"

#include "uKvEWS.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSFolderDialog, u"uKvEWSFolderDialog")

TKvEWSCreateFolderDialog CreateFolderDialog;

// The published settings, which the component streaming writes.
void KvDescribeType(TKvTypeTag<TKvEWSFolderDialog>, TRttiBuilder<TKvEWSFolderDialog>& B) {
  using T = TKvEWSFolderDialog;
  // Each property is written through its setter, so a Session set this way still passes the type
  // check and gets its free notification.
  B.Property<&T::Session, &T::SetSession>(u"Session")
      .Property<&T::AllowSelectMsgStore, &T::SetAllowSelectMsgStore>(u"AllowSelectMsgStore")
      .Property<&T::Title, &T::SetTitle>(u"Title")
      .Property<&T::FolderTypes, &T::SetFolderTypes>(u"FolderTypes")
      .Property<&T::MsgStore, &T::SetMsgStore>(u"MsgStore", mvPublic);
}
KV_RTTI_REGISTER(TKvEWSFolderDialog)

void KvEWSCheckDialogSession(TKvEWSBaseSession* AValue) {
  // The dialogs call the custom session's operations.
  if (AValue && !dynamic_cast<TKvEWSCustomSession*>(AValue)) throw EInvalidCast(u"Invalid class typecast");
}

// The flags object exists from construction on, because SetFolderTypes assigns into it rather than
// replacing the pointer.
TKvEWSFolderDialog::TKvEWSFolderDialog(TComponent* AOwner)
    : TComponent(AOwner), FFolderTypes(New<TKvEWSFolderDialogDisplayTypes>()) {}

TKvEWSFolderDialog::~TKvEWSFolderDialog() {
  SetSession(nullptr);
  KvFree(FFolderTypes);
}

void TKvEWSFolderDialog::SetSession(TKvEWSBaseSession* AValue) {
  if (AValue == FSession) return;
  KvEWSCheckDialogSession(AValue);
  if (FSession) FSession->RemoveFreeNotification(this);
  FSession = AValue;
  if (FSession) FSession->FreeNotification(this);
}

void TKvEWSFolderDialog::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  // The session is already being destroyed, so the pointer is just cleared, without calling back
  // into it.
  if (AOperation == opRemove && AComponent == FSession) FSession = nullptr;
}

bool TKvEWSFolderDialog::Execute() {
  // A missing session raises, while a missing hook only gives False; the session is tested first,
  // so it raises even when no hook is set.
  if (!FSession) throw EEWSException(String(_cKvEWSNoFolderDialogSession));
  if (!CreateFolderDialog) return false;
  // The reference goes at the end of the scope, also when a step raises.
  TIntf<IKvEWSFolderDialog> LDialog = CreateFolderDialog(FSession);
  if (!LDialog) return false;
  LDialog->SetTitle(FTitle);
  LDialog->SetFolderTypes(FFolderTypes);
  LDialog->SetAllowSelectMsgStore(FAllowSelectMsgStore);
  LDialog->SetMsgStore(FMsgStore);
  if (LDialog->ShowModal() != 1) return false;
  // FMsgStore is both input and result: the store confirmed here is the one the next Execute
  // passes to the dialog.
  FMsgStore = LDialog->GetMsgStore();
  FFolderId = LDialog->GetFolderId();
  FFolderName = LDialog->GetFolderName();
  return true;
}

}  // namespace Korvane
