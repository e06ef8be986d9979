// The VCL profile-name dialog: asks for the name of a new profile, or lets
// the user pick one of the stored profiles.
#pragma once

#include "FormsStdCtrls.h"

namespace Korvane::Vcl {

class TFrmEWSProfileName : public TForm {
 public:
  KV_CLASS(TFrmEWSProfileName, TForm, u"VCL.fKvEWSProfileName")
  // AProfiles nil: the "new profile" mode; otherwise "select" among a copy of
  // them, ADefaultProfile chosen when it is there (else the first). An empty
  // list raises "No Profiles Specified!".
  TFrmEWSProfileName(TComponent* AOwner, TStrings* AProfiles, const String& ADefaultProfile);

  TPanel* pnlTop;
  TLabel* lblExample;
  TLabel* lblDescription;
  TPanel* bvTop;
  TLabel* lblProfileName;
  TEdit* edtProfileName;
  TComboBox* cmbBoxProfiles;
  TButton* btnOK;
  TButton* btnCancel;

  void edtProfileNameChange(TObject* Sender);
};

}  // namespace Korvane::Vcl
