// Contacts against the stand-in's item store: the fields each server version
// knows, the dictionaries' indexed field URIs, the private flag's two homes,
// the contact picture as a flagged attachment, and the classes the folder and
// the store make; every request validated.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EWSItemStandIn.h"
#include "uKvDateTimeUtils.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolder.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSMessageEx.h"
#include "uKvEWSMsgStore.h"
#include "uKvEWSProps.h"
#include "uKvEWSRecipients.h"
#include "uKvXMLUtils.h"

namespace {

using namespace Korvane;
using nlohmann::json;

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }
bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }
// The search resumes one character after the last hit, not after its end, so overlapping matches
// count too: "aa" is found twice in "aaa". The XML tags counted here cannot overlap themselves.
size_t CountOf(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

// Turns the outcome of a call into one text, so that a test can compare exception class, message
// and error code in a single EXPECT_EQ. A call that returns normally gives "nothing"; an exception
// that neither handler takes goes on to the test framework.
template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const EEWSException& E) {
    // This handler stands first because the error code is added here alone. With the general
    // handler ahead of it, an EWS exception that derives from Exception would lose its code from
    // the text.
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

// Gets the expected text by making the library's own version check fail, so the tests need not
// spell out its wording. AFeature must be the exact name the accessor passes to that check. If
// ACurrent meets ARequired, the check has nothing to refuse and the result is "nothing".
std::string VersionError(TServerVersion ARequired, TServerVersion ACurrent, const std::string& AFeature) {
  return Raised([&] { EwsCheckVersion(ARequired, ACurrent, U(AFeature)); });
}

// Copies by pointer and size, so zero bytes survive and the stream's position neither matters nor
// moves. A test can therefore look at the position afterwards.
std::string Bytes(TMemoryStream* AStream) {
  return std::string(static_cast<const char*>(AStream->Memory()), static_cast<size_t>(AStream->Size()));
}

// A memory stream freed with the scope, whatever the test does.
struct TStreamHold {
  TMemoryStream* S = New<TMemoryStream>();
  TStreamHold() = default;
  // Copying is forbidden because two holders would free the same stream.
  TStreamHold(const TStreamHold&) = delete;
  TStreamHold& operator=(const TStreamHold&) = delete;
  ~TStreamHold() { S->Free(); }
  TMemoryStream* operator->() const { return S; }
};

const std::string cOwner = "owner@example.test";

class EWSContactStandIn : public ::testing::Test {
 protected:
  // The session goes before the server state is reset, the same order that Start keeps when it
  // replaces a session.
  void TearDown() override {
    S.reset();
    Server().Reset();
  }
  TKvEwsStandIn& Server() { return TKvEwsStandIn::Get(); }
  // Must run before anything that uses the store, since Store() dereferences S. It may be called
  // again within one test: the loops over versions do so to begin each round with a new session
  // and an emptied server.
  void Start(TServerVersion AVersion) {
    S.reset();
    Server().Reset();
    S = std::make_unique<TKvEwsStandInSession>(AVersion);
    // One mailbox with one folder. The id F-contacts is the one Put files its items under and the
    // one the tests ask for when they list the folder.
    Server().Command(
        {{"op", "mailboxes"},
         {"mailboxes", {{cOwner, {{"name", "Owner"}, {"folders", {{"contacts", {{"id", "F-contacts"}}}}}}}}},
         {"owner", cOwner}});
    Server().Command({{"op", "store"}, {"fail", json::array()}});
    Server().Log(true);
  }
  // A stored fixture (tools/testpeers/tests/data/items) under the id AId.
  void Put(const std::string& AFile, const std::string& AId, json AVars = json::object(),
           const json& AParts = json::object()) {
    // AVars is taken by value so that it can be filled in here. The id and change key are
    // overwritten whatever the caller passed, while the subject, sensitivity and picture flag
    // below are defaults that a caller's own value overrides.
    AVars["ItemId"] = AId;
    // The same change key is in the item ids that Load and LoadList pass to the store, so the two
    // places have to change together.
    AVars["ChangeKey"] = "CK0";
    if (!AVars.contains("Subject")) AVars["Subject"] = "Kontakt";
    if (!AVars.contains("Sensitivity")) AVars["Sensitivity"] = "Normal";
    if (!AVars.contains("HasPicture")) AVars["HasPicture"] = "false";
    Server().Command({{"op", "storefind"},
                      {"items", json::array({{{"folder", "F-contacts"},
                                              {"file", "items/" + AFile},
                                              {"vars", AVars},
                                              {"parts", AParts}}})}});
    Server().Log(true);
  }
  // Gives the item's XML as the server holds it, which shows what a save really changed,
  // independent of the client's copy. An id the server has no item for gives an empty string, so a
  // check that some text is absent passes for it as well.
  std::string Stored(const TItemId& AId) {
    json r = Server().Command({{"op", "store"}, {"get", N(AId.Id)}});
    return r["item"].is_null() ? "" : r["item"].get<std::string>();
  }
  // The tests count on a call returning just what was sent since the call before. That is why
  // helpers call it and drop the result, and why an empty answer proves that the steps in between
  // ran without the server.
  TKvStandInRequests Requests() { return KvStandInRequests(); }
  static std::string Operations(const TKvStandInRequests& ARequests) { return KvStandInOperations(ARequests); }
  // Makes a new store object over the current session on each call, so an item fetched through it
  // does not come from a store used earlier in the test.
  TIntf<IKvEWSMsgStore> Store() { return TIntf<IKvEWSMsgStore>(New<TKvEWSMsgStore>(S->get(), U(cOwner))); }
  // Gives an unsaved contact made by the contacts folder. Finding the folder may take requests of
  // its own; they are dropped before returning, so the next Requests() begins with what the test
  // does.
  TIntf<IKvEWSContact> NewContact() {
    TIntf<IKvEWSFolder> F = Store()->GetFolder(TDistinguishedFolderIdName::dfincontacts, u"");
    TIntf<IKvEWSContact> C = KvQueryIntf<IKvEWSContact>(F->CreateItem(TItemType::tContact));
    // EXPECT and not ASSERT, because the fatal macros of GoogleTest work only in functions
    // returning void. After a failure here the test goes on with an empty interface.
    EXPECT_TRUE(C);
    Requests();
    return C;
  }
  // Fetches a contact put there by Put and drops the requests that took. An item of another kind
  // does not answer to the contact interface, so the check below fails for it.
  TIntf<IKvEWSContact> Load(const std::string& AId) {
    TIntf<IKvEWSContact> C = KvQueryIntf<IKvEWSContact>(Store()->GetItem(TItemId{U(AId), u"CK0"}));
    EXPECT_TRUE(C);
    Requests();
    return C;
  }
  // Goes from the interface to the implementing object, for the few things the interface does not
  // offer. The cast is unchecked, so the argument must really be implemented by TKvEWSContact.
  static TKvEWSContact* Impl(IKvEWSContact* AContact) {
    return static_cast<TKvEWSContact*>(KvQueryIntf<IKvObject>(TIntf<IKvEWSContact>(AContact))->Implementor());
  }
  // The XML of the contact's item document, taken before and after a refused access to show that
  // the refusal left it unchanged.
  static std::string Template(IKvEWSContact* AContact) {
    return N(KvQueryIntf<IKvDOMDocument>(Impl(AContact)->ItemDocument())->GetRootNode()->GetXML());
  }
  static std::string Working(IKvEWSItemEx* AItem) { return N(AItem->AsElement()->GetXML()); }
  std::unique_ptr<TKvEwsStandInSession> S;
};

// Every field with a version requirement, on the version below it and on
// its own: below, the accessor raises naming the field before it touches the
// XML; from the version on it works. Read and write are checked apart.
TEST_F(EWSContactStandIn, EachFieldRefusedBelowItsVersionNamesItselfAndChangesNothing) {
  using V = TServerVersion;
  using TAccess = std::function<void(IKvEWSContact*)>;
  // Read and write have separate requirements because they differ for some fields: FileAs can be
  // written on every version tested here but read only from Exchange2013_SP1 on.
  struct TCase {
    const char* Name;
    V Read;   // the version the read needs (Exchange2007: none)
    V Write;  // the same for the write; no Set: read only
    TAccess Get;
    TAccess Set;
  };
  // The lowest version in the loop below is Exchange2007_SP1, so a requirement of Exchange2007 is
  // met there by every version and no refusal is expected.
  const V None = V::Exchange2007;
  // Name must match the feature name the accessor reports, since it goes into the expected error
  // text. The Get functions ignore the value they read: what counts here is whether the call
  // raises.
  const TCase CCases[] = {
      {"FileAs", V::Exchange2013_SP1, None, [](IKvEWSContact* c) { c->GetFileAs(); },
       [](IKvEWSContact* c) { c->SetFileAs(u"\u00D6ster, Zo\u00EB"); }},
      {"FileAsMapping", V::Exchange2013_SP1, None, [](IKvEWSContact* c) { c->GetFileAsMapping(); }, nullptr},
      {"GivenName", V::Exchange2013_SP1, V::Exchange2013_SP1, [](IKvEWSContact* c) { c->GetGivenName(); },
       [](IKvEWSContact* c) { c->SetGivenName(u"Zo\u00EB"); }},
      {"AbchEmailAddresses", V::Exchange2016, None, [](IKvEWSContact* c) { c->GetAbchEmailAddresses(); }, nullptr},
      {"HasPicture", V::Exchange2010, V::Exchange2010, [](IKvEWSContact* c) { c->GetHasPicture(); },
       [](IKvEWSContact* c) { c->SetHasPicture(true); }},
      {"PhoneticFullName", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetPhoneticFullName(); },
       [](IKvEWSContact* c) { c->SetPhoneticFullName(u"p"); }},
      {"PhoneticFirstName", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetPhoneticFirstName(); },
       [](IKvEWSContact* c) { c->SetPhoneticFirstName(u"p"); }},
      {"PhoneticLastName", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetPhoneticLastName(); },
       [](IKvEWSContact* c) { c->SetPhoneticLastName(u"p"); }},
      {"Alias", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetAlias(); },
       [](IKvEWSContact* c) { c->SetAlias(u"a"); }},
      {"Notes", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetNotes(); },
       [](IKvEWSContact* c) { c->SetNotes(u"n"); }},
      {"Photo", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetPhoto(); },
       [](IKvEWSContact* c) { c->SetPhoto(RawByteString(std::string("\x01\x02", 2), CP_UTF8)); }},
      {"UserSMIMECertificate", V::Exchange2013, None, [](IKvEWSContact* c) { c->GetUserSMIMECertificate(); },
       nullptr},
      {"MSExchangeCertificate", V::Exchange2013, None, [](IKvEWSContact* c) { c->GetMSExchangeCertificate(); },
       nullptr},
      {"DirectoryId", V::Exchange2013, V::Exchange2013, [](IKvEWSContact* c) { c->GetDirectoryId(); },
       [](IKvEWSContact* c) { c->SetDirectoryId(u"d"); }},
      {"ManagerMailbox", V::Exchange2013, None, [](IKvEWSContact* c) { c->GetManagerMailbox(); }, nullptr},
      {"DirectReports", V::Exchange2013, None, [](IKvEWSContact* c) { c->GetDirectReports(); }, nullptr},
      {"AccountName", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetAccountName(); },
       [](IKvEWSContact* c) { c->SetAccountName(u"a"); }},
      {"IsAutoUpdateDisabled", V::Exchange2016, V::Exchange2016,
       [](IKvEWSContact* c) { c->GetIsAutoUpdateDisabled(); },
       [](IKvEWSContact* c) { c->SetIsAutoUpdateDisabled(true); }},
      {"Comment", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetComment(); },
       [](IKvEWSContact* c) { c->SetComment(u"c"); }},
      {"ContactType", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetContactType(); },
       [](IKvEWSContact* c) { c->SetContactType(u"t"); }},
      {"Gender", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetGender(); },
       [](IKvEWSContact* c) { c->SetGender(u"g"); }},
      {"ObjectId", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetObjectId(); },
       [](IKvEWSContact* c) { c->SetObjectId(u"o"); }},
      {"SourceId", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetSourceId(); },
       [](IKvEWSContact* c) { c->SetSourceId(u"s"); }},
      {"Urls", V::Exchange2013_SP1, None, [](IKvEWSContact* c) { c->GetUrls(); }, nullptr},
      {"Cid", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetCid(); },
       [](IKvEWSContact* c) { c->SetCid(1234567890123LL); }},
      {"SkypeAuthCertificate", V::Exchange2016, V::Exchange2016,
       [](IKvEWSContact* c) { c->GetSkypeAuthCertificate(); },
       [](IKvEWSContact* c) { c->SetSkypeAuthCertificate(u"s"); }},
      {"SkypeId", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetSkypeId(); },
       [](IKvEWSContact* c) { c->SetSkypeId(u"s"); }},
      {"YomiNickname", V::Exchange2016, V::Exchange2016, [](IKvEWSContact* c) { c->GetYomiNickname(); },
       [](IKvEWSContact* c) { c->SetYomiNickname(u"y"); }},
  };
  // The versions are chosen so that each requirement in the table meets the version right below it
  // in this list as well as its own: 2007_SP1 for 2010, 2010_SP2 for 2013, 2013 for 2013_SP1 and
  // 2013_SP1 for 2016.
  for (V v : {V::Exchange2007_SP1, V::Exchange2010, V::Exchange2010_SP2, V::Exchange2013, V::Exchange2013_SP1,
              V::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    // One contact serves all fields of a version, so values written by earlier rows stay in its
    // XML. For this reason the XML is taken anew before each access and not once for the round.
    TIntf<IKvEWSContact> C = NewContact();
    for (const TCase& c : CCases) {
      SCOPED_TRACE(c.Name);
      for (bool LWrite : {false, true}) {
        if (LWrite && !c.Set) continue;
        const V LNeed = LWrite ? c.Write : c.Read;
        const std::string LBefore = Template(C.get());
        const std::string LGot = Raised([&] { (LWrite ? c.Set : c.Get)(C.get()); });
        // On Exchange2013, for example, reading FileAs needs Exchange2013_SP1 and must raise with
        // that name and version, while writing it needs Exchange2007 and must end with "nothing".
        if (v < LNeed) {
          EXPECT_EQ(LGot, VersionError(LNeed, v, c.Name)) << (LWrite ? "write" : "read");
          // An accessor that made its element first and checked the version afterwards would raise
          // the right error and still fail here.
          EXPECT_EQ(Template(C.get()), LBefore);
        } else {
          EXPECT_EQ(LGot, "nothing") << (LWrite ? "write" : "read");
        }
      }
    }
    // The contact has never been saved, so a field it lacks cannot be fetched; neither the reads
    // nor the writes above may have sent anything.
    EXPECT_TRUE(Requests().empty());
  }
  // The fields without a requirement work on the oldest server; the read of
  // Children has its own name.
  Start(V::Exchange2007_SP1);
  TIntf<IKvEWSContact> C = NewContact();
  C->SetDisplayName(u"Zo\u00EB");
  C->SetSurname(u"\u00D6ster");
  EXPECT_EQ(N(C->GetDisplayName()), "Zo\xC3\xAB");
  // On a new contact the read gives a usable empty list and not a null pointer.
  EXPECT_EQ(C->GetChildren_()->String_()->Count(), 0);
}


