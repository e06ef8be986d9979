// Restrictions written as EWS XML, and the paged result table over answers
// made here: the cursor, the page requests, the fields of the current row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RestrictionCases.h"
#include "uKvEWSClasses.h"
#include "uKvEWSTable.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

template <class F>
std::string MessageOf(F&& AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return N(e.Message());
  }
  return "(nothing raised)";
}

// The session at the top of the creator chain; nothing is posted.
class Session : public ::testing::Test {
 protected:
  void SetUp() override { FSession = New<TKvEWSBaseSession>(nullptr); }
  void TearDown() override { FSession->Free(); }
  TKvEWSBaseSession* FSession = nullptr;
};

// A find answer's t:RootFolder around the rows of one page.
String Answer(Integer ATotal, Integer ANextOffset, bool ALast, const String& ARows) {
  return Format(
      u"<m:RootFolder xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
      u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" TotalItemsInView=\"%d\" "
      u"IndexedPagingOffset=\"%d\" IncludesLastItemInRange=\"%s\"><t:Items>%s</t:Items></m:RootFolder>",
      {ATotal, ANextOffset, String(ALast ? u"true" : u"false"), ARows});
}

String Row(Integer AIndex) {
  return Format(
      u"<t:Message><t:ItemId Id=\"id%d\" ChangeKey=\"ck%d\" /><t:Subject>subject %d</t:Subject>"
      u"</t:Message>",
      {AIndex, AIndex, AIndex});
}

// A server of ATotal items, answering each page as a FindItem would; every
// request is logged with its offset and page size.
class TPagedTable : public TKvEWSTable {
 public:
  KV_CLASS(TPagedTable, TKvEWSTable, u"EWSTableTest")
  TPagedTable(TComponent* ACreator, Integer ATotal) : TKvEWSTable(ACreator, false), Total(ATotal) {}

  Integer Total;
  std::vector<std::pair<Integer, Integer>> Asked;
  bool Fail = false;
  // Offsets answered with no rows although more are said to follow.
  std::vector<Integer> EmptyAt;
  // Answers of the requests from the first on, as they are (the last stays);
  // none: the server above.
  std::vector<String> Scripted;

 protected:
  void GetNextPage() override {
    const Integer LOffset = PageOffset(), LMax = MaxEntriesPerPage();
    Asked.emplace_back(LOffset, LMax);
    if (Fail) throw EEWSException(String(u"The server refused the find."));
    if (!Scripted.empty()) {
      Page(Scripted[std::min(Asked.size(), Scripted.size()) - 1]);
      return;
    }
    String LRows;
    Integer n = 0;
    if (std::find(EmptyAt.begin(), EmptyAt.end(), LOffset) == EmptyAt.end())
      for (Integer i = LOffset; i < Total && n < LMax; ++i, ++n) LRows += Row(i);
    const bool LLast = LOffset + n >= Total && std::find(EmptyAt.begin(), EmptyAt.end(), LOffset) == EmptyAt.end();
    Page(Answer(Total, LOffset + n, LLast, LRows));
  }

 public:
  void Page(const String& AXML) {
    TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
    TIntf<IKvDOMElement> LItems =
        LDoc->GetRootNode()->SelectSingleElement(u"Items", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
    SetData(New<TEwsArrayOfRealItems>(LItems.get()));
  }
};

class EWSTable : public Session {
 protected:
  TPagedTable* Make(Integer ATotal, Integer APageSize = 50) {
    auto* t = New<TPagedTable>(FSession, ATotal);
    FHold = TIntf<IKvEWSTableBase>(static_cast<IKvEWSTableBase*>(t));
    t->SetMaxEntriesPerPage(APageSize);
    t->Fields()->Add(FLD_ITEM_SUBJECT);
    return t;
  }
  static std::string Subject(TKvEWSTable* T) { return N(T->FieldByName(FLD_ITEM_SUBJECT)->AsString()); }
  void TearDown() override {
    FHold = nullptr;
    Session::TearDown();
  }
  TIntf<IKvEWSTableBase> FHold;
};

class EWSRestriction : public Session {};

}  // namespace

// ---------------------------------------------------------------------------
// Restrictions

TEST_F(EWSRestriction, EachKindWritesItsXML) {
  for (const TRestrictionCase& c : KvRestrictionCases()) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSRestriction> R = c.Make(FSession);
    EXPECT_EQ(N(KvRestrictionText(R.get())), N(String(c.XML)));
  }
}

