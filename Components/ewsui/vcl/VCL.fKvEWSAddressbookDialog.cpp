#include "VCL.fKvEWSAddressbookDialog.h"

#include "uKvClasses_Objects.h"
#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolderDialog.h"

namespace Korvane::Vcl {

namespace {

using TButtonKind = TKvEWSAddressBookDialogButton;

constexpr TButtonKind cKinds[] = {TButtonKind::btnTo, TButtonKind::btnCC, TButtonKind::btnBCC};

// The scope entries stand for these, by position.
constexpr TSearchScope cScopes[] = {TSearchScope::scActiveDirectory, TSearchScope::scActiveDirectoryContacts,
                                    TSearchScope::scContacts, TSearchScope::scContactsActiveDirectory};
constexpr Integer cDefaultScope = 1;

constexpr Integer cRowHeight = 33;
constexpr Integer cColumnWidth = 150;

size_t Index(TButtonKind AKind) { return static_cast<size_t>(AKind) % 3; }

template <class T>
T* Make(TForm* AForm, const char16_t* AName, const String& ACaption = String()) {
  T* C = New<T>(AForm);
  C->SetName(AName);
  C->Caption = ACaption;
  return C;
}

// The first non-empty phone number, in the contact's order.
String FirstPhoneNumber(TEwsContactItem* AContact) {
  TEwsPhoneNumberDictionary* LPhones = AContact->PhoneNumbers();
  if (!LPhones) return String();
  const Integer LCount = LPhones->Count();
  for (Integer i = 0; i < LCount; ++i) {
    const String LValue = LPhones->GetItem(i)->Value();
    if (!LValue.empty()) return LValue;
  }
  return String();
}

}  // namespace

void KvDescribeType(TKvTypeTag<TFrmAddressBookDialog>, TRttiBuilder<TFrmAddressBookDialog>& B) {
  using T = TFrmAddressBookDialog;
  B.Property<&T::GetTitle, &T::SetTitle>(u"Title")
      .Property<&T::GetSearchScope, &T::SetSearchScope>(u"SearchScope")
      .Property<&T::GetButtons, &T::SetButtons>(u"Buttons")
      .Property<&T::GetDefaultButton, &T::SetDefaultButton>(u"DefaultButton");
}
KV_RTTI_REGISTER(TFrmAddressBookDialog)

TFrmAddressBookDialog::TFrmAddressBookDialog(TComponent* AOwner, TKvEWSCustomSession* ASession)
    : TForm(AOwner), FSession(ASession) {
  for (TButtonKind B : cKinds) FButtons.Include(B);
  Caption = _cKvEWSAddressBookTitle;
  BorderStyle = bsDialog;
  Position = poOwnerFormCenter;
  KeyPreview = true;
  OnShow = [this](TObject* S) { FormShow(S); };
  OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
  OnKeyDown = [this](TObject* S, Word& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };

  pnlMain = Make<TPanel>(this, u"pnlMain");
  lblAddressBook = Make<TLabel>(this, u"lblAddressBook", u"Address Book");
  lblSearch = Make<TLabel>(this, u"lblSearch", u"Search");
  edtUnresolvedEntry = Make<TEdit>(this, u"edtUnresolvedEntry");
  edtUnresolvedEntry->OnKeyDown = [this](TObject* S, Word& K, TShiftState Sh) { edtUnresolvedEntryKeyDown(S, K, Sh); };
  spdBtnGo = Make<TSpeedButton>(this, u"spdBtnGo", u"Go");
  spdBtnGo->OnClick = [this](TObject* S) { spdBtnGoClick(S); };
  cmbBoxSearchScope = Make<TComboBox>(this, u"cmbBoxSearchScope");
  for (const char16_t* LEntry : {u"ActiveDirectory", u"ActiveDirectory first, then Contacts", u"Contacts",
                                 u"Contacts first, then ActiveDirectory"})
    cmbBoxSearchScope->Items()->Add(LEntry);
  cmbBoxSearchScope->SetItemIndex(cDefaultScope);
  lvSearchResult = Make<TListView>(this, u"lvSearchResult");
  lvSearchResult->RowSelect = true;
  lvSearchResult->ReadOnly = true;
  for (const char16_t* LColumn : {u"Name", u"Job Title", u"Company", u"Department", u"E-Mail Address", u"Phone No."})
    lvSearchResult->AddColumn(LColumn, cColumnWidth);
  lvSearchResult->OnDblClick = [this](TObject* S) { lvSearchResultDblClick(S); };
  lvSearchResult->OnEditing = [this](TObject* S, TListItem* I, bool& A) { lvSearchResultEditing(S, I, A); };

  pnlSelection = Make<TPanel>(this, u"pnlSelection");
  pnlSelection->Height = 3 * cRowHeight;
  TButton** LButtons[] = {&btnOne, &btnTwo, &btnThree};
  TEdit** LEdits[] = {&edtOne, &edtTwo, &edtThree};
  const char16_t* LButtonNames[] = {u"btnOne", u"btnTwo", u"btnThree"};
  const char16_t* LEditNames[] = {u"edtOne", u"edtTwo", u"edtThree"};
  const char16_t* LCaptions[] = {u"To ->", u"CC ->", u"BCC ->"};
  for (size_t i = 0; i < 3; ++i) {
    TButton* B = *LButtons[i] = Make<TButton>(this, LButtonNames[i], LCaptions[i]);
    B->Tag = static_cast<NativeInt>(i);
    B->OnClick = [this](TObject* S) { btnSelectClick(S); };
    TEdit* E = *LEdits[i] = Make<TEdit>(this, LEditNames[i]);
    E->Tag = static_cast<NativeInt>(i);
    E->OnEnter = [this](TObject* S) { edtSelectOnEnter(S); };
    E->OnExit = [this](TObject* S) { edtSelectOnExit(S); };
  }

  pnlFooter = Make<TPanel>(this, u"pnlFooter");
  lblWarning = Make<TLabel>(this, u"lblWarning", _cKvEWSAddressBookWarning);
  lblWarning->Visible = false;
  btnOK = Make<TButton>(this, u"btnOK", u"OK");
  btnOK->ModalResult = mrOk;
  btnOK->Default = true;
  btnCancel = Make<TButton>(this, u"btnCancel", u"Cancel");
  btnCancel->ModalResult = mrCancel;
  btnCancel->Cancel = true;
}

TFrmAddressBookDialog::~TFrmAddressBookDialog() = default;

void TFrmAddressBookDialog::AfterConstruction() {
  TForm::AfterConstruction();
  // The first interface reference owns the form.
  FRefCount.fetch_sub(1);
}

void TFrmAddressBookDialog::BeforeDestruction() {
  if (FRefCount.load() != 0) throw Exception(Format(_SObjRefCountNotZero, {ClassName()}));
  TForm::BeforeDestruction();
}

HRESULT TFrmAddressBookDialog::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSAddressBookDialog>(this, AIID, AObj)) return S_OK;
  return TForm::QueryInterface(AIID, AObj);
}