TEST_F(EWSContactStandIn, TheFolderMakesAContactAndTheStoreTheClassOfEachKind) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    TIntf<IKvEWSContact> C = NewContact();
    EXPECT_EQ(N(Impl(C.get())->ClassName()), "TKvEWSContact");
    EXPECT_EQ(C->GetItemType(), TItemType::tContact);
    // U+1D11E lies outside the basic plane: two UTF-16 units, but four bytes in UTF-8, F0 9D 84
    // 9E. A conversion that treated the two halves one by one would show up in the request below.
    C->SetDisplayName(u"Zo\u00EB \U0001D11E");
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    // Saving a new item creates it and then loads it again, so the reads after a save are answered
    // from what the server stored.
    ASSERT_EQ(Operations(R), "CreateItem GetItem");
    // The match runs from the opening to the closing tag of the contact, so it also shows that
    // fields nobody set are not sent.
    EXPECT_TRUE(Has(R[0].second, "<m:Items><t:Contact><t:DisplayName>Zo\xC3\xAB \xF0\x9D\x84\x9E</t:DisplayName></t:Contact>"))
        << R[0].second;
    // Asked before any fixture is added, so the folder must hold exactly the one id the save gave
    // the contact.
    EXPECT_EQ(Server().Command({{"op", "mailbox"}, {"folder", "F-contacts"}})["items"],
              json::array({N(C->GetID().Id)}));
    EXPECT_EQ(N(C->GetDisplayName()), "Zo\xC3\xAB \xF0\x9D\x84\x9E");

    Put("Contact.xml", "AAMkC");
    Put("DistributionList.xml", "AAMkD");
    // The caller names no kind: the store has to choose the class from the item it receives. Each
    // result is tested for its own interface and for the absence of the other one.
    TIntf<IKvEWSItem> I = Store()->GetItem(TItemId{u"AAMkC", u"CK0"});
    EXPECT_EQ(N(KvQueryIntf<IKvObject>(I)->Implementor()->ClassName()), "TKvEWSContact");
    EXPECT_TRUE(KvQueryIntf<IKvEWSContact>(I));
    EXPECT_FALSE(KvQueryIntf<IKvEWSDistributionList>(I));
    I = Store()->GetItem(TItemId{u"AAMkD", u"CK0"});
    EXPECT_EQ(N(KvQueryIntf<IKvObject>(I)->Implementor()->ClassName()), "TKvEWSDistributionList");
    TIntf<IKvEWSDistributionList> D = KvQueryIntf<IKvEWSDistributionList>(I);
    ASSERT_TRUE(D);
    EXPECT_FALSE(KvQueryIntf<IKvEWSContact>(I));
    EXPECT_EQ(D->GetItemType(), TItemType::tDistributionList);
    EXPECT_EQ(N(D->GetDisplayName()), "Team M\xC3\xBCller \xF0\x9D\x84\x9E");
    Requests();
  }
}