// The factory's kinds: each class answers its own interface and not the
// interface of the comparison of the other kind.
TEST_F(EWSRestriction, TheTableMakesEachKind) {
  auto* T = New<TPagedTable>(FSession, 0);
  TIntf<IKvEWSTableBase> LHold(static_cast<IKvEWSTableBase*>(T));
  const struct {
    TKvEWSRestrictionType Type;
    TGUID IID;
    const char* Class;
  } LKinds[] = {
      {TKvEWSRestrictionType::rtAnd, IKvEWSRestrictionAnd::IID, "TKvEWSRestrictionAnd"},
      {TKvEWSRestrictionType::rtOr, IKvEWSRestrictionOr::IID, "TKvEWSRestrictionOr"},
      {TKvEWSRestrictionType::rtNot, IKvEWSRestrictionNot::IID, "TKvEWSRestrictionNot"},
      {TKvEWSRestrictionType::rtExists, IKvEWSRestrictionExists::IID, "TKvEWSRestrictionExists"},
      {TKvEWSRestrictionType::rtCompare, IKvEWSRestrictionCompare::IID, "TKvEWSRestrictionCompare"},
      {TKvEWSRestrictionType::rtCompareFields, IKvEWSRestrictionCompareFields::IID,
       "TKvEWSRestrictionCompareFields"},
      {TKvEWSRestrictionType::rtBitmask, IKvEWSRestrictionBitMask::IID, "TKvEWSRestrictionBitMask"},
      {TKvEWSRestrictionType::rtContent, IKvEWSRestrictionContent::IID, "TKvEWSRestrictionContent"},
  };
  for (const auto& k : LKinds) {
    SCOPED_TRACE(k.Class);
    TIntf<IKvEWSRestriction> R = LHold->CreateRestriction(k.Type);
    EXPECT_EQ(R->GetRestrictionType(), k.Type);
    EXPECT_EQ(N(dynamic_cast<TObject*>(R.get())->ClassName()), k.Class);
    void* p = nullptr;
    EXPECT_EQ(R->QueryInterface(k.IID, &p), S_OK);
    // The reference it added is the object's own.
    if (p) R->_Release();
    for (const auto& other : LKinds) {
      if (other.Type == k.Type) continue;
      void* q = nullptr;
      EXPECT_NE(R->QueryInterface(other.IID, &q), S_OK) << other.Class;
    }
  }
  EXPECT_EQ(MessageOf([&] { LHold->CreateRestriction(static_cast<TKvEWSRestrictionType>(8)); }),
            "Unsupported RestrictionType!");
  EXPECT_EQ(MessageOf([&] { LHold->CreateRestriction(static_cast<TKvEWSRestrictionType>(255)); }),
            "Unsupported RestrictionType!");
  // Made, never attached.
  EXPECT_EQ(T->Restriction(), nullptr);
}

TEST_F(EWSRestriction, ConstantTexts) {
  using O = TKvEWSRestrictionOperator;
  const String LSpecial = u"a\"b'c&d<e>f";
  const String LWide = u"Grüße, 東京 \U0001D11E";
  const TDateTime LWhen(EncodeDate(2026, 3, 5) + EncodeTime(14, 7, 9, 123));
  const struct {
    const char* Name;
    Variant Value;
    bool Set;
    std::string Text;
  } LCases[] = {
      {"never set", Variant(), false, ""},
      {"Null", Variant::Null(), true, ""},
      {"true", Variant(true), true, "true"},
      {"false", Variant(false), true, "false"},
      {"integer", Variant(Integer(-7)), true, "-7"},
      {"Int64", Variant(Int64(1) << 40), true, "1099511627776"},
      {"double", Variant(1.5), true, "1.5"},
      {"special", Variant(LSpecial), true, "a&quot;b&apos;c&amp;d&lt;e&gt;f"},
      {"beyond ASCII", Variant(LWide), true, N(LWide)},
      {"date-time", Variant(LWhen), true, "2026-03-05T14:07:09.123"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Name);
    auto R = KvTestRestriction<TKvEWSRestrictionCompare>(FSession);
    R->SetFieldDef(FLD_ITEM_SUBJECT);
    if (c.Set) R->SetValue(c.Value);
    EXPECT_EQ(R->GetOperator(), O::opIsEqualTo);
    EXPECT_EQ(N(KvRestrictionText(R.get())),
              "<t:IsEqualTo><t:FieldURI FieldURI=\"item:Subject\" /><t:FieldURIOrConstant><t:Constant Value=\"" +
                  c.Text + "\" /></t:FieldURIOrConstant></t:IsEqualTo>");
  }
  // Parsed as m:Restriction's content, the constants hold the given texts.
  for (const String& v : {LSpecial, LWide}) {
    auto C = KvTestRestriction<TKvEWSRestrictionCompare>(FSession);
    C->SetFieldDef(FLD_ITEM_SUBJECT);
    C->SetValue(Variant(v));
    auto T = KvTestRestriction<TKvEWSRestrictionContent>(FSession);
    T->SetFieldDef(FLD_ITEM_SUBJECT);
    T->SetValue(v);
    auto A = KvTestRestriction<TKvEWSRestrictionAnd>(FSession);
    A->AddRestriction(C.get());
    A->AddRestriction(T.get());
    TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
        u"<m:Restriction xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
        u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
    TIntf<IKvDOMElement> LRoot = LDoc->GetRootNode();
    LRoot->SetInnerXML(KvRestrictionText(A.get()));
    TIntf<IKvDOMElementList> LConstants =
        LRoot->CreateElementList(u".//Constant", TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
    ASSERT_EQ(LConstants->Count(), 2);
    for (Integer i = 0; i < 2; ++i) EXPECT_EQ(N(LConstants->GetElement(Variant(i))->GetAttrib(u"Value")), N(v));
  }
}

TEST_F(EWSRestriction, BitMasksWriteTheirLow32BitsUnsigned) {
  const struct {
    UInt64 Mask;
    const char* Text;
  } LCases[] = {{0, "0"},
                {1, "1"},
                {(UInt64(1) << 32) + 1, "1"},
                {0x7FFFFFFFu, "2147483647"},
                {0x80000000u, "2147483648"},
                {0xFFFFFFFFu, "4294967295"},
                {UInt64(1) << 32, "0"},
                {~UInt64(0), "4294967295"}};
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Text);
    auto R = KvTestRestriction<TKvEWSRestrictionBitMask>(FSession);
    R->SetFieldDef(MFLD_MESSAGE_FLAGS);
    R->SetBitMask(c.Mask);
    EXPECT_EQ(R->GetBitMask(), c.Mask);
    EXPECT_EQ(N(KvRestrictionText(R.get())),
              std::string("<t:Excludes><t:ExtendedFieldURI PropertyTag=\"0x0E07\" PropertyType=\"Integer\" />"
                          "<t:Bitmask Value=\"") +
                  c.Text + "\" /></t:Excludes>");
  }
}

