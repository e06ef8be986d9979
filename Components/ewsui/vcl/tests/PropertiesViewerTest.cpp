// The VCL properties viewer over a fixture object: the six columns of each
// kind of property, the placeholder of a value that cannot be read, the
// sorting by a clicked column, the clipboard text and the keys that close
// the form.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "KvEWSPropFixture.h"
#include "VCL.fKvEWSProperties.h"
#include "uKvEWSBase.h"

using namespace Korvane;
using Korvane::Vcl::TFrmKvEWSProperties;

namespace {

std::string N(const String& S) { return KvFixtureN(S); }

struct TViewer {
  explicit TViewer(IKvEWSPropObject* AObject) : F(New<TFrmKvEWSProperties>(nullptr)) { F->SetPropObj(AObject); }
  ~TViewer() { F->Free(); }
  // Row r as "caption|sub1|sub2...".
  std::string Row(Integer r) const {
    TListItem* L = F->lvProps->Item(r);
    std::string s = N(L->Caption);
    for (auto& x : L->SubItems) s += "|" + N(x);
    return s;
  }
  std::map<std::string, std::string> ByName() const {
    std::map<std::string, std::string> m;
    for (Integer r = 0; r < F->lvProps->Count(); ++r) m[N(F->lvProps->Item(r)->Caption)] = Row(r);
    return m;
  }
  std::string Column(Integer c) const {
    std::string s;
    for (Integer r = 0; r < F->lvProps->Count(); ++r) {
      TListItem* L = F->lvProps->Item(r);
      const String x = c == 0 ? L->Caption : (size_t(c - 1) < L->SubItems.size() ? L->SubItems[size_t(c - 1)] : u"-");
      s += (r ? "," : "") + N(x);
    }
    return s;
  }
  TFrmKvEWSProperties* F;
};

TIntf<IKvEWSPropObject> Fixture(const String& AInner = cKvFixtureMessage) {
  return TIntf<IKvEWSPropObject>(static_cast<IKvEWSPropObject*>(New<TKvFixturePropObject>(
      AInner, std::initializer_list<PKvEWSPropDef>{&cKvFixtureDistinguished, &cKvFixtureInSet, &cKvFixtureNamed,
                                                   &cKvFixtureTagged, &cKvFixtureMulti})));
}

TEST(VclPropertiesViewer, EachKindOfPropertyFillsItsColumns) {
  // A date of a year before 1 has no string as a date: the text form shows
  // what the server sent.
  TIntf<IKvEWSPropObject> O =
      Fixture(String(cKvFixtureMessage) + u"<t:DateTimeSent>-5000-01-01T00:00:00</t:DateTimeSent>");
  TViewer v(O.get());
  EXPECT_EQ(N(v.F->Caption), "EWS Properties");
  ASSERT_EQ(v.F->lvProps->ColumnCount(), 6);
  std::string LHeaders;
  for (Integer c = 0; c < 6; ++c) LHeaders += N(v.F->lvProps->Column(c)->Caption) + " ";
  EXPECT_EQ(LHeaders, "PropName ElmName Type Value PropID PropGUID ");
  // PropName | ElmName | Type | Value | PropID | PropGUID
  const struct {
    const char* Name;
    const char* Row;
  } cases[] = {
      {"X_REMINDERSET", "X_REMINDERSET|<extended>|Boolean|true|34051|Common"},
      {"X_REMINDERDELTA", "X_REMINDERDELTA|<extended>|Integer|15|34049|{00062008-0000-0000-C000-000000000046}"},
      {"X_KEYWORDS", "X_KEYWORDS|<extended>|string|blue|Keywords|PublicStrings"},
      {"X_SIZE", "X_SIZE|<extended>|Integer|4096|3592|"},
      {"PR_SUBJECT", "PR_SUBJECT|Subject|string|Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80||"},
      {"PR_DATETIMESENT", "PR_DATETIMESENT|DateTimeSent|TDateTime|-5000-01-01T00:00:00||"},
  };
  const auto LRows = v.ByName();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(LRows.count(c.Name));
    EXPECT_EQ(LRows.at(c.Name), c.Row);
  }
}

TEST(VclPropertiesViewer, AnUnreadableValueShowsThePlaceholderAndTheViewerOpens) {
  // The item's copies are gone once its list was counted: every read fails.
  TIntf<IKvEWSPropObject> O(static_cast<IKvEWSPropObject*>(New<TKvFixturePropObject>(
      u"<t:Subject>s</t:Subject><t:ExtendedProperty><t:ExtendedFieldURI PropertySetId="
      u"\"00062008-0000-0000-c000-000000000046\" PropertyId=\"34049\" PropertyType=\"Integer\"/>"
      u"<t:Value>15</t:Value></t:ExtendedProperty>",
      std::initializer_list<PKvEWSPropDef>{&cKvFixtureInSet}, true)));
  bool LShown = false;
  SetFormUser([&](TForm* AForm) {
    auto* F = dynamic_cast<TFrmKvEWSProperties*>(AForm);
    ASSERT_TRUE(F);
    LShown = true;
    std::map<std::string, std::string> m;
    for (Integer r = 0; r < F->lvProps->Count(); ++r) {
      TListItem* L = F->lvProps->Item(r);
      std::string s = N(L->Caption);
      for (auto& x : L->SubItems) s += "|" + N(x);
      m[N(L->Caption)] = s;
    }
    // The placeholder in the Value column, and nothing after it.
    EXPECT_EQ(m["X_REMINDERDELTA"], "X_REMINDERDELTA|<extended>|Integer|<The value could not be shown>");
    EXPECT_EQ(m["PR_SUBJECT"], "PR_SUBJECT|Subject|string|<The value could not be shown>");
    AForm->KeyDown(VK_ESCAPE);
  });
  Vcl::ShowProps(O.get());
  SetFormUser(nullptr);
  EXPECT_TRUE(LShown);
}