TEST_F(EWSContactStandIn, AStoredContactReadsItsFieldsAndFetchesMissingOnesByTheirOwnFieldURIs) {
  // A contact as each server keeps it: the fields its version knows.
  struct TVersion {
    TServerVersion Version;
    // The fixture part with the fields of later versions, put into the contact's XML under the
    // name Later; an empty text means the part is left out.
    const char* Later;
  };
  const TVersion CVersions[] = {{TServerVersion::Exchange2010_SP2, ""},
                                {TServerVersion::Exchange2013_SP1, "items/ContactLater2013SP1.xml"},
                                {TServerVersion::Exchange2016, "items/ContactLater2016.xml"}};
  for (const TVersion& x : CVersions) {
    const TServerVersion v = x.Version;
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    json LParts = json::object();
    if (*x.Later) LParts["Later"] = x.Later;
    Put("Contact.xml", "AAMkC", {{"HasPicture", "true"}}, LParts);
    TIntf<IKvEWSContact> C = Load("AAMkC");
    const bool L2013SP1 = v >= TServerVersion::Exchange2013_SP1, L2016 = v >= TServerVersion::Exchange2016;
    // Where the version is too low the getter raises before the inner comparison takes place, and
    // the text from Raised is what is compared. Where it is high enough, the inner comparison
    // checks the value and the outer one expects "nothing".
    EXPECT_EQ(Raised([&] { EXPECT_EQ(N(C->GetFileAs()), "\xC3\x96ster, Zo\xC3\xAB"); }),
              L2013SP1 ? "nothing" : VersionError(TServerVersion::Exchange2013_SP1, v, "FileAs"));
    EXPECT_EQ(Raised([&] { EXPECT_EQ(N(C->GetGivenName()), "Zo\xC3\xAB"); }),
              L2013SP1 ? "nothing" : VersionError(TServerVersion::Exchange2013_SP1, v, "GivenName"));
    EXPECT_EQ(N(C->GetDisplayName()), "Zo\xC3\xAB \xC3\x96ster");
    EXPECT_EQ(N(C->GetSurname()), "\xC3\x96ster");
    EXPECT_EQ(N(C->GetCompanyName()), "K\xC3\xB6rvane AG");
    EXPECT_EQ(N(C->GetPhoneNumbers()->GetEntry(TPhoneNumberKey::pnkHomePhone)->Value()), "+49 221 100");
    EXPECT_EQ(N(C->GetEmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress1)->Value()), "zoe@example.test");
    EXPECT_EQ(N(C->GetPhysicalAddresses()->GetEntry(TPhysicalAddressKey::pakBusiness)->City()), "K\xC3\xB6ln");
    EXPECT_EQ(C->GetContactSource(), TContactSource::csStore);
    EXPECT_EQ(C->GetPostalAddressIndex(), TPhysicalAddressIndex::paiBusiness);
    // The expected value is built as 11:00 UTC and taken to local time by the library's function,
    // so the test holds in whatever time zone it runs.
    EXPECT_EQ(C->GetBirthday(), KvUTCToLocal(TDateTime(EncodeDate(1980, 5, 17) + EncodeTime(11, 0, 0, 0))));
    ASSERT_EQ(C->GetChildren_()->String_()->Count(), 2);
    EXPECT_EQ(N(C->GetChildren_()->String_()->GetItem(1)), "J\xC3\xBCrgen");
    EXPECT_TRUE(C->GetHasPicture());
    if (L2013SP1) {
      // The literal is split after \xBC because a hex escape takes every hex digit that follows
      // it: written in one piece, the b and e of "ber" would become part of the escape.
      EXPECT_EQ(N(C->GetNotes()),
                "Notiz \xC3\xBC"
                "ber Zo\xC3\xAB");
      EXPECT_EQ(N(C->GetAlias()), "zoe");
    } else {
      // Exchange2010_SP2 is the one version of the three that gets here. Notes needs Exchange2013
      // and not the service pack, so the expected error names that version.
      EXPECT_EQ(Raised([&] { C->GetNotes(); }), VersionError(TServerVersion::Exchange2013, v, "Notes"));
    }
    if (L2016) {
      // The number does not fit in 32 bits, so a narrower type anywhere on the way would change
      // it.
      EXPECT_EQ(C->GetCid(), 1234567890123LL);
      EXPECT_EQ(N(C->GetSkypeId()), "live:zoe");
      EXPECT_EQ(N(C->GetGender()), "Female");
      EXPECT_EQ(N(C->GetAccountName()), "zoe.oester");
    } else {
      EXPECT_EQ(Raised([&] { C->GetCid(); }), VersionError(TServerVersion::Exchange2016, v, "Cid"));
    }
    // All values above came from the copy that Load fetched, and a refused getter raised without
    // asking the server.
    EXPECT_TRUE(Requests().empty());
  }

  Start(TServerVersion::Exchange2016);
  Put("Contact.xml", "AAMkC", {{"HasPicture", "true"}}, {{"Later", "items/ContactLater2016.xml"}});
  TIntf<IKvEWSContact> C = Load("AAMkC");
  // Fields the answer lacked: one GetItem each, by the contact's field URI.
  struct TCase {
    const char* Field;
    std::function<std::string(IKvEWSContact*)> Read;
    const char* Expected;
  };
  // Expected is what a read gives when the server has no value either: an empty text, or false for
  // the flag, which std::to_string shows as "0".
  const TCase CCases[] = {
      {"JobTitle", [](IKvEWSContact* c) { return N(c->GetJobTitle()); }, ""},
      {"Department", [](IKvEWSContact* c) { return N(c->GetDepartment()); }, ""},
      {"SpouseName", [](IKvEWSContact* c) { return N(c->GetSpouseName()); }, ""},
      {"YomiNickname", [](IKvEWSContact* c) { return N(c->GetYomiNickname()); }, ""},
      {"IsAutoUpdateDisabled", [](IKvEWSContact* c) { return std::to_string(c->GetIsAutoUpdateDisabled()); }, "0"},
  };
  for (const TCase& c : CCases) {
    SCOPED_TRACE(c.Field);
    EXPECT_EQ(c.Read(C.get()), c.Expected);
    auto R = Requests();
    // Exactly one request for each field: the read notices that the field is not in the loaded
    // copy and asks for that field alone.
    ASSERT_EQ(Operations(R), "GetItem");
    // The match includes the opening and closing tags of the property list, so a request that
    // asked for further fields along with this one would fail.
    EXPECT_TRUE(Has(R[0].second, std::string("<t:AdditionalProperties><t:FieldURI FieldURI=\"contacts:") + c.Field +
                                     "\" /></t:AdditionalProperties>"))
        << R[0].second;
  }
}