// The registered record is kept, not the caller's copy; one not registered
// raises the registry's error and leaves the restriction as it was.
TEST_F(EWSRestriction, FieldDefinitionsAreTheRegisteredRecords) {
  auto R = KvTestRestriction<TKvEWSRestrictionExists>(FSession);
  EXPECT_EQ(N(EWSShortNameToStr(R->GetFieldDef().FieldDefName)), "");
  EXPECT_EQ(R->GetFieldDef().PropDef, nullptr);
  TKvEWSFieldDef LCopy = FLD_ITEM_SUBJECT;
  LCopy.UnindexedFieldURI = EWSShortName(u"item:Body");
  R->SetFieldDef(LCopy);
  EXPECT_EQ(N(KvRestrictionText(R.get())), "<t:Exists><t:FieldURI FieldURI=\"item:Subject\" /></t:Exists>");
  EXPECT_EQ(N(EWSShortNameToStr(R->GetFieldDef().UnindexedFieldURI)), "item:Subject");
  const TKvEWSFieldDef LUnknown(EWSShortName(u"FLD_NOT_THERE_ü"), &PR_SUBJECT, TKvEWSFieldDefType::fdtField,
                                EWSShortName(u"item:Subject"), ShortString());
  auto C = KvTestRestriction<TKvEWSRestrictionCompare>(FSession);
  auto F = KvTestRestriction<TKvEWSRestrictionCompareFields>(FSession);
  auto B = KvTestRestriction<TKvEWSRestrictionBitMask>(FSession);
  auto T = KvTestRestriction<TKvEWSRestrictionContent>(FSession);
  const std::string LError = "There is no field definition \"FLD_NOT_THERE_ü\"!";
  EXPECT_EQ(MessageOf([&] { R->SetFieldDef(LUnknown); }), LError);
  EXPECT_EQ(MessageOf([&] { C->SetFieldDef(LUnknown); }), LError);
  EXPECT_EQ(MessageOf([&] { F->SetFieldDef1(LUnknown); }), LError);
  EXPECT_EQ(MessageOf([&] { F->SetFieldDef2(LUnknown); }), LError);
  EXPECT_EQ(MessageOf([&] { B->SetFieldDef(LUnknown); }), LError);
  EXPECT_EQ(MessageOf([&] { T->SetFieldDef(LUnknown); }), LError);
  EXPECT_EQ(N(KvRestrictionText(R.get())), "<t:Exists><t:FieldURI FieldURI=\"item:Subject\" /></t:Exists>");
  // Incomplete ones raise rather than write a broken element.
  EXPECT_EQ(MessageOf([&] { KvRestrictionText(C.get()); }), "The restriction is incomplete!");
  F->SetFieldDef1(FLD_ITEM_SUBJECT);
  EXPECT_EQ(MessageOf([&] { KvRestrictionText(F.get()); }), "The restriction is incomplete!");
  EXPECT_EQ(MessageOf([&] { KvRestrictionText(B.get()); }), "The restriction is incomplete!");
  EXPECT_EQ(MessageOf([&] { KvRestrictionText(T.get()); }), "The restriction is incomplete!");
  auto LNot = KvTestRestriction<TKvEWSRestrictionNot>(FSession);
  EXPECT_EQ(MessageOf([&] { KvRestrictionText(LNot.get()); }), "The restriction is incomplete!");
}

TEST_F(EWSRestriction, ListsAddRemoveAndRefuseCycles) {
  auto A = KvTestRestriction<TKvEWSRestrictionAnd>(FSession);
  auto X = KvTestExists(FSession, FLD_ITEM_SUBJECT);
  auto Y = KvTestExists(FSession, FLD_MESSAGE_ISREAD);
  auto Z = KvTestExists(FSession, FLD_ITEM_SIZE);
  A->AddRestriction(X.get());
  A->AddRestriction(Y.get());
  A->AddRestriction(X.get());
  const std::string LThree = N(KvRestrictionText(A.get()));
  A->RemoveRestriction(Z.get());
  A->RemoveRestriction(nullptr);
  EXPECT_EQ(N(KvRestrictionText(A.get())), LThree);
  // The first of two same entries goes.
  A->RemoveRestriction(X.get());
  EXPECT_EQ(N(KvRestrictionText(A.get())),
            "<t:And><t:Exists><t:FieldURI FieldURI=\"message:IsRead\" /></t:Exists><t:Exists><t:FieldURI "
            "FieldURI=\"item:Subject\" /></t:Exists></t:And>");

  // A holds Not, which holds Or: none of them may take A, nor itself.
  auto O = KvTestRestriction<TKvEWSRestrictionOr>(FSession);
  auto LNot = KvTestRestriction<TKvEWSRestrictionNot>(FSession);
  O->AddRestriction(Z.get());
  LNot->SetRestriction(O.get());
  A->AddRestriction(LNot.get());
  const std::string LBefore = N(KvRestrictionText(A.get()));
  const std::string LCycle = "A restriction cannot contain itself!";
  EXPECT_EQ(MessageOf([&] { A->AddRestriction(A.get()); }), LCycle);
  EXPECT_EQ(MessageOf([&] { O->AddRestriction(A.get()); }), LCycle);
  EXPECT_EQ(MessageOf([&] { O->AddRestriction(LNot.get()); }), LCycle);
  EXPECT_EQ(MessageOf([&] { LNot->SetRestriction(A.get()); }), LCycle);
  EXPECT_EQ(MessageOf([&] { LNot->SetRestriction(LNot.get()); }), LCycle);
  EXPECT_EQ(N(KvRestrictionText(A.get())), LBefore);
  // A restriction may sit twice in one tree: that is no cycle.
  O->AddRestriction(X.get());
  auto O2 = KvTestRestriction<TKvEWSRestrictionOr>(FSession);
  O2->AddRestriction(O.get());
  A->AddRestriction(O2.get());
  LNot->SetRestriction(nullptr);
  EXPECT_EQ(MessageOf([&] { KvRestrictionText(A.get()); }), "The restriction is incomplete!");
}

