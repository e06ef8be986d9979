// Each kind of restriction, written inside a FindItem's m:Restriction and
// checked by the EWS stand-in's validator against the schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "KvEwsStandIn.h"
#include "RestrictionCases.h"

using namespace Korvane;
using json = nlohmann::json;

namespace {

std::string N(const String& AText) { return TKvEncoding::ConvertW(AText, CP_UTF8).Bytes(); }

// ARestriction is pasted in as it is, so it must be well-formed and use the t prefix bound here.
// The schema fixes the order around it: the paging view before it, the parent folders after it.
std::string FindItem(const std::string& ARestriction) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\">"
         "<soap:Header><t:RequestServerVersion Version=\"Exchange2013_SP1\" /></soap:Header>"
         "<soap:Body><m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
         "</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned=\"50\" Offset=\"0\" BasePoint=\"Beginning\" />"
         "<m:Restriction>" +
         ARestriction +
         "</m:Restriction><m:ParentFolderIds><t:DistinguishedFolderId Id=\"inbox\" /></m:ParentFolderIds>"
         "</m:FindItem></soap:Body></soap:Envelope>";
}

std::string Joined(const json& AErrors) {
  std::string s;
  for (const auto& e : AErrors) s += e.get<std::string>() + "\n";
  return s;
}

class RestrictionStandIn : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    FSession = New<TKvEWSBaseSession>(nullptr);
  }
  void TearDown() override {
    // The session goes before the base fixture is torn down, the reverse of SetUp.
    FSession->Free();
    TKvEwsStandInTest::TearDown();
  }
  TKvEWSBaseSession* FSession = nullptr;
};

}  // namespace

TEST_F(RestrictionStandIn, EachKindValidatesInAFindItem) {
  size_t LSent = 0;
  for (const TRestrictionCase& c : KvRestrictionCases()) {
    if (!c.Sendable) continue;
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSRestriction> R = c.Make(FSession);
    const json r = Server().Validate(FindItem(N(KvRestrictionText(R.get()))));
    EXPECT_TRUE(r["valid"].get<bool>()) << Joined(r["errors"]);
    ++LSent;
  }
  // Pins the number of cases sent, since a shortened list or a case newly marked as not sendable
  // would otherwise go unnoticed. A new sendable case means raising it.
  EXPECT_EQ(LSent, 15u);
  // The schema refuses what the empty lists write, which is why they are
  // never sent; a negative mask, as a signed text would be, is refused too.
  for (const char* x : {"<t:And></t:And>", "<t:Or></t:Or>",
                        "<t:Excludes><t:ExtendedFieldURI PropertyTag=\"0x0E07\" PropertyType=\"Integer\" />"
                        "<t:Bitmask Value=\"-2147483648\" /></t:Excludes>"}) {
    SCOPED_TRACE(x);
    EXPECT_FALSE(Server().Validate(FindItem(x))["valid"].get<bool>());
  }
}

// Constants of every kind and masks at the 32-bit edges validate too.
TEST_F(RestrictionStandIn, ConstantsAndMasksValidate) {
  using O = TKvEWSRestrictionOperator;
  auto A = KvTestRestriction<TKvEWSRestrictionAnd>(FSession);
  A->AddRestriction(KvTestCompare(FSession, FLD_ITEM_SUBJECT, O::opIsEqualTo, Variant()).get());
  // Holds the five characters that XML has entities for, umlauts and a surrogate pair; a raw & or
  // < would break the whole envelope.
  A->AddRestriction(KvTestCompare(FSession, FLD_ITEM_SUBJECT, O::opIsEqualTo,
                                  Variant(String(u"a\"b'c&d<e>f Grüße \U0001D11E")))
                        .get());
  A->AddRestriction(KvTestCompare(FSession, FLD_MESSAGE_ISREAD, O::opIsEqualTo, Variant(true)).get());
  A->AddRestriction(KvTestCompare(FSession, FLD_ITEM_DATETIMERECEIVED, O::opIsGreaterThan,
                                  Variant(TDateTime(EncodeDate(2026, 3, 5) + EncodeTime(14, 7, 9, 123))))
                        .get());
  // (1 << 32) + 1 is 4294967297, with one bit inside the low 32 and one above. 0x80000000 is
  // 2147483648, which a signed 32-bit reading would turn into the -2147483648 refused above. The
  // last mask has all 64 bits set.
  for (UInt64 m : {UInt64(0), (UInt64(1) << 32) + 1, UInt64(0x80000000u), UInt64(0xFFFFFFFFu), ~UInt64(0)}) {
    auto B = KvTestRestriction<TKvEWSRestrictionBitMask>(FSession);
    B->SetFieldDef(MFLD_MESSAGE_FLAGS);
    B->SetBitMask(m);
    A->AddRestriction(B.get());
  }
  auto T = KvTestRestriction<TKvEWSRestrictionContent>(FSession);
  T->SetFieldDef(FLD_ITEM_SUBJECT);
  T->SetContainmentMode(TKvEWSContainmentMode::cmExactPhrase);
  T->SetContainmentComparison(TKvEWSContainmentComparison::ccExact);
  // An empty search text is an edge of its own: the element must still be written in a form the
  // schema takes.
  T->SetValue(u"");
  A->AddRestriction(T.get());
  // One verdict covers ten parts: four comparisons, five masks and the content search, so the
  // joined errors are what tells which of them failed.
  const json r = Server().Validate(FindItem(N(KvRestrictionText(A.get()))));
  EXPECT_TRUE(r["valid"].get<bool>()) << Joined(r["errors"]);
}