TEST_F(EWSContactStandIn, DictionaryEntriesGoByTheirIndexedFieldURIsAndTheStoreKeepsTheOtherEntries) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Put("Contact.xml", "AAMkC");
    TIntf<IKvEWSContact> C = Load("AAMkC");
    // Changes an entry the contact already has; its HomePhone entry is left alone and must still
    // be there after the save.
    C->GetPhoneNumbers()->GetEntry(TPhoneNumberKey::pnkBusinessPhone)->SetValue(u"+49 221 999");
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    // One change, one update. Sending the untouched HomePhone as well would make this two.
    EXPECT_EQ(CountOf(R[0].second, "<t:SetItemField>"), 1u) << R[0].second;
    // A dictionary entry is named by the field URI together with its key in FieldIndex, and the
    // element sent holds that entry alone. The server can then change BusinessPhone without
    // replacing the whole set of numbers.
    EXPECT_TRUE(Has(R[0].second,
                    "<t:SetItemField><t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" "
                    "FieldIndex=\"BusinessPhone\" /><t:Contact><t:PhoneNumbers><t:Entry Key=\"BusinessPhone\">"
                    "+49 221 999</t:Entry></t:PhoneNumbers></t:Contact></t:SetItemField>"))
        << R[0].second;
    EXPECT_EQ(N(C->GetPhoneNumbers()->GetEntry(TPhoneNumberKey::pnkBusinessPhone)->Value()), "+49 221 999");
    // The contact was loaded again after the save, so this value comes from the store and shows
    // that the update merged into the numbers and did not replace them.
    EXPECT_EQ(N(C->GetPhoneNumbers()->GetEntry(TPhoneNumberKey::pnkHomePhone)->Value()), "+49 221 100");
    EXPECT_TRUE(Requests().empty());

    // A key the contact lacks: a new entry, the first one kept.
    auto* E = C->GetEmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress2);
    // Asking for a key the contact lacks already gave an entry to write to; setting its value is
    // what makes it part of the next save.
    E->SetValue(u"zo\u00EB@example.test");
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_EQ(CountOf(R[0].second, "<t:SetItemField>"), 1u) << R[0].second;
    // The expected text stops right after the key, before the tag closes, so further attributes on
    // an e-mail entry do not matter here.
    EXPECT_TRUE(Has(R[0].second,
                    "<t:SetItemField><t:IndexedFieldURI FieldURI=\"contacts:EmailAddress\" "
                    "FieldIndex=\"EmailAddress2\" /><t:Contact><t:EmailAddresses><t:Entry Key=\"EmailAddress2\""))
        << R[0].second;
    EXPECT_EQ(C->GetEmailAddresses()->Count(), 2);
    EXPECT_EQ(N(C->GetEmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress1)->Value()), "zoe@example.test");
    EXPECT_EQ(N(C->GetEmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress2)->Value()), "zo\xC3\xAB@example.test");
  }
}

TEST_F(EWSContactStandIn, ARemovedEntryGoesByItsKeyAndTheStoreKeepsTheOthers) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Put("Contact.xml", "AAMkC");
    TIntf<IKvEWSContact> C = Load("AAMkC");
    TEwsPhoneNumberDictionary* P = C->GetPhoneNumbers();
    ASSERT_EQ(P->Count(), 2);
    // The entry is taken out by removing its XML element from the dictionary's element. The save
    // therefore has to find the loss by itself, by comparing with what was loaded.
    P->AsElement()->RemoveElement(P->GetEntry(TPhoneNumberKey::pnkHomePhone)->AsElement());
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    // The match covers the whole update list: one deletion named by its key, and no rewrite of the
    // number that stays.
    EXPECT_TRUE(Has(R[0].second,
                    "<t:Updates><t:DeleteItemField><t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" "
                    "FieldIndex=\"HomePhone\" /></t:DeleteItemField></t:Updates>"))
        << R[0].second;
    const std::string LStored = Stored(C->GetID());
    EXPECT_FALSE(Has(LStored, "HomePhone")) << LStored;
    EXPECT_TRUE(Has(LStored, "<t:Entry Key=\"BusinessPhone\">+49 221 200</t:Entry>")) << LStored;
    // The dictionary is asked for again and P is not used any more, because the save has loaded
    // the item anew.
    ASSERT_EQ(C->GetPhoneNumbers()->Count(), 1);
    EXPECT_EQ(N(C->GetPhoneNumbers()->GetItem(0)->Value()), "+49 221 200");
  }
}

TEST_F(EWSContactStandIn, TheFieldsOfExchange2016AreSavedInItsRequests) {
  Start(TServerVersion::Exchange2016);
  TIntf<IKvEWSContact> C = NewContact();
  C->SetAccountName(u"zo\u00EB");
  C->SetGender(u"Female");
  C->SetCid(1234567890123LL);
  C->SetSkypeId(u"live:zoe");
  C->SetYomiNickname(u"\u30BE\u30A8");
  C->SetIsAutoUpdateDisabled(true);
  C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "CreateItem GetItem");
  // IsAutoUpdateDisabled was set last but is expected second. Elements go to their fixed place in
  // the contact and not to the end in the order of the setter calls, as the EWS schema prescribes
  // a sequence.
  EXPECT_TRUE(Has(R[0].second,
                  "<t:AccountName>zo\xC3\xAB</t:AccountName><t:IsAutoUpdateDisabled>true</t:IsAutoUpdateDisabled>"
                  "<t:Gender>Female</t:Gender><t:Cid>1234567890123</t:Cid><t:SkypeId>live:zoe</t:SkypeId>"))
      << R[0].second;
  EXPECT_EQ(C->GetCid(), 1234567890123LL);
  // Two characters of three UTF-8 bytes each. The nickname is checked after the reload, so it has
  // made the way to the store and back.
  EXPECT_EQ(N(C->GetYomiNickname()), "\xE3\x82\xBE\xE3\x82\xA8");
  // A negative number shows that the value is handled as signed, in the request and when read
  // back.
  C->SetCid(-5);
  C->SetSkypeId(u"live:zo\u00EB");
  C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  // Plain fields go by a simple FieldURI, unlike the dictionary entries with their FieldIndex.
  EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"contacts:Cid\" /><t:Contact><t:Cid>-5</t:Cid>")) << R[0].second;
  EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"contacts:SkypeId\" />")) << R[0].second;
  EXPECT_EQ(C->GetCid(), -5);
  EXPECT_EQ(N(C->GetSkypeId()), "live:zo\xC3\xAB");
}

TEST_F(EWSContactStandIn, ANewContactCarriesItsEntriesDatesInUTCAndEnumerationTexts) {
  // Both times lie close to midnight, so the change to UTC can move the date as well: in a zone
  // two hours ahead, 00:15 on 1 July becomes 22:15 on 30 June. Sending the date without its time
  // would be noticed in such a zone.
  const TDateTime LBirthday(EncodeDate(1980, 5, 17) + EncodeTime(23, 30, 0, 0));
  const TDateTime LWedding(EncodeDate(2010, 7, 1) + EncodeTime(0, 15, 0, 0));
  // Builds the expected text with the library's own conversion and adds the Z for UTC, so it fits
  // the time zone of the machine the test runs on.
  auto Utc = [](TDateTime t) { return N(KvDateTimeToISOStr(KvLocalToUTC(t), false)) + "Z"; };
  // Pairs each enumeration value with the text expected in the XML. The rows include None for both
  // the address index and the mapping, which has to be sent as a text of its own and not left out.
  struct TCase {
    TContactSource Source;
    const char* SourceText;
    TPhysicalAddressIndex Index;
    const char* IndexText;
    TFileAsMapping Mapping;
    const char* MappingText;
  };
  const TCase CCases[] = {
      {TContactSource::csStore, "Store", TPhysicalAddressIndex::paiHome, "Home", TFileAsMapping::famLastCommaFirst,
       "LastCommaFirst"},
      {TContactSource::csActiveDirectory, "ActiveDirectory", TPhysicalAddressIndex::paiNone, "None",
       TFileAsMapping::famCompany, "Company"},
      {TContactSource::csStore, "Store", TPhysicalAddressIndex::paiOther, "Other", TFileAsMapping::famNone, "None"},
  };
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    for (const TCase& c : CCases) {
      SCOPED_TRACE(c.SourceText);
      TIntf<IKvEWSContact> C = NewContact();
      C->SetDisplayName(u"Zo\u00EB");
      // A new contact has no phone numbers or e-mail addresses yet; asking for an entry makes it,
      // and the dictionary element around it, ready for the value.
      C->GetPhoneNumbers()->GetEntry(TPhoneNumberKey::pnkMobilePhone)->SetValue(u"+49 170 1");
      C->GetEmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress1)->SetValue(u"zoe@example.test");
      C->SetBirthday(LBirthday);
      C->SetWeddingAnniversary(LWedding);
      C->SetContactSource(c.Source);
      C->SetPostalAddressIndex(c.Index);
      // The contact interface offers the mapping for reading only, so it is set on the
      // implementing object's current item.
      Impl(C.get())->Current()->SetFileAsMapping(c.Mapping);
      C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      auto R = Requests();
      ASSERT_EQ(Operations(R), "CreateItem GetItem");
      const std::string& B = R[0].second;
      EXPECT_TRUE(Has(B, "<t:PhoneNumbers><t:Entry Key=\"MobilePhone\">+49 170 1</t:Entry></t:PhoneNumbers>")) << B;
      // The e-mail entry is checked in two halves, start of the tag and value, because attributes
      // may stand between the key and the text. The phone entry above is matched in one piece.
      EXPECT_TRUE(Has(B, "<t:EmailAddresses><t:Entry Key=\"EmailAddress1\"")) << B;
      EXPECT_TRUE(Has(B, ">zoe@example.test</t:Entry></t:EmailAddresses>")) << B;
      EXPECT_TRUE(Has(B, "<t:Birthday>" + Utc(LBirthday) + "</t:Birthday>")) << B;
      EXPECT_TRUE(Has(B, "<t:WeddingAnniversary>" + Utc(LWedding) + "</t:WeddingAnniversary>")) << B;
      EXPECT_TRUE(Has(B, std::string("<t:ContactSource>") + c.SourceText + "</t:ContactSource>")) << B;
      EXPECT_TRUE(Has(B, std::string("<t:PostalAddressIndex>") + c.IndexText + "</t:PostalAddressIndex>")) << B;
      EXPECT_TRUE(Has(B, std::string("<t:FileAsMapping>") + c.MappingText + "</t:FileAsMapping>")) << B;
      // Back from the store: a date that went to UTC text and back keeps
      // its millisecond, not its last bits.
      constexpr double COneMs = 1.0 / 86400000;
      // A TDateTime is a double that counts days, so the tolerance of 1/86400000 is one
      // millisecond. An exact comparison could fail on rounding alone.
      EXPECT_NEAR(C->GetBirthday(), LBirthday, COneMs);
      EXPECT_NEAR(C->GetWeddingAnniversary(), LWedding, COneMs);
      EXPECT_EQ(C->GetContactSource(), c.Source);
      EXPECT_EQ(C->GetPostalAddressIndex(), c.Index);
      EXPECT_EQ(N(C->GetPhoneNumbers()->GetEntry(TPhoneNumberKey::pnkMobilePhone)->Value()), "+49 170 1");
    }
  }
}