int32_t TFrmAddressBookDialog::_AddRef() { return FRefCount.fetch_add(1) + 1; }

int32_t TFrmAddressBookDialog::_Release() {
  const int32_t LCount = FRefCount.fetch_sub(1) - 1;
  if (LCount == 0) Free();
  return LCount;
}

TSearchScope TFrmAddressBookDialog::GetSearchScope() {
  const Integer i = cmbBoxSearchScope->ItemIndex();
  return cScopes[i >= 0 && i < 4 ? i : cDefaultScope];
}

void TFrmAddressBookDialog::SetSearchScope(TSearchScope AValue) {
  for (Integer i = 0; i < 4; ++i)
    if (cScopes[i] == AValue) cmbBoxSearchScope->SetItemIndex(i);
}

String TFrmAddressBookDialog::GetButtonName(TButtonKind AButton) { return FButtonNames[Index(AButton)]; }

void TFrmAddressBookDialog::SetButtonName(TButtonKind AButton, const String& AValue) {
  FButtonNames[Index(AButton)] = AValue;
}

TIntf<IKvEWSRecipients> TFrmAddressBookDialog::GetRecipients(TButtonKind AButton) {
  return FRecipients[Index(AButton)];
}

void TFrmAddressBookDialog::SetRecipients(TButtonKind AButton, IKvEWSRecipients* AValue) {
  FRecipients[Index(AButton)] = TIntf<IKvEWSRecipients>(AValue);
}

