// The message store against the stand-in's mailbox model: the identity and
// the display name, folders by distinguished name, the master category list,
// the user photo and the out-of-office settings; every request validated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "KvTestBase64.h"
#include "KvTestZone.h"
#include "EWSItemStandIn.h"
#include "uKvDateTimeUtils.h"
#include "uKvEWSClasses.h"
#include "uKvEWSMessage.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMessage_Task.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSRecipients.h"
#include "uKvXMLUtils.h"

namespace {

using namespace Korvane;
using nlohmann::json;

// Turns the library's String into a std::string through KvTestN, so results can be compared with
// plain literals and joined with +.
std::string N(const String& AText) { return KvTestN(AText); }
// Adds the date part and the time part into one TDateTime. The zone tests use it for local clock
// times, so the value carries no zone of its own.
TDateTime EncodeDateTime(Word y, Word mo, Word d, Word h, Word mi, Word sec, Word ms) {
  return TDateTime(EncodeDate(y, mo, d) + EncodeTime(h, mi, sec, ms));
}

// Runs AFunc and flattens what it throws into one line, so a single comparison covers class,
// message and error code. An EWS error reads "EEWSException: Scripted failure (ErrorAccessDenied).
// [ErrorAccessDenied]", and one without a code ends in "[]". Exceptions outside these two types
// pass through to the test framework.
template <class F>
std::string Raised(F AFunc) {
  // The handler for EEWSException stands first because C++ takes the first one that matches.
  // Behind the one for Exception it would lose an EWS error that derives from Exception, and the
  // bracketed code with it.
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  // Returned when nothing was thrown. Tests compare with this word, so it must not look like the
  // start of an exception text.
  return "nothing";
}

// The address is both the key of the mailbox in the model and the value of "owner". The requests
// are searched for it as well.
const std::string cOwner = "owner@example.test";
// Holds an umlaut and a character beyond the 16-bit range, which takes two units in UTF-16 and
// four bytes in UTF-8. A name cut or converted wrongly on its way through a request or answer
// shows up in the comparison.
const std::string cOwnerName = "Ann Öwner 𝄞";


// Fixture that pairs one client session with the shared server. A test describes its mailboxes,
// calls the store, then takes the requests since the last look and checks their order and bodies.
class EWSMsgStoreStandIn : public ::testing::Test {
 protected:
  // Exchange2016 is the starting version. Tests that compare versions call Start again, which
  // replaces the session and clears the server.
  void SetUp() override { Start(TServerVersion::Exchange2016); }
  // The session goes first and the server is cleared after it, the same order as in Start, so no
  // mailbox model or scripted rule reaches the next test.
  void TearDown() override {
    S.reset();
    Server().Reset();
  }
  // Can be called repeatedly within a test. Stores made before the call belong to the session that
  // is dropped here, so tests create new ones afterwards.
  void Start(TServerVersion AVersion) {
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
  }
  // Get hands out the one server that the tests share, which is why both Start and TearDown reset
  // it.
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // The owner's mailbox with AExtra's keys over the defaults.
  json Owner(const json& AExtra = json::object()) {
    // The defaults are three folders: a plain one, one of the kind CalendarFolder and the root.
    // They are enough for the identity lookup, which asks for the inbox.
    json b = {{"name", cOwnerName},
              {"folders",
               {{"inbox", {{"id", "F-inbox"}}},
                {"calendar", {{"id", "F-calendar"}, {"kind", "CalendarFolder"}}},
                {"msgfolderroot", {{"id", "F-root"}}}}}};
    // A key in AExtra replaces the whole default value and is not merged into it. Passing
    // "folders" with tasks alone would leave the mailbox without an inbox.
    for (auto& [k, v] : AExtra.items()) b[k] = v;
    return b;
  }
  // Sends the whole model with the owner's mailbox and any further ones. A second call replaces
  // the first, including failures scripted there; the identity test relies on this to let a failed
  // operation succeed later.
  void Mailboxes(const json& AOwner, const json& AMore = json::object()) {
    json m = {{cOwner, AOwner}};
    for (auto& [k, v] : AMore.items()) m[k] = v;
    json c = {{"op", "mailboxes"}, {"mailboxes", m}, {"owner", cOwner}};
    Server().Command(c);
    // Empties the request log, so the next Requests() starts at this point.
    // AnErrorAnswerOfApplyRaisesAndTheLocalValuesStay depends on it: the four requests of GetOOF
    // are gone before Apply is counted.
    Server().Log(true);
  }
  // Same as above, with AFail mapping an operation name to the error code it is answered with,
  // such as {"ConvertId", "ErrorInvalidIdMalformed"}. The other operations keep working.
  void Mailboxes(const json& AOwner, const json& AMore, const json& AFail) {
    json m = {{cOwner, AOwner}};
    for (auto& [k, v] : AMore.items()) m[k] = v;
    Server().Command({{"op", "mailboxes"}, {"mailboxes", m}, {"owner", cOwner}, {"fail", AFail}});
    Server().Log(true);
  }
  // Takes the requests out of the log: a second call straight after the first finds none. Many
  // tests call it without using the result, just to drop the requests of their preparation.
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  // Joins the operation names with blanks in the order sent, as in "GetFolder ConvertId
  // ResolveNames". No requests give an empty string.
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  // An empty AName means the owner's own store. Each call makes a new object, so an identity or
  // category list kept by an earlier store is not reused.
  TIntf<IKvEWSMsgStore> Store(const String& AName = String()) {
    return TIntf<IKvEWSMsgStore>(New<TKvEWSMsgStore>(S->get(), AName));
  }
  // Owned by the fixture. Stores are built on the object behind get(), so a test's stores must not
  // be used after Start has replaced the session.
  std::unique_ptr<TKvEwsStandInSession> S;
};

// Plain substring search in a request body. It depends on the exact text, including attribute
// order and blanks, such as the one before "/>" in the folder ids.
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// --- the identity --------------------------------------------------------------

TEST_F(EWSMsgStoreStandIn, AStoreOfAnAddressNamesItselfWithoutARequest) {
  // The model knows no mailbox for the address asked for below. That makes no difference, since
  // nothing is looked up.
  Mailboxes(Owner());
  TIntf<IKvEWSMsgStore> M = Store(u"b@example.test");
  EXPECT_EQ(N(M->GetDisplayName()), "b@example.test");
  // The address doubles as the id, and the change key stays empty.
  EXPECT_EQ(N(M->GetID().Id), "b@example.test");
  EXPECT_EQ(N(M->GetID().ChangeKey), "");
  EXPECT_EQ(M->GetCreatedBy(), S->get());
  // Checked last, so it covers all the getters above: none of them reached the server.
  EXPECT_EQ(Operations(Requests()), "");
}

// Without a name the store has to find out whose mailbox it is. It does so in three steps at the
// first need and keeps the result.
TEST_F(EWSMsgStoreStandIn, TheDefaultStoresNameCostsTheIdentitysThreeRequestsOnce) {
  Mailboxes(Owner());
  TIntf<IKvEWSMsgStore> M = Store();
  // Reading the id does not start the lookup. The three requests counted below come from
  // GetDisplayName.
  EXPECT_EQ(N(M->GetID().Id), "");
  EXPECT_EQ(N(M->GetDisplayName()), cOwnerName);
  auto R = Requests();
  // ASSERT rather than EXPECT, because the lines below index the three entries and must not run
  // with fewer.
  ASSERT_EQ(Operations(R), "GetFolder ConvertId ResolveNames");
  EXPECT_TRUE(Has(R[0].second, "<t:DistinguishedFolderId Id=\"inbox\" />")) << R[0].second;
  EXPECT_TRUE(Has(R[0].second, "<t:BaseShape>IdOnly</t:BaseShape>")) << R[0].second;
  EXPECT_TRUE(Has(R[1].second, "DestinationFormat=\"EwsId\"")) << R[1].second;
  // The conversion sends the inbox id from the first answer together with a probe address. The
  // store was given no name, yet the next request asks for the owner's address.
  EXPECT_TRUE(Has(R[1].second, "<t:AlternateId Format=\"EwsId\" Id=\"F-inbox\" Mailbox=\"identity-probe@example.invalid\" />"))
      << R[1].second;
  EXPECT_TRUE(Has(R[2].second, "<m:UnresolvedEntry>" + cOwner + "</m:UnresolvedEntry>")) << R[2].second;
  TIntf<IKvEWSRecipient> I = M->GetIdentity();
  EXPECT_EQ(N(I->GetEmailAddress()), cOwner);
  EXPECT_EQ(N(I->GetName()), cOwnerName);
  EXPECT_EQ(N(M->GetDisplayName()), cOwnerName);
  // Compares the pointers: the second call returns the same recipient object, not an equal copy.
  EXPECT_EQ(M->GetIdentity().get(), I.get());
  // The display name and the identity were both read again after the first three requests, and
  // nothing more was sent.
  EXPECT_EQ(Operations(Requests()), "");
}

// Only a complete identity is kept. A failure in the middle leaves the store as if it had not
// asked yet.
TEST_F(EWSMsgStoreStandIn, AFailedIdentityIsAskedAgainNextTime) {
  Mailboxes(Owner(), json::object(), {{"ConvertId", "ErrorInvalidIdMalformed"}});
  TIntf<IKvEWSMsgStore> M = Store();
  EXPECT_EQ(Raised([&] { M->GetDisplayName(); }), "EEWSException: Scripted failure (ErrorInvalidIdMalformed). [ErrorInvalidIdMalformed]");
  // The lookup stops at the failing step, so ResolveNames is not sent.
  EXPECT_EQ(Operations(Requests()), "GetFolder ConvertId");
  // The new model carries no failure. M is the same store as before, which shows that the error
  // did not stick to it.
  Mailboxes(Owner());
  EXPECT_EQ(N(M->GetDisplayName()), cOwnerName);
  // The retry begins again with GetFolder; the folder id obtained in the failed attempt is not
  // reused.
  EXPECT_EQ(Operations(Requests()), "GetFolder ConvertId ResolveNames");
}

// --- folders by distinguished name ------------------------------------------------

TEST_F(EWSMsgStoreStandIn, EveryDistinguishedNameGoesAsItsText) {
  // Taking the upper bound from the type information covers a value added to the enumeration later
  // without a change here. MaxValue is itself a valid value, hence <= in both loops.
  const auto* et = static_cast<const TRttiEnumerationType*>(TypeInfo<TDistinguishedFolderIdName>());
  json folders = json::object();
  std::vector<std::string> texts;
  for (Int64 i = 0; i <= et->MaxValue(); ++i) {
    // The serializer's text is the oracle's input; the schema checks it.
    const std::string t = N(KvEWSValueToText(static_cast<TDistinguishedFolderIdName>(i)));
    texts.push_back(t);
    folders[t] = {{"id", "F-" + t}};
  }
  // Three texts are fixed by hand because the rest of the test takes its expectations from the
  // serializer. Without these anchors, names shifted by one place would agree with themselves.
  EXPECT_EQ(texts[static_cast<size_t>(TDistinguishedFolderIdName::dfininbox)], "inbox");
  EXPECT_EQ(texts[static_cast<size_t>(TDistinguishedFolderIdName::dfincalendar)], "calendar");
  EXPECT_EQ(texts[static_cast<size_t>(TDistinguishedFolderIdName::dfinmsgfolderroot)], "msgfolderroot");
  // The folders built above replace the default three, so each name resolves to an id made from
  // its own text.
  Mailboxes(Owner({{"folders", folders}}));
  TIntf<IKvEWSMsgStore> M = Store();
  for (Int64 i = 0; i <= et->MaxValue(); ++i) {
    const std::string& t = texts[static_cast<size_t>(i)];
    // Names the folder in a failure message, as the checks inside the loop are the same for all of
    // them.
    SCOPED_TRACE(t);
    const TItemId id = M->GetFolderId(static_cast<TDistinguishedFolderIdName>(i));
    EXPECT_EQ(N(id.Id), "F-" + t);
    // The change key is formed from the id: "F-inbox" gives "CK-F-inbox".
    EXPECT_EQ(N(id.ChangeKey), "CK-F-" + t);
    // Read inside the loop, so each name is seen to cost exactly one request.
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetFolder");
    EXPECT_TRUE(Has(R[0].second, "<t:DistinguishedFolderId Id=\"" + t + "\" />")) << R[0].second;
  }
}

TEST_F(EWSMsgStoreStandIn, NoneOrTwoFoldersRaiseAndFindFolderIdAnswersFalse) {
  // Three ways of not having one folder: "copies" 0 answers without a folder, 2 answers with two,
  // and the journal is missing from the model altogether.
  Mailboxes(Owner({{"folders",
                    {{"inbox", {{"id", "F-inbox"}}},
                     {"notes", {{"id", "F-notes"}, {"copies", 0}}},
                     {"tasks", {{"id", "F-tasks"}, {"copies", 2}}}}}}));
  TIntf<IKvEWSMsgStore> M = Store();
  // An answer with two folders raises the same text as one with none. For the journal the message
  // is the server's own, yet the error code is the same, ErrorFolderNotFound.
  const std::string cNone =
      "EEWSException: There was no FolderId in the SOAP Response! (ErrorFolderNotFound). [ErrorFolderNotFound]";
  EXPECT_EQ(Raised([&] { M->GetFolderId(TDistinguishedFolderIdName::dfinnotes); }), cNone);
  EXPECT_EQ(Raised([&] { M->GetFolderId(TDistinguishedFolderIdName::dfintasks); }), cNone);
  EXPECT_EQ(Raised([&] { M->GetFolderId(TDistinguishedFolderIdName::dfinjournal); }),
            "EEWSException: The specified folder could not be found in the store (ErrorFolderNotFound). [ErrorFolderNotFound]");
  for (auto f : {TDistinguishedFolderIdName::dfinnotes, TDistinguishedFolderIdName::dfintasks,
                 TDistinguishedFolderIdName::dfinjournal}) {
    // Filled beforehand so that the test can tell a cleared id from an untouched one. A caller who
    // ignores the result must not be left with the old id.
    TItemId id = TItemId::Create(u"stale", u"stale");
    EXPECT_FALSE(M->FindFolderId(f, id));
    EXPECT_EQ(N(id.Id), "");
    EXPECT_EQ(N(id.ChangeKey), "");
  }
  TItemId id;
  EXPECT_TRUE(M->FindFolderId(TDistinguishedFolderIdName::dfininbox, id));
  EXPECT_EQ(N(id.Id), "F-inbox");
  // Three raising calls, three that answer false and one that finds the inbox make seven:
  // FindFolderId costs one request whatever its outcome.
  EXPECT_EQ(Operations(Requests()), "GetFolder GetFolder GetFolder GetFolder GetFolder GetFolder GetFolder");
}

// FindFolderId answers false for a missing folder. Trouble in reaching the server or reading its
// answer must stay an exception, or a caller would take a dropped connection for a folder that
// does not exist.
TEST_F(EWSMsgStoreStandIn, FindFolderIdPassesTransportFailuresAndFaults) {
  const std::string cFault =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
      "</faultcode><faultstring>The request failed schema validation.</faultstring></s:Fault></s:Body></s:Envelope>";
  // The headers shared by the two XML answers. The HTTP error below carries plain text instead.
  const json cXml = {{"Content-Type", "text/xml; charset=utf-8"}};
  struct Case {
    const char* what;
    json answer;
  } cases[] = {
      {"a SOAP fault", {{"status", 500}, {"headers", cXml}, {"body", cFault}}},
      {"a dropped connection", {{"drop", true}}},
      {"an HTTP error", {{"status", 503}, {"headers", {{"Content-Type", "text/plain"}}}, {"body", "busy"}}},
      {"an answer without its message",
       {{"status", 200}, {"headers", cXml}, {"body", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server().Reset();
    // A rule answers GetFolder with the given response in place of the mailbox model, which is how
    // malformed and dropped answers are produced.
    Server().Rules(cKvEwsStandInPath, json::array({{{"operation", "GetFolder"}, {"answers", json::array({c.answer})}}}));
    TIntf<IKvEWSMsgStore> M = Store();
    TItemId id;
    const std::string r = Raised([&] { M->FindFolderId(TDistinguishedFolderIdName::dfininbox, id); });
    // Checks that FindFolderId raised at all; an answer of false would give "nothing" here.
    EXPECT_NE(r, "nothing");
    // rfind with position 0 tests only the beginning of the text: 0 means it starts with the word,
    // npos that it does not. These failures are raised as another class than the one for errors
    // reported inside an EWS answer.
    EXPECT_EQ(r.rfind("EEWSException", 0), std::string::npos) << r;
    // The transport may try a dropped request once more.
    const std::string ops = Operations(Requests());
    EXPECT_TRUE(ops == "GetFolder" || ops == "GetFolder GetFolder") << ops;
  }
}

// --- the master category list ----------------------------------------------------

TEST_F(EWSMsgStoreStandIn, CategoriesNeedExchange2013AndAreFetchedOnce) {
  // A version before Exchange2013, the first one for which the list is fetched.
  Start(TServerVersion::Exchange2010_SP2);
  Mailboxes(Owner({{"categories", KvTestBase64("<categories default=\"A\"><category name=\"A\"/></categories>")}}));
  // The colon belongs to the check. It pins the class to Exception itself, since the text of an
  // EWS error would begin with "EEWSException: ".
  EXPECT_EQ(Raised([&] { Store()->GetCategories(); }).rfind("Exception: ", 0), 0u);
  EXPECT_TRUE(Has(Raised([&] { Store()->GetCategories(); }), "GetCategories")) << Raised([&] { Store()->GetCategories(); });
  // Still empty after the calls above: the version is checked before a request is built.
  EXPECT_EQ(Operations(Requests()), "");
  for (auto v : {TServerVersion::Exchange2013, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    // This document is stored in UTF-16, while the tests further down use single-byte encodings
    // and UTF-8.
    Mailboxes(Owner({{"categories_file", "store/categories-utf16.xml"}}));
    TIntf<IKvEWSMsgStore> M = Store();
    TIntf<IKvEWSCategories> C = M->GetCategories();
    // The second call returns the same object. Together with the single request below, this shows
    // that the store keeps its list.
    EXPECT_EQ(M->GetCategories().get(), C.get());
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetUserConfiguration");
    // The list is a configuration named CategoryList attached to the calendar folder, and all its
    // properties are asked for.
    EXPECT_TRUE(Has(R[0].second,
                    "<m:UserConfigurationName Name=\"CategoryList\"><t:DistinguishedFolderId Id=\"calendar\" />"
                    "</m:UserConfigurationName><m:UserConfigurationProperties>All"
                    "</m:UserConfigurationProperties>"))
        << R[0].second;
    EXPECT_EQ(N(C->GetDefaultCategory()), "Wichtig ü");
    // ASSERT, as the lines below read the entries at 1 and 2.
    ASSERT_EQ(C->Count(), 3);
    EXPECT_EQ(N(C->GetCategory(1)->Name()), "Musik 𝄞");
    EXPECT_EQ(C->GetCategory(1)->ShortCut(), 16507);
    // Comes to 65280 + 16711680 + 255 = 16777215, all three colour bytes at their maximum.
    EXPECT_EQ(C->GetCategory(2)->Color(), 255 + 255 * 256 + 255 * 65536);
  }
}

TEST_F(EWSMsgStoreStandIn, TheCategoryDocumentsOfTheMailbox) {
  // Each row gives a document, its default category and its number of entries. The default may be
  // missing while there are entries, and may name a category although the list is empty.
  struct Case {
    const char* file;
    const char* def;
    Integer count;
  } cases[] = {
      {"store/categories-utf8.xml", "Rot", 2},
      {"store/categories-nodefault.xml", "", 1},
      {"store/categories-empty.xml", "Rot", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Mailboxes(Owner({{"categories_file", c.file}}));
    // A new store for each document, since one that has its list would not ask again.
    TIntf<IKvEWSCategories> C = Store()->GetCategories();
    EXPECT_EQ(N(C->GetDefaultCategory()), c.def);
    EXPECT_EQ(C->Count(), c.count);
    Requests();
  }
}

// Without a byte-order mark the declaration names the encoding; a document
// that names none is UTF-8.
TEST_F(EWSMsgStoreStandIn, ACategoryDocumentIsReadInTheEncodingItDeclares) {
  // The left side holds raw bytes, the right side the default and the names joined by "|". Byte
  // 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so that row tells
  // the two apart. A hex escape runs on over following hex digits, so a letter from a to f must
  // not come right after one.
  const std::pair<std::string, std::string> CCases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><categories default=\"Gr\xFCn\">"
       "<category name=\"Gr\xFCn\"/><category name=\"\xC4rger \xDF\"/></categories>",
       "Grün|Grün|Ärger ß"},
      {"<?xml version='1.0' encoding='iso-8859-1'?>\r\n<categories default=\"\xE9t\xE9\">"
       "<category name=\"\xE9t\xE9\"/></categories>",
       "été|été"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><categories default=\"\x80uro\">"
       "<category name=\"\x80uro\"/></categories>",
       "€uro|€uro"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><categories default=\"Gr\xC3\xBCn\">"
       "<category name=\"Gr\xC3\xBCn\"/></categories>",
       "Grün|Grün"},
      {"<categories default=\"Gr\xC3\xBCn\"><category name=\"\xF0\x9D\x84\x9E\"/></categories>",
       "Grün|𝄞"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    // The new session matters here: the version is fixed when the session is made.
    Start(v);
    // The category list needs a later server: raised before anything is sent.
    if (v < TServerVersion::Exchange2013) {
      Mailboxes(Owner());
      const std::string LRaised = Raised([&] { Store()->GetCategories(); });
      EXPECT_TRUE(Has(LRaised, "GetCategories") && Has(LRaised, "Exchange2010_SP2")) << LRaised;
      EXPECT_EQ(Operations(Requests()), "");
      // Nothing more can be checked at this version, as the documents would not be fetched.
      continue;
    }
    // Every row gets its own model and its own store, so a list from the row before cannot answer
    // for it.
    for (const auto& [LDocument, LExpected] : CCases) {
      SCOPED_TRACE(LExpected);
      Mailboxes(Owner({{"categories", KvTestBase64(LDocument)}}));
      TIntf<IKvEWSCategories> C = Store()->GetCategories();
      std::string LGot = N(C->GetDefaultCategory());
      // Builds the same form as the right side of the table. For the first row the default "Grün"
      // is followed by "|Grün" and "|Ärger ß".
      for (Integer i = 0; i < C->Count(); ++i) LGot += "|" + N(C->GetCategory(i)->Name());
      EXPECT_EQ(LGot, LExpected);
      // One request per document, which also shows that no earlier list was reused.
      EXPECT_EQ(Operations(Requests()), "GetUserConfiguration");
    }
  }
}

// One store goes through four bad answers and then a good one. An error must leave nothing behind
// that a later call would return as the list.
TEST_F(EWSMsgStoreStandIn, ABadCategoryListRaisesAndIsNotKept) {
  // The text has 17 characters, four groups of four and one left over. A single Base64 character
  // carries six bits, too few for a byte, so the data cannot be decoded.
  Mailboxes(Owner({{"categories", "PGNhdGVnb3JpZXMvP"}}));
  TIntf<IKvEWSMsgStore> M = Store();
  EXPECT_EQ(Raised([&] { M->GetCategories(); }), "Exception: Invalid Base64 data!");
  EXPECT_EQ(Raised([&] { M->GetCategories(); }), "Exception: Invalid Base64 data!");
  // Two calls, two requests: the failed result was not kept.
  EXPECT_EQ(Operations(Requests()), "GetUserConfiguration GetUserConfiguration");
  // Well-formed XML with a colour that is not a number. The error comes from converting the
  // attribute, hence the other exception class.
  Mailboxes(Owner({{"categories", KvTestBase64("<categories><category color=\"red\"/></categories>")}}));
  EXPECT_EQ(Raised([&] { M->GetCategories(); }).rfind("EConvertError: ", 0), 0u);
  Mailboxes(Owner());  // no list at all: the server's error
  EXPECT_EQ(Raised([&] { M->GetCategories(); }),
            "EEWSException: The specified object was not found in the store (ErrorItemNotFound). [ErrorItemNotFound]");
  // A list may have a default and no entries. That it is read by the same M proves the store
  // recovered from the errors above.
  Mailboxes(Owner({{"categories", KvTestBase64("<categories default=\"x\"/>")}}));
  EXPECT_EQ(N(M->GetCategories()->GetDefaultCategory()), "x");
  Requests();
}

// A successful answer that lacks the configuration or its data names what
// it lacks; nothing is kept, and the next call asks again.
TEST_F(EWSMsgStoreStandIn, AConfigurationWithoutItsDataRaisesNamingWhatIsMissing) {
  // The opening of a successful answer, up to the place where the configuration belongs. The cases
  // differ only in what stands between it and LTail.
  const std::string LHead =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<s:Body><m:GetUserConfigurationResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
      "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
      "<m:GetUserConfigurationResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>";
  const std::string LTail = "</m:GetUserConfigurationResponseMessage></m:ResponseMessages>"
                            "</m:GetUserConfigurationResponse></s:Body></s:Envelope>";
  // The parts that identify the configuration. They are present in the complete answer as well, so
  // XmlData is what makes the difference.
  const std::string LName = "<t:UserConfigurationName Name=\"CategoryList\"><t:DistinguishedFolderId Id=\"calendar\"/>"
                            "</t:UserConfigurationName><t:ItemId Id=\"UC-1\" ChangeKey=\"CK-UC-1\"/>";
  // The first two cases have a configuration without XmlData, the second of them with an empty
  // dictionary in its place; the third has no configuration. The brackets at the end are empty
  // because the answer itself says NoError and so supplies no error code.
  const std::pair<std::string, std::string> CCases[] = {
      {"<m:UserConfiguration>" + LName + "</m:UserConfiguration>",
       "EEWSException: The user configuration \"CategoryList\" holds no XmlData! []"},
      {"<m:UserConfiguration>" + LName + "<t:Dictionary/></m:UserConfiguration>",
       "EEWSException: The user configuration \"CategoryList\" holds no XmlData! []"},
      {"", "EEWSException: The answer of GetUserConfiguration holds no UserConfiguration! []"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    // The category list needs a later server: raised before anything is sent.
    if (v < TServerVersion::Exchange2013) {
      Mailboxes(Owner());
      const std::string LRaised = Raised([&] { Store()->GetCategories(); });
      EXPECT_TRUE(Has(LRaised, "GetCategories") && Has(LRaised, "Exchange2010_SP2")) << LRaised;
      EXPECT_EQ(Operations(Requests()), "");
      continue;
    }
    // Each answer twice, then a whole list.
    json LAnswers = json::array();
    // Answers are used up in the order given. Two for each of the three cases make six, and the
    // complete one is the seventh, so this order must match the loop that reads them.
    for (const auto& c : CCases)
      for (int i = 0; i < 2; ++i)
        LAnswers.push_back({{"status", 200},
                            {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                            {"body", LHead + c.first + LTail}});
    LAnswers.push_back({{"status", 200},
                        {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                        {"body", LHead + "<m:UserConfiguration>" + LName + "<t:XmlData>" +
                                     KvTestBase64("<categories default=\"y\"/>") + "</t:XmlData></m:UserConfiguration>" +
                                     LTail}});
    // The rule replaces the mailbox model for this operation, which is why Mailboxes is not called
    // on this path.
    Server().Rules(cKvEwsStandInPath, json::array({{{"operation", "GetUserConfiguration"}, {"answers", LAnswers}}}));
    TIntf<IKvEWSMsgStore> M = Store();
    for (const auto& [LInner, LExpected] : CCases) {
      SCOPED_TRACE(LInner);
      EXPECT_EQ(Raised([&] { M->GetCategories(); }), LExpected);
      // The repeated call must raise the same error from a new request; a store that had kept an
      // empty list would return it here.
      EXPECT_EQ(Raised([&] { M->GetCategories(); }), LExpected);
      EXPECT_EQ(Operations(Requests()), "GetUserConfiguration GetUserConfiguration");
    }
    // Takes the seventh answer with the store that has already failed six times.
    EXPECT_EQ(N(M->GetCategories()->GetDefaultCategory()), "y");
    Requests();
  }
}

// --- the user photo --------------------------------------------------------------

TEST_F(EWSMsgStoreStandIn, ThePhotoOfEverySizeAtTheStreamsPosition) {
  // Eight signature bytes and the 256 possible byte values, 264 in all. Zero bytes, line ends and
  // bytes above 127 would reveal any treatment of the photo as text.
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 256; ++i) png += static_cast<char>(i);
  Mailboxes(Owner({{"photo", KvTestBase64(png)}}));
  TIntf<IKvEWSMsgStore> M = Store();
  // Fetches the identity in advance, because the photo request needs the owner's address.
  // Otherwise the first size would show three extra requests.
  M->GetIdentity();
  Requests();
  // The entries must stand in the order of TSizeRequested, since the loop uses one index for both.
  const char* texts[] = {"HR48x48", "HR64x64", "HR96x96", "HR120x120", "HR240x240",
                         "HR360x360", "HR432x432", "HR504x504", "HR648x648"};
  for (int i = 0; i <= static_cast<int>(TSizeRequested::HR648X648); ++i) {
    SCOPED_TRACE(texts[i]);
    // The house stream is written in place and keeps its position; another
    // stream takes one write and moves on. Neither is rewound.
    std::unique_ptr<TStream, TKvFreeObject> out(i % 2 ? static_cast<TStream*>(TKvMemoryStream::Create(4096))
                                                      : static_cast<TStream*>(New<TMemoryStream>()));
    // Four bytes are written and the position is set back to 2. The photo then overwrites "ad" and
    // the first two bytes survive, which a rewind to the start would destroy.
    out->WriteBuffer("lead", 4);
    out->SetPosition(2);
    M->GetUserPhoto(out.get(), static_cast<TSizeRequested>(i));
    // With 264 bytes of photo, the odd rounds stay at 2 and the even ones end at 266.
    EXPECT_EQ(out->Position(), i % 2 ? 2 : static_cast<Int64>(2 + png.size()));
    ASSERT_EQ(out->Size(), static_cast<Int64>(2 + png.size()));
    std::string got(static_cast<size_t>(out->Size()), '\0');
    // The reading position is set explicitly, as the two kinds of stream stand at different places
    // by now.
    out->SetPosition(0);
    out->ReadBuffer(got.data(), out->Size());
    EXPECT_EQ(got, "le" + png);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetUserPhoto");
    EXPECT_TRUE(Has(R[0].second, std::string("<m:Email>") + cOwner + "</m:Email><m:SizeRequested>" + texts[i] +
                                     "</m:SizeRequested>"))
        << R[0].second;
  }
  // The new model has no photo. M still knows its owner, so the error comes from the photo request
  // itself.
  Mailboxes(Owner());
  std::unique_ptr<TKvMemoryStream, TKvFreeObject> out(TKvMemoryStream::Create(4096));
  EXPECT_EQ(Raised([&] { M->GetUserPhoto(out.get(), TSizeRequested::HR48x48); }),
            "EEWSException: Scripted failure (ErrorItemNotFound). [ErrorItemNotFound]");
  // On an error the caller's stream is left untouched, with no partial data in it.
  EXPECT_EQ(out->Size(), 0);
  Requests();
}

// --- out-of-office settings --------------------------------------------------------

json Oof(const json& AValues) { return {{"oof", AValues}}; }

// The owner's mailbox has no "oof" values here, so what the getters return are the client's own
// defaults for absent elements.
TEST_F(EWSMsgStoreStandIn, AbsentSettingsReadTheirDefaults) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Mailboxes(Owner());
    TIntf<IKvEWSMsgStore> M = Store();
    TIntf<IKvEWSOOF> O = M->GetOOF();
    auto R = Requests();
    // The settings are asked for by address, so a new store first needs the three requests of its
    // identity.
    ASSERT_EQ(Operations(R), "GetFolder ConvertId ResolveNames GetUserOofSettingsRequest");
    EXPECT_TRUE(Has(R[3].second, "<t:Mailbox><t:Address>" + cOwner + "</t:Address></t:Mailbox>")) << R[3].second;
    EXPECT_EQ(O->GetState(), TOofState::osDisabled);
    EXPECT_EQ(O->GetExternalAudience(), TExternalAudience::eaNone);
    EXPECT_EQ(O->GetAllowExternalOof(), TExternalAudience::eaNone);
    // Zero stands for an absent time. Callers have to compare with it before using the value as a
    // date.
    EXPECT_EQ(O->GetStartTime(), TDateTime(0));
    EXPECT_EQ(O->GetEndTime(), TDateTime(0));
    EXPECT_EQ(N(O->GetInternalReply()), "");
    EXPECT_EQ(N(O->GetExternalReply()), "");
    // Setting one time makes its path; the other stays absent.
    const TDateTime t = EncodeDateTime(2026, 3, 1, 12, 30, 0, 0);
    // The setter changes the local settings only; the last check of the loop finds no request.
    O->SetStartTime(t);
    EXPECT_EQ(O->GetStartTime(), t);
    EXPECT_EQ(O->GetEndTime(), TDateTime(0));
    EXPECT_EQ(O->GetState(), TOofState::osDisabled);
    EXPECT_EQ(Operations(Requests()), "");
  }
}

TEST_F(EWSMsgStoreStandIn, StoredSettingsAreReadAndAppliedUnchangedKeepTheirUTCClock) {
  // Set before the times are read, because the getters convert from UTC to the local zone. The
  // object has a name so that it lives to the end of the test.
  TZoneSetting z("Europe/Berlin");
  // One time in winter and one in summer give two different offsets within the same settings. The
  // replies hold characters outside ASCII and ones that XML must escape.
  Mailboxes(Owner(Oof({{"OofState", "Scheduled"},
                       {"ExternalAudience", "Known"},
                       {"AllowExternalOof", "Known"},
                       {"StartTime", "2026-01-05T08:00:00Z"},
                       {"EndTime", "2026-07-05T16:30:00Z"},
                       {"InternalReply", "Bin weg – zurück am Montag 𝄞"},
                       {"ExternalReply", "Out <until> Monday & later"}})));
  TIntf<IKvEWSMsgStore> M = Store();
  TIntf<IKvEWSOOF> O = M->GetOOF();
  Requests();
  EXPECT_EQ(O->GetState(), TOofState::osScheduled);
  EXPECT_EQ(O->GetExternalAudience(), TExternalAudience::eaKnown);
  EXPECT_EQ(O->GetAllowExternalOof(), TExternalAudience::eaKnown);
  // Local times: Berlin is an hour ahead in winter, two in summer.
  EXPECT_EQ(N(KvDateTimeToXML(O->GetStartTime(), tzfNA)).substr(0, 19), "2026-01-05T09:00:00");
  EXPECT_EQ(N(KvDateTimeToXML(O->GetEndTime(), tzfNA)).substr(0, 19), "2026-07-05T18:30:00");
  EXPECT_EQ(N(O->GetInternalReply()), "Bin weg – zurück am Montag 𝄞");
  EXPECT_EQ(N(O->GetExternalReply()), "Out <until> Monday & later");
  // Nothing was set, so this sends back what was read.
  O->Apply();
  auto R = Requests();
  ASSERT_EQ(Operations(R), "SetUserOofSettingsRequest");
  const std::string& b = R[0].second;
  EXPECT_TRUE(Has(b, "<t:Mailbox><t:Address>" + cOwner + "</t:Address><t:RoutingType>SMTP</t:RoutingType></t:Mailbox>"))
      << b;
  // The element order is part of the check. The times leave in UTC exactly as they came, although
  // they were read as local times in between, and the reply text is escaped again.
  EXPECT_TRUE(Has(b,
                  "<t:UserOofSettings><t:OofState>Scheduled</t:OofState><t:ExternalAudience>Known"
                  "</t:ExternalAudience><t:Duration><t:StartTime>2026-01-05T08:00:00Z</t:StartTime><t:EndTime>"
                  "2026-07-05T16:30:00Z</t:EndTime></t:Duration><t:InternalReply><t:Message>Bin weg – zurück am "
                  "Montag 𝄞</t:Message></t:InternalReply><t:ExternalReply><t:Message>Out &lt;until&gt; Monday "
                  "&amp; later</t:Message></t:ExternalReply></t:UserOofSettings>"))
      << b;
  // AllowExternalOof can be read but is not part of what Apply sends. That it reads Known again
  // below comes from the value the server already had.
  EXPECT_FALSE(Has(b, "AllowExternalOof")) << b;
  // The server keeps what was sent.
  TIntf<IKvEWSOOF> again = M->GetOOF();
  EXPECT_EQ(again->GetStartTime(), O->GetStartTime());
  EXPECT_EQ(again->GetEndTime(), O->GetEndTime());
  EXPECT_EQ(N(again->GetInternalReply()), N(O->GetInternalReply()));
  EXPECT_EQ(again->GetAllowExternalOof(), TExternalAudience::eaKnown);
  Requests();
}

// Under zones with summer time: times applied unchanged go back as the
// instants read, the repeated autumn hour too, and times set read back
// exactly what was set.
TEST_F(EWSMsgStoreStandIn, OutOfOfficeTimesKeepTheirInstantsInEveryZone) {
  // Each row names a zone and two instants next to or around a change of the clocks.
  struct TCase {
    const char* Zone;
    const char* Start;  // as the server holds them
    const char* End;
  };
  // In New York both 05:30Z and 06:30Z read as 01:30 on that day, first at four hours behind UTC
  // and then at five. Going back from the local time alone could not tell them apart, so unchanged
  // times must be sent from the original instant. The last two rows lie at the spring change,
  // where Berlin goes from 01:59:59 to 03:00 at 01:00Z.
  const TCase CCases[] = {
      // 02:30 CEST, the first of Berlin's two 02:30s.
      {"Europe/Berlin", "2026-10-24T22:00:00Z", "2026-10-25T00:30:00Z"},
      // 01:30 EDT, the first of New York's two 01:30s, and one after it.
      {"America/New_York", "2026-11-01T05:30:00Z", "2026-11-01T06:30:00Z"},
      {"Europe/Berlin", "2026-03-29T00:30:00Z", "2026-03-29T01:00:00Z"},
      {"America/New_York", "2026-03-08T06:59:59Z", "2026-03-08T07:00:00Z"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    for (const TCase& c : CCases) {
      SCOPED_TRACE(std::string(c.Zone) + " " + c.End);
      // Built anew for each row, before the store reads any time.
      TZoneSetting z(c.Zone);
      Mailboxes(Owner(Oof({{"OofState", "Scheduled"}, {"StartTime", c.Start}, {"EndTime", c.End}})));
      TIntf<IKvEWSMsgStore> M = Store();
      TIntf<IKvEWSOOF> O = M->GetOOF();
      // Read as local time first, as an application shows them.
      O->GetStartTime();
      O->GetEndTime();
      // Drops the four requests of GetOOF, so that Apply stands alone in the next check.
      Requests();
      O->Apply();
      auto R = Requests();
      ASSERT_EQ(Operations(R), "SetUserOofSettingsRequest");
      EXPECT_TRUE(Has(R[0].second, std::string("<t:Duration><t:StartTime>") + c.Start + "</t:StartTime><t:EndTime>" +
                                       c.End + "</t:EndTime></t:Duration>"))
          << R[0].second;
    }
    // The opposite direction: a local time set by the caller and the UTC text expected in the
    // request.
    struct TSet {
      const char* Zone;
      TDateTime Local;
      const char* Sent;
    };
    // Berlin is one hour ahead on 1 March and two on 31 July, so 23:59:59 becomes 21:59:59Z. New
    // York's 20:15 on 31 December is five hours behind and becomes 01:15Z of the next day, in the
    // next year.
    const TSet CSets[] = {
        {"Europe/Berlin", EncodeDateTime(2026, 3, 1, 12, 30, 0, 0), "2026-03-01T11:30:00Z"},
        {"Europe/Berlin", EncodeDateTime(2026, 7, 31, 23, 59, 59, 0), "2026-07-31T21:59:59Z"},
        {"America/New_York", EncodeDateTime(2026, 3, 1, 12, 30, 0, 0), "2026-03-01T17:30:00Z"},
        {"America/New_York", EncodeDateTime(2026, 12, 31, 20, 15, 0, 0), "2027-01-01T01:15:00Z"},
        {"UTC", EncodeDateTime(2026, 3, 1, 12, 30, 0, 0), "2026-03-01T12:30:00Z"},
    };
    for (const TSet& c : CSets) {
      SCOPED_TRACE(std::string(c.Zone) + " " + c.Sent);
      TZoneSetting z(c.Zone);
      Mailboxes(Owner());
      TIntf<IKvEWSMsgStore> M = Store();
      TIntf<IKvEWSOOF> O = M->GetOOF();
      // Needed for the check below, since the duration is sent only in the scheduled state.
      O->SetState(TOofState::osScheduled);
      O->SetStartTime(c.Local);
      O->SetEndTime(c.Local);
      // Read before Apply, this shows that the change to UTC and back inside the object loses
      // nothing.
      EXPECT_EQ(O->GetStartTime(), c.Local);
      EXPECT_EQ(O->GetEndTime(), c.Local);
      Requests();
      O->Apply();
      auto R = Requests();
      ASSERT_EQ(Operations(R), "SetUserOofSettingsRequest");
      EXPECT_TRUE(Has(R[0].second, std::string("<t:StartTime>") + c.Sent + "</t:StartTime>")) << R[0].second;
      // Read back from the server, the same again.
      EXPECT_EQ(M->GetOOF()->GetStartTime(), c.Local);
      Requests();
    }
  }
}

// Settings whose texts are not of their types raise EConvertError naming
// the text and the field.
TEST_F(EWSMsgStoreStandIn, OutOfOfficeTextsOfTheWrongTypeRaiseNamingThem) {
  // A row replaces one setting by a bad text and names the getter that must object to it. Read can
  // be a plain function pointer because the lambdas capture nothing.
  struct TCase {
    const char* Key;
    const char* Text;
    void (*Read)(IKvEWSOOF*);
    const char* Expected;
  };
  // "all" fails although "All" is a valid audience, so the comparison respects case. "2026-07-05"
  // fails because a date without a time is not an xs:dateTime.
  const TCase CCases[] = {
      {"OofState", "Sometimes", [](IKvEWSOOF* O) { O->GetState(); },
       "EConvertError: Failed to get the EnumValue for Sometimes (field \"OofState\")"},
      {"ExternalAudience", "Friends", [](IKvEWSOOF* O) { O->GetExternalAudience(); },
       "EConvertError: Failed to get the EnumValue for Friends (field \"ExternalAudience\")"},
      {"AllowExternalOof", "all", [](IKvEWSOOF* O) { O->GetAllowExternalOof(); },
       "EConvertError: Failed to get the EnumValue for all (field \"AllowExternalOof\")"},
      {"StartTime", "soon", [](IKvEWSOOF* O) { O->GetStartTime(); },
       "EConvertError: \"soon\" is not a valid xs:dateTime value (field \"StartTime\")"},
      {"EndTime", "2026-07-05", [](IKvEWSOOF* O) { O->GetEndTime(); },
       "EConvertError: \"2026-07-05\" is not a valid xs:dateTime value (field \"EndTime\")"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    for (const TCase& c : CCases) {
      SCOPED_TRACE(c.Key);
      // Starts from values that are in order and overwrites one, so an error can come only from
      // the field under test. ExternalAudience and AllowExternalOof are added by their rows.
      json v = {{"OofState", "Enabled"}, {"StartTime", "2026-01-05T08:00:00Z"}, {"EndTime", "2026-01-06T08:00:00Z"}};
      v[c.Key] = c.Text;
      Mailboxes(Owner(Oof(v)));
      // Fetching the settings does not raise. The texts are converted when a getter asks for them,
      // so a bad field does not keep the others from being read.
      TIntf<IKvEWSOOF> O = Store()->GetOOF();
      Requests();
      EXPECT_EQ(Raised([&] { c.Read(O.get()); }), c.Expected);
    }
  }
}

// The times are set in all three states, but the request has a duration only in the scheduled one.
TEST_F(EWSMsgStoreStandIn, TheDurationGoesOnlyWhenScheduled) {
  // In UTC the local times equal the sent ones, which keeps the zone conversion out of this test.
  TZoneSetting z("UTC");
  for (TOofState st : {TOofState::osDisabled, TOofState::osEnabled, TOofState::osScheduled}) {
    SCOPED_TRACE(static_cast<int>(st));
    Mailboxes(Owner());
    TIntf<IKvEWSMsgStore> M = Store();
    TIntf<IKvEWSOOF> O = M->GetOOF();
    O->SetState(st);
    O->SetExternalAudience(TExternalAudience::eaAll);
    O->SetStartTime(EncodeDateTime(2026, 12, 24, 0, 0, 0, 0));
    O->SetEndTime(EncodeDateTime(2027, 1, 6, 23, 59, 59, 0));
    // Each round uses a new store, so the three identity requests and the reading of the settings
    // have to be dropped every time.
    Requests();
    O->Apply();
    auto R = Requests();
    ASSERT_EQ(Operations(R), "SetUserOofSettingsRequest");
    const std::string& b = R[0].second;
    EXPECT_TRUE(Has(b, "<t:ExternalAudience>All</t:ExternalAudience>")) << b;
    // Replies never set go as empty messages.
    EXPECT_TRUE(Has(b, "<t:InternalReply><t:Message/></t:InternalReply><t:ExternalReply><t:Message/></t:ExternalReply>") ||
                Has(b,
                    "<t:InternalReply><t:Message></t:Message></t:InternalReply><t:ExternalReply><t:Message></t:Message>"
                    "</t:ExternalReply>"))
        << b;
    // Scheduled is the one state that must carry both times; for the other two even the word
    // Duration must be absent.
    if (st == TOofState::osScheduled)
      EXPECT_TRUE(Has(b,
                      "<t:Duration><t:StartTime>2026-12-24T00:00:00Z</t:StartTime><t:EndTime>2027-01-06T23:59:59Z"
                      "</t:EndTime></t:Duration>"))
          << b;
    else
      EXPECT_FALSE(Has(b, "Duration")) << b;
    // After Apply the object shows what it sent.
    EXPECT_EQ(O->GetState(), st);
  }
}

// Clear sends its request itself; no Apply follows here.
TEST_F(EWSMsgStoreStandIn, ClearSendsDisabledNoneAndTwoEmptyReplies) {
  Mailboxes(Owner(Oof({{"OofState", "Enabled"},
                       {"ExternalAudience", "All"},
                       {"StartTime", "2026-01-05T08:00:00Z"},
                       {"EndTime", "2026-01-06T08:00:00Z"},
                       {"InternalReply", "weg"},
                       {"ExternalReply", "away"}})));
  TIntf<IKvEWSMsgStore> M = Store();
  TIntf<IKvEWSOOF> O = M->GetOOF();
  Requests();
  O->Clear();
  auto R = Requests();
  ASSERT_EQ(Operations(R), "SetUserOofSettingsRequest");
  const std::string& b = R[0].second;
  // The text ends with the start of InternalReply on purpose: directly after the audience there is
  // no room for a duration.
  EXPECT_TRUE(Has(b, "<t:OofState>Disabled</t:OofState><t:ExternalAudience>None</t:ExternalAudience><t:InternalReply>"))
      << b;
  EXPECT_FALSE(Has(b, "Duration")) << b;
  EXPECT_FALSE(Has(b, "weg")) << b;
  EXPECT_FALSE(Has(b, "away")) << b;
  EXPECT_EQ(N(O->GetInternalReply()), "");
  // Clear empties the replies and resets state and audience but leaves the times in the object.
  // They are not sent, as the state is Disabled.
  EXPECT_NE(O->GetStartTime(), TDateTime(0));  // the duration stays
  // Reads from the server again to show that the cleared settings were stored and not just changed
  // locally.
  TIntf<IKvEWSOOF> again = M->GetOOF();
  EXPECT_EQ(again->GetState(), TOofState::osDisabled);
  EXPECT_EQ(again->GetExternalAudience(), TExternalAudience::eaNone);
  EXPECT_EQ(N(again->GetExternalReply()), "");
  Requests();
}

// After a failed Apply the caller's changes must still be there, so that it can be tried again
// without entering them anew.
TEST_F(EWSMsgStoreStandIn, AnErrorAnswerOfApplyRaisesAndTheLocalValuesStay) {
  Mailboxes(Owner(Oof({{"OofState", "Disabled"}})));
  TIntf<IKvEWSMsgStore> M = Store();
  TIntf<IKvEWSOOF> O = M->GetOOF();
  // Scripted only after GetOOF has succeeded. The call also empties the log, so the reading
  // requests do not appear in the last check.
  Mailboxes(Owner(Oof({{"OofState", "Disabled"}})), json::object(), {{"SetUserOofSettingsRequest", "ErrorAccessDenied"}});
  O->SetState(TOofState::osEnabled);
  O->SetInternalReply(u"neu");
  EXPECT_EQ(Raised([&] { O->Apply(); }), "EEWSException: Scripted failure (ErrorAccessDenied). [ErrorAccessDenied]");
  EXPECT_EQ(O->GetState(), TOofState::osEnabled);
  EXPECT_EQ(N(O->GetInternalReply()), "neu");
  // One request: a refused change is not repeated by the client.
  EXPECT_EQ(Operations(Requests()), "SetUserOofSettingsRequest");
}

// The settings object outlives the variable that held its store, and Apply still needs the store
// for the session and the address.
TEST_F(EWSMsgStoreStandIn, SettingsKeepTheirStoreAlive) {
  Mailboxes(Owner(Oof({{"OofState", "Enabled"}})));
  TIntf<IKvEWSOOF> O;
  {
    TIntf<IKvEWSMsgStore> M = Store();
    // When this block ends M is released, and O is the only reference the test still holds.
    O = M->GetOOF();
  }
  O->SetExternalReply(u"später");
  O->Apply();
  auto R = Requests();
  // The log was not emptied before, so it also holds the four requests of GetOOF. The last
  // operation name has 25 characters, and cutting that many from the end leaves just that one.
  EXPECT_EQ(Operations(R).substr(Operations(R).size() - 25), "SetUserOofSettingsRequest");
  O = nullptr;
}

// --- folders and items ----------------------------------------------------------

std::string ClassOf(IInterface* AIntf) { return N(KvQueryIntf<IKvObject>(AIntf)->Implementor()->ClassName()); }

// Loading by name takes two requests: the first turns the name into an id, the second loads the
// folder by that id. The kind of the folder decides the class of the object.
TEST_F(EWSMsgStoreStandIn, AFolderByNameIsLoadedAsTheClassOfItsKind) {
  json b = json::object();
  b["b@example.test"] = {{"name", "B"}, {"folders", {{"inbox", {{"id", "F-b-inbox"}}}}}};
  Mailboxes(Owner(), b);
  TIntf<IKvEWSMsgStore> M = Store();
  TIntf<IKvEWSFolder> C;
  // Wrapped in Raised so that a failure shows the exception text together with the server's log. C
  // must be assigned before the lines below use it, hence ASSERT.
  ASSERT_EQ(Raised([&] { C = M->GetFolder(TDistinguishedFolderIdName::dfincalendar, u""); }), "nothing")
      << Server().Log().dump();
  EXPECT_TRUE(KvQueryIntf<IKvEWSCalendarFolder>(C));
  EXPECT_EQ(ClassOf(C.get()), "TKvEWSCalendarFolder");
  EXPECT_EQ(N(C->GetID().Id), "F-calendar");
  // The cast brings both sides to the same interface type. Pointers to different interfaces of one
  // object may differ in value.
  EXPECT_EQ(C->GetMsgStore().get(), static_cast<IKvEWSObject*>(M.get()));
  auto R = Requests();
  ASSERT_EQ(Operations(R), "GetFolder GetFolder");
  EXPECT_TRUE(Has(R[0].second, "<t:DistinguishedFolderId Id=\"calendar\" />")) << R[0].second;
  EXPECT_TRUE(Has(R[1].second, "<t:FolderId Id=\"F-calendar\"")) << R[1].second;
  TIntf<IKvEWSFolder> I = M->GetFolder(TDistinguishedFolderIdName::dfininbox, u"");
  EXPECT_FALSE(KvQueryIntf<IKvEWSCalendarFolder>(I));
  EXPECT_EQ(ClassOf(I.get()), "TKvEWSFolder");
  EXPECT_EQ(Operations(Requests()), "GetFolder GetFolder");
  // Another mailbox's folder: its address inside the distinguished id.
  TIntf<IKvEWSFolder> B = M->GetFolder(TDistinguishedFolderIdName::dfininbox, u"b@example.test");
  EXPECT_EQ(N(B->GetID().Id), "F-b-inbox");
  R = Requests();
  ASSERT_EQ(Operations(R), "GetFolder GetFolder");
  // The address goes inside the distinguished id, so the request is directed at the other mailbox
  // while the session stays the owner's.
  EXPECT_TRUE(Has(R[0].second,
                  "<t:DistinguishedFolderId Id=\"inbox\"><t:Mailbox><t:EmailAddress>b@example.test"
                  "</t:EmailAddress></t:Mailbox></t:DistinguishedFolderId>"))
      << R[0].second;
  // A mailbox without the folder: the server's error, no second request.
  EXPECT_EQ(Raised([&] { M->GetFolder(TDistinguishedFolderIdName::dfincalendar, u"b@example.test"); }),
            "EEWSException: The specified folder could not be found in the store (ErrorFolderNotFound). "
            "[ErrorFolderNotFound]");
  // The lookup by name already failed, so there is no id with which to load anything.
  EXPECT_EQ(Operations(Requests()), "GetFolder");
}

// With an id the lookup by name is not needed, so the first request loads the folder directly. A
// calendar is requested again for its own class, while the plain folder uses the first answer.
TEST_F(EWSMsgStoreStandIn, AFolderByIdCostsASecondRequestOnlyAsACalendar) {
  Mailboxes(Owner());
  TIntf<IKvEWSMsgStore> M = Store();
  TIntf<IKvEWSFolder> C = M->GetFolder(TItemId::Create(u"F-calendar", u"CK-F-calendar"));
  EXPECT_EQ(ClassOf(C.get()), "TKvEWSCalendarFolder");
  EXPECT_TRUE(KvQueryIntf<IKvEWSCalendarFolder>(C));
  EXPECT_EQ(Operations(Requests()), "GetFolder GetFolder");
  TIntf<IKvEWSFolder> I = M->GetFolder(TItemId::Create(u"F-inbox", u"CK-F-inbox"));
  EXPECT_EQ(ClassOf(I.get()), "TKvEWSFolder");
  EXPECT_EQ(Operations(Requests()), "GetFolder");
  // The schema class's form goes through TItemId.Assign.
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      u"<t:FolderId xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" Id=\"F-calendar\" "
      u"ChangeKey=\"CK-F-calendar\"/>"));
  // The element is built on the root node of the parsed document and freed by its own deleter. It
  // is passed on as a raw pointer, and ownership stays here.
  std::unique_ptr<TEwsFolderId, TKvFreeObject> id(
      static_cast<TEwsFolderId*>(KvCreate<TKvXMLSchemaElement>(TEwsFolderId::StaticClass(), d->GetRootNode().get())));
  TIntf<IKvEWSFolder> V = M->GetFolder(id.get());
  EXPECT_EQ(ClassOf(V.get()), "TKvEWSCalendarFolder");
  EXPECT_EQ(N(V->GetID().Id), "F-calendar");
  auto R = Requests();
  ASSERT_EQ(Operations(R), "GetFolder GetFolder");
  // Both the id and the change key of the schema element arrive in the request.
  EXPECT_TRUE(Has(R[0].second, "<t:FolderId Id=\"F-calendar\" ChangeKey=\"CK-F-calendar\"")) << R[0].second;
}

TEST_F(EWSMsgStoreStandIn, TheItemClassTable) {
  // The rows: the kinds with a class of their own; the rest is the generic item.
  EXPECT_EQ(KvEWSItemFactory(u"Message"), KvEWSItemFactory(u"mESSAGE"));
  EXPECT_NE(KvEWSItemFactory(u"Message"), KvEWSItemFactory(u"PostItem"));
  EXPECT_EQ(KvEWSItemFactory(u"Task"), KvEWSItemFactory(u"tASK"));
  EXPECT_NE(KvEWSItemFactory(u"Task"), KvEWSItemFactory(u"Item"));
  EXPECT_NE(KvEWSItemFactory(u"Task"), KvEWSItemFactory(u"Message"));
  EXPECT_EQ(KvEWSItemFactory(u"Contact"), KvEWSItemFactory(u"cONTACT"));
  EXPECT_EQ(KvEWSItemFactory(u"DistributionList"), KvEWSItemFactory(u"distributionlist"));
  // Compares each of the four names with the other three and with Item, so no two of them share a
  // factory.
  for (const char16_t* a : {u"Message", u"Task", u"Contact", u"DistributionList"})
    for (const char16_t* b : {u"Message", u"Task", u"Contact", u"DistributionList", u"Item"})
      if (String(a) != String(b)) {
        EXPECT_NE(KvEWSItemFactory(a), KvEWSItemFactory(b)) << N(a) << " " << N(b);
      }
  // Names one letter too short or too long and the empty name fall back to the generic item. This
  // rules out a search by prefix.
  for (const char16_t* n :
       {u"Item", u"MeetingRequest", u"PostItem", u"", u"Messages", u"Messag", u"Tasks", u"Contacts", u"Distribution"})
    EXPECT_EQ(KvEWSItemFactory(n), KvEWSItemFactory(u"Item")) << N(n);
}

// The element name in the answer decides which class the item gets, whatever its case. Meeting
// requests and posts have no class of their own and become TKvEWSItem.
TEST_F(EWSMsgStoreStandIn, GetItemMakesTheClassOfTheItemsName) {
  // Values for the placeholders of the contact answer, mostly empty.
  const json CContactVars = {{"Attachments", ""}, {"ExtendedProperties", ""}, {"Later", ""}, {"HasPicture", "false"}};
  // Each row has a label, the answer that names the kind, the fixture for a further answer and the
  // class expected.
  struct Case {
    const char* what;
    json first;  // the one answer: it names the kind and the item binds it
    const char* fixture;
    const char* cls;
  } cases[] = {
      {"Message", KvItemAnswer("Message"), "Message", "TKvEWSEMail"},
      {"message in lower case", KvItemsAnswer("<t:message><t:ItemId Id=\"{{ItemId}}\" ChangeKey=\"ck\"/></t:message>"),
       "Message", "TKvEWSEMail"},
      {"MESSAGE", KvItemsAnswer("<t:MESSAGE><t:ItemId Id=\"{{ItemId}}\" ChangeKey=\"ck\"/></t:MESSAGE>"), "Message",
       "TKvEWSEMail"},
      {"MeetingRequest", KvItemAnswer("MeetingRequest"), "MeetingRequest", "TKvEWSItem"},
      {"PostItem", KvItemAnswer("PostItem"), "PostItem", "TKvEWSItem"},
      {"Task", KvItemAnswer("Task"), "Task", "TKvEWSTask"},
      {"task in lower case", KvItemsAnswer("<t:task><t:ItemId Id=\"{{ItemId}}\" ChangeKey=\"ck\"/></t:task>"), "Task",
       "TKvEWSTask"},
      {"Contact", KvItemAnswer("Contact", CContactVars), "Contact", "TKvEWSContact"},
      {"DistributionList", KvItemAnswer("DistributionList", {{"Members", ""}}), "DistributionList",
       "TKvEWSDistributionList"},
      {"distribution list in upper case",
       KvItemsAnswer("<t:DISTRIBUTIONLIST><t:ItemId Id=\"{{ItemId}}\" ChangeKey=\"ck\"/></t:DISTRIBUTIONLIST>"),
       "DistributionList", "TKvEWSDistributionList"},
  };
  for (auto v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    Start(v);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + N(KvEWSValueToText(v)));
      // Clears the previous row's rule, which is set for the same item id.
      Server().Reset();
      // Two answers are offered though one should be enough. A client that asked twice would get
      // the second and be caught by the count below, not by a missing answer.
      Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule("AAMk-1", json::array({c.first, KvItemAnswer(c.fixture)}))}));
      TIntf<IKvEWSMsgStore> M = Store();
      TIntf<IKvEWSItem> I = M->GetItem(TItemId::Create(u"AAMk-1", u"CK-1"));
      EXPECT_EQ(ClassOf(I.get()), c.cls);
      // The four checks are made for every row, so an object must offer its own interface and must
      // not offer those of the other kinds.
      EXPECT_EQ(static_cast<bool>(KvQueryIntf<IKvEWSEMail>(I)), std::string(c.cls) == "TKvEWSEMail");
      EXPECT_EQ(static_cast<bool>(KvQueryIntf<IKvEWSTask>(I)), std::string(c.cls) == "TKvEWSTask");
      EXPECT_EQ(static_cast<bool>(KvQueryIntf<IKvEWSContact>(I)), std::string(c.cls) == "TKvEWSContact");
      EXPECT_EQ(static_cast<bool>(KvQueryIntf<IKvEWSDistributionList>(I)),
                std::string(c.cls) == "TKvEWSDistributionList");
      EXPECT_EQ(N(I->GetID().Id), "AAMk-1");
      auto R = Requests();
      // The kind's class binds the answer that named it: no second GetItem.
      ASSERT_EQ(Operations(R), "GetItem");
      EXPECT_TRUE(Has(R[0].second, "<t:BaseShape>AllProperties</t:BaseShape>")) << R[0].second;
      // Of the two versions run here, Exchange2010_SP2 must send the id without its change key and
      // Exchange2016 with it. The next check asks for the id in both.
      EXPECT_EQ(Has(R[0].second, "<t:ItemId Id=\"AAMk-1\" ChangeKey=\"CK-1\""), v > TServerVersion::Exchange2013)
          << R[0].second;
      EXPECT_TRUE(Has(R[0].second, "<t:ItemId Id=\"AAMk-1\"")) << R[0].second;
    }
  }
}

