/*
 * Builds a small modal dialog in code and settles its mode once, in the constructor: without a
 * list it shows an edit for a new name, with one a drop-down of the given names. In the edit mode
 * OK starts disabled and each change of the text decides it again, while a selection can be
 * confirmed at once. Both buttons carry modal results, so a caller reads the visible input after
 * the dialog has closed.
 */
#include "VCL.fKvEWSProfileName.h"

namespace Korvane::Vcl {

namespace {

template <class T>
T* Make(TForm* AForm, const char16_t* AName, const String& ACaption = String()) {
  T* C = New<T>(AForm);
  C->SetName(AName);
  C->Caption = ACaption;
  return C;
}

}  // namespace

TFrmEWSProfileName::TFrmEWSProfileName(TComponent* AOwner, TStrings* AProfiles, const String& ADefaultProfile)
    : TForm(AOwner) {
  Caption = u"EWS Profile";
  BorderStyle = bsToolWindow;
  Position = poOwnerFormCenter;
  pnlTop = Make<TPanel>(this, u"pnlTop");
  lblExample = Make<TLabel>(this, u"lblExample", u"EWS Profile");
  lblDescription = Make<TLabel>(this, u"lblDescription", u"Create New Profile");
  bvTop = Make<TPanel>(this, u"bvTop");
  lblProfileName = Make<TLabel>(this, u"lblProfileName", u"Profile Name:");
  edtProfileName = Make<TEdit>(this, u"edtProfileName");
  edtProfileName->OnChange = [this](TObject* S) { edtProfileNameChange(S); };
  cmbBoxProfiles = Make<TComboBox>(this, u"cmbBoxProfiles");
  btnOK = Make<TButton>(this, u"btnOK", u"OK");
  btnOK->Enabled = false;
  btnOK->ModalResult = mrOk;
  btnCancel = Make<TButton>(this, u"btnCancel", u"Cancel");
  btnCancel->Default = true;
  btnCancel->Cancel = true;
  btnCancel->ModalResult = mrCancel;
  // The edit has the focus unless a list is given, when the drop-down takes it below.
  SetActiveControl(edtProfileName);

  pnlTop->ParentBackground = false;
  pnlTop->Color = clWhite;
  if (AProfiles) {
    if (AProfiles->Count() == 0) throw Exception(u"No Profiles Specified!");
    edtProfileName->Visible = false;
    cmbBoxProfiles->Visible = true;
    cmbBoxProfiles->Items()->Assign(AProfiles);
    const Integer LIndex = AProfiles->IndexOf(ADefaultProfile);
    // A default that is not in the list gives a negative index and falls back to entry 0, which
    // exists because an empty list was refused above.
    cmbBoxProfiles->SetItemIndex(LIndex >= 0 ? LIndex : 0);
    SetActiveControl(cmbBoxProfiles);
    lblDescription->Caption = u"Select a profile.";
    btnOK->Enabled = true;
    btnOK->Default = true;
  } else {
    cmbBoxProfiles->Visible = false;
    edtProfileName->Visible = true;
    lblDescription->Caption = u"Create a new profile.";
    btnCancel->Default = true;
  }
}

void TFrmEWSProfileName::edtProfileNameChange(TObject*) {
  btnOK->Enabled = !edtProfileName->Text().empty();
  // The marks are only ever set: the first enabled default button in the
  // form's order answers Return.
  if (btnOK->Enabled && !btnOK->Default) btnOK->Default = true;
  if (!btnOK->Enabled && !btnCancel->Default) btnCancel->Default = true;
}

}  // namespace Korvane::Vcl