// ---------------------------------------------------------------------------
// The table

// Every row once, in order, one request per page at the offsets the server
// gave; Count is the server's total, RowCount the page's.
TEST_F(EWSTable, PagingVisitsEveryRowOnce) {
  for (Integer LPageSize : {50, 1}) {
    for (Integer LTotal : {0, 1, 49, 50, 51, 100, 101}) {
      SCOPED_TRACE(std::to_string(LTotal) + " items, pages of " + std::to_string(LPageSize));
      TPagedTable* T = Make(LTotal, LPageSize);
      T->Open();
      std::vector<std::string> LSeen;
      std::vector<Integer> LRowCounts;
      size_t LAsked = 0;
      while (!T->Eof()) {
        if (T->Asked.size() != LAsked) {
          LAsked = T->Asked.size();
          LRowCounts.push_back(T->RowCount());
        }
        EXPECT_EQ(T->Count(), LTotal);
        LSeen.push_back(Subject(T));
        T->Next();
        ASSERT_LE(LSeen.size(), size_t(LTotal)) << "a row came twice";
      }
      ASSERT_EQ(LSeen.size(), size_t(LTotal));
      for (Integer i = 0; i < LTotal; ++i) EXPECT_EQ(LSeen[size_t(i)], "subject " + std::to_string(i));
      const size_t LPages = LTotal == 0 ? 1 : size_t((LTotal + LPageSize - 1) / LPageSize);
      ASSERT_EQ(T->Asked.size(), LPages);
      for (size_t p = 0; p < LPages; ++p) {
        EXPECT_EQ(T->Asked[p].first, Integer(p) * LPageSize);
        EXPECT_EQ(T->Asked[p].second, LPageSize);
      }
      for (size_t p = 0; p < LRowCounts.size(); ++p)
        EXPECT_EQ(LRowCounts[p], std::min(LPageSize, LTotal - Integer(p) * LPageSize));
      EXPECT_EQ(T->Count(), LTotal);
    }
  }
}

TEST_F(EWSTable, EmptyResultAndTheLastRow) {
  TPagedTable* T = Make(0);
  T->Open();
  EXPECT_TRUE(T->Eof());
  EXPECT_TRUE(T->Active());
  EXPECT_EQ(T->RowCount(), 0);
  EXPECT_EQ(T->Count(), 0);
  EXPECT_EQ(MessageOf([&] { Subject(T); }), "There is no data!");
  EXPECT_EQ(T->GetRowData(TKvEWSGetDataElmSource::desCurrent, false), nullptr);

  T = Make(3);
  T->Open();
  T->Next();
  T->Next();
  EXPECT_EQ(Subject(T), "subject 2");
  EXPECT_FALSE(T->Eof());
  T->Next();
  EXPECT_TRUE(T->Eof());
  EXPECT_EQ(Subject(T), "subject 2");
  T->Next();
  EXPECT_TRUE(T->Eof());
  EXPECT_EQ(Subject(T), "subject 2");
  EXPECT_EQ(T->Asked.size(), 1u);
}

TEST_F(EWSTable, FirstReadsAgainOnlyAfterTheFirstPage) {
  TPagedTable* T = Make(3, 2);
  T->Open();
  T->Next();
  T->First();
  EXPECT_EQ(T->Asked.size(), 1u);
  EXPECT_EQ(Subject(T), "subject 0");

  T->Next();
  T->Next();
  EXPECT_EQ(Subject(T), "subject 2");
  ASSERT_EQ(T->Asked.size(), 2u);
  T->First();
  ASSERT_EQ(T->Asked.size(), 3u);
  EXPECT_EQ(T->Asked[2].first, 0);
  EXPECT_EQ(Subject(T), "subject 0");

  // The page size raised after the second page: still read again.
  T->Next();
  T->Next();
  T->SetMaxEntriesPerPage(10);
  T->First();
  ASSERT_EQ(T->Asked.size(), 5u);
  EXPECT_EQ(T->Asked[4], std::make_pair(Integer(0), Integer(10)));
  EXPECT_EQ(Subject(T), "subject 0");
  EXPECT_EQ(T->RowCount(), 3);

  // Closed: First opens.
  T->SetActive(false);
  EXPECT_FALSE(T->Active());
  T->First();
  EXPECT_EQ(T->Asked.size(), 6u);
  EXPECT_EQ(Subject(T), "subject 0");
}

