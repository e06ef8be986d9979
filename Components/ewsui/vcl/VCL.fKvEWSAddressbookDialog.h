// The VCL address book: searches the address lists and contacts through
// name resolution and puts the entries found into up to three recipient
// lists (To, CC, BCC), which it changes in place. Reached through
// IKvEWSAddressBookDialog; the form counts its own references and frees
// itself at the last release.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "FormsControls.h"
#include "uKvEWSAddressbook.h"
#include "uKvEWSInterfaces.h"

namespace Korvane {
class TKvEWSCustomSession;
}

namespace Korvane::Vcl {

inline constexpr char16_t _cKvEWSAddressBookWarning[] = u"More than 100 records found! Only the first 100 are displayed.";

class TFrmAddressBookDialog : public TForm, public virtual IKvEWSAddressBookDialog {
 public:
  // Title, SearchScope, Buttons and DefaultButton are published.
  KV_DESCRIBED_CLASS(TFrmAddressBookDialog, TForm, u"VCL.fKvEWSAddressbookDialog")
  // The session resolves the names and makes the lists; it is not owned.
  TFrmAddressBookDialog(TComponent* AOwner, TKvEWSCustomSession* ASession);
  ~TFrmAddressBookDialog() override;
  void AfterConstruction() override;
  // With references left: Exception "An instance of %s is destroyed while
  // it's refcount is not 0!", and the form stays.
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  int32_t RefCount() const { return FRefCount.load(); }

  String GetTitle() override { return Caption; }
  TSearchScope GetSearchScope() override;
  TKvEWSAddressBookDialogButtons GetButtons() override { return FButtons; }
  String GetButtonName(TKvEWSAddressBookDialogButton AButton) override;
  TKvEWSAddressBookDialogButton GetDefaultButton() override { return FDefaultButton; }
  TIntf<IKvEWSRecipients> GetRecipients(TKvEWSAddressBookDialogButton AButton) override;
  void SetTitle(const String& AValue) override { Caption = AValue; }
  void SetSearchScope(TSearchScope AValue) override;
  void SetButtons(TKvEWSAddressBookDialogButtons AValue) override { FButtons = AValue; }
  void SetButtonName(TKvEWSAddressBookDialogButton AButton, const String& AValue) override;
  // The kind's row button (To first, CC second, BCC third) becomes the only
  // default button.
  void SetDefaultButton(TKvEWSAddressBookDialogButton AButton) override;
  void SetRecipients(TKvEWSAddressBookDialogButton AButton, IKvEWSRecipients* AValue) override;
  Integer ShowModal() override { return TForm::ShowModal(); }

  // The session's matches of AText (blank: "smtp:", the first entries of
  // the address book) in the selected scope fill the result list.
  void Search(const String& AText);
  IKvEWSResolutionSet* SearchResult() const { return FSearchResult.get(); }
  // The kinds shown, in the order To, CC, BCC, with their captions.
  const std::vector<std::pair<TKvEWSAddressBookDialogButton, String>>& ButtonAssignments() const {
    return FButtonAssigments;
  }
  bool NextEnterIsOK() const { return FNextEnterIsOK; }

  TPanel* pnlMain;
  TLabel* lblAddressBook;
  TLabel* lblSearch;
  TEdit* edtUnresolvedEntry;
  TSpeedButton* spdBtnGo;
  TComboBox* cmbBoxSearchScope;
  TListView* lvSearchResult;
  TPanel* pnlSelection;
  TButton* btnOne;
  TEdit* edtOne;
  TButton* btnTwo;
  TEdit* edtTwo;
  TButton* btnThree;
  TEdit* edtThree;
  TPanel* pnlFooter;
  TLabel* lblWarning;
  TButton* btnOK;
  TButton* btnCancel;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormKeyDown(TObject* Sender, Word& Key, TShiftState Shift);
  void spdBtnGoClick(TObject* Sender);
  void edtUnresolvedEntryKeyDown(TObject* Sender, Word& Key, TShiftState Shift);
  void lvSearchResultDblClick(TObject* Sender);
  void lvSearchResultEditing(TObject* Sender, TListItem* Item, bool& AllowEdit);
  void btnSelectClick(TObject* Sender);
  void edtSelectOnEnter(TObject* Sender);
  void edtSelectOnExit(TObject* Sender);

 private:
  // The selected result into the list of row ARow; nothing without a
  // selected row or a kind on that row.
  void PutEntry(size_t ARow);
  TEdit* RowEdit(size_t ARow) const;

  bool FNextEnterIsOK = false;
  std::atomic<int32_t> FRefCount{1};
  TKvEWSCustomSession* FSession;
  TKvEWSAddressBookDialogButtons FButtons;
  TKvEWSAddressBookDialogButtonNames FButtonNames;
  TKvEWSAddressBookDialogButton FDefaultButton = TKvEWSAddressBookDialogButton::btnTo;
  TKvEWSAddressBookDialogRecipients FRecipients;
  std::vector<std::pair<TKvEWSAddressBookDialogButton, String>> FButtonAssigments;
  TIntf<IKvEWSResolutionSet> FSearchResult;
  String FOldValue;
};

// The factory for the hook CreateAddressBookDialog: the form with that owner
// for the session, which must be a TKvEWSCustomSession (EInvalidCast
// otherwise).
TIntf<IKvEWSAddressBookDialog> KvCreateAddressBookDialog(TComponent* AOwner, TKvEWSBaseSession* ASession);

}  // namespace Korvane::Vcl
