// The FireMonkey properties viewer over a fixture object: cells asked for by
// the grid and read each time, the columns it knows, and the typed read's
// errors coming out of the cell request.
#include <gtest/gtest.h>

#include "FMX.fKvEWSProperties.h"
#include "KvEWSPropFixture.h"

using namespace Korvane;
using Korvane::Fmx::TFrmKvEWSProperties;

namespace {

std::string N(const String& S) { return KvFixtureN(S); }

template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

struct TGridForm {
  TGridForm()
      : O(static_cast<IKvEWSPropObject*>(New<TKvFixturePropObject>(
            String(cKvFixtureMessage) + u"<t:ReminderMinutesBeforeStart>x</t:ReminderMinutesBeforeStart>" +
                // Read as a date, but no string can be given of a year before 1.
                u"<t:DateTimeSent>-5000-01-01T00:00:00</t:DateTimeSent>",
            std::initializer_list<PKvEWSPropDef>{&cKvFixtureDistinguished, &cKvFixtureNamed, &cKvFixtureMulti}))),
                F(New<TFrmKvEWSProperties>(nullptr)) {
    F->SetPropObj(O.get());
  }
  ~TGridForm() { F->Free(); }
  // The row whose PropName cell is AName, -1 when none.
  Integer RowOf(const char* AName) {
    for (Integer r = 0; r < F->grdTableValues->RowCount; ++r)
      if (N(F->grdTableValues->Cells(0, r).AsString()) == AName) return r;
    return -1;
  }
  std::string Row(Integer r) {
    std::string s;
    for (Integer c = 0; c < 6; ++c) s += (c ? "|" : "") + N(F->grdTableValues->Cells(c, r).AsString());
    return s;
  }
  TIntf<IKvEWSPropObject> O;
  TFrmKvEWSProperties* F;
};

TEST(FmxPropertiesViewer, CellsAreReadWhenTheGridAsks) {
  TGridForm g;
  EXPECT_EQ(N(g.F->Caption), "EWS Properties");
  EXPECT_EQ(N(g.F->HeaderPanel->StyleLookup), "styleTopPanel");
  EXPECT_EQ(N(g.F->FooterPanel->StyleLookup), "styleBottomPanel");
  EXPECT_EQ(N(g.F->btnClose->Caption), "Close");
  std::string LHeaders;
  for (Integer c = 0; c < g.F->grdTableValues->ColumnCount(); ++c)
    LHeaders += N(g.F->grdTableValues->ColumnName(c)) + "=" + N(g.F->grdTableValues->ColumnHeader(c)) + " ";
  EXPECT_EQ(LHeaders,
            "clmnPropName=PropName clmnElmName=ElmName clmnType=Type clmnValue=Value clmnPropID=PropID "
            "clmnPropGUID=PropGUID ");
  EXPECT_EQ(g.F->grdTableValues->RowCount, g.O->GetProperties()->Count());
  // Not sorted: the list's own order.
  EXPECT_EQ(N(g.F->grdTableValues->Cells(0, 0).AsString()), "PR_ITEMID");
  EXPECT_EQ(N(g.F->grdTableValues->Cells(0, 1).AsString()), "PR_SUBJECT");
  const struct {
    const char* Name;
    const char* Row;
  } cases[] = {
      {"X_REMINDERSET", "X_REMINDERSET|<extended>|Boolean|true|34051|Common"},
      {"X_KEYWORDS", "X_KEYWORDS|<extended>|string|blue|Keywords|PublicStrings"},
      {"PR_SUBJECT", "PR_SUBJECT|Subject|string|Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Integer r = g.RowOf(c.Name);
    ASSERT_GE(r, 0);
    EXPECT_EQ(g.Row(r), c.Row);
  }
  // Nothing is cached: a changed value shows at the next request.
  const Integer r = g.RowOf("PR_SUBJECT");
  g.O->PropertyByName(PR_SUBJECT)->SetAsString(u"changed");
  EXPECT_EQ(N(g.F->grdTableValues->Cells(3, r).AsString()), "changed");
}

TEST(FmxPropertiesViewer, OnlySixColumnsAndReadErrorsComeOut) {
  TGridForm g;
  for (Integer c : {6, 7, -1}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Raised([&] { g.F->grdTableValues->Cells(c, 0); }), "EListError: Invalid Column Index");
  }
  // The typed read's errors come out of the cell request: the schema's own
  // read of the text, and a typed value that cannot be given as a string.
  // The other cells of the row still read.
  const struct {
    const char* Name;
    const char* Type;
    const char* Raised;
  } cases[] = {
      {"PR_REMINDERMINUTESBEFORESTART", "Integer", "EConvertError: 'x' is not a valid integer value"},
      {"PR_DATETIMESENT", "TDateTime",
       "Exception: Failed to get the value for DateTimeSent!\r\nType string expected, but type TDateTime returned!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Integer r = g.RowOf(c.Name);
    ASSERT_GE(r, 0);
    EXPECT_EQ(N(g.F->grdTableValues->Cells(2, r).AsString()), c.Type);
    EXPECT_EQ(Raised([&] { g.F->grdTableValues->Cells(3, r); }), c.Raised);
    EXPECT_EQ(N(g.F->grdTableValues->Cells(4, r).AsString()), "");
  }
  EXPECT_EQ(Raised([&] { g.F->grdTableValues->Cells(0, g.F->grdTableValues->RowCount); }),
            "EListError: List index out of bounds (" + std::to_string(g.F->grdTableValues->RowCount) + ")");
}

TEST(FmxPropertiesViewer, ShowPropsHoldsTheObjectWhileShownAndCloses) {
  TIntf<IKvEWSPropObject> O(static_cast<IKvEWSPropObject*>(
      New<TKvFixturePropObject>(u"<t:Subject>s</t:Subject>", std::initializer_list<PKvEWSPropDef>{})));
  std::string LSeen;
  SetFormUser([&](TForm* AForm) {
    auto* F = dynamic_cast<TFrmKvEWSProperties*>(AForm);
    ASSERT_TRUE(F);
    LSeen = N(F->grdTableValues->Cells(3, 0).AsString());
    F->btnClose->Click();
  });
  Fmx::ShowProps(O.get());
  SetFormUser(nullptr);
  EXPECT_EQ(LSeen, "s");
}

}  // namespace