void TFrmAddressBookDialog::SetDefaultButton(TButtonKind AButton) {
  FDefaultButton = AButton;
  btnOK->Default = false;
  TButton* LRows[] = {btnOne, btnTwo, btnThree};
  for (size_t i = 0; i < 3; ++i) LRows[i]->Default = i == Index(AButton);
}

TEdit* TFrmAddressBookDialog::RowEdit(size_t ARow) const {
  TEdit* LEdits[] = {edtOne, edtTwo, edtThree};
  return LEdits[ARow % 3];
}

void TFrmAddressBookDialog::FormShow(TObject*) {
  for (TButtonKind B : cKinds)
    if (!FRecipients[Index(B)]) FRecipients[Index(B)] = FSession->CreateRecipients();
  FButtonAssigments.clear();
  for (TButtonKind B : cKinds)
    if (FButtons.Contains(B)) FButtonAssigments.emplace_back(B, FButtonNames[Index(B)]);
  TButton* LRows[] = {btnOne, btnTwo, btnThree};
  const size_t LShown = FButtonAssigments.size();
  for (size_t i = 0; i < 3; ++i) {
    LRows[i]->Visible = i < LShown;
    RowEdit(i)->Visible = i < LShown;
    if (i >= LShown) continue;
    LRows[i]->Caption = FButtonAssigments[i].second;
    RowEdit(i)->SetText(FRecipients[Index(FButtonAssigments[i].first)]->GetAsString());
  }
  pnlSelection->Visible = LShown > 0;
  pnlSelection->Height = static_cast<Integer>(LShown) * cRowHeight;
  Search(u"smtp:");
}

void TFrmAddressBookDialog::FormClose(TObject*, TCloseAction& Action) { Action = caHide; }

void TFrmAddressBookDialog::Search(const String& AText) {
  String LText = Trim(AText);
  if (LText.empty()) LText = u"smtp:";
  lvSearchResult->BeginUpdate();
  struct TEndUpdate {
    TListView* L;
    ~TEndUpdate() { L->EndUpdate(); }
  } LEnd{lvSearchResult};
  lvSearchResult->Clear();
  // A failed request leaves no stale set behind the emptied list.
  FSearchResult = nullptr;
  lblWarning->Visible = false;
  FSearchResult = FSession->ResolveName(LText, GetSearchScope());
  const Integer LCount = FSearchResult->Count();
  for (Integer i = 0; i < LCount; ++i) {
    TIntf<IKvEWSResolution> R = FSearchResult->GetItem(i);
    TEwsEmailAddressType* LMailbox = R->Recipient();
    TEwsContactItem* LContact = R->Contact();
    TListItem* LRow = lvSearchResult->AddItem();
    LRow->Caption = LContact->DisplayName();
    if (LRow->Caption.empty()) LRow->Caption = LMailbox->Name();
    LRow->SubItems = {LContact->JobTitle(), LContact->CompanyName(), LContact->Department(),
                      LMailbox->EmailAddress(), FirstPhoneNumber(LContact)};
  }
  lblWarning->Visible = LCount > 0 && !FSearchResult->IncludesLastItemInRange();
  SetActiveControl(lvSearchResult);
  if (LCount > 0) lvSearchResult->SetSelected(lvSearchResult->Item(0));
}

