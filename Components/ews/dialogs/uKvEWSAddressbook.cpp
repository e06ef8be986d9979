/*
 * Holds the settings and the To, CC and BCC recipient lists of an address book and runs a dialog
 * over them. The session is tied to the component by free notification, and missing lists are made
 * from it on demand. Execute needs a session: it fills empty slots, hands settings and lists to
 * the dialog that the CreateAddressBookDialog hook makes, shows it, and takes the lists back. When
 * the session is destroyed, the pointer and the lists are dropped together.
 */
#include "uKvEWSAddressbook.h"

#include "uKvEWS.h"
#include "uKvEWSFolderDialog.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSAddressBookDialog, u"uKvEWSAddressbook")

TKvEWSCreateAddressBookDialog CreateAddressBookDialog;

namespace {

constexpr TKvEWSAddressBookDialogButton cButtons[] = {TKvEWSAddressBookDialogButton::btnTo,
                                                      TKvEWSAddressBookDialogButton::btnCC,
                                                      TKvEWSAddressBookDialogButton::btnBCC};

// The remainder keeps the slot within 0 to 2 whatever the enum value: a value of 4 would land in
// slot 1.
size_t Index(TKvEWSAddressBookDialogButton AIdx) { return static_cast<size_t>(AIdx) % 3; }

}  // namespace

TKvEWSAddressBookDialog::TKvEWSAddressBookDialog(TComponent* AOwner) : TComponent(AOwner) {
  for (TKvEWSAddressBookDialogButton B : cButtons) FButtons.Include(B);
}

TKvEWSAddressBookDialog::~TKvEWSAddressBookDialog() {
  // Going through the setter withdraws the free notification, so the session does not keep a
  // reference to a destroyed component.
  SetSession(nullptr);
  ReleaseLists();
}

void TKvEWSAddressBookDialog::ReleaseLists() {
  for (auto& L : FRecipients) L = nullptr;
}

void TKvEWSAddressBookDialog::SetSession(TKvEWSBaseSession* AValue) {
  if (AValue == FSession) return;
  // Runs before any change, so a refused session leaves the current one in place. The static casts
  // to TKvEWSCustomSession in GetRecipientList and Execute rely on it.
  KvEWSCheckDialogSession(AValue);
  if (FSession) FSession->RemoveFreeNotification(this);
  FSession = AValue;
  if (FSession) FSession->FreeNotification(this);
}

void TKvEWSAddressBookDialog::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FSession) {
    FSession = nullptr;
    // With the slots empty, GetRecipientList makes new lists from the next session that is set.
    ReleaseLists();
  }
}

String TKvEWSAddressBookDialog::GetButtonName(TKvEWSAddressBookDialogButton AIdx) const {
  return FButtonNames[Index(AIdx)];
}

void TKvEWSAddressBookDialog::SetButtonName(TKvEWSAddressBookDialogButton AIdx, const String& AValue) {
  FButtonNames[Index(AIdx)] = AValue;
}

TIntf<IKvEWSRecipients> TKvEWSAddressBookDialog::GetRecipientList(TKvEWSAddressBookDialogButton AIdx) {
  TIntf<IKvEWSRecipients>& L = FRecipients[Index(AIdx)];
  if (!L && FSession) L = static_cast<TKvEWSCustomSession*>(FSession)->CreateRecipients();
  return L;
}

void TKvEWSAddressBookDialog::SetRecipientList(TKvEWSAddressBookDialogButton AIdx, IKvEWSRecipients* AValue) {
  FRecipients[Index(AIdx)] = TIntf<IKvEWSRecipients>(AValue);
}

bool TKvEWSAddressBookDialog::Execute(bool AResolveOnClose) {
  Assert(FSession != nullptr);
  auto* LSession = static_cast<TKvEWSCustomSession*>(FSession);
  // Called only for its side effect: the loop further down passes FRecipients directly and would
  // otherwise hand over slots never filled.
  for (TKvEWSAddressBookDialogButton B : cButtons) (void)GetRecipientList(B);
  if (!CreateAddressBookDialog) return false;
  // The reference goes at the end of the scope, also when a step raises.
  TIntf<IKvEWSAddressBookDialog> LDialog = CreateAddressBookDialog(this, FSession);
  if (!LDialog) return false;
  LDialog->SetTitle(FTitle);
  LDialog->SetSearchScope(FSearchScope);
  LDialog->SetButtons(FButtons);
  for (TKvEWSAddressBookDialogButton B : cButtons) LDialog->SetButtonName(B, FButtonNames[Index(B)]);
  for (TKvEWSAddressBookDialogButton B : cButtons) LDialog->SetRecipients(B, FRecipients[Index(B)].get());
  LDialog->SetDefaultButton(FDefaultButton);
  const bool R = LDialog->ShowModal() == 1;
  for (TKvEWSAddressBookDialogButton B : cButtons) FRecipients[Index(B)] = LDialog->GetRecipients(B);
  if (AResolveOnClose)
    for (TKvEWSAddressBookDialogButton B : cButtons) LSession->ResolveNames(FRecipients[Index(B)].get(), false);
  return R;
}

}  // namespace Korvane