TEST_F(EWSContactStandIn, ThePrivateFlagIsTheContactsOwnFromExchange2016AndSensitivityBefore) {
  const std::string CPrivateURI = "PropertyId=\"34054\"";
  for (TServerVersion v : {TServerVersion::Exchange2013, TServerVersion::Exchange2013_SP1, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    // Decides the expectation for all checks of the round. Comparing Has(...) with LOwn or !LOwn
    // tests both directions: the text must be there in one home of the flag and absent from the
    // other.
    const bool LOwn = v >= TServerVersion::Exchange2016;
    Start(v);
    TIntf<IKvEWSContact> C = NewContact();
    C->SetDisplayName(u"Privat");
    C->SetIsPrivate(true);
    // The flag is readable before the save, so the getter looks at the same place the setter has
    // just written.
    EXPECT_TRUE(C->GetIsPrivate());
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    std::string LAll;
    // All requests of the save are joined, the reload included. From Exchange2016 on, this shows
    // that neither the sensitivity nor the named property is mentioned in any of them.
    for (auto& r : R) LAll += r.second;
    EXPECT_EQ(Has(LAll, "<t:IsPrivate>true</t:IsPrivate>"), LOwn) << LAll;
    EXPECT_EQ(Has(LAll, "Sensitivity"), !LOwn) << LAll;
    EXPECT_EQ(Has(LAll, CPrivateURI), !LOwn) << LAll;
    // Below 2016 the named property carries the flag's value, not only its name.
    auto PrivateValue = [&](const char* AValue) {
      // Follows the property's URI directly with its value, so a request that merely names the
      // property, as a load does, cannot match.
      return CPrivateURI + " PropertyType=\"Boolean\" /><t:Value>" + AValue + "</t:Value></t:ExtendedProperty>";
    };
    EXPECT_EQ(Has(LAll, PrivateValue("true")), !LOwn) << LAll;
    const std::string LStored = Stored(C->GetID());
    // Before Exchange2016 the save leaves the stored sensitivity at Private, although the test
    // never set the sensitivity itself.
    EXPECT_EQ(Has(LStored, "<t:Sensitivity>Private</t:Sensitivity>"), !LOwn) << LStored;
    EXPECT_TRUE(C->GetIsPrivate());
    // Cleared, the flag goes out as false in the same home.
    C->SetIsPrivate(false);
    EXPECT_FALSE(C->GetIsPrivate());
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    // Clearing writes an explicit false and, before Exchange2016, sets the sensitivity back to
    // Normal. Simply leaving the flag out would keep the stored true.
    EXPECT_EQ(Has(R[0].second, "<t:IsPrivate>false</t:IsPrivate>"), LOwn) << R[0].second;
    EXPECT_EQ(Has(R[0].second, PrivateValue("false")), !LOwn) << R[0].second;
    EXPECT_EQ(Has(R[0].second, "<t:Sensitivity>Normal</t:Sensitivity>"), !LOwn) << R[0].second;
    EXPECT_FALSE(C->GetIsPrivate());

    // Reading follows the same split: the contact's flag, else sensitivity.
    Put("Contact.xml", "AAMkP", {{"Sensitivity", "Normal"}, {"IsPrivate", "true"}},
        {{"Later", "items/ContactLater2016.xml"}});
    // The two fixtures contradict themselves on purpose: AAMkP is flagged private with normal
    // sensitivity, AAMkS the other way round. On Exchange2016 the reads must give true and false,
    // below it false and true, so reading the wrong home cannot go unnoticed.
    Put("Contact.xml", "AAMkS", {{"Sensitivity", "Private"}, {"IsPrivate", "false"}},
        {{"Later", "items/ContactLater2016.xml"}});
    EXPECT_EQ(Load("AAMkP")->GetIsPrivate(), LOwn);
    EXPECT_EQ(Load("AAMkS")->GetIsPrivate(), !LOwn);
    Requests();
  }
}

TEST_F(EWSContactStandIn, SetUserPhotoAddsAFlaggedPictureAndReplacesItsContentOnTheNextCall) {
  for (TServerVersion v : {TServerVersion::Exchange2010, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Put("Contact.xml", "AAMkC", json::object(), {{"Attachments", "items/ContactNoPicture.xml"}});
    TIntf<IKvEWSContact> C = Load("AAMkC");
    TKvEWSAttachments* L = C->GetAttachments();
    // The fixture's two attachments include none flagged as a contact picture, so the call below
    // has to add one.
    ASSERT_EQ(L->Count(), 2);
    TStreamHold LDataHold;
    TMemoryStream* LData = LDataHold.S;
    LData->Write("\x01\x02\x03", 3);
    // Writing leaves the position at the end; it is set back so that a reader starting from the
    // current position gets all three bytes.
    LData->SetPosition(0);
    C->SetUserPhoto(LData);
    ASSERT_EQ(L->Count(), 3);
    // The new picture is found at index 1, between the two attachments that were there, and not at
    // the end of the list.
    TIntf<IKvEWSFileAttachment> P = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(1));
    ASSERT_TRUE(P);
    EXPECT_EQ(N(P->GetName()), "ContactPicture.jpg");
    EXPECT_EQ(N(P->GetContentType()), "image/jpg");
    EXPECT_TRUE(P->GetIsContactPhoto());
    // Setting the photo changes the local list alone; the upload waits for SaveChanges.
    EXPECT_TRUE(Requests().empty());
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    // Attachments have operations of their own. As no field of the contact changed, there is no
    // UpdateItem.
    ASSERT_EQ(Operations(R), "CreateAttachment GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:Name>ContactPicture.jpg</t:Name><t:ContentType>image/jpg</t:ContentType>"))
        << R[0].second;
    // AQID is the Base64 form of the bytes 01 02 03.
    EXPECT_TRUE(Has(R[0].second, "<t:IsContactPhoto>true</t:IsContactPhoto><t:Content>AQID</t:Content>"))
        << R[0].second;

    // The second call replaces that picture's content: still one picture,
    // deleted and created again by the save.
    LData->Clear();
    LData->Write("\x07\x08", 2);
    LData->SetPosition(0);
    // The save loaded the contact again, so the list is asked for anew before it is used.
    L = C->GetAttachments();
    ASSERT_EQ(L->Count(), 3);
    // The id is copied out before the replacement, because the checks after it need the id under
    // which the server still knows the old picture.
    const String LOldId = L->GetAttachment(1)->GetAttachmentId()->Id();
    C->SetUserPhoto(LData);
    EXPECT_EQ(L->Count(), 3);
    // The entry stays in the list with its content marked as changed, which is how the save knows
    // to delete and create it.
    EXPECT_TRUE(L->IsModified(LOldId));
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    // An attachment's content cannot be updated in place in EWS, so the old one is deleted by its
    // id and a new one is created with the new content.
    ASSERT_EQ(Operations(R), "DeleteAttachment CreateAttachment GetItem");
    EXPECT_TRUE(Has(R[0].second, "Id=\"" + N(LOldId) + "\"")) << R[0].second;
    // Bwg= is the Base64 form of the bytes 07 08. The flag has to be sent again, since the server
    // sees a new attachment.
    EXPECT_TRUE(Has(R[1].second, "<t:IsContactPhoto>true</t:IsContactPhoto><t:Content>Bwg=</t:Content>")) << R[1].second;
    const std::string LStored = Stored(C->GetID());
    EXPECT_EQ(CountOf(LStored, "ContactPicture.jpg"), 1u) << LStored;
    TStreamHold LOutHold;
    TMemoryStream* LOut = LOutHold.S;
    C->GetUserPhoto(LOut);
    EXPECT_EQ(Bytes(LOut), std::string("\x07\x08", 2));
    // The content is not part of the loaded contact; reading the photo fetches it with a request
    // for that attachment.
    EXPECT_EQ(Operations(Requests()), "GetAttachment");
  }
}

