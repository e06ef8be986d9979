#include "FormsStdCtrls.h"

#include "RtlFormat.h"

namespace Korvane {

void TRadioButton::SetChecked(bool AValue) {
  Checked = AValue;
  if (!AValue) return;
  if (TComponent* LOwner = Owner())
    for (Integer i = 0; i < LOwner->ComponentCount(); ++i)
      if (auto* R = dynamic_cast<TRadioButton*>(LOwner->Components(i)); R && R != this && R->GroupIndex == GroupIndex)
        R->Checked = false;
}

void TRadioButton::DoClick() {
  SetChecked(true);
  TControl::DoClick();
}

Integer TListBox::ItemIndex() const { return FItemIndex < FItems->Count() ? FItemIndex : -1; }

void TListBox::SetItemIndex(Integer AIndex) {
  if (AIndex < -1 || AIndex >= FItems->Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  FItemIndex = AIndex;
}

void TListBox::ClickItem(Integer AIndex) {
  CheckInput();
  SetItemIndex(AIndex);
  if (OnClick) OnClick(this);
}

TTabSheet* TPageControl::Page(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= PageCount()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FPages[static_cast<size_t>(AIndex)];
}

}  // namespace Korvane
