// The VCL properties viewer: one row per property of an EWS object, sorted
// by a clicked column, copied to the clipboard as text.
#pragma once

#include "FormsControls.h"
#include "uKvEWSInterfaces.h"

namespace Korvane::Vcl {

// Shown in the "Value" column of a property whose value cannot be read.
inline constexpr char16_t cKvEWSValueNotShown[] = u"<The value could not be shown>";

class TFrmKvEWSProperties : public TForm {
 public:
  KV_CLASS(TFrmKvEWSProperties, TForm, u"VCL.fKvEWSProperties")
  explicit TFrmKvEWSProperties(TComponent* AOwner);

  void SetPropObj(IKvEWSPropObject* APropObj);

  TPanel* TopPanel;
  TLabel* lblFunction;
  TLabel* lblDescription;
  TPanel* TopBevel;
  TPanel* panMain;
  TListView* lvProps;
  TPanel* panFooter;
  TButton* btnClose;
  TButton* btnCopy;

  void FormKeyDown(TObject* Sender, Word& Key, TShiftState Shift);
  void lvPropsColumnClick(TObject* Sender, TListColumn* Column);
  void CompareEvent(TObject* Sender, TListItem* Item1, TListItem* Item2, Integer Data, Integer& Compare);
  void BtnToClibBrdClick(TObject* Sender);
  void btnCloseClick(TObject* Sender);

  Integer SortIndex() const { return FSortIndex; }

 private:
  Integer FSortIndex = 0;
};

// The hook's routine: shows the object's properties modally.
void ShowProps(IKvEWSPropObject* APropObj);

}  // namespace Korvane::Vcl