TEST_F(EWSTable, ActiveAgainAndANewPageSize) {
  TPagedTable* T = Make(10, 2);
  T->Open();
  T->Next();
  T->Open();
  EXPECT_EQ(T->Asked.size(), 1u);
  EXPECT_EQ(Subject(T), "subject 1");
  T->SetActive(true);
  ASSERT_EQ(T->Asked.size(), 2u);
  EXPECT_EQ(T->Asked[1].first, 0);
  EXPECT_EQ(Subject(T), "subject 0");

  T->SetMaxEntriesPerPage(5);
  EXPECT_EQ(T->RowCount(), 2);
  T->Next();
  T->Next();
  ASSERT_EQ(T->Asked.size(), 3u);
  EXPECT_EQ(T->Asked[2], std::make_pair(Integer(2), Integer(5)));
  EXPECT_EQ(T->RowCount(), 5);
  EXPECT_EQ(Subject(T), "subject 2");
}

// A page without rows ends the result even when more are said to follow.
TEST_F(EWSTable, AnEmptyPageThatIsNotTheLastEndsTheResult) {
  TPagedTable* T = Make(5, 2);
  T->EmptyAt = {0};
  T->Open();
  EXPECT_TRUE(T->Eof());
  EXPECT_EQ(T->Count(), 5);
  T->Next();
  EXPECT_TRUE(T->Eof());
  EXPECT_EQ(T->Asked.size(), 1u);

  T = Make(5, 2);
  T->EmptyAt = {2};
  T->Open();
  std::vector<std::string> LSeen;
  for (int i = 0; i < 10 && !T->Eof(); ++i) {
    LSeen.push_back(Subject(T));
    T->Next();
  }
  EXPECT_TRUE(T->Eof());
  EXPECT_EQ(LSeen, (std::vector<std::string>{"subject 0", "subject 1"}));
  EXPECT_EQ(T->Asked.size(), 2u);
  EXPECT_EQ(MessageOf([&] { Subject(T); }), "There is no data!");
}

TEST_F(EWSTable, AnErrorAnswerLeavesThePreviousPage) {
  TPagedTable* T = Make(5, 2);
  T->Open();
  T->Next();
  T->Next();
  T->Next();
  EXPECT_EQ(Subject(T), "subject 3");
  T->Fail = true;
  EXPECT_EQ(MessageOf([&] { T->Next(); }), "The server refused the find.");
  EXPECT_EQ(Subject(T), "subject 3");
  EXPECT_FALSE(T->Eof());
  EXPECT_EQ(T->Count(), 5);
  EXPECT_EQ(MessageOf([&] { T->SetActive(true); }), "The server refused the find.");
  EXPECT_EQ(MessageOf([&] { T->First(); }), "The server refused the find.");
  EXPECT_EQ(Subject(T), "subject 3");
  EXPECT_EQ(T->Count(), 5);
  EXPECT_EQ(T->RowCount(), 2);
  T->Fail = false;
  T->Next();
  EXPECT_EQ(Subject(T), "subject 4");
  EXPECT_EQ(T->Asked.back().first, 4);
  EXPECT_FALSE(T->Eof());
  T->Next();
  EXPECT_TRUE(T->Eof());
}

// A page whose paging attributes do not read, or whose answer is cut, is
// refused as a whole: the table stays on the row it was on, with the page
// and the counters of before, and the next Next asks for that page again.
TEST_F(EWSTable, AFailedPageLeavesThePreviousPageAndRow) {
  const String LFirst = Answer(4, 2, false, Row(0) + Row(1)), LGood = Answer(4, 4, true, Row(2) + Row(3));
  const String LCut = Answer(4, 4, true, Row(2) + Row(3));
  // The last page, its paging attributes as given.
  auto Attributes = [](const String& AText) {
    return u"<m:RootFolder xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
           u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" " +
           AText + u" IncludesLastItemInRange=\"true\"><t:Items>" + Row(2) + Row(3) + u"</t:Items></m:RootFolder>";
  };
  const struct {
    const char* Name;
    String Page;
    const char* Raised;
  } LCases[] = {
      {"offset not a number", Attributes(u"TotalItemsInView=\"4\" IndexedPagingOffset=\"four\""),
       "'four' is not a valid integer value"},
      {"total not a number", Attributes(u"TotalItemsInView=\"4x\" IndexedPagingOffset=\"4\""), nullptr},
      {"cut answer", LCut.substr(0, LCut.size() - 40), nullptr},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Name);
    TPagedTable* T = Make(4, 2);
    T->Scripted = {LFirst, c.Page, LGood};
    T->Open();
    T->Next();
    EXPECT_EQ(Subject(T), "subject 1");
    const std::string LRaised = MessageOf([&] { T->Next(); });
    if (c.Raised) {
      EXPECT_EQ(LRaised, c.Raised);
    }
    EXPECT_NE(LRaised, "(nothing raised)");
    EXPECT_EQ(Subject(T), "subject 1");
    EXPECT_EQ(N(T->GetRowData(TKvEWSGetDataElmSource::desCurrent, true)
                    ->AsElement()
                    ->SelectSingleElement(u"ItemId", {soLocalName})
                    ->GetAttrib(u"Id")),
              "id1");
    EXPECT_FALSE(T->Eof());
    EXPECT_EQ(T->RowCount(), 2);
    EXPECT_EQ(T->Count(), 4);
    // Asked again at the same offset: the server's next answer is read.
    T->Next();
    EXPECT_EQ(Subject(T), "subject 2");
    EXPECT_EQ(T->Asked.back().first, 2);
    T->Next();
    EXPECT_EQ(Subject(T), "subject 3");
    T->Next();
    EXPECT_TRUE(T->Eof());
    EXPECT_EQ(T->Asked.size(), 3u);
  }
}

