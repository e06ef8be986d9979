#include "FMX.fKvEWSProfileManager.h"

#include "FormsBoxes.h"
#include "RtlFormat.h"
#include "uKvSerializerText.h"
#include "FMX.fKvEWSProfile.h"
#include "FMX.fKvEWSProfileName.h"

namespace Korvane::Fmx {

namespace {

template <class T>
T* Make(TForm* AForm, const char16_t* AName, const String& ACaption = String()) {
  T* C = New<T>(AForm);
  C->SetName(AName);
  C->Caption = ACaption;
  return C;
}

}  // namespace

TFrmProfileManager::TFrmProfileManager(TComponent* AOwner) : TForm(AOwner) {
  Caption = u"EWS";
  Position = poOwnerFormCenter;
  pcMain = Make<TPageControl>(this, u"pcMain");
  tsGeneral = Make<TTabSheet>(this, u"tsGeneral", u"General");
  pcMain->AddPage(tsGeneral);
  pcMain->ActivePage = tsGeneral;
  imgLogo = Make<TPanel>(this, u"imgLogo");
  lblDescription = Make<TLabel>(this, u"lblDescription", u"The following profiles are setup on this computer:");
  lstBxProfiles = Make<TListBox>(this, u"lstBxProfiles");
  lstBxProfiles->OnClick = [this](TObject* S) { lstBxProfilesClick(S); };
  btnAddProfile = Make<TButton>(this, u"btnAddProfile", u"Add...");
  btnAddProfile->OnClick = [this](TObject* S) { btnAddProfileClick(S); };
  btnRemoveProfile = Make<TButton>(this, u"btnRemoveProfile", u"Remove");
  btnRemoveProfile->Enabled = false;
  btnRemoveProfile->OnClick = [this](TObject* S) { btnRemoveProfileClick(S); };
  btnProperties = Make<TButton>(this, u"btnProperties", u"Properties");
  btnProperties->Enabled = false;
  btnProperties->OnClick = [this](TObject* S) { btnPropertiesClick(S); };
  btnCopy = Make<TButton>(this, u"btnCopy", u"Copy...");
  btnCopy->OnClick = [this](TObject* S) { btnCopyClick(S); };
  lblProfileSelection = Make<TLabel>(this, u"lblProfileSelection", u"When starting the application, use this profile:");
  rdBtnPromptForProfile = Make<TRadioButton>(this, u"rdBtnPromptForProfile", u"Propmpt for a profile to be used");
  rdBtnUseSelectedProfile = Make<TRadioButton>(this, u"rdBtnUseSelectedProfile", u"Always use the following profile");
  cmbBxProfiles = Make<TComboBox>(this, u"cmbBxProfiles");
  btnOK = Make<TButton>(this, u"btnOK", u"OK");
  btnOK->OnClick = [this](TObject* S) { btnOKClick(S); };
  btnCancel = Make<TButton>(this, u"btnCancel", u"Cancel");
  btnCancel->Cancel = true;
  btnCancel->ModalResult = mrCancel;
  btnApply = Make<TButton>(this, u"btnApply", u"Apply");
  btnApply->OnClick = [this](TObject* S) { btnApplyClick(S); };
}

TFrmProfileManager::~TFrmProfileManager() {
  if (FProfileContainer) FProfileContainer->RemoveFreeNotification(this);
}

void TFrmProfileManager::Notification(TComponent* AComponent, TOperation AOperation) {
  TForm::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FProfileContainer) FProfileContainer = nullptr;
}

void TFrmProfileManager::SetProfileContainer(TKvEWSProfileCustomContainer* AValue) {
  if (FProfileContainer && FProfileContainer != AValue) FProfileContainer->RemoveFreeNotification(this);
  FProfileContainer = AValue;
  if (!AValue) return;
  AValue->FreeNotification(this);
  lstBxProfiles->Items()->Clear();
  lstBxProfiles->SetItemIndex(-1);
  AValue->GetProfileNames(lstBxProfiles->Items());
  cmbBxProfiles->Items()->Assign(lstBxProfiles->Items());
  cmbBxProfiles->SetItemIndex(-1);
  // A refill starts the choice over from what the container holds.
  rdBtnPromptForProfile->Checked = false;
  rdBtnUseSelectedProfile->Checked = false;
  const String LDefault = AValue->GetDefaultProfileName();
  const Integer LIndex = LDefault.empty() ? -1 : lstBxProfiles->Items()->IndexOf(LDefault);
  if (LIndex >= 0) {
    rdBtnUseSelectedProfile->SetChecked(true);
    lstBxProfiles->SetItemIndex(LIndex);
    cmbBxProfiles->SetItemIndex(LIndex);
  }
  if (AValue->GetPromptForProfile()) rdBtnPromptForProfile->SetChecked(true);
  if (lstBxProfiles->ItemIndex() < 0 && lstBxProfiles->Items()->Count() > 0) lstBxProfiles->SetItemIndex(0);
  if (cmbBxProfiles->ItemIndex() < 0 && cmbBxProfiles->Items()->Count() > 0) cmbBxProfiles->SetItemIndex(0);
  UpdateButtons();
}