TEST_F(EWSContactStandIn, RemovingThePhotoTakesTheLastPictureAndGetUserPhotoTheFirst) {
  Start(TServerVersion::Exchange2013_SP1);
  Put("Contact.xml", "AAMkC", json::object(), {{"Attachments", "items/ContactPictures.xml"}});
  Put("Contact.xml", "AAMkN", json::object(), {{"Attachments", "items/ContactNoPicture.xml"}});
  TIntf<IKvEWSContact> C = Load("AAMkC");
  TStreamHold LOutHold;
  TMemoryStream* LOut = LOutHold.S;
  C->GetUserPhoto(LOut);
  EXPECT_EQ(Bytes(LOut), "\x01\x02\x03");
  auto R = Requests();
  ASSERT_EQ(Operations(R), "GetAttachment");
  // With two flagged pictures the one at the lower position is the photo read, and its content
  // alone is requested.
  EXPECT_TRUE(Has(R[0].second, "Id=\"AAMkC-photo1\"")) << R[0].second;

  // Nothing flagged: the target keeps what it held, and nothing is asked.
  TIntf<IKvEWSContact> N0 = Load("AAMkN");
  LOut->Clear();
  // Two known bytes are put in first, so that a getter which cleared the target or moved its
  // position without finding a picture would be caught.
  LOut->Write("xy", 2);
  N0->GetUserPhoto(LOut);
  EXPECT_EQ(Bytes(LOut), "xy");
  EXPECT_EQ(LOut->Position(), 2);
  EXPECT_TRUE(Requests().empty());
  // Nor does removal touch an unflagged file or an item attachment.
  N0->SetUserPhoto(nullptr);
  EXPECT_EQ(N0->GetAttachments()->Count(), 2);

  // Gives the names in list order, so a comparison shows which attachment went and also that the
  // others kept their places.
  auto Names = [](IKvEWSContact* AContact) {
    std::vector<std::string> r;
    TKvEWSAttachments* L = AContact->GetAttachments();
    for (Integer i = 0; i < L->Count(); ++i) r.push_back(N(L->GetAttachment(i)->GetName()));
    return r;
  };
  C->SetUserPhoto(nullptr);
  // Two pictures were flagged; one call takes one away, and the first of them remains. A contact
  // with several pictures therefore needs several calls to lose them all.
  EXPECT_EQ(Names(C.get()), (std::vector<std::string>{"Lageplan.png", "ContactPicture.jpg", "Visitenkarte"}));
  TStreamHold LEmptyHold;
  TMemoryStream* LEmpty = LEmptyHold.S;
  // A stream without content means the same as nil: it removes the remaining picture and does not
  // store an empty one.
  C->SetUserPhoto(LEmpty);
  EXPECT_EQ(Names(C.get()), (std::vector<std::string>{"Lageplan.png", "Visitenkarte"}));
  // With no flagged picture left, a further call changes nothing and raises nothing.
  C->SetUserPhoto(LEmpty);
  EXPECT_EQ(Names(C.get()), (std::vector<std::string>{"Lageplan.png", "Visitenkarte"}));
  C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  R = Requests();
  // Both removals wait for the save and go out in one request. The order in which the ids stand in
  // it is not checked.
  ASSERT_EQ(Operations(R), "DeleteAttachment GetItem");
  EXPECT_TRUE(Has(R[0].second, "Id=\"AAMkC-photo2\"")) << R[0].second;
  EXPECT_TRUE(Has(R[0].second, "Id=\"AAMkC-photo1\"")) << R[0].second;
  EXPECT_FALSE(Has(R[0].second, "AAMkC-plain")) << R[0].second;
  const std::string LStored = Stored(C->GetID());
  EXPECT_FALSE(Has(LStored, "ContactPicture")) << LStored;
  EXPECT_TRUE(Has(LStored, "Lageplan.png")) << LStored;
}

// Nil and an empty stream, each on a contact with two pictures: only the
// one at the higher position goes, and the first stays the photo.
TEST_F(EWSContactStandIn, NilOrAnEmptyStreamOnTwoPicturesRemovesOnlyTheHigherOne) {
  for (bool LEmptyStream : {false, true}) {
    SCOPED_TRACE(LEmptyStream ? "an empty stream" : "nil");
    Start(TServerVersion::Exchange2013_SP1);
    Put("Contact.xml", "AAMkC", json::object(), {{"Attachments", "items/ContactPictures.xml"}});
    TIntf<IKvEWSContact> C = Load("AAMkC");
    // Name and attachment id are taken together, so the test can tell which of the two pictures is
    // left and not merely how many.
    auto Attachments = [&] {
      std::vector<std::string> r;
      TKvEWSAttachments* L = C->GetAttachments();
      for (Integer i = 0; i < L->Count(); ++i)
        r.push_back(N(L->GetAttachment(i)->GetName()) + " " + N(L->GetAttachment(i)->GetAttachmentId()->Id()));
      return r;
    };
    TStreamHold LEmptyHold;
    C->SetUserPhoto(LEmptyStream ? LEmptyHold.S : nullptr);
    const std::vector<std::string> LLeft = {"Lageplan.png AAMkC-plain", "ContactPicture.jpg AAMkC-photo1",
                                            "Visitenkarte AAMkC-card"};
    EXPECT_EQ(Attachments(), LLeft);
    // The removal is local until the save.
    EXPECT_TRUE(Requests().empty());
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "DeleteAttachment GetItem");
    // The blank after AttachmentId keeps a plural wrapper tag from being counted along with the
    // ids themselves.
    EXPECT_EQ(CountOf(R[0].second, "<t:AttachmentId "), 1u) << R[0].second;
    EXPECT_TRUE(Has(R[0].second, "<t:AttachmentId Id=\"AAMkC-photo2\"")) << R[0].second;
    const std::string LStored = Stored(C->GetID());
    EXPECT_FALSE(Has(LStored, "ContactPicture2.jpg")) << LStored;
    EXPECT_TRUE(Has(LStored, "AAMkC-photo1")) << LStored;
    // The same list again after the reload, in the same order and with the same ids: the
    // attachments that stay are not created anew.
    EXPECT_EQ(Attachments(), LLeft);
    // The picture kept is the photo read.
    TStreamHold LOutHold;
    C->GetUserPhoto(LOutHold.S);
    EXPECT_EQ(Bytes(LOutHold.S), "\x01\x02\x03");
    R = Requests();
    ASSERT_EQ(Operations(R), "GetAttachment");
    EXPECT_TRUE(Has(R[0].second, "Id=\"AAMkC-photo1\"")) << R[0].second;
  }
}

TEST_F(EWSContactStandIn, BeforeExchange2010SetUserPhotoRaisesBeforeItAddsAnything) {
  for (TServerVersion v : {TServerVersion::Exchange2007, TServerVersion::Exchange2007_SP1}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Put("Contact.xml", "AAMkN", json::object(), {{"Attachments", "items/ContactNoPicture.xml"}});
    TIntf<IKvEWSContact> C = Load("AAMkN");
    TStreamHold LDataHold;
    TMemoryStream* LData = LDataHold.S;
    LData->Write("\x01\x02\x03", 3);
    LData->SetPosition(0);
    // The error names the setter of the picture flag, because the version check that raises is the
    // one for that flag and not one made by SetUserPhoto under its own name.
    EXPECT_EQ(Raised([&] { C->SetUserPhoto(LData); }), VersionError(TServerVersion::Exchange2010, v, "SetIsContactPhoto"));
    // The list still has the two attachments it was loaded with, so no half-made picture is
    // waiting for the next save.
    EXPECT_EQ(C->GetAttachments()->Count(), 2);
    C->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    // The save finds nothing to send and just loads the item again.
    EXPECT_EQ(Operations(Requests()), "GetItem");
    // A new contact likewise keeps an empty list.
    TIntf<IKvEWSContact> D = NewContact();
    EXPECT_EQ(Raised([&] { D->SetUserPhoto(LData); }), VersionError(TServerVersion::Exchange2010, v, "SetIsContactPhoto"));
    EXPECT_EQ(D->GetAttachments()->Count(), 0);
  }
}