void TFrmAddressBookDialog::PutEntry(size_t ARow) {
  TListItem* LSelected = lvSearchResult->Selected();
  if (!LSelected || !FSearchResult || ARow >= FButtonAssigments.size()) return;
  IKvEWSRecipients* LList = FRecipients[Index(FButtonAssigments[ARow].first)].get();
  if (!LList) return;
  TIntf<IKvEWSResolution> R = FSearchResult->GetItem(LSelected->Index());
  TEwsEmailAddressType* LMailbox = R->Recipient();
  const String LAddress = LMailbox->EmailAddress();
  // By the address: the recipient parser would take the directory's name
  // apart ("O'Brien, Pat (Sales)"); the name is set as given.
  LList->_Add(LAddress);
  TIntf<IKvEWSRecipient> LNew = LList->GetRecipient(LList->Count() - 1);
  const String LName = LMailbox->Name();
  LNew->SetName(LName.empty() ? LAddress : LName);
  LNew->SetEmailAddress(LAddress);
  LNew->SetRoutingType(LMailbox->RoutingType());
  LNew->SetMailboxType(LMailbox->MailboxType());
  TEdit* LEdit = RowEdit(ARow);
  LEdit->SetText(LList->GetAsString());
  // Enter in the row's edit presses its default button: leaving the edit
  // must not parse the new text again, which would drop the entries' types.
  if (ActiveControl() == LEdit) FOldValue = LEdit->Text();
}

void TFrmAddressBookDialog::FormKeyDown(TObject*, Word& Key, TShiftState) {
  if (ActiveControl() != lvSearchResult) return;
  if (Key == VK_RETURN) {
    Key = 0;
    if (FNextEnterIsOK) {
      SetModalResult(mrOk);
      return;
    }
    PutEntry(0);
    FNextEnterIsOK = true;
  } else if (Key == VK_UP || Key == VK_DOWN) {
    FNextEnterIsOK = false;
  }
}

void TFrmAddressBookDialog::spdBtnGoClick(TObject*) { Search(edtUnresolvedEntry->Text()); }

void TFrmAddressBookDialog::edtUnresolvedEntryKeyDown(TObject*, Word& Key, TShiftState) {
  if (Key != VK_RETURN) return;
  Key = 0;
  Search(edtUnresolvedEntry->Text());
  SetActiveControl(lvSearchResult);
}

void TFrmAddressBookDialog::lvSearchResultDblClick(TObject*) { PutEntry(0); }

void TFrmAddressBookDialog::lvSearchResultEditing(TObject*, TListItem*, bool& AllowEdit) { AllowEdit = false; }

void TFrmAddressBookDialog::btnSelectClick(TObject* Sender) {
  PutEntry(static_cast<size_t>(static_cast<TControl*>(Sender)->Tag));
}

void TFrmAddressBookDialog::edtSelectOnEnter(TObject* Sender) { FOldValue = static_cast<TControl*>(Sender)->Text(); }

void TFrmAddressBookDialog::edtSelectOnExit(TObject* Sender) {
  auto* E = static_cast<TControl*>(Sender);
  const size_t LRow = static_cast<size_t>(E->Tag);
  if (E->Text() == FOldValue || LRow >= FButtonAssigments.size()) return;
  if (IKvEWSRecipients* LList = FRecipients[Index(FButtonAssigments[LRow].first)].get()) LList->SetAsString(E->Text());
}

TIntf<IKvEWSAddressBookDialog> KvCreateAddressBookDialog(TComponent* AOwner, TKvEWSBaseSession* ASession) {
  KvEWSCheckDialogSession(ASession);
  // Nil too: the form asks the session for its lists and searches when shown.
  if (!ASession) throw EInvalidCast(u"Invalid class typecast");
  return TIntf<IKvEWSAddressBookDialog>(static_cast<IKvEWSAddressBookDialog*>(
      New<TFrmAddressBookDialog>(AOwner, static_cast<TKvEWSCustomSession*>(ASession))));
}

}  // namespace Korvane::Vcl