// GetItem needs exactly one item. None and two give the same error, while an error from the server
// keeps its own text and code.
TEST_F(EWSMsgStoreStandIn, GetItemWithoutOneItemOrWithAnErrorRaises) {
  // The rows pair an answer with the full text that Raised must return.
  struct Case {
    const char* what;
    json answer;
    const char* raised;
  } cases[] = {
      {"no item", KvItemAnswer(""), "EEWSException: There was no ItemId in the SOAP Response! (ErrorItemNotFound). [ErrorItemNotFound]"},
      {"two items",
       KvItemsAnswer("<t:Message><t:ItemId Id=\"a\"/></t:Message><t:Message><t:ItemId Id=\"b\"/></t:Message>"),
       "EEWSException: There was no ItemId in the SOAP Response! (ErrorItemNotFound). [ErrorItemNotFound]"},
      {"an error class", KvItemErrorAnswer("ErrorAccessDenied", "Access is denied."),
       "EEWSException: Access is denied (ErrorAccessDenied). [ErrorAccessDenied]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server().Reset();
    Server().Rules(cKvEwsStandInPath, json::array({KvGetItemRule("AAMk-1", json::array({c.answer}))}));
    TIntf<IKvEWSMsgStore> M = Store();
    EXPECT_EQ(Raised([&] { M->GetItem(TItemId::Create(u"AAMk-1", u"CK-1")); }), c.raised);
    // The call gives up after the first answer and does not ask a second time.
    EXPECT_EQ(Operations(Requests()), "GetItem");
  }
}

// --- rooms ---------------------------------------------------------------------

TEST_F(EWSMsgStoreStandIn, RoomListsAndRoomsAreRecipientsOverTheAnswer) {
  // Sent directly because Mailboxes has no argument for rooms. Room lists are a plain array, while
  // the rooms are stored under the address of their list; one list is present but empty.
  Server().Command({{"op", "mailboxes"},
                    {"mailboxes", {{cOwner, Owner()}}},
                    {"roomlists",
                     {{{"name", "Räume Nord 𝄞"}, {"address", "rooms-north@example.test"}},
                      {{"name", "South"}, {"address", "rooms-south@example.test"}}}},
                    {"rooms",
                     {{"rooms-north@example.test",
                       {{{"name", "Saal 1 – groß"}, {"address", "saal1@example.test"}},
                        {{"name", "Kammer"}, {"address", "kammer@example.test"}},
                        {{"name", "会议室"}, {"address", "meeting@example.test"}}}},
                      {"rooms-empty@example.test", json::array()}}}});
  Server().Log(true);
  TIntf<IKvEWSMsgStore> M = Store();
  TIntf<IKvEWSRecipients> L = M->GetRoomLists();
  auto R = Requests();
  ASSERT_EQ(Operations(R), "GetRoomLists");
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(N(L->GetRecipient(0)->GetName()), "Räume Nord 𝄞");
  EXPECT_EQ(N(L->GetRecipient(1)->GetEmailAddress()), "rooms-south@example.test");
  // The address comes out of the first answer and serves as the key of the second question, the
  // way a caller would go from lists to rooms.
  TIntf<IKvEWSRecipients> Rooms = M->GetRooms(L->GetRecipient(0)->GetEmailAddress());
  R = Requests();
  ASSERT_EQ(Operations(R), "GetRooms");
  EXPECT_TRUE(Has(R[0].second, "<m:RoomList><t:EmailAddress>rooms-north@example.test</t:EmailAddress></m:RoomList>"))
      << R[0].second;
  ASSERT_EQ(Rooms->Count(), 3);
  EXPECT_EQ(N(Rooms->GetRecipient(0)->GetName()), "Saal 1 – groß");
  EXPECT_EQ(N(Rooms->GetRecipient(2)->GetName()), "会议室");
  EXPECT_EQ(N(Rooms->GetRecipient(2)->GetEmailAddress()), "meeting@example.test");
  // The whole list as one text: name, address in angle brackets, and "; " between the entries.
  EXPECT_EQ(N(Rooms->GetAsString()), "Saal 1 – groß <saal1@example.test>; Kammer <kammer@example.test>; 会议室 <meeting@example.test>");
  // A known list without rooms is an empty result and not an error, unlike the unknown address in
  // the next test.
  EXPECT_EQ(M->GetRooms(u"rooms-empty@example.test")->Count(), 0);
  // Freeing a list leaves the answer as it was; a recipient held outlives it.
  auto* impl = dynamic_cast<TKvEWSRecipients*>(KvQueryIntf<IKvObject>(Rooms)->Implementor());
  // The test needs the implementing object to reach the answer's XML. Without it the next line
  // would use a null pointer, so the test stops here.
  ASSERT_NE(impl, nullptr);
  // Holds its own reference to the element of the answer, which keeps it readable after the list
  // is gone.
  TIntf<IKvDOMElement> parent(impl->MailboxParent());
  // Taken before anything is released, to be compared with the same element afterwards.
  const std::string before = N(parent->GetXML());
  TIntf<IKvEWSRecipient> kept = Rooms->GetRecipient(1);
  // List and store are both released while one recipient and the element are still held. The
  // recipient must then read its name without either of them.
  Rooms = nullptr;
  M = nullptr;
  EXPECT_EQ(N(parent->GetXML()), before);
  EXPECT_EQ(N(kept->GetName()), "Kammer");
  Requests();
}

// Covers two sources of errors: GetRoomLists fails by script, whereas GetRooms fails because the
// model has no list under that address.
TEST_F(EWSMsgStoreStandIn, RoomErrorsRaiseWithTheirCodes) {
  Mailboxes(Owner(), json::object(), {{"GetRoomLists", "ErrorAccessDenied"}});
  TIntf<IKvEWSMsgStore> M = Store();
  EXPECT_EQ(Raised([&] { M->GetRoomLists(); }), "EEWSException: Scripted failure (ErrorAccessDenied). [ErrorAccessDenied]");
  EXPECT_EQ(Raised([&] { M->GetRooms(u"nobody@example.test"); }),
            "EEWSException: Scripted failure (ErrorNameResolutionNoResults). [ErrorNameResolutionNoResults]");
  // Both requests were sent, one for each call. An error in the first does not keep the store from
  // being used for the second.
  EXPECT_EQ(Operations(Requests()), "GetRoomLists GetRooms");
}

}  // namespace