// A server whose next offset does not pass the page it answered would have
// the same rows asked for without end: after that page the read ends with
// an error, and nothing more is asked.
TEST_F(EWSTable, ANextOffsetThatDoesNotAdvanceEndsTheRead) {
  auto NotPast = [](int ANext, int AAt) {
    return "The server's next page offset (" + std::to_string(ANext) +
           ") does not pass the offset of the page it answered (" + std::to_string(AAt) + ")!";
  };
  const struct {
    const char* Name;
    std::vector<String> Pages;
    std::vector<std::string> Seen;
    std::string Raised;
  } LCases[] = {
      {"the first page", {Answer(3, 0, false, Row(0))}, {"subject 0"}, NotPast(0, 0)},
      {"a page that repeats", {Answer(3, 1, false, Row(0)), Answer(3, 1, false, Row(0))}, {"subject 0", "subject 0"},
       NotPast(1, 1)},
      {"an offset going back", {Answer(9, 2, false, Row(0) + Row(1)), Answer(9, 1, false, Row(2))},
       {"subject 0", "subject 1", "subject 2"}, NotPast(1, 2)},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Name);
    TPagedTable* T = Make(3, 1);
    T->Scripted = c.Pages;
    std::vector<std::string> LSeen;
    std::string LRaised = "(nothing raised)";
    T->Open();
    for (int i = 0; i < 10 && !T->Eof(); ++i) {
      LSeen.push_back(Subject(T));
      LRaised = MessageOf([&] { T->Next(); });
      if (LRaised != "(nothing raised)") break;
    }
    EXPECT_EQ(LSeen, c.Seen);
    EXPECT_EQ(LRaised, c.Raised);
    EXPECT_EQ(T->Asked.size(), c.Pages.size());
    // The cursor stays on the last row read, and asking again raises again.
    EXPECT_EQ(Subject(T), c.Seen.back());
    EXPECT_EQ(MessageOf([&] { T->Next(); }), c.Raised);
    EXPECT_EQ(T->Asked.size(), c.Pages.size());
  }
}

// Finding the current row's wrapper costs the same at every row: walking a
// page of ten times the rows takes about ten times as long, not a hundred.
TEST_F(EWSTable, RowLookupsDoNotGrowWithThePage) {
  auto Walk = [&](Integer ARows) {
    double LBest = 1e30;
    for (int r = 0; r < 3; ++r) {
      TPagedTable* T = Make(ARows, ARows);
      T->Open();
      const auto LStart = std::chrono::steady_clock::now();
      Integer n = 0;
      for (; !T->Eof(); T->Next(), ++n) T->GetRowData(TKvEWSGetDataElmSource::desCurrent, true);
      LBest = std::min(LBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count());
      EXPECT_EQ(n, ARows);
      FHold = nullptr;
    }
    return LBest;
  };
  const double LSmall = Walk(1000), LLarge = Walk(10000);
  EXPECT_LT(LLarge, 30 * LSmall) << LSmall << " s for 1,000 rows, " << LLarge << " s for 10,000";
}

TEST_F(EWSTable, HasFieldClosedEmptyAndOnARow) {
  TPagedTable* T = Make(0);
  T->Fields()->Add(FLD_ITEM_SIZE);
  EXPECT_TRUE(T->HasField(FLD_ITEM_SUBJECT));
  EXPECT_FALSE(T->HasField(FLD_MESSAGE_ISREAD));
  T->Open();
  EXPECT_EQ(MessageOf([&] { T->HasField(FLD_ITEM_SUBJECT); }), "There is no data!");
  EXPECT_FALSE(T->HasField(FLD_MESSAGE_ISREAD));

  T = Make(2);
  T->Fields()->Add(FLD_ITEM_SIZE);
  T->Open();
  EXPECT_TRUE(T->HasField(FLD_ITEM_SUBJECT));
  EXPECT_FALSE(T->HasField(FLD_ITEM_SIZE));
  EXPECT_FALSE(T->HasField(FLD_MESSAGE_ISREAD));
  EXPECT_NE(T->FindField(FLD_ITEM_SIZE), nullptr);
  EXPECT_EQ(T->FindField(FLD_MESSAGE_ISREAD), nullptr);
  EXPECT_THROW(T->FieldByName(FLD_MESSAGE_ISREAD), Exception);
}