// Distribution lists and their members.
class EWSDistributionListStandIn : public EWSContactStandIn {
 protected:
  // The counterpart of Load for distribution lists: the requests it took are dropped, and an item
  // of another kind fails the check.
  TIntf<IKvEWSDistributionList> LoadList(const std::string& AId) {
    TIntf<IKvEWSDistributionList> D = KvQueryIntf<IKvEWSDistributionList>(Store()->GetItem(TItemId{U(AId), u"CK0"}));
    EXPECT_TRUE(D);
    Requests();
    return D;
  }
  // The XML of the client's copy with its unsaved changes, in contrast to Stored, which gives the
  // server's.
  static std::string Xml(IKvEWSDistributionList* AList) {
    return N(KvQueryIntf<IKvEWSItemEx>(TIntf<IKvEWSDistributionList>(AList))->AsElement()->GetXML());
  }
  static std::string Address(TKvEWSMember* AMember) { return N(AMember->GetMailbox()->GetEmailAddress()); }
  // Keeps the order of the list and the spelling of the addresses, so a test sees which of two
  // members differing only in case is left.
  static std::vector<std::string> Addresses(TKvEWSMembersList* AList) {
    std::vector<std::string> r;
    for (Integer i = 0; i < AList->Count(); ++i) r.push_back(Address(AList->GetItem(i)));
    return r;
  }
};

TEST_F(EWSDistributionListStandIn, AListWithoutMembersGetsAnEmptyOneAndItsContactSourceDefaults) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Put("DistributionList.xml", "AAMkD");
    TIntf<IKvEWSDistributionList> D = LoadList("AAMkD");
    // Read without an error on Exchange2010_SP2 too. The requirement of Exchange2013_SP1 for
    // reading FileAs applies to contacts, not to distribution lists.
    EXPECT_EQ(N(D->GetFileAs()), "Team M\xC3\xBCller");
    EXPECT_TRUE(Requests().empty());
    // Neither the loaded copy nor the server has a contact source, and the getter answers with
    // ActiveDirectory in that case.
    EXPECT_EQ(D->GetContactSource(), TContactSource::csActiveDirectory);
    TKvEWSMembersList* L = D->GetMembers();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(L->Count(), 0);
    // The second call gives the same object. It also sends nothing, as the two requests counted
    // below are one for the contact source and one for the members.
    EXPECT_EQ(D->GetMembers(), L);
    // Asking for the members has put an empty element into the local XML, which gives later
    // additions a place to go.
    EXPECT_TRUE(Has(Xml(D.get()), "<t:Members />")) << Xml(D.get());
    // Each missing field was asked once, by the list's own field URI.
    auto R = Requests();
    ASSERT_EQ(Operations(R), "GetItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"contacts:ContactSource\" />")) << R[0].second;
    EXPECT_TRUE(Has(R[1].second, "<t:FieldURI FieldURI=\"distributionlist:Members\" />")) << R[1].second;

    D->SetContactSource(TContactSource::csStore);
    D->SetDisplayName(u"Team \u00D6 \U0001D11E");
    D->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    R = Requests();
    // (The setter asks once more for the field the server had not.)
    ASSERT_EQ(Operations(R), "GetItem UpdateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"contacts:ContactSource\" />")) << R[0].second;
    EXPECT_TRUE(Has(R[1].second, "<t:SetItemField><t:FieldURI FieldURI=\"contacts:DisplayName\" />"))
        << R[1].second;
    // The field URI keeps the contacts prefix, while the element around the value is that of a
    // distribution list: the two do not follow the same name.
    EXPECT_TRUE(Has(R[1].second,
                    "<t:SetItemField><t:FieldURI FieldURI=\"contacts:ContactSource\" /><t:DistributionList>"
                    "<t:ContactSource>Store</t:ContactSource></t:DistributionList>"))
        << R[1].second;
    // The empty members element is nothing to save.
    EXPECT_FALSE(Has(R[1].second, "Members")) << R[1].second;
    // Now the stored value is read and no longer the default.
    EXPECT_EQ(D->GetContactSource(), TContactSource::csStore);
    EXPECT_EQ(N(D->GetDisplayName()), "Team \xC3\x96 \xF0\x9D\x84\x9E");
    EXPECT_TRUE(Has(Stored(D->GetID()), "<t:ContactSource>Store</t:ContactSource>"));
  }
}