void TFrmProfileManager::UpdateButtons() {
  const bool LSelected = lstBxProfiles->ItemIndex() >= 0;
  btnRemoveProfile->Enabled = LSelected;
  btnProperties->Enabled = LSelected;
}

String TFrmProfileManager::SelectedProfile() const {
  const Integer i = lstBxProfiles->ItemIndex();
  return i < 0 ? String() : lstBxProfiles->Items()->Strings(i);
}

void TFrmProfileManager::lstBxProfilesClick(TObject*) { UpdateButtons(); }

String TFrmProfileManager::AskNewName() {
  TKvOwnedObject<TFrmEWSProfileName> F(New<TFrmEWSProfileName>(this, nullptr, String()));
  if (F->ShowModal() != mrOk) return String();
  return F->edtProfileName->Text();
}

void TFrmProfileManager::CheckNewName(const String& AName) {
  TKvOwnedObject<TStringList> L(New<TStringList>());
  FProfileContainer->GetProfileNames(L.get());
  if (L->IndexOf(AName) >= 0) throw Exception(u"A profile with the name \"%s\" already exists!", {AName});
}

void TFrmProfileManager::btnAddProfileClick(TObject*) {
  const String LName = AskNewName();
  // Without a container there is nowhere to keep the profile.
  if (LName.empty() || !FProfileContainer) return;
  TKvEWSProfileCustomContainer* C = FProfileContainer;
  CheckNewName(LName);
  {
    TKvOwnedObject<TKvEWSCustomSession> LSession(New<TKvEWSCustomSession>(this));
    LSession->SetProfileContainer(C);
    TKvOwnedObject<TFrmEWSProfile> F(New<TFrmEWSProfile>(LSession.get()));
    if (F->ShowModal() == mrOk) {
      F->CopyToSession(LSession.get());
      C->SaveProfile(LSession.get(), LName);
    }
  }
  SetProfileContainer(C);
}

void TFrmProfileManager::btnRemoveProfileClick(TObject*) {
  const String LName = SelectedProfile();
  if (LName.empty() || !FProfileContainer) return;
  // Only an explicit Yes deletes: a box closed any other way keeps it.
  if (KvMsgBoxYesNo(Format(u"Are you sure you want to delete the profile \"%s\"?", {LName})) != mrYes) return;
  TKvEWSProfileCustomContainer* C = FProfileContainer;
  C->DeleteProfile(LName);
  SetProfileContainer(C);
}

void TFrmProfileManager::btnPropertiesClick(TObject*) {
  const String LName = SelectedProfile();
  if (LName.empty() || !FProfileContainer) return;
  TKvEWSProfileCustomContainer* C = FProfileContainer;
  TKvOwnedObject<TKvEWSCustomSession> LSession(New<TKvEWSCustomSession>(this));
  LSession->SetProfileContainer(C);
  C->LoadProfile(LSession.get(), LName);
  if (ShowEWSProfileDlg(this, LSession.get()) == mrOk) C->SaveProfile(LSession.get(), LName);
}

void TFrmProfileManager::btnCopyClick(TObject*) {
  const String LSource = SelectedProfile();
  if (LSource.empty() || !FProfileContainer) return;
  const String LName = AskNewName();
  if (LName.empty() || !FProfileContainer) return;
  TKvEWSProfileCustomContainer* C = FProfileContainer;
  CheckNewName(LName);
  {
    TKvOwnedObject<TKvEWSCustomSession> LSession(New<TKvEWSCustomSession>(this));
    LSession->SetProfileContainer(C);
    C->LoadProfile(LSession.get(), LSource);
    C->SaveProfile(LSession.get(), LName);
  }
  SetProfileContainer(C);
}

void TFrmProfileManager::btnApplyClick(TObject*) {
  if (!FProfileContainer) return;
  FProfileContainer->SetPromptForProfile(rdBtnPromptForProfile->Checked);
  // The choice is stored even while the prompt is chosen.
  const Integer i = cmbBxProfiles->ItemIndex();
  FProfileContainer->SetDefaultProfileName(i < 0 ? String() : cmbBxProfiles->Items()->Strings(i));
}

void TFrmProfileManager::btnOKClick(TObject* Sender) {
  btnApplyClick(Sender);
  SetModalResult(mrOk);
}

}  // namespace Korvane::Fmx
