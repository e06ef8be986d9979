// The FireMonkey profile manager: lists the profiles of one container, adds,
// removes, copies and edits them, and sets the profile the application
// starts with.
#pragma once

#include "FormsStdCtrls.h"
#include "uKvEWS.h"

namespace Korvane::Fmx {

class TFrmProfileManager : public TForm {
 public:
  KV_CLASS(TFrmProfileManager, TForm, u"FMX.fKvEWSProfileManager")
  explicit TFrmProfileManager(TComponent* AOwner);
  ~TFrmProfileManager() override;

  // Shows the container's profiles (not owned; forgotten when it is freed).
  // Nil keeps the lists as they are.
  TKvEWSProfileCustomContainer* ProfileContainer() const { return FProfileContainer; }
  void SetProfileContainer(TKvEWSProfileCustomContainer* AValue);

  TPageControl* pcMain;
  TTabSheet* tsGeneral;
  TPanel* imgLogo;
  TLabel* lblDescription;
  TListBox* lstBxProfiles;
  TButton* btnAddProfile;
  TButton* btnRemoveProfile;
  TButton* btnProperties;
  TButton* btnCopy;
  TLabel* lblProfileSelection;
  TRadioButton* rdBtnPromptForProfile;
  TRadioButton* rdBtnUseSelectedProfile;
  TComboBox* cmbBxProfiles;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnApply;

  void lstBxProfilesClick(TObject* Sender);
  void btnAddProfileClick(TObject* Sender);
  void btnRemoveProfileClick(TObject* Sender);
  void btnPropertiesClick(TObject* Sender);
  void btnCopyClick(TObject* Sender);
  void btnApplyClick(TObject* Sender);
  void btnOKClick(TObject* Sender);

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  // The name the user gives in the name dialog, "" when none.
  String AskNewName();
  // The duplicate-name error when the container lists the name in any case.
  void CheckNewName(const String& AName);
  String SelectedProfile() const;
  void UpdateButtons();

  TKvEWSProfileCustomContainer* FProfileContainer = nullptr;
};

}  // namespace Korvane::Fmx