// Rows of several kinds in one page: each field reads its own row's wrapper.
TEST_F(EWSTable, RowsOfEveryKindAndTheirWrappers) {
  TPagedTable* T = Make(0);
  T->Page(Answer(4, 4, true,
                 u"<t:Message><t:Subject>m ü</t:Subject></t:Message><t:CalendarItem><t:Subject>c \U0001F600"
                 u"</t:Subject></t:CalendarItem><t:Message><t:Subject>m2</t:Subject></t:Message>"
                 u"<t:Task><t:Subject></t:Subject></t:Task>"));
  EXPECT_EQ(T->Count(), 4);
  const char* LClasses[] = {"TEwsMessage", "TEwsCalendarItem", "TEwsMessage", "TEwsTask"};
  const std::string LSubjects[] = {"m ü", "c \xF0\x9F\x98\x80", "m2", ""};
  for (int i = 0; i < 4; ++i) {
    TKvXMLSchemaElement* LRow = T->GetRowData(TKvEWSGetDataElmSource::desCurrent, true);
    EXPECT_EQ(N(LRow->ClassName()), LClasses[i]);
    EXPECT_EQ(T->GetRowData(TKvEWSGetDataElmSource::desCurrent, true), LRow);
    EXPECT_EQ(Subject(T), LSubjects[i]);
    T->Next();
  }
  EXPECT_TRUE(T->Eof());
  EXPECT_THROW(T->GetRowData(TKvEWSGetDataElmSource::desOriginal, true), EAssertionFailed);
  T->Page(Answer(1, 1, true, u"<t:Unknown/>"));
  EXPECT_EQ(MessageOf([&] { Subject(T); }), "There is no property with the name: Unknown");
  T->Page(Answer(1, 1, true, u"<t:Folder/>"));
  EXPECT_EQ(MessageOf([&] { Subject(T); }), "There is no property with the name: Folder");
  // A row its array does not list: the name in another namespace.
  T->Page(Answer(1, 1, true, u"<Message xmlns=\"urn:other\"><Subject>x</Subject></Message>"));
  EXPECT_EQ(MessageOf([&] { Subject(T); }), "The row is not in its page!");
}

// A row's wrapper is made when the row is first read and kept for the page:
// rows read out of order and skipped, rows under another prefix of the
// types namespace, a row of another namespace between two that read, and
// rows moved by an edit of the page's DOM each read their own node.
TEST_F(EWSTable, EachRowKeepsItsOwnWrapperWhateverTheOrderOfReads) {
  TPagedTable* T = Make(0);
  T->Page(Answer(6, 6, true,
                 u"<t:Message><t:Subject>0</t:Subject></t:Message>"
                 u"<x:Task xmlns:x=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
                 u"<x:Subject>1</x:Subject></x:Task>"
                 u"<Message xmlns=\"urn:other\"><Subject>2</Subject></Message>"
                 u"<t:Message><t:Subject>3</t:Subject></t:Message>"
                 u"<t:Task><t:Subject>4</t:Subject></t:Task>"
                 u"<t:Message><t:Subject>5</t:Subject></t:Message>"));
  auto At = [&](int AIndex) {
    T->First();
    for (int i = 0; i < AIndex; ++i) T->Next();
  };
  auto Row = [&] { return T->GetRowData(TKvEWSGetDataElmSource::desCurrent, true); };
  // The wrapper first made for each subject's row.
  std::map<std::string, TKvXMLSchemaElement*> LMade;
  // Backwards, skipping, then forwards: one wrapper a row throughout.
  for (int i : {5, 3, 1, 0, 4, 5, 0, 1, 3, 4}) {
    SCOPED_TRACE(i);
    At(i);
    const std::string LSubject = std::to_string(i);
    EXPECT_EQ(Subject(T), LSubject);
    TKvXMLSchemaElement* LRow = Row();
    EXPECT_EQ(N(LRow->ClassName()), i == 1 || i == 4 ? "TEwsTask" : "TEwsMessage");
    EXPECT_EQ(LMade.emplace(LSubject, LRow).first->second, LRow);
  }
  At(2);
  EXPECT_EQ(MessageOf([&] { Subject(T); }), "The row is not in its page!");
  At(3);
  EXPECT_EQ(Subject(T), "3");

  // Rows moved by edits of the page's DOM: each position reads the node now
  // there, and a row read before keeps its wrapper.
  At(0);
  IKvDOMElement* LFirst = Row()->AsElement();
  TIntf<IKvDOMElement> LItems = LFirst->ParentElement();
  const struct {
    std::function<void()> Edit;
    std::vector<const char*> Rows;  // nil: the row of another namespace
  } LEdits[] = {
      {[&] { LItems->RemoveElement(LFirst); }, {"1", nullptr, "3", "4", "5"}},
      {[&] {
         TIntf<IKvDOMElement> LNew = LItems->InsertElement(u"t:Message", rdpBefore, LItems->FirstElement().get());
         LNew->AddElement(u"t:Subject")->SetNodeValue(u"new");
       },
       {"new", "1", nullptr, "3", "4", "5"}},
      {[&] { LItems->RemoveElement(LItems->GetElements()->GetElement(Variant(2)).get()); },
       {"new", "1", "3", "4", "5"}},
  };
  for (const auto& e : LEdits) {
    e.Edit();
    for (int LPass = 0; LPass < 2; ++LPass) {
      for (size_t i = 0; i < e.Rows.size(); ++i) {
        SCOPED_TRACE(std::to_string(LPass) + "/" + std::to_string(i));
        At(int(i));
        if (!e.Rows[i]) {
          EXPECT_EQ(MessageOf([&] { Subject(T); }), "The row is not in its page!");
          continue;
        }
        EXPECT_EQ(Subject(T), e.Rows[i]);
        EXPECT_EQ(LMade.emplace(e.Rows[i], Row()).first->second, Row());
      }
    }
  }
  EXPECT_EQ(T->RowCount(), 5);
}