TEST_F(EWSDistributionListStandIn, MembersReadTheirKeyStatusAndMailboxFromTheXML) {
  Start(TServerVersion::Exchange2016);
  Put("DistributionList.xml", "AAMkD", json::object(), {{"Members", "items/DistributionListMembers.xml"}});
  TIntf<IKvEWSDistributionList> D = LoadList("AAMkD");
  TKvEWSMembersList* L = D->GetMembers();
  ASSERT_EQ(L->Count(), 3);
  struct TCase {
    const char* Key;
    TMemberStatus Status;
    const char* Address;
    const char* Name;
  };
  // The second member has neither key nor status, so it must read as an empty key and
  // msUnrecognized. The addresses of the second and third differ only in case and have to come
  // back as written.
  const TCase CCases[] = {{"AAAA1", TMemberStatus::msNormal, "ann@example.test", "Ann \xC3\x84rger"},
                          {"", TMemberStatus::msUnrecognized, "Bob@Example.test", "Bob"},
                          {"AAAA3", TMemberStatus::msDemoted, "bob@example.TEST", "Bob zwei"}};
  for (Integer i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TKvEWSMember* M = L->GetItem(i);
    EXPECT_EQ(N(M->GetKey()), CCases[i].Key);
    EXPECT_EQ(M->GetStatus(), CCases[i].Status);
    EXPECT_EQ(Address(M), CCases[i].Address);
    EXPECT_EQ(N(M->GetMailbox()->GetName()), CCases[i].Name);
  }
  // Reading wrote nothing: no key, no status where there was none.
  EXPECT_EQ(CountOf(Xml(D.get()), "<t:Status>"), 2u);
  // Two of the three members have a key in the fixture, and the count is the same after all the
  // getters ran.
  EXPECT_EQ(CountOf(Xml(D.get()), "<t:Member Key="), 2u);

  // Two views of one mailbox: a change through one shows through the other.
  TIntf<IKvEWSRecipient> A = L->GetItem(1)->GetMailbox();
  TIntf<IKvEWSRecipient> B = L->GetItem(1)->GetMailbox();
  // Each call makes a new recipient object, yet both work on the same mailbox element, so neither
  // keeps a copy of the name that could go stale.
  EXPECT_NE(A.get(), B.get());
  A->SetName(u"Bob \u00DC");
  EXPECT_EQ(N(B->GetName()), "Bob \xC3\x9C");
  // The second member had no status and no key, so these setters have to create both.
  L->GetItem(1)->SetStatus(TMemberStatus::msDemoted);
  L->GetItem(1)->SetKey(u"K2");
  // The key is an attribute of the member, while the status is an element that has to stand after
  // the mailbox, as the next check shows.
  EXPECT_TRUE(Has(Xml(D.get()), "<t:Member Key=\"K2\"><t:Mailbox><t:Name>Bob \xC3\x9C</t:Name>")) << Xml(D.get());
  EXPECT_TRUE(Has(Xml(D.get()), "</t:Mailbox><t:Status>Demoted</t:Status></t:Member>")) << Xml(D.get());

  // Out of range: the list's index error before anything changes.
  const std::string LBefore = Xml(D.get());
  // The last valid index is 2, so the values are one below the range, the first one past it and
  // one well beyond.
  for (Integer i : {-1, 3, 7}) {
    EXPECT_EQ(Raised([&] { L->Delete(i); }), "EListError: List index out of bounds (" + std::to_string(i) + ")");
    EXPECT_EQ(Raised([&] { L->GetItem(i); }), "EListError: List index out of bounds (" + std::to_string(i) + ")");
  }
  EXPECT_EQ(L->Count(), 3);
  EXPECT_EQ(Xml(D.get()), LBefore);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(EWSDistributionListStandIn, RemoveTakesTheLaterOfTwoSpellingsAndAddAppends) {
  for (const char* LSpelling : {"BOB@EXAMPLE.TEST", "bob@example.test"}) {
    SCOPED_TRACE(LSpelling);
    Start(TServerVersion::Exchange2013_SP1);
    Put("DistributionList.xml", "AAMkD", json::object(), {{"Members", "items/DistributionListMembers.xml"}});
    TIntf<IKvEWSDistributionList> D = LoadList("AAMkD");
    TKvEWSMembersList* L = D->GetMembers();
    L->Remove(U(LSpelling));
    // Both Bobs match, and the one at index 2 goes: the search runs from the end of the list. One
    // call removes one member, so the other match stays for the next call.
    EXPECT_EQ(Addresses(L), (std::vector<std::string>{"ann@example.test", "Bob@Example.test"}));
    EXPECT_FALSE(Has(Xml(D.get()), "Bob zwei"));
    L->Remove(U(LSpelling));
    EXPECT_EQ(Addresses(L), (std::vector<std::string>{"ann@example.test"}));
    // No match is left for either address. Such a call leaves the list as it is and does not
    // raise.
    L->Remove(U(LSpelling));
    L->Remove(u"nobody@example.test");
    EXPECT_EQ(Addresses(L), (std::vector<std::string>{"ann@example.test"}));
    EXPECT_EQ(CountOf(Xml(D.get()), "</t:Member>"), 1u) << Xml(D.get());

    TKvEWSMember* M = L->Add(u"x@example.test");
    EXPECT_EQ(L->Count(), 2);
    // Add returns the very object the list holds, so setting a name or status on the result
    // changes the member that will be saved.
    EXPECT_EQ(L->GetItem(1), M);
    EXPECT_EQ(M->GetStatus(), TMemberStatus::msUnrecognized);
    EXPECT_EQ(N(M->GetKey()), "");
    EXPECT_EQ(CountOf(Xml(D.get()), "</t:Member>"), 2u);
    // A member that was added has no Key attribute and no Status element in its XML; the values
    // read above are what the getters give in their absence.
    EXPECT_TRUE(Has(Xml(D.get()),
                    "</t:Member><t:Member><t:Mailbox><t:EmailAddress>x@example.test</t:EmailAddress>"
                    "</t:Mailbox></t:Member></t:Members>"))
        << Xml(D.get());
    // Removing and adding work on the local XML and send nothing.
    EXPECT_TRUE(Requests().empty());
  }
}

// A member may have no t:Mailbox: Remove passes over it without making one,
// and the save sends it as it was.
TEST_F(EWSDistributionListStandIn, RemovePassesOverAMemberWithoutMailboxAndLeavesItAsItIs) {
  Start(TServerVersion::Exchange2016);
  Put("DistributionList.xml", "AAMkD", json::object(), {{"Members", "items/DistributionListNoMailbox.xml"}});
  TIntf<IKvEWSDistributionList> D = LoadList("AAMkD");
  TKvEWSMembersList* L = D->GetMembers();
  ASSERT_EQ(L->Count(), 2);
  const std::string LBefore = Xml(D.get());
  // Two members but one mailbox: the other has just a key and a status.
  EXPECT_EQ(CountOf(LBefore, "<t:Mailbox>"), 1u) << LBefore;
  // The empty address matters here: a member without a mailbox must not be taken for one whose
  // address is empty and be removed.
  for (const char* a : {"nobody@example.test", ""}) {
    SCOPED_TRACE(a);
    L->Remove(U(a));
    EXPECT_EQ(L->Count(), 2);
    EXPECT_EQ(Xml(D.get()), LBefore);
  }
  L->Remove(u"ANN@example.test");
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(N(L->GetItem(0)->GetKey()), "AAAA4");
  // The member left is the one without a mailbox. Comparing addresses has not given it one.
  EXPECT_FALSE(Has(Xml(D.get()), "Mailbox")) << Xml(D.get());
  EXPECT_TRUE(Requests().empty());
  D->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  // The members are sent as a whole, so a mailbox element created along the way would have reached
  // the server with this save.
  EXPECT_TRUE(Has(R[0].second,
                  "<t:DistributionList><t:Members><t:Member Key=\"AAAA4\"><t:Status>Normal</t:Status></t:Member>"
                  "</t:Members></t:DistributionList>"))
      << R[0].second;
  ASSERT_EQ(D->GetMembers()->Count(), 1);
  EXPECT_EQ(D->GetMembers()->GetItem(0)->GetStatus(), TMemberStatus::msNormal);
}

TEST_F(EWSDistributionListStandIn, ClearEmptiesTheMembersElement) {
  Start(TServerVersion::Exchange2016);
  Put("DistributionList.xml", "AAMkD", json::object(), {{"Members", "items/DistributionListMembers.xml"}});
  TIntf<IKvEWSDistributionList> D = LoadList("AAMkD");
  TKvEWSMembersList* L = D->GetMembers();
  ASSERT_EQ(L->Count(), 3);
  L->Clear();
  EXPECT_EQ(L->Count(), 0);
  EXPECT_FALSE(Has(Xml(D.get()), "</t:Member>")) << Xml(D.get());
  // The element itself stays, empty, so the list object keeps a place for members added
  // afterwards.
  EXPECT_TRUE(Has(Xml(D.get()), "<t:Members />")) << Xml(D.get());
  // Usable after: a member added is the only one.
  L->Add(u"y@example.test");
  EXPECT_EQ(Addresses(L), (std::vector<std::string>{"y@example.test"}));
  D->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  auto R = Requests();
  ASSERT_EQ(Operations(R), "UpdateItem GetItem");
  // Members go as one field, with the complete list in a single update, unlike phone numbers,
  // which are sent entry by entry under their keys. The three old members are removed by not being
  // in it.
  EXPECT_TRUE(Has(R[0].second,
                  "<t:SetItemField><t:FieldURI FieldURI=\"distributionlist:Members\" /><t:DistributionList>"
                  "<t:Members><t:Member><t:Mailbox><t:EmailAddress>y@example.test</t:EmailAddress>"
                  "</t:Mailbox></t:Member></t:Members></t:DistributionList></t:SetItemField>"))
      << R[0].second;
  EXPECT_EQ(Addresses(D->GetMembers()), (std::vector<std::string>{"y@example.test"}));
}

TEST_F(EWSDistributionListStandIn, MembersSavedComeBackAndTheListIsBuiltAgainOverTheReloadedCopy) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    Start(v);
    Put("DistributionList.xml", "AAMkD", json::object(), {{"Members", "items/DistributionListMembers.xml"}});
    TIntf<IKvEWSDistributionList> D = LoadList("AAMkD");
    TKvEWSMembersList* L = D->GetMembers();
    // The member goes to the end, at index 3 for now; its name and status are then set through the
    // returned object.
    TKvEWSMember* M = L->Add(u"j\u00FCrgen@example.test");
    M->GetMailbox()->SetName(u"J\u00FCrgen \U0001D11E");
    M->SetStatus(TMemberStatus::msDemoted);
    // Takes out the first member, Ann, so the others move down by one: three members and one
    // added, less one, leaves three, with the new one at index 2.
    L->Delete(0);
    D->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    auto R = Requests();
    ASSERT_EQ(Operations(R), "UpdateItem GetItem");
    EXPECT_TRUE(Has(R[0].second, "<t:FieldURI FieldURI=\"distributionlist:Members\" />")) << R[0].second;
    // The closing tag of the list follows the member directly, so this is the added member with
    // its status in the last place.
    EXPECT_TRUE(Has(R[0].second, "<t:Status>Demoted</t:Status></t:Member></t:Members>")) << R[0].second;
    const std::string LStored = Stored(D->GetID());
    EXPECT_FALSE(Has(LStored, "ann@example.test")) << LStored;
    EXPECT_TRUE(Has(LStored, "J\xC3\xBCrgen \xF0\x9D\x84\x9E")) << LStored;

    // The list before the save went with its copy; this one views the
    // reloaded item.
    TKvEWSMembersList* L2 = D->GetMembers();
    ASSERT_EQ(L2->Count(), 3);
    // The list is built again once for each loaded copy and then kept, so repeated calls between
    // two saves give the same object. A pointer from before a save must not be used after it.
    EXPECT_EQ(D->GetMembers(), L2);
    EXPECT_EQ(Addresses(L2), (std::vector<std::string>{"Bob@Example.test", "bob@example.TEST", "j\xC3\xBCrgen@example.test"}));
    EXPECT_EQ(N(L2->GetItem(2)->GetMailbox()->GetName()), "J\xC3\xBCrgen \xF0\x9D\x84\x9E");
    EXPECT_EQ(L2->GetItem(2)->GetStatus(), TMemberStatus::msDemoted);
    // A member that was not touched keeps its key through the save.
    EXPECT_EQ(N(L2->GetItem(1)->GetKey()), "AAAA3");
    // Writing through the new list shows up in the item's XML, which proves that it works on the
    // reloaded copy and not on the one before the save.
    L2->GetItem(0)->SetKey(u"neu");
    EXPECT_TRUE(Has(Xml(D.get()), "<t:Member Key=\"neu\">")) << Xml(D.get());
    // A second save and reload: the same again.
    D->SaveChanges(TKvEWSSaveOption::soAutoResolve);
    // The change made through the rebuilt list is noticed as well: an UpdateItem goes out and not
    // just a reload.
    EXPECT_EQ(Operations(Requests()), "UpdateItem GetItem");
    EXPECT_EQ(N(D->GetMembers()->GetItem(0)->GetKey()), "neu");
    EXPECT_EQ(D->GetMembers()->Count(), 3);
  }
}

}  // namespace
