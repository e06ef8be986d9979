// More headless controls: radio buttons, list boxes and a page control with
// its pages, with the system colours the forms draw them in.
#pragma once

#include "FormsControls.h"

namespace Korvane {

inline constexpr TColor clBtnShadow = -16777200, clWindowText = -16777208, clGrayText = -16777199;

// A click checks the button and clears the other buttons of its group (the
// radio buttons of the same form with the same GroupIndex), then fires
// OnClick.
class TRadioButton : public TControl {
 public:
  KV_CLASS(TRadioButton, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;
  Integer GroupIndex = 0;
  // The program's check: clears the group's others, fires nothing.
  void SetChecked(bool AValue);

 protected:
  void DoClick() override;
};

// Lines with one selection (-1: none).
class TListBox : public TControl {
 public:
  KV_CLASS(TListBox, TControl, u"Vcl.StdCtrls")
  using TControl::TControl;
  Integer ItemIndex() const;
  // -1 clears the selection; EListError past the items.
  void SetItemIndex(Integer AIndex);
  // User action: a click on line AIndex, which selects it; fires OnClick.
  void ClickItem(Integer AIndex);

 private:
  Integer FItemIndex = -1;
};

// A page of a page control: Visible is whether its tab shows.
class TTabSheet : public TControl {
 public:
  KV_CLASS(TTabSheet, TControl, u"Vcl.ComCtrls")
  using TControl::TControl;
};

class TPageControl : public TControl {
 public:
  KV_CLASS(TPageControl, TControl, u"Vcl.ComCtrls")
  using TControl::TControl;
  void AddPage(TTabSheet* APage) { FPages.push_back(APage); }
  Integer PageCount() const { return static_cast<Integer>(FPages.size()); }
  TTabSheet* Page(Integer AIndex) const;
  TTabSheet* ActivePage = nullptr;

 private:
  std::vector<TTabSheet*> FPages;
};

}  // namespace Korvane
