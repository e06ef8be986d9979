// Radio buttons clear the others of their group only; a list box's click
// selects a line within its lines; a page control lists its pages.
#include <gtest/gtest.h>

#include <string>

#include "FormsStdCtrls.h"

using namespace Korvane;

namespace {

TEST(FormsStdCtrls, RadioButtonsOfOneGroupExcludeEachOtherAndTheClickFires) {
  TForm* F = New<TForm>(nullptr);
  TRadioButton* A = New<TRadioButton>(F);
  TRadioButton* B = New<TRadioButton>(F);
  TRadioButton* C = New<TRadioButton>(F);
  C->GroupIndex = 1;
  C->Checked = true;
  int LClicks = 0;
  B->OnClick = [&](TObject*) { ++LClicks; };
  F->Show();
  A->Click();
  B->Click();
  EXPECT_FALSE(A->Checked);
  EXPECT_TRUE(B->Checked);
  EXPECT_TRUE(C->Checked);  // another group
  EXPECT_EQ(LClicks, 1);
  // The program's check fires nothing.
  A->SetChecked(true);
  EXPECT_FALSE(B->Checked);
  EXPECT_EQ(LClicks, 1);
  F->Free();
}

TEST(FormsStdCtrls, ListBoxClickSelectsWithinItsLines) {
  TForm* F = New<TForm>(nullptr);
  TListBox* L = New<TListBox>(F);
  L->Items()->Add(u"a");
  L->Items()->Add(u"b");
  Integer LSeen = -2;
  L->OnClick = [&](TObject*) { LSeen = L->ItemIndex(); };
  F->Show();
  L->ClickItem(1);
  EXPECT_EQ(LSeen, 1);
  EXPECT_THROW(L->ClickItem(2), EListError);
  EXPECT_THROW(L->SetItemIndex(-2), EListError);
  // A selection past the lines left after a delete reads as none.
  L->Items()->Delete(1);
  EXPECT_EQ(L->ItemIndex(), -1);
  L->Enabled = false;
  EXPECT_THROW(L->ClickItem(0), EInvalidOperation);
  TPageControl* P = New<TPageControl>(F);
  TTabSheet* S = New<TTabSheet>(F);
  P->AddPage(S);
  EXPECT_EQ(P->PageCount(), 1);
  EXPECT_EQ(P->Page(0), S);
  EXPECT_THROW(P->Page(1), EListError);
  F->Free();
}

}  // namespace
