/*
 * Shows the properties of one object as rows of text and lets the user sort and copy them.
 * SetPropObj fills the list once and ends by sorting on the first column; a later click on a
 * column header stores its index and sorts again through CompareEvent. Sorting and copying read
 * the cells through Cell, so rows that were filled just in part are handled like full ones.
 * ShowProps runs the whole life of the form: create, fill, show, free.
 */
#include "VCL.fKvEWSProperties.h"

#include <memory>

#include "uKvEWSPropertiesModel_Private.h"

namespace Korvane::Vcl {

namespace {

template <class T>
T* Make(TForm* AForm, const char16_t* AName, const String& ACaption = String()) {
  T* C = New<T>(AForm);
  C->SetName(AName);
  C->Caption = ACaption;
  return C;
}

// A cell of a row: 0 the caption, k > 0 sub-item k - 1; "" when missing.
String Cell(TListItem* AItem, Integer AColumn) {
  if (AColumn == 0) return AItem->Caption;
  // Column 0 has returned above, so the subtraction cannot wrap. A row whose value failed has
  // three sub-items; its column 4 asks for index 3 and gets an empty string.
  const size_t i = static_cast<size_t>(AColumn - 1);
  return i < AItem->SubItems.size() ? AItem->SubItems[i] : String();
}

}  // namespace

TFrmKvEWSProperties::TFrmKvEWSProperties(TComponent* AOwner) : TForm(AOwner) {
  Caption = u"EWS Properties";
  Position = poScreenCenter;
  // Without this the focused control would get the key first and the form's Escape handler would
  // not hear of it.
  KeyPreview = true;
  OnKeyDown = [this](TObject* S, Word& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };
  TopPanel = Make<TPanel>(this, u"TopPanel");
  TopPanel->Color = clWhite;
  TopPanel->ParentBackground = false;
  lblFunction = Make<TLabel>(this, u"lblFunction", u"EWS Object Properties");
  lblDescription = Make<TLabel>(this, u"lblDescription", u"This form displays all available properties of a EWS item.");
  TopBevel = Make<TPanel>(this, u"TopBevel");
  panMain = Make<TPanel>(this, u"panMain");
  lvProps = Make<TListView>(this, u"lvProps");
  lvProps->MultiSelect = true;
  lvProps->ReadOnly = true;
  lvProps->RowSelect = true;
  lvProps->AllocBy = 16;
  const Integer LWidths[cKvEWSPropColumnCount] = {80, 150, 70, 0, 75, 150};
  for (Integer i = 0; i < cKvEWSPropColumnCount; ++i) lvProps->AddColumn(cKvEWSPropColumns[i], LWidths[i]);
  lvProps->OnColumnClick = [this](TObject* S, TListColumn* C) { lvPropsColumnClick(S, C); };
  lvProps->OnCompare = [this](TObject* S, TListItem* A, TListItem* B, Integer D, Integer& R) {
    CompareEvent(S, A, B, D, R);
  };
  panFooter = Make<TPanel>(this, u"panFooter");
  btnClose = Make<TButton>(this, u"btnClose", u"&Close");
  btnClose->OnClick = [this](TObject* S) { btnCloseClick(S); };
  btnCopy = Make<TButton>(this, u"btnCopy", u"&To Clipboard");
  btnCopy->OnClick = [this](TObject* S) { BtnToClibBrdClick(S); };
}

void TFrmKvEWSProperties::SetPropObj(IKvEWSPropObject* APropObj) {
  lvProps->Clear();
  TKvEWSProperties* LList = APropObj->GetProperties();
  const auto LValue = [](TKvEWSProperty* P) { return P->AsString(); };
  const Integer LCount = LList->Count();
  for (Integer i = 0; i < LCount; ++i) {
    try {
      TKvEWSProperty* P = KvEWSPropertyAt(LList, i);
      TListItem* LItem = lvProps->AddItem();
      LItem->Caption = KvEWSPropertyText(P, pcPropName, LValue);
      LItem->SubItems.push_back(KvEWSPropertyText(P, pcElmName, LValue));
      LItem->SubItems.push_back(KvEWSPropertyText(P, pcType, LValue));
      try {
        // The three texts are read before the first one is stored. If a later read fails, the row
        // gets the placeholder alone in the value column, and nothing lands in a wrong column.
        const String V = KvEWSPropertyText(P, pcValue, LValue);
        const String LId = KvEWSPropertyText(P, pcPropID, LValue);
        const String LGuid = KvEWSPropertyText(P, pcPropGUID, LValue);
        LItem->SubItems.push_back(V);
        LItem->SubItems.push_back(LId);
        LItem->SubItems.push_back(LGuid);
      } catch (...) {
        // Whatever the reason, the viewer still opens.
        LItem->SubItems.push_back(cKvEWSValueNotShown);
      }
    } catch (const Exception&) {
      // The row stays as far as it was filled.
    }
  }
  // Goes through the click handler so that the stored sort index and the visible order agree, even
  // if another column was sorted before.
  lvPropsColumnClick(lvProps, lvProps->Column(0));
}

void TFrmKvEWSProperties::FormKeyDown(TObject*, Word& Key, TShiftState) {
  if (Key == VK_ESCAPE) Close();
}

void TFrmKvEWSProperties::lvPropsColumnClick(TObject*, TListColumn* Column) {
  FSortIndex = Column->Index;
  lvProps->AlphaSort();
}

void TFrmKvEWSProperties::CompareEvent(TObject*, TListItem* Item1, TListItem* Item2, Integer, Integer& Compare) {
  Compare = AnsiCompareText(Cell(Item1, FSortIndex), Cell(Item2, FSortIndex));
}

void TFrmKvEWSProperties::BtnToClibBrdClick(TObject*) {
  String LText;
  for (Integer i = 0; i < lvProps->Count(); ++i) {
    TListItem* L = lvProps->Item(i);
    if (!L->Selected) continue;
    // The widths pad short cells but do not cut long ones. The order differs from the list: the
    // type comes last, and the GUID is left out.
    LText += Format(u"%-40s - %-15s - %-15s - %-20s - %s ",
                    {Cell(L, pcPropName), Cell(L, pcElmName), Cell(L, pcValue), Cell(L, pcPropID), Cell(L, pcType)}) +
             u"\r\n";
  }
  Clipboard()->SetAsText(LText);
}

void TFrmKvEWSProperties::btnCloseClick(TObject*) { Close(); }

void ShowProps(IKvEWSPropObject* APropObj) {
  // The deleter calls Free, so the form goes away also when filling or showing it raises.
  std::unique_ptr<TFrmKvEWSProperties, void (*)(TFrmKvEWSProperties*)> F(
      New<TFrmKvEWSProperties>(nullptr), [](TFrmKvEWSProperties* P) { P->Free(); });
  F->SetPropObj(APropObj);
  F->ShowModal();
}

}  // namespace Korvane::Vcl
