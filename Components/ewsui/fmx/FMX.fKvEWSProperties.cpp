#include "FMX.fKvEWSProperties.h"

#include <memory>

#include "uKvEWSPropertiesModel_Private.h"

namespace Korvane::Fmx {

TFrmKvEWSProperties::TFrmKvEWSProperties(TComponent* AOwner) : TForm(AOwner) {
  Caption = u"EWS Properties";
  Position = poScreenCenter;
  HeaderPanel = New<TPanel>(this);
  HeaderPanel->SetName(u"HeaderPanel");
  HeaderPanel->StyleLookup = u"styleTopPanel";
  lblFunction = New<TLabel>(this);
  lblFunction->SetName(u"lblFunction");
  lblFunction->Caption = u"EWS Object Properties";
  lblDescription = New<TLabel>(this);
  lblDescription->SetName(u"lblDescription");
  lblDescription->Caption = u"This form displays all available properties of a EWS item.";
  grdTableValues = New<TGrid>(this);
  grdTableValues->SetName(u"grdTableValues");
  const char16_t* LNames[cKvEWSPropColumnCount] = {u"clmnPropName", u"clmnElmName", u"clmnType",
                                                   u"clmnValue",    u"clmnPropID",  u"clmnPropGUID"};
  for (Integer i = 0; i < cKvEWSPropColumnCount; ++i) grdTableValues->AddColumn(LNames[i], cKvEWSPropColumns[i]);
  grdTableValues->OnGetValue = [this](TObject* S, Integer C, Integer R, TValue& V) {
    grdTableValuesGetValue(S, C, R, V);
  };
  FooterPanel = New<TPanel>(this);
  FooterPanel->SetName(u"FooterPanel");
  FooterPanel->StyleLookup = u"styleBottomPanel";
  btnClose = New<TButton>(this);
  btnClose->SetName(u"btnClose");
  btnClose->Caption = u"Close";
  btnClose->OnClick = [this](TObject* S) { btnCloseClick(S); };
}

void TFrmKvEWSProperties::SetPropObj(IKvEWSPropObject* APropObj) {
  FPropObj = TIntf<IKvEWSPropObject>(APropObj);
  grdTableValues->RowCount = APropObj ? APropObj->GetProperties()->Count() : 0;
}

void TFrmKvEWSProperties::grdTableValuesGetValue(TObject*, Integer Col, Integer Row, TValue& Value) {
  if (!FPropObj) throw EListError(Format(u"List index out of bounds (%d)", {Row}));
  TKvEWSProperty* P = KvEWSPropertyAt(FPropObj->GetProperties(), Row);
  Value = TValue::From(KvEWSPropertyText(P, Col, [](TKvEWSProperty* AProp) { return AProp->GetValue<String>(); }));
}

void TFrmKvEWSProperties::btnCloseClick(TObject*) { Close(); }

void ShowProps(IKvEWSPropObject* APropObj) {
  std::unique_ptr<TFrmKvEWSProperties, void (*)(TFrmKvEWSProperties*)> F(
      New<TFrmKvEWSProperties>(nullptr), [](TFrmKvEWSProperties* P) { P->Free(); });
  F->SetPropObj(APropObj);
  F->ShowModal();
}

}  // namespace Korvane::Fmx
