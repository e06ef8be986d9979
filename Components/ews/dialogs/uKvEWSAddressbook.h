// The address book as a non-visual component: its settings and the three
// recipient lists its buttons fill; the dialog itself comes from the hook a
// user-interface library fills when it loads.
#pragma once

#include <functional>

#include "uKvEWSBase.h"
#include "uKvEWSInterfaces.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSAddressBookTitle[] = u"Address Book: Global Address List";

// A new address-book dialog bound to the session; AOwner is the calling
// component. The caller holds the only reference.
using TKvEWSCreateAddressBookDialog =
    std::function<TIntf<IKvEWSAddressBookDialog>(TComponent* AOwner, TKvEWSBaseSession* ASession)>;
// Empty until a user-interface library sets it; nothing here sets it.
extern TKvEWSCreateAddressBookDialog CreateAddressBookDialog;

class TKvEWSAddressBookDialog : public TComponent {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSAddressBookDialog, TComponent)
  explicit TKvEWSAddressBookDialog(TComponent* AOwner);
  ~TKvEWSAddressBookDialog() override;

  // True when the user confirmed with OK. Whatever the answer, the dialog's
  // lists come back into Recipients and, with AResolveOnClose, are resolved
  // (unresolved names do not raise). No hook: False, nothing shown.
  bool Execute(bool AResolveOnClose);

  TKvEWSBaseSession* Session() const { return FSession; }
  // Only a TKvEWSCustomSession (or nil): any other raises EInvalidCast.
  void SetSession(TKvEWSBaseSession* AValue);
  const String& Title() const { return FTitle; }
  void SetTitle(const String& AValue) { FTitle = AValue; }
  TSearchScope SearchScope() const { return FSearchScope; }
  void SetSearchScope(TSearchScope AValue) { FSearchScope = AValue; }
  TKvEWSAddressBookDialogButtons Buttons() const { return FButtons; }
  void SetButtons(TKvEWSAddressBookDialogButtons AValue) { FButtons = AValue; }
  TKvEWSAddressBookDialogButton DefaultButton() const { return FDefaultButton; }
  void SetDefaultButton(TKvEWSAddressBookDialogButton AValue) { FDefaultButton = AValue; }
  String GetButtonName(TKvEWSAddressBookDialogButton AIdx) const;
  void SetButtonName(TKvEWSAddressBookDialogButton AIdx, const String& AValue);
  // With a session and no list yet, a new empty one is made and kept;
  // without a session nil, and nothing kept.
  TIntf<IKvEWSRecipients> GetRecipientList(TKvEWSAddressBookDialogButton AIdx);
  void SetRecipientList(TKvEWSAddressBookDialogButton AIdx, IKvEWSRecipients* AValue);
  TIntf<IKvEWSRecipients> Recipients(TKvEWSAddressBookDialogButton AIdx) { return GetRecipientList(AIdx); }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  void ReleaseLists();

  TKvEWSBaseSession* FSession = nullptr;
  String FTitle = _cKvEWSAddressBookTitle;
  TSearchScope FSearchScope = TSearchScope::scActiveDirectoryContacts;
  TKvEWSAddressBookDialogButtons FButtons;
  TKvEWSAddressBookDialogButton FDefaultButton = TKvEWSAddressBookDialogButton::btnTo;
  TKvEWSAddressBookDialogButtonNames FButtonNames = {u"To ->", u"CC ->", u"BCC ->"};
  TKvEWSAddressBookDialogRecipients FRecipients;
};

}  // namespace Korvane
