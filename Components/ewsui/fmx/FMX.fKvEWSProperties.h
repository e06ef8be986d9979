// The FireMonkey properties viewer: a grid whose cells are read from the
// object each time the grid asks; nothing is sorted, copied or cached.
#pragma once

#include "FormsControls.h"
#include "uKvEWSInterfaces.h"

namespace Korvane::Fmx {

class TFrmKvEWSProperties : public TForm {
 public:
  KV_CLASS(TFrmKvEWSProperties, TForm, u"FMX.fKvEWSProperties")
  explicit TFrmKvEWSProperties(TComponent* AOwner);

  // Keeps a reference on the object until the form is destroyed.
  void SetPropObj(IKvEWSPropObject* APropObj);

  TPanel* HeaderPanel;
  TLabel* lblFunction;
  TLabel* lblDescription;
  TGrid* grdTableValues;
  TPanel* FooterPanel;
  TButton* btnClose;

  // Columns 0 to 5 in the table's order; EListError "Invalid Column Index"
  // for any other. Errors reading the value come out.
  void grdTableValuesGetValue(TObject* Sender, Integer Col, Integer Row, TValue& Value);
  void btnCloseClick(TObject* Sender);

 private:
  TIntf<IKvEWSPropObject> FPropObj;
};

// The hook's routine: shows the object's properties modally.
void ShowProps(IKvEWSPropObject* APropObj);

}  // namespace Korvane::Fmx