// A field's type is its member's in the class of the row it reads, row by
// row: rows of kinds that alternate, one of them without the member, read
// twice through, each read as its own row's class has it.
TEST_F(EWSTable, AFieldsTypeFollowsTheClassOfEachRow) {
  TPagedTable* T = Make(0);
  TKvEWSField* LRead = T->Fields()->Add(FLD_MESSAGE_ISREAD);
  T->Page(Answer(5, 5, true,
                 u"<t:Message><t:Subject>a</t:Subject><t:IsRead>true</t:IsRead></t:Message>"
                 u"<t:Task><t:Subject>b</t:Subject><t:IsRead>true</t:IsRead></t:Task>"
                 u"<t:Message><t:Subject>c</t:Subject><t:IsRead>false</t:IsRead></t:Message>"
                 u"<t:MeetingRequest><t:IsRead>1</t:IsRead></t:MeetingRequest>"
                 u"<t:Task><t:IsRead>0</t:IsRead></t:Task>"));
  const struct {
    const char* Text;
    bool Member;
  } LRows[] = {{"true", true}, {"true", false}, {"false", true}, {"1", true}, {"0", false}};
  for (int LPass = 0; LPass < 2; ++LPass) {
    SCOPED_TRACE(LPass);
    T->First();
    for (int i = 0; i < 5; ++i, T->Next()) {
      SCOPED_TRACE(i);
      const std::string LGot = MessageOf([&] { throw Exception(LRead->AsString()); });
      if (LRows[i].Member)
        EXPECT_EQ(LGot, LRows[i].Text);
      else
        EXPECT_NE(LGot.find("is not a property of TEwsTask!"), std::string::npos) << LGot;
      // The element's own text, whichever class reads it.
      EXPECT_EQ(LRead->AsBoolean(), LRows[i].Text[0] == 't' || LRows[i].Text[0] == '1');
    }
  }
}

TEST_F(EWSTable, CountersFromTheAnswer) {
  TPagedTable* T = Make(0);
  T->Page(
      u"<m:RootFolder xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
      u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><t:Items>" +
      Row(0) + u"</t:Items></m:RootFolder>");
  EXPECT_EQ(T->Count(), 0);
  EXPECT_EQ(T->RowCount(), 1);
  EXPECT_FALSE(T->Eof());
  EXPECT_THROW(T->Page(u"<m:RootFolder xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
                       u"TotalItemsInView=\"x\"><m:Items/></m:RootFolder>"),
               EConvertError);
}

// A field's read finds the node the path selection finds on the row, for
// every shape of row a server may send: names in another case or another
// namespace, repeated elements (the first in document order, also below a
// repeated parent), entities and CDATA, an instruction named like the step.
TEST_F(EWSTable, FieldReadsFindWhatThePathSelectionFinds) {
  TPagedTable* T = Make(0);
  TKvEWSField* LRead = T->Fields()->Add(FLD_MESSAGE_ISREAD);
  TKvEWSField* LTitle = T->Fields()->Add(FLD_CONTACTS_COMPLETENAME_TITLE);
  TKvEWSField* LSubject = T->FieldByName(FLD_ITEM_SUBJECT);
  const String LRows[] = {
      u"<t:Message><t:Subject>plain</t:Subject><t:IsRead>true</t:IsRead></t:Message>",
      u"<t:Message><t:SUBJECT>upper</t:SUBJECT><t:isread>false</t:isread></t:Message>",
      u"<t:Message><x:Subject xmlns:x=\"urn:other\">other namespace</x:Subject><t:IsRead>1</t:IsRead></t:Message>",
      u"<t:Message><t:Subject>first</t:Subject><t:Subject>second</t:Subject><t:IsRead>0</t:IsRead></t:Message>",
      u"<t:Message><t:Subject>a &amp; <![CDATA[<b>]]> \u00FC<t:Inner>i</t:Inner>z</t:Subject>"
      u"<t:IsRead>true</t:IsRead></t:Message>",
      u"<t:Message><?Subject not this?><t:Subject>after</t:Subject><t:IsRead>true</t:IsRead></t:Message>",
      u"<t:Contact><t:Subject></t:Subject><t:CompleteName><t:FirstName>f</t:FirstName></t:CompleteName>"
      u"<t:CompleteName><t:Title>Dr</t:Title></t:CompleteName></t:Contact>",
  };
  String LAll;
  for (const String& r : LRows) LAll += r;
  T->Page(Answer(7, 7, true, LAll));
  const TKvDOMSelectOptions LSelect{soCaseInsensitive, soLocalName};
  // The selection's text of a field's path on the row, or its error.
  auto Selected = [&](TKvEWSField* F) {
    return MessageOf([&] {
      IKvDOMElement* LRow = T->GetRowData(TKvEWSGetDataElmSource::desCurrent, true)->AsElement();
      TIntf<IKvDOMElement> E = LRow->SelectSingleElement(F->Path(), LSelect);
      throw Exception(E ? u"=" + E->GetNodeValue() : String(u"(none)"));
    });
  };
  auto Read = [&](auto AFn) {
    return MessageOf([&] { throw Exception(u"=" + AFn()); });
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(N(LRows[i]));
    const std::string LSubjectWas = Selected(LSubject);
    ASSERT_NE(LSubjectWas, "(none)");
    EXPECT_EQ(Read([&] { return LSubject->AsString(); }), LSubjectWas);
    if (i < 6) {
      const std::string LReadWas = Selected(LRead);
      ASSERT_EQ(LReadWas[0], '=');
      EXPECT_EQ(LRead->AsBoolean(), KvXMLToBool(Utf8ToString(LReadWas.substr(1))));
    } else {
      EXPECT_EQ(Selected(LTitle), "=Dr");
      EXPECT_EQ(Read([&] { return LTitle->AsString(); }), "=Dr");
    }
    T->Next();
  }
  EXPECT_TRUE(T->Eof());
}