TEST(VclPropertiesViewer, SortsAscendingByTheClickedColumnEveryTime) {
  TIntf<IKvEWSPropObject> O = Fixture();
  TViewer v(O.get());
  // Filled, then sorted by the first column.
  EXPECT_EQ(v.F->SortIndex(), 0);
  EXPECT_EQ(v.Column(0), "PR_ITEMID,PR_SUBJECT,X_KEYWORDS,X_LIST,X_REMINDERDELTA,X_REMINDERSET,X_SIZE");
  v.F->Show();
  for (int LClick = 0; LClick < 2; ++LClick) {
    SCOPED_TRACE(LClick);
    v.F->lvProps->ColumnClick(2);
    EXPECT_EQ(v.F->SortIndex(), 2);
    // Case-insensitive: "Boolean" < "Integer" < "string" < "TArray..."; equal
    // types keep their order.
    const std::string LTypes = v.Column(2);
    EXPECT_EQ(LTypes.substr(0, LTypes.find(",TArray")), "Boolean,Integer,Integer,string,string") << LTypes;
  }
  // A missing cell sorts as empty text: PropID of the plain properties.
  v.F->lvProps->ColumnClick(4);
  EXPECT_EQ(v.Column(4), ",,34049,34051,3592,Keywords,List") << v.Column(4);
}

TEST(VclPropertiesViewer, SelectedRowsGoToTheClipboardAsPaddedLines) {
  TIntf<IKvEWSPropObject> O = Fixture();
  TViewer v(O.get());
  v.F->Show();
  Clipboard()->SetAsText(u"old");
  v.F->lvProps->SelectRows({1, 5});  // Subject, X_REMINDERSET
  v.F->btnCopy->Click();
  const std::string LText = N(Clipboard()->AsText());
  const std::string LSubject = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80";
  const std::string LExpected =
      "PR_SUBJECT" + std::string(30, ' ') + " - Subject         - " + LSubject + std::string(15 - 8, ' ') + " - " +
      std::string(20, ' ') + " - string \r\n" + "X_REMINDERSET" + std::string(27, ' ') +
      " - <extended>      - true            - 34051                - Boolean \r\n";
  EXPECT_EQ(LText, LExpected);
  // The second field starts at position 44 (1-based) of each line.
  const String LLine2 = Clipboard()->AsText().substr(Clipboard()->AsText().find(u"\r\n") + 2);
  EXPECT_EQ(LLine2.find(u"<extended>"), 43u);
  // No rows: the clipboard is emptied.
  v.F->lvProps->SelectRows({});
  v.F->btnCopy->Click();
  EXPECT_EQ(Clipboard()->AsText(), u"");
  TIntf<IKvEWSPropObject> LEmpty(static_cast<IKvEWSPropObject*>(
      New<TKvFixturePropObject>(u"", std::initializer_list<PKvEWSPropDef>{})));
  TViewer e(LEmpty.get());
  EXPECT_EQ(e.F->lvProps->Count(), 0);
  e.F->Show();
  Clipboard()->SetAsText(u"old");
  e.F->btnCopy->Click();
  EXPECT_FALSE(Clipboard()->HasText());
}

TEST(VclPropertiesViewer, EscapeAndCloseEndTheShowing) {
  TIntf<IKvEWSPropObject> O = Fixture();
  const struct {
    const char* Name;
    std::function<void(TForm*)> User;
  } cases[] = {
      {"Escape", [](TForm* F) { F->KeyDown(VK_ESCAPE); }},
      {"Close", [](TForm* F) { F->Control(u"btnClose")->Click(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool LStillShown = true;
    SetFormUser([&](TForm* F) {
      c.User(F);
      LStillShown = F->ModalResult() == mrNone;
    });
    // Through the hook, as an object's DisplayProperties calls it.
    ShowProperties = &Vcl::ShowProps;
    ShowProperties(O.get());
    ShowProperties = nullptr;
    SetFormUser(nullptr);
    EXPECT_FALSE(LStillShown);
  }
  // Other keys leave it open.
  TViewer v(O.get());
  v.F->Show();
  v.F->KeyDown(u'A');
  EXPECT_TRUE(v.F->Visible());
}

}  // namespace
