// The profile stores: the record both write and read back, the protection of
// secrets at rest, and each store's own rules.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "WinRegistry.h"
#include "uKvBase64.h"
#include "uKvEWSProfiles.h"

namespace Korvane {
namespace {

namespace fs = std::filesystem;

// Ties an object to the scope through KvFree, so it also goes when an ASSERT leaves the test
// early. Several objects in one scope go in reverse order of their making.
template <class T>
std::unique_ptr<T, void (*)(T*)> Own(T* P) {
  return std::unique_ptr<T, void (*)(T*)>(P, [](T* X) { KvFree(X); });
}

// Binary mode keeps line ends and a byte order mark as stored, which the tests look for. A file
// that cannot be opened gives an empty string and no error.
std::string ReadFile(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a folder of its own for everything the stores touch: the two registry hives, the
// user and machine protection keys, and the config file.
class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; remove_all clears what an earlier run
    // with the same id may have left.
    Dir = fs::temp_directory_path() / ("kvews-profiles-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "user");
    fs::create_directories(Dir / "machine");
    ::setenv("KV_DPAPI_DIR", (Dir / "dpapi-user").c_str(), 1);
    ::setenv("KV_DPAPI_MACHINE_DIR", (Dir / "dpapi-machine").c_str(), 1);
    WinRegSetUserHiveFolder(Utf8ToString((Dir / "user").string()));
    WinRegSetMachineHiveFolder(Utf8ToString((Dir / "machine").string()));
  }
  void TearDown() override {
    // An empty folder name closes the hive files, which has to happen before their folder is
    // deleted.
    WinRegSetUserHiveFolder(String());
    WinRegSetMachineHiveFolder(String());
    fs::remove_all(Dir);
  }
  // SetUp does not make the folders cfg and sub. Saving has to create them, and tests take a
  // missing cfg as the sign that nothing was written.
  String FilePath() const { return Utf8ToString((Dir / "cfg" / "sub" / "Profiles.config").string()); }

  fs::path Dir;
};

// Every value of the record set to something other than the defaults.
void FillSession(TKvEWSCustomSession* S) {
  S->SetServiceUrl(u"https://mail.example.com/ews/exchange.asmx");
  // False survives a save because a service URL is set as well; without one the stores save true.
  S->SetUseAutoDiscover(false);
  S->Credentials()->SetUserName(u"user\u00e9@example.com");
  // The secrets mix ASCII, other letters and characters beyond 16 bits, so a conversion that loses
  // any of them shows in the round trip.
  S->Credentials()->SetPassword(u"pa\u00dfw\U0001F600rd");
  S->SetConnectingSIDType(TConnectingSIDType::csPrincipalName);
  S->SetConnectingSID(u"imp@example.com");
  S->SetUserAgent(u"Agent \u4e2d");
  S->SetAccessType(atProxy);
  // Three of the five flags are set, so a store that writes all of them alike, or loses one, is
  // noticed. Checks() renders this set as "10011".
  TKvHTTPSecurityFlags F;
  F.Include(sfIgnoreUnknownCA);
  F.Include(sfIgnoreRevocation);
  F.Include(sfIgnoreWrongUsage);
  S->SetSecurityFlags(F);
  S->SetProxyServer(u"proxy.example.com:8080");
  S->ProxyCredentials()->SetUserName(u"proxyuser");
  S->ProxyCredentials()->SetPassword(u"proxy\u00e4secret");
  S->OAuth()->SetGrantType(oagtPassword);
  S->OAuth()->SetAppID(u"app-id-1");
  S->OAuth()->SetClientSecret(u"client\u00f6secret\U0001F511");
  S->OAuth()->SetRedirectURI(u"http://localhost:1234/app");
  S->OAuth()->SetAuthEndpoint(u"https://login.example.com/auth");
  S->OAuth()->SetTokenEndpoint(u"https://login.example.com/token");
  S->OAuth()->SetScope(u"https://outlook.office365.com/.default");
  // Added in descending order, so a store that sorts the mailboxes fails the comparison.
  S->AdditionalMailboxes()->Add(u"b@example.com");
  S->AdditionalMailboxes()->Add(u"a@example.com");
}

// A getter turns its value into text whatever its type, so one loop can compare whole records and
// name the value that differs.
struct TCheck {
  const char* Name;
  std::function<String(TKvEWSCustomSession*)> Get;
};

// The shared list of what makes up a record, built once. The round trip, the test of absent values
// and the test of concurrent saves all walk it, so a value missing here goes unnoticed in all
// three. Enumerations become one digit, which holds for ordinals below 10.
const std::vector<TCheck>& Checks() {
  static const std::vector<TCheck> c = {
      {"UseAutoDiscover", [](auto* S) { return String(S->UseAutoDiscover() ? u"1" : u"0"); }},
      {"AutodiscoverEMail", [](auto* S) { return S->AutodiscoverEMail(); }},
      {"ServiceURL", [](auto* S) { return S->ServiceUrl(); }},
      {"UserName", [](auto* S) { return S->Credentials()->UserName(); }},
      {"Password", [](auto* S) { return S->Credentials()->Password(); }},
      {"ConnectingSIDType", [](auto* S) { return String(1, char16_t(u'0' + int(S->ConnectingSIDType()))); }},
      {"ConnectingSID", [](auto* S) { return S->ConnectingSID(); }},
      {"UserAgent", [](auto* S) { return S->UserAgent(); }},
      {"AccessType", [](auto* S) { return String(1, char16_t(u'0' + int(S->AccessType()))); }},
      {"SecurityFlags",
       [](auto* S) {
         // One digit per flag in the order of the list below: unknown CA, common name, date,
         // revocation, wrong usage.
         String r;
         for (auto f : {sfIgnoreUnknownCA, sfIgnoreInvalidCommonName, sfIgnoreInvalidCertDate, sfIgnoreRevocation,
                        sfIgnoreWrongUsage})
           r += S->SecurityFlags().Contains(f) ? u'1' : u'0';
         return r;
       }},
      {"ProxyServer", [](auto* S) { return S->ProxyServer(); }},
      {"ProxyUserName", [](auto* S) { return S->ProxyCredentials()->UserName(); }},
      {"ProxyPassword", [](auto* S) { return S->ProxyCredentials()->Password(); }},
      {"GrantType", [](auto* S) { return String(1, char16_t(u'0' + int(S->OAuth()->GrantType()))); }},
      {"AppID", [](auto* S) { return S->OAuth()->AppID(); }},
      {"ClientSecret", [](auto* S) { return S->OAuth()->ClientSecret(); }},
      {"RedirectURI", [](auto* S) { return S->OAuth()->RedirectURI(); }},
      {"AuthEndpoint", [](auto* S) { return S->OAuth()->AuthEndpoint(); }},
      {"TokenEndpoint", [](auto* S) { return S->OAuth()->TokenEndpoint(); }},
      {"Scope", [](auto* S) { return S->OAuth()->Scope(); }},
      {"AdditionalMailboxes", [](auto* S) { return S->AdditionalMailboxes()->Text(); }},
  };
  return c;
}

// Saves a filled session and loads it into a fresh one, so a value the store forgets shows up as a
// default. The ASSERT leaves just this helper; the calling test goes on with the next store.
void ExpectRoundTrip(TKvEWSProfileCustomContainer* C) {
  auto A = Own(New<TKvEWSCustomSession>(nullptr));
  FillSession(A.get());
  C->SaveProfile(A.get(), u"Main \u00fc");
  auto B = Own(New<TKvEWSCustomSession>(nullptr));
  ASSERT_TRUE(C->LoadProfile(B.get(), u"Main \u00fc"));
  for (const auto& c : Checks()) EXPECT_EQ(c.Get(A.get()), c.Get(B.get())) << c.Name;
}

TEST_F(ProfilesTest, BothStoresReadBackEveryValueOfTheRecord) {
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  ExpectRoundTrip(R.get());
  // The same container object is switched to the machine hive, so the second round also shows that
  // it keeps nothing of the first root.
  R->SetRootKey(rkLocalMachine);
  ExpectRoundTrip(R.get());
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  ExpectRoundTrip(F.get());
}

// Values as each store keeps them: enumerations as text, flags 1/0 or true/false.
TEST_F(ProfilesTest, StoredFormsOfTextsAndFlags) {
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetAutodiscoverEMail(u"user@example.com");
  S->OAuth()->SetGrantType(oagtAuthorize);
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  R->SaveProfile(S.get(), u"P");
  // Reads the values past the store with a plain registry object. Its root is left as created, the
  // current user, which is where the container writes by default too.
  auto Reg = Own(New<TRegistry>(KEY_READ));
  ASSERT_TRUE(Reg->OpenKeyReadOnly(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P"));
  EXPECT_EQ(Reg->ReadString(u"AccessType"), u"atDefault");
  EXPECT_EQ(Reg->ReadString(u"GrantType"), u"oagtAuthorize");
  EXPECT_EQ(Reg->ReadString(u"ConnectingSIDType"), u"SmtpAddress");
  EXPECT_EQ(Reg->GetDataType(u"UseAutoDiscover"), TRegDataType::rdInteger);
  EXPECT_EQ(Reg->ReadInteger(u"UseAutoDiscover"), 1);
  EXPECT_EQ(Reg->ReadInteger(u"IgnoreUnknownCA"), 0);
  std::vector<String> LNames;
  Reg->GetValueNames(LNames);
  const std::vector<String> LOrder = {u"UseAutoDiscover", u"AutodiscoverEMail", u"ServiceURL", u"UserName",
                                      u"Password", u"PasswordEncryption", u"ConnectingSIDType", u"ConnectingSID",
                                      u"UserAgent", u"AccessType", u"IgnoreUnknownCA", u"IgnoreInvalidCommonName",
                                      u"IgnoreInvalidCertDate", u"IgnoreRevocation", u"IgnoreWrongUsage",
                                      u"ProxyServer", u"ProxyUserName", u"ProxyPassword", u"GrantType", u"AppID",
                                      u"ClientSecret", u"ClientSecretEncryption", u"RedirectURI", u"AuthEndpoint",
                                      u"TokenEndpoint", u"Scope"};
  // Compares the order of writing as well as the names. Values this session leaves unset, such as
  // ProxyServer, are still written, and each encryption marker directly follows its secret.
  EXPECT_EQ(LNames, LOrder);

  // An empty service URL saves UseAutoDiscover 1 whatever was stored.
  auto T = Own(New<TKvEWSCustomSession>(nullptr));
  // T has neither a service URL nor an address, but saving does not check for that; completeness
  // is tested when a profile is loaded.
  T->SetUseAutoDiscover(false);
  T->SetConnectingSID(u"x");
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  F->SaveProfile(T.get(), u"Q");
  const std::string LXml = ReadFile(StringToUtf8(FilePath()));
  EXPECT_NE(LXml.find("<UseAutoDiscover>true</UseAutoDiscover>"), std::string::npos) << LXml;
  EXPECT_NE(LXml.find("<IgnoreUnknownCA>false</IgnoreUnknownCA>"), std::string::npos);
  EXPECT_NE(LXml.find("<ConnectingSIDType>SmtpAddress</ConnectingSIDType>"), std::string::npos);
  // The file must not start with a UTF-8 byte order mark; its lines end in CR LF and a profile is
  // indented by two spaces.
  EXPECT_EQ(LXml.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_NE(LXml.find("\r\n  <Profile"), std::string::npos) << LXml;
}

// No stored byte holds a secret, in any of its encodings.
TEST_F(ProfilesTest, NoSecretInAnyStoredByte) {
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  // Four saves cover the different protections: the user hive, the machine hive, and the file with
  // a password grant and with an authorize grant, which choose different scopes for the password.
  FillSession(S.get());
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  R->SaveProfile(S.get(), u"U");
  R->SetRootKey(rkLocalMachine);
  R->SaveProfile(S.get(), u"M");
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  F->SaveProfile(S.get(), u"F");
  S->OAuth()->SetGrantType(oagtAuthorize);
  F->SaveProfile(S.get(), u"G");
  WinRegSetUserHiveFolder(String());  // closes the hive files
  WinRegSetMachineHiveFolder(String());
  // Collects the bytes of every file under the test's folder except those with dpapi in their
  // path, where the keys are kept. The check for an empty result matters, because a search through
  // nothing would pass.
  std::string LAll;
  for (const auto& p : fs::recursive_directory_iterator(Dir))
    if (p.is_regular_file() && p.path().string().find("dpapi") == std::string::npos) LAll += ReadFile(p.path());
  ASSERT_FALSE(LAll.empty());
  for (const String& LSecret : {S->Credentials()->Password(), S->ProxyCredentials()->Password(),
                                S->OAuth()->ClientSecret()}) {
    // Looks for four forms of each secret: UTF-8, UTF-16 as it lies in memory at two bytes per
    // unit, and the Base64 text of either.
    const std::string u8 = StringToUtf8(LSecret);
    const std::string u16(reinterpret_cast<const char*>(LSecret.data()), LSecret.size() * 2);
    for (const std::string& LForm : {u8, u16, KvEncodeBase64(AnsiString(u8)).Bytes(),
                                     KvEncodeBase64(AnsiString(u16)).Bytes()})
      EXPECT_EQ(LAll.find(LForm), std::string::npos) << StringToUtf8(LSecret);
  }
}

TEST_F(ProfilesTest, SecretsFollowTheirScopeAndTheStoreCredentialsSwitch) {
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  // The same three blanks go into both passwords to show two rules: the login password counts as
  // set and is protected, while the proxy password is stored as empty.
  S->Credentials()->SetPassword(u"   ");
  S->ProxyCredentials()->SetPassword(u"   ");
  S->OAuth()->SetClientSecret(u"cs");
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  R->SaveProfile(S.get(), u"P");
  auto Reg = Own(New<TRegistry>(KEY_READ));
  ASSERT_TRUE(Reg->OpenKeyReadOnly(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P"));
  EXPECT_FALSE(Reg->ReadString(u"Password").empty());  // blanks are a password
  EXPECT_EQ(Reg->ReadString(u"PasswordEncryption"), u"User");
  EXPECT_EQ(Reg->ReadString(u"ProxyPassword"), u"");
  EXPECT_EQ(Reg->ReadString(u"ClientSecretEncryption"), u"User");
  // Closed here and opened again after the next save, so the later reads see what that save wrote.
  Reg->CloseKey();
  auto B = Own(New<TKvEWSCustomSession>(nullptr));
  ASSERT_TRUE(R->LoadProfile(B.get(), u"P"));
  EXPECT_EQ(B->Credentials()->Password(), u"   ");

  // The switch covers the password and its marker, which are both emptied. The client secret is
  // not covered and stays stored in protected form.
  R->SetStoreCredentials(false);
  R->SaveProfile(S.get(), u"P");
  ASSERT_TRUE(Reg->OpenKeyReadOnly(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P"));
  EXPECT_EQ(Reg->ReadString(u"Password"), u"");
  EXPECT_EQ(Reg->ReadString(u"PasswordEncryption"), u"");
  EXPECT_FALSE(Reg->ReadString(u"ClientSecret").empty());
  EXPECT_NE(Reg->ReadString(u"ClientSecret"), u"cs");
  // A client secret without its marker is plain text.
  Reg->CloseKey();
  {
    // An inner scope, so that the writing object has closed its key before the store loads the
    // profile.
    auto W = Own(New<TRegistry>(KEY_ALL_ACCESS));
    ASSERT_TRUE(W->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P", false));
    W->WriteString(u"ClientSecret", u"plain");
    W->WriteString(u"ClientSecretEncryption", u"");
  }
  ASSERT_TRUE(R->LoadProfile(B.get(), u"P"));
  EXPECT_EQ(B->OAuth()->ClientSecret(), u"plain");

  struct TRow {
    TKvOAuthGrantType Grant;
    const char* Scope;
  };
  // In the file store the password's scope follows the grant type: authorize gives User, the other
  // three give Machine. The client secret is Machine for all four, unlike in the registry above,
  // where it followed the user root.
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  for (TRow r : {TRow{oagtAuthorize, "User"}, TRow{oagtImplicit, "Machine"}, TRow{oagtPassword, "Machine"},
                 TRow{oagtClientCredentials, "Machine"}}) {
    S->OAuth()->SetGrantType(r.Grant);
    F->SaveProfile(S.get(), u"F");
    const std::string x = ReadFile(StringToUtf8(FilePath()));
    // A search of the whole file is enough, since each pass saves the same name and the file holds
    // just that profile.
    EXPECT_NE(x.find(std::string("<PasswordEncryption>") + r.Scope + "<"), std::string::npos) << r.Scope;
    EXPECT_NE(x.find("<ClientSecretEncryption>Machine<"), std::string::npos);
  }
  F->SetStoreCredentials(false);
  F->SaveProfile(S.get(), u"New");
  const std::string x = ReadFile(StringToUtf8(FilePath()));
  // The profile F is in the file as well, so the searches start at the new profile. The marker has
  // to come before the password even when both are empty; the smaller of two positions serves
  // either spelling of an empty element, because a failed find gives the largest value.
  const size_t p = x.find("<Profile name=\"New\"");
  ASSERT_NE(p, std::string::npos);
  const size_t pe = x.find("<PasswordEncryption", p);
  EXPECT_LT(pe, std::min(x.find("<Password>", p), x.find("<Password/>", p)));
}

TEST_F(ProfilesTest, UndecryptablePasswordLoadsEmptyAndClientSecretFailsPerStore) {
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  S->Credentials()->SetPassword(u"secret1");
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  R->SaveProfile(S.get(), u"P");
  {
    auto W = Own(New<TRegistry>(KEY_ALL_ACCESS));
    ASSERT_TRUE(W->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P", false));
    // Replaces the protected text with one that cannot be decrypted; the marker beside it stays as
    // saved.
    W->WriteString(u"Password", u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  }
  auto B = Own(New<TKvEWSCustomSession>(nullptr));
  // A value set beforehand shows that the load writes the empty password and does not merely leave
  // the field alone.
  B->Credentials()->SetPassword(u"before");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(R->LoadProfile(B.get(), u"P"));
  const std::string LErr = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(B->Credentials()->Password(), u"");
  EXPECT_NE(LErr.find("\"P\""), std::string::npos) << LErr;
  // One line break means one message, and the check above wants it to name the profile.
  EXPECT_EQ(std::count(LErr.begin(), LErr.end(), '\n'), 1);
  {
    auto W = Own(New<TRegistry>(KEY_ALL_ACCESS));
    ASSERT_TRUE(W->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P", false));
    W->WriteString(u"ClientSecret", u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  }
  // An unreadable client secret is treated more strictly than a password. The registry store lets
  // the exception out, while the file store below answers false.
  EXPECT_ANY_THROW(R->LoadProfile(B.get(), u"P"));

  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  F->SaveProfile(S.get(), u"P");
  std::string x = ReadFile(StringToUtf8(FilePath()));
  const size_t a = x.find("<ClientSecret>") + 14;
  x.replace(a, x.find('<', a) - a, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  std::ofstream(StringToUtf8(FilePath()), std::ios::binary) << x;
  EXPECT_FALSE(F->LoadProfile(B.get(), u"P"));
}

TEST_F(ProfilesTest, RegistryStoreRules) {
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  // Answers with nothing stored: no default, a prompt wanted and no names. This store accepts a
  // null list and just counts, whereas the file store raises an assertion.
  EXPECT_EQ(R->DefaultProfileName(), u"");
  EXPECT_TRUE(R->PromptForProfile());
  EXPECT_EQ(R->GetProfileNames(nullptr), 0);
  auto Reg = Own(New<TRegistry>(KEY_READ));
  // Asking for names has created the parent key, but loading an unknown profile must not create a
  // key for it.
  EXPECT_TRUE(Reg->KeyExists(u"SOFTWARE\\Korvane\\EWS\\Profiles"));
  EXPECT_FALSE(R->LoadProfile(S.get(), u"Nope"));
  EXPECT_FALSE(Reg->KeyExists(u"SOFTWARE\\Korvane\\EWS\\Profiles\\Nope"));

  S->SetServiceUrl(u"https://x.test/ews");
  R->SaveProfile(S.get(), u"One");
  // The first profile saved becomes the default, and with a single profile there is nothing to
  // ask. A second save changes neither the default nor a prompt setting made in between.
  EXPECT_EQ(R->DefaultProfileName(), u"One");
  EXPECT_FALSE(R->PromptForProfile());
  R->SetPromptForProfile(true);
  R->SaveProfile(S.get(), u"Two");
  EXPECT_EQ(R->DefaultProfileName(), u"One");
  EXPECT_TRUE(R->PromptForProfile());
  EXPECT_TRUE(R->ProfileExists(u"tWO"));
  // Other letter case: the profile goes, the stored default text stays.
  R->DeleteProfile(u"one");
  // The stored default still says One, which no longer exists. Two is the one profile left, so it
  // is the default and no prompt is needed, although the prompt was set to true before.
  EXPECT_EQ(R->DefaultProfileName(), u"Two");  // single-profile rule
  EXPECT_FALSE(R->PromptForProfile());
  R->SaveProfile(S.get(), u"Three");
  // With two profiles the single-profile rule no longer helps, and a default that names no stored
  // profile reads as empty.
  R->SetDefaultProfileName(u"Gone");
  EXPECT_EQ(R->DefaultProfileName(), u"");

  auto L = Own(New<TStringList>());
  L->Add(u"old");
  // The caller's list is replaced: "old" is gone and the two names remain. The file store adds to
  // the list instead.
  EXPECT_EQ(R->GetProfileNames(L.get()), 2);
  EXPECT_EQ(L->Count(), 2);

  // The machine hive refuses writes while it has no folder.
  WinRegUnsetMachineHive();
  R->SetRootKey(rkLocalMachine);
  EXPECT_THROW(R->SaveProfile(S.get(), u"M"), ERegistryException);
}

TEST_F(ProfilesTest, IncompleteProfileRaisesTheThreeLinesAndKeepsWhatWasApplied) {
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetUserAgent(u"UA-1");
  // Saving accepts a session with neither address; it is the load that refuses it.
  R->SaveProfile(S.get(), u"Bad");
  auto B = Own(New<TKvEWSCustomSession>(nullptr));
  try {
    R->LoadProfile(B.get(), u"Bad");
    FAIL();
  } catch (const EEWSException& E) {
    EXPECT_EQ(E.Message(),
              u"The \"Bad\" profile is corrupted.\r\nIt does not contain a ServiceUrl, nor an Autodiscover email "
              u"address.\r\nPlease fix the profile information and try it again.");
  }
  // The values are applied before the check, so after this exception the session holds part of the
  // bad profile.
  EXPECT_EQ(B->UserAgent(), u"UA-1");
}

TEST_F(ProfilesTest, FileStoreRules) {
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  auto L = Own(New<TStringList>());
  EXPECT_EQ(F->DefaultProfileName(), u"");
  EXPECT_TRUE(F->PromptForProfile());
  EXPECT_EQ(F->GetProfileNames(L.get()), 0);
  EXPECT_FALSE(F->LoadProfile(S.get(), u"EWS"));
  // None of the calls above may create the folder or the file; the store writes only when
  // something is saved or changed.
  EXPECT_FALSE(fs::exists(Dir / "cfg"));
  EXPECT_THROW(F->GetProfileNames(nullptr), EAssertionFailed);

  S->SetServiceUrl(u"https://x.test/ews");
  F->SaveProfile(S.get(), u"EWS");
  EXPECT_EQ(F->DefaultProfileName(), u"EWS");
  const std::string x = ReadFile(StringToUtf8(FilePath()));
  EXPECT_NE(x.find("version=\"1.0\""), std::string::npos);
  EXPECT_NE(x.find("xmlns=\"urn:korvane:ews:profiles\""), std::string::npos) << x;
  EXPECT_TRUE(F->ProfileExists(u"ews"));
  // Names match whatever their ASCII letter case, and the spelling of the first save stays: the
  // list below shows EWS once, behind the entry the caller already had.
  F->SaveProfile(S.get(), u"ews");  // the same profile
  L->Add(u"keep");
  EXPECT_EQ(F->GetProfileNames(L.get()), 1);
  EXPECT_EQ(L->Text(), u"keep\r\nEWS\r\n");

  // Another version: read as missing, still loaded, kept as .bak on the next write.
  std::string y = x;
  // 13 is the length of version="1.0", so just the attribute is exchanged.
  y.replace(y.find("version=\"1.0\""), 13, "version=\"2.0\"");
  std::ofstream(StringToUtf8(FilePath()), std::ios::binary) << y;
  L->Clear();
  EXPECT_EQ(F->GetProfileNames(L.get()), 0);
  EXPECT_TRUE(F->LoadProfile(S.get(), u"EWS"));
  // A change writes a file of the current version. The old one is kept byte for byte as .bak, and
  // its profile is not carried over, so the new file lists no names.
  F->SetPromptForProfile(false);
  EXPECT_EQ(ReadFile(StringToUtf8(FilePath()) + ".bak"), y);
  EXPECT_FALSE(F->PromptForProfile());
  EXPECT_EQ(F->GetProfileNames(L.get()), 0);

  // The expanded name is kept after a save.
  ::setenv("KV_PROFILES_TEST_DIR", (Dir / "env").c_str(), 1);
  // A variable between percent signs and backslashes are both accepted; after the save the name
  // reads as the resolved path with forward slashes.
  F->SetFilename(u"%KV_PROFILES_TEST_DIR%\\a\\p.config");
  F->SaveProfile(S.get(), u"X");
  EXPECT_EQ(F->Filename(), Utf8ToString((Dir / "env" / "a" / "p.config").string()));
  EXPECT_TRUE(fs::exists(Dir / "env" / "a" / "p.config"));
  F->DeleteProfile(u"x");
  EXPECT_EQ(F->GetProfileNames(L.get()), 0);
}

TEST_F(ProfilesTest, AssignFileIntoEmptyRegistryCopiesEveryProfileSeparately) {
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://a.test/ews");
  S->OAuth()->SetAppID(u"app-of-A");
  F->SaveProfile(S.get(), u"A");
  std::string x = ReadFile(StringToUtf8(FilePath()));
  auto T = Own(New<TKvEWSCustomSession>(nullptr));
  T->SetServiceUrl(u"https://b.test/ews");
  F->SaveProfile(T.get(), u"B");
  F->SaveProfile(T.get(), u"C");
  // B without any AppID element.
  x = ReadFile(StringToUtf8(FilePath()));
  const size_t b = x.find("<Profile name=\"B\"");
  // Takes the first AppID after the start of B and erases it up to and including the line break. B
  // comes after A, and an absent value leaves a session as it was, so copying all profiles through
  // one session would give B the "app-of-A" of its predecessor.
  const size_t a0 = x.find("<AppID", b);
  x.erase(a0, x.find('\n', a0) + 1 - a0);
  std::ofstream(StringToUtf8(FilePath()), std::ios::binary) << x;
  F->SetPromptForProfile(true);

  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  R->Assign(F.get());
  EXPECT_EQ(R->GetProfileNames(nullptr), 3);
  EXPECT_EQ(R->DefaultProfileName(), u"A");
  // The prompt setting is not copied: the source was just set to true, and the target answers
  // false.
  EXPECT_FALSE(R->PromptForProfile());
  auto Reg = Own(New<TRegistry>(KEY_READ));
  ASSERT_TRUE(Reg->OpenKeyReadOnly(u"SOFTWARE\\Korvane\\EWS\\Profiles\\B"));
  // An empty AppID shows that B was read into a session free of A's values.
  EXPECT_EQ(Reg->ReadString(u"AppID"), u"");
}


TEST_F(ProfilesTest, SettersWhileLoading) {
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  // Loading and Loaded bracket the time in which settings are being read in. The registry store
  // writes a setter's value even then.
  R->Loading();
  R->SetPromptForProfile(false);  // the registry store writes at once
  R->Loaded();
  EXPECT_FALSE(R->PromptForProfile());
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  F->Loading();
  F->SetPromptForProfile(false);
  F->SetDefaultProfileName(u"X");
  F->Loaded();
  // The file store behaves differently: setters called in between leave no file or folder behind.
  // The same setter called after Loaded takes effect.
  EXPECT_FALSE(fs::exists(Dir / "cfg"));
  F->SetPromptForProfile(false);
  EXPECT_FALSE(F->PromptForProfile());
}

TEST_F(ProfilesTest, RefusingSortedListEndsClearedWithZero) {
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  F->SaveProfile(S.get(), u"A");
  auto L = Own(New<TStringList>());
  // Duplicates are judged in a sorted list, so it is sorted first. Adding the stored "A" is then
  // refused, and the call answers 0 with an emptied list instead of an exception; the caller's own
  // "A" goes too.
  L->SetSorted(true);
  L->SetDuplicates(dupError);
  L->Add(u"A");
  EXPECT_EQ(F->GetProfileNames(L.get()), 0);
  EXPECT_EQ(L->Count(), 0);
}

// An entity bomb and nesting past the parser's limit: unusable, quickly.
TEST_F(ProfilesTest, HostileFilesReadAsUnusable) {
  // Each of nine levels refers ten times to the one before. From 16 characters the last entity
  // would grow to 16 * 10^9 if it were expanded in full.
  std::string bomb = "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
  std::string prev = "a";
  for (int i = 0; i < 9; ++i) {
    const std::string n = "e" + std::to_string(i);
    bomb += "<!ENTITY " + n + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&" + prev + ";";
    bomb += "\">";
    prev = n;
  }
  bomb += "]><profiles version=\"1.0\"><Profile name=\"EWS\"><ServiceURL>&" + prev + ";</ServiceURL></Profile></profiles>";
  // 100000 elements, opened inside each other and not closed, for a parser that works recursively
  // or limits its depth.
  std::string deep = "<profiles version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (const std::string& x : {bomb, deep}) {
    fs::create_directories(fs::path(StringToUtf8(FilePath())).parent_path());
    std::ofstream(StringToUtf8(FilePath()), std::ios::binary | std::ios::trunc) << x;
    auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
    F->SetFilename(FilePath());
    auto S = Own(New<TKvEWSCustomSession>(nullptr));
    auto L = Own(New<TStringList>());
    const auto t0 = std::chrono::steady_clock::now();
    // Both files must read as having no profiles, leave the session untouched and be done with in
    // five seconds. The steady clock is not moved by changes of the system time.
    EXPECT_EQ(F->GetProfileNames(L.get()), 0);
    EXPECT_FALSE(F->LoadProfile(S.get(), u"EWS"));
    EXPECT_EQ(S->ServiceUrl(), u"");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
}

// Two processes each saving 100 profiles of their own into one file.
TEST_F(ProfilesTest, TwoProcessesLoseNoProfile) {
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    // The child must leave through _exit below. Returning would run the rest of the test and the
    // fixture's TearDown in the child, deleting the folder the other processes still use; for the
    // same reason no exception may escape.
    if (kids[k] == 0) {
      int rc = 0;
      try {
        auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
        F->SetFilename(FilePath());
        auto S = Own(New<TKvEWSCustomSession>(nullptr));
        S->SetServiceUrl(u"https://x.test/ews");
        // The names differ by process, p0-0 to p0-99 and p1-0 to p1-99. Every save rewrites the
        // shared file, so a process that writes back an older reading would drop profiles of the
        // other and miss the 200 expected below.
        for (int i = 0; i < 100; ++i) F->SaveProfile(S.get(), Utf8ToString("p" + std::to_string(k) + "-" + std::to_string(i)));
      } catch (...) {
        rc = 1;
      }
      ::_exit(rc);
    }
  }
  for (pid_t p : kids) {
    int st = 0;
    ::waitpid(p, &st, 0);
    // WIFEXITED is tested first, because the exit code means nothing for a child ended by a
    // signal.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto L = Own(New<TStringList>());
  EXPECT_EQ(F->GetProfileNames(L.get()), 200);
}

// Two processes saving one registry profile while a third loads it: every
// load gives the values of one save, never some of each (10 rounds).
TEST_F(ProfilesTest, ConcurrentSavesOfARegistryProfileNeverLoadTorn) {
  // Puts the writer's tag into each text it sets: with "-A" the user name becomes "user-A-". The
  // loader recognises the writer by "-A-" or "-B-" in the values it gets.
  auto Fill = [](TKvEWSCustomSession* S, const std::string& ATag) {
    auto T = [&](const char* APrefix) { return Utf8ToString(APrefix + ATag + "-"); };
    S->SetServiceUrl(T("https://svc") + u".test/ews");
    S->Credentials()->SetUserName(T("user"));
    S->Credentials()->SetPassword(T("pw"));
    S->SetConnectingSID(T("sid"));
    S->SetUserAgent(T("agent"));
    S->SetProxyServer(T("proxy"));
    S->ProxyCredentials()->SetUserName(T("puser"));
    S->OAuth()->SetAppID(T("app"));
    S->OAuth()->SetClientSecret(T("secret"));
    S->OAuth()->SetScope(T("scope"));
    S->AdditionalMailboxes()->Clear();
    S->AdditionalMailboxes()->Add(T("m1") + u"@x.test");
    S->AdditionalMailboxes()->Add(T("m2") + u"@x.test");
  };
  // Called again inside each child, so that no container object is shared across a fork.
  auto Registry = [] {
    auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
    return R;
  };
  {
    // The first save makes the hive and the protection key before anyone races.
    auto S = Own(New<TKvEWSCustomSession>(nullptr));
    Fill(S.get(), "-A");
    Registry()->SaveProfile(S.get(), u"Shared");
  }
  // 10 rounds of 50 loads make 500 in all, against 2 * 25 saves per round.
  const int cRounds = 10, cSaves = 25, cLoads = 50;
  int LTorn = 0;
  for (int LRound = 0; LRound < cRounds; ++LRound) {
    WinRegSetUserHiveFolder(String());  // no open hive file crosses the fork
    WinRegSetMachineHiveFolder(String());
    pid_t kids[3];
    // Children 0 and 1 write, child 2 loads. The parent skips the rest of the body and goes on
    // forking, so all three run at the same time.
    for (int k = 0; k < 3; ++k) {
      kids[k] = ::fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] != 0) continue;
      int rc = 0;
      try {
        // The parent closed the hives before the fork; each child opens the user hive for itself.
        WinRegSetUserHiveFolder(Utf8ToString((Dir / "user").string()));
        auto R = Registry();
        auto S = Own(New<TKvEWSCustomSession>(nullptr));
        if (k < 2) {
          Fill(S.get(), k == 0 ? "-A" : "-B");
          for (int i = 0; i < cSaves; ++i) R->SaveProfile(S.get(), u"Shared");
        } else {
          for (int i = 0; i < cLoads; ++i) {
            // The profile exists from the start, so a load that does not find it is a failure of
            // its own, with code 201, and is not counted as torn.
            if (!R->LoadProfile(S.get(), u"Shared")) {
              rc = 201;
              break;
            }
            std::string LAll;
            for (const auto& c : Checks()) LAll += StringToUtf8(c.Get(S.get())) + "|";
            const bool LA = LAll.find("-A-") != std::string::npos, LB = LAll.find("-B-") != std::string::npos;
            // LA equals LB when both tags are present, a mixture, or neither. The torn loads are
            // counted in the exit code; at most 50 are possible, which stays clear of 201 and 202
            // and within the eight bits of an exit status.
            if (LA == LB && rc < 200) ++rc;
          }
        }
      } catch (...) {
        rc = 202;
      }
      ::_exit(rc);
    }
    for (int k = 0; k < 3; ++k) {
      int st = 0;
      ::waitpid(kids[k], &st, 0);
      ASSERT_TRUE(WIFEXITED(st)) << "round " << LRound << " child " << k;
      if (k < 2) {
        EXPECT_EQ(WEXITSTATUS(st), 0) << "round " << LRound << " writer " << k;
      } else {
        // 200 and above are errors of the loader; anything below is its number of torn loads.
        ASSERT_LT(WEXITSTATUS(st), 200) << "round " << LRound << " loader";
        LTorn += WEXITSTATUS(st);
      }
    }
    // Opens the parent's hive again; the next round closes it before forking.
    WinRegSetUserHiveFolder(Utf8ToString((Dir / "user").string()));
  }
  EXPECT_EQ(LTorn, 0) << "torn loads of " << cRounds * cLoads;
}

// The bytes of a saved file: the committed fixture; xmllint and lxml accept them.
TEST_F(ProfilesTest, SavedFileEqualsFixtureAndReadsElsewhere) {
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  FillSession(S.get());
  // With both switches off and no client secret the file holds no protected text, so it can be
  // compared byte by byte with a fixed fixture.
  F->SetStoreCredentials(false);
  F->SetStoreProxyCredentials(false);
  S->OAuth()->SetClientSecret(u"");
  // Holds the characters XML has to escape, and one beyond 16 bits, to test the writing of text.
  S->SetUserAgent(u"a<b>&\"c\" \u00e9\U0001F600");
  F->SaveProfile(S.get(), u"EWS \u00fc");
  const std::string LPath = StringToUtf8(FilePath());
  const std::string LFixture = ReadFile(std::string(KV_SOURCE_DIR) + "/Components/ews/tests/data/profiles.config");
  EXPECT_EQ(ReadFile(LPath), LFixture);
  // xmllint returns 0 for a well-formed file. The path stands in single quotes for the shell.
  EXPECT_EQ(std::system(("xmllint --noout '" + LPath + "'").c_str()), 0);
  const std::string py =
      "/usr/bin/python3 -c \"import sys; from lxml import etree; r = etree.parse(sys.argv[1]).getroot(); "
      "n = '{urn:korvane:ews:profiles}'; p = r.find(n + 'Profile'); "
      "assert p.get('name') == 'EWS \\u00fc'; "
      "assert p.find(n + 'UserAgent').text == 'a<b>&\\\"c\\\" \\u00e9\\U0001F600'; "
      "assert p.find(n + 'ServiceURL').text == 'https://mail.example.com/ews/exchange.asmx'; "
      "assert [m.get('PrimarySMTPAddress') for m in p.find(n + 'AdditionalMailboxes')] == ['b@example.com', 'a@example.com']\" '" +
      LPath + "'";
  EXPECT_EQ(std::system(py.c_str()), 0);
}

// Another user: a user-scope password loads as "", a machine-scope one in full.
TEST_F(ProfilesTest, AnotherUserReadsOnlyMachineScopePasswords) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  S->Credentials()->SetPassword(u"pw\u00e9\U0001F600");
  // The grant type decides the scope, so one password is stored twice: U under the user's
  // protection, M under the machine's.
  S->OAuth()->SetGrantType(oagtAuthorize);
  F->SaveProfile(S.get(), u"U");
  S->OAuth()->SetGrantType(oagtPassword);
  F->SaveProfile(S.get(), u"M");
  fs::permissions(StringToUtf8(FilePath()), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read);
  // Opens the folders from the file's own up to and including the test's folder; without the right
  // to enter each of them the child could not reach the file.
  for (fs::path p = fs::path(StringToUtf8(FilePath())).parent_path(); p != Dir.parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    // Each check has a bit of its own, so the exit code tells which ones failed: 10 would be 2 +
    // 8, both passwords wrong, or the early exit below.
    int rc = 0;
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    try {
      auto G = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
      G->SetFilename(FilePath());
      auto T = Own(New<TKvEWSCustomSession>(nullptr));
      // A preset value, so that an empty password after loading U was written by the load.
      T->Credentials()->SetPassword(u"x");
      if (!G->LoadProfile(T.get(), u"U")) rc |= 1;
      if (T->Credentials()->Password() != u"") rc |= 2;
      if (!G->LoadProfile(T.get(), u"M")) rc |= 4;
      if (T->Credentials()->Password() != u"pw\u00e9\U0001F600") rc |= 8;
    } catch (...) {
      rc |= 16;
    }
    ::_exit(rc);
  }
  int st = 0;
  ::waitpid(kid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Absent values leave the session as it was; the flags and the mailboxes do not.
TEST_F(ProfilesTest, AbsentValuesLeaveTheSessionAsItWas) {
  fs::create_directories(fs::path(StringToUtf8(FilePath())).parent_path());
  // Written by hand to test lenient reading: element and attribute names in other letter case, a
  // flag as TRUE, and an access type that does not exist.
  std::ofstream(StringToUtf8(FilePath()), std::ios::binary)
      << "<PROFILES version=\"1.0\"><profile NAME=\"p\"><serviceurl>https://x.test/ews</serviceurl>"
         "<AccessType>atNothing</AccessType><IgnoreRevocation>TRUE</IgnoreRevocation></profile></PROFILES>";
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  // Two sessions filled alike: one takes the load, the other keeps the values to compare with.
  FillSession(S.get());
  auto Before = Own(New<TKvEWSCustomSession>(nullptr));
  FillSession(Before.get());
  ASSERT_TRUE(F->LoadProfile(S.get(), u"P"));
  // ServiceURL is replaced by the stored one. The flags are set as a whole: 10011 becomes 00010,
  // because just revocation is stored and an absent flag counts as off. The mailboxes are emptied.
  // Everything else must be as before, including AccessType, whose unknown text is ignored.
  for (const auto& c : Checks()) {
    const std::string n = c.Name;
    if (n == "SecurityFlags")
      EXPECT_EQ(c.Get(S.get()), u"00010");
    else if (n == "AdditionalMailboxes")
      EXPECT_EQ(c.Get(S.get()), u"");
    else if (n == "ServiceURL")
      EXPECT_EQ(c.Get(S.get()), u"https://x.test/ews");
    else
      EXPECT_EQ(c.Get(S.get()), c.Get(Before.get())) << n;
  }
}


// Runs AWork in a child process as the user nobody; its result is the exit code.
int RunAsNobody(const std::function<int()>& AWork) {
  // AWork runs in a copy of the process, so changes to captured variables do not come back; only
  // its number does. Results should stay below 100: 100 means the user could not be changed, 101
  // and 102 an exception. The parent adds -1 for a failed fork and -2 for a child that did not
  // exit normally.
  const pid_t kid = ::fork();
  if (kid < 0) return -1;
  if (kid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    int rc = 0;
    try {
      rc = AWork();
    } catch (const Exception& E) {
      // The exit code cannot carry the text of an exception, so it goes to stderr for the test's
      // log.
      std::fprintf(stderr, "as nobody: %s\n", StringToUtf8(E.Message()).c_str());
      rc = 101;
    } catch (...) {
      rc = 102;
    }
    ::_exit(rc);
  }
  int st = 0;
  ::waitpid(kid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -2;
}

// A file that exists but cannot be read: nothing is replaced, the changing
// operations raise, the reading ones answer as for a missing file.
TEST_F(ProfilesTest, UnreadableFileRaisesOnChangeAndIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  F->SaveProfile(S.get(), u"EWS");
  const fs::path LPath = StringToUtf8(FilePath());
  const std::string LBefore = ReadFile(LPath);
  // nobody may write the folder (so a careless writer could replace the
  // file) but not read the file.
  fs::permissions(LPath, fs::perms::owner_read | fs::perms::owner_write);
  // The lock file was made by root's save; without it the config file is the one file here the
  // child has no access to.
  fs::remove(LPath.string() + ".lock");
  for (fs::path p = LPath.parent_path(); p != Dir.parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(::chown(LPath.parent_path().c_str(), 65534, 65534), 0);
  const int rc = RunAsNobody([&] {
    int r = 0;
    auto G = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
    G->SetFilename(FilePath());
    auto T = Own(New<TKvEWSCustomSession>(nullptr));
    T->SetServiceUrl(u"https://y.test/ews");
    // The same answers as for a file that does not exist: no default name, a prompt, no profile.
    if (G->DefaultProfileName() != u"") r |= 1;
    if (!G->PromptForProfile()) r |= 1;
    if (G->LoadProfile(T.get(), u"EWS")) r |= 2;
    // Each of these would have to rewrite the file, which cannot be done without first reading the
    // profiles in it.
    const std::function<void()> LChanges[] = {[&] { G->SaveProfile(T.get(), u"Other"); },
                                              [&] { G->SetPromptForProfile(false); },
                                              [&] { G->SetDefaultProfileName(u"Other"); }};
    // The try is the body of the loop, so all three changes are run. Bit 4 marks a change that
    // went through and bit 8 a message that does not begin as expected; another type of exception
    // leaves the loop and shows as 101 or 102.
    for (const auto& LChange : LChanges) try {
        LChange();
        r |= 4;
      } catch (const EFOpenError& E) {
        if (E.Message().find(u"Cannot open file \"") != 0) r |= 8;
      }
    return r;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(LPath), LBefore);
  EXPECT_FALSE(fs::exists(LPath.string() + ".bak"));
}

TEST_F(ProfilesTest, DeleteConfigRemovesOnlyTheExpandedFile) {
  ::setenv("KV_PROFILES_TEST_DIR", (Dir / "env").c_str(), 1);
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(u"%KV_PROFILES_TEST_DIR%\\d\\p.config");
  EXPECT_NO_THROW(F->DeleteConfig());  // nothing there yet
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  // The form with the variable is set again before the save and before the deletion. A save
  // replaces the name by the resolved one, so DeleteConfig would otherwise not have to expand
  // anything itself.
  F->SetFilename(u"%KV_PROFILES_TEST_DIR%\\d\\p.config");
  F->SaveProfile(S.get(), u"EWS");
  const fs::path LPath = Dir / "env" / "d" / "p.config";
  std::ofstream(Dir / "env" / "d" / "other.config") << "x";
  F->SetFilename(u"%KV_PROFILES_TEST_DIR%\\d\\p.config");
  F->DeleteConfig();
  EXPECT_FALSE(fs::exists(LPath));
  EXPECT_TRUE(fs::exists(Dir / "env" / "d" / "other.config"));
  auto L = Own(New<TStringList>());
  // Reading after the deletion finds nothing and must not bring the file back; a second deletion
  // is accepted.
  EXPECT_EQ(F->GetProfileNames(L.get()), 0);
  EXPECT_FALSE(F->LoadProfile(S.get(), u"EWS"));
  EXPECT_FALSE(fs::exists(LPath));
  EXPECT_NO_THROW(F->DeleteConfig());
}

// Another version: DeleteProfile still works on the file and keeps it as it
// is otherwise; names match ignoring ASCII case only.
TEST_F(ProfilesTest, DeleteOnAnotherVersionAndNonAsciiNames) {
  fs::create_directories(fs::path(StringToUtf8(FilePath())).parent_path());
  // The second name is Ärger, written as UTF-8 bytes.
  const std::string LOld =
      "<profiles version=\"2.0\"><Profile name=\"A\"><ServiceURL>https://a.test/ews</ServiceURL></Profile>"
      "<Profile name=\"\xC3\x84rger\"><ServiceURL>https://b.test/ews</ServiceURL></Profile></profiles>";
  std::ofstream(StringToUtf8(FilePath()), std::ios::binary) << LOld;
  auto F = Own(New<TKvEWSProfileConfigFileContainer>(nullptr));
  F->SetFilename(FilePath());
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  EXPECT_FALSE(F->LoadProfile(S.get(), u"\u00e4rger"));  // "Ä" is not "ä" here
  // The letters after the first differ in case but are ASCII, so they match; the first is the same
  // character in both names.
  EXPECT_TRUE(F->LoadProfile(S.get(), u"\u00c4RGER"));
  EXPECT_EQ(S->ServiceUrl(), u"https://b.test/ews");
  F->DeleteProfile(u"a");
  const std::string LNow = ReadFile(StringToUtf8(FilePath()));
  EXPECT_EQ(LNow.find("name=\"A\""), std::string::npos) << LNow;
  EXPECT_NE(LNow.find("version=\"2.0\""), std::string::npos) << LNow;
  EXPECT_TRUE(F->LoadProfile(S.get(), u"\u00c4rger"));
  // Deleting edits the file in place and keeps version 2.0, so there is no older file to set
  // aside. Changing the prompt setting on such a file does start a new one and leaves a .bak.
  EXPECT_FALSE(fs::exists(StringToUtf8(FilePath()) + ".bak"));
}

// A present value of the wrong data type passes the registry's error on.
TEST_F(ProfilesTest, RegistryValueOfTheWrongTypeRaises) {
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  R->SaveProfile(S.get(), u"P");
  struct TRow {
    const char16_t* Name;
    bool AsText;  // else a REG_DWORD where text belongs
  };
  // Two flags are given text and two texts are given a number, so both directions are covered.
  for (TRow r : {TRow{u"UseAutoDiscover", true}, TRow{u"IgnoreRevocation", true}, TRow{u"ServiceURL", false},
                 TRow{u"Password", false}}) {
    // Saving first puts the value damaged in the previous pass right, so just one value at a time
    // has the wrong type.
    R->SaveProfile(S.get(), u"P");
    {
      auto W = Own(New<TRegistry>(KEY_ALL_ACCESS));
      ASSERT_TRUE(W->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\P", false));
      if (r.AsText)
        W->WriteString(r.Name, u"1");
      else
        W->WriteInteger(r.Name, 1);
    }
    auto B = Own(New<TKvEWSCustomSession>(nullptr));
    EXPECT_THROW(R->LoadProfile(B.get(), u"P"), ERegistryException) << StringToUtf8(r.Name);
  }
  // The store still answers afterwards.
  R->SaveProfile(S.get(), u"P");
  // The exceptions above left the container usable: it saves and loads the same profile again.
  auto B = Own(New<TKvEWSCustomSession>(nullptr));
  EXPECT_TRUE(R->LoadProfile(B.get(), u"P"));
  EXPECT_EQ(B->ServiceUrl(), u"https://x.test/ews");
}

// The machine root marks its secrets "Machine"; another user reads them in
// full, a user-scope secret not at all, and keeps a registry store of its own.
TEST_F(ProfilesTest, RegistryUnderAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  const String LPassword = u"pw\u00e9\U0001F600";
  const String LSecret = u"cs\u00f6\U0001F511";
  auto S = Own(New<TKvEWSCustomSession>(nullptr));
  S->SetServiceUrl(u"https://x.test/ews");
  S->Credentials()->SetPassword(LPassword);
  S->OAuth()->SetClientSecret(LSecret);
  auto R = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
  // U goes to the user hive; after the switch of the root, M and X go to the machine hive.
  R->SaveProfile(S.get(), u"U");
  R->SetRootKey(rkLocalMachine);
  R->SaveProfile(S.get(), u"M");
  R->SaveProfile(S.get(), u"X");
  {
    auto Reg = Own(New<TRegistry>(KEY_READ));
    ASSERT_TRUE(Reg->OpenKeyReadOnly(u"SOFTWARE\\Korvane\\EWS\\Profiles\\U"));
    // Taken as stored, in protected form, and planted in the machine hive below, where the other
    // user can reach them but not decrypt them.
    const String LUserPassword = Reg->ReadString(u"Password");
    const String LUserSecret = Reg->ReadString(u"ClientSecret");
    auto M = Own(New<TRegistry>(KEY_ALL_ACCESS));
    M->SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(M->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\M", false));
    EXPECT_EQ(M->ReadString(u"PasswordEncryption"), u"Machine");
    EXPECT_EQ(M->ReadString(u"ClientSecretEncryption"), u"Machine");
    M->CloseKey();
    // X holds the user-scope password; Y the user-scope client secret.
    ASSERT_TRUE(M->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\X", false));
    // X keeps its marker Machine; just the protected text is exchanged for one of user scope.
    M->WriteString(u"Password", LUserPassword);
    M->CloseKey();
    R->SaveProfile(S.get(), u"Y");
    ASSERT_TRUE(M->OpenKey(u"SOFTWARE\\Korvane\\EWS\\Profiles\\Y", false));
    M->WriteString(u"ClientSecret", LUserSecret);
    // The marker is changed along with the text, so the client secret is read as one of user
    // scope.
    M->WriteString(u"ClientSecretEncryption", u"User");
  }
  WinRegSetUserHiveFolder(String());  // closes the hive files before the fork
  WinRegSetMachineHiveFolder(String());
  for (fs::path p = Dir / "machine"; p != Dir.parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // The child needs a place it owns for its keys and its user hive; the rest of the test's folder
  // belongs to root.
  fs::create_directories(Dir / "nobody");
  ASSERT_EQ(::chown((Dir / "nobody").c_str(), 65534, 65534), 0);
  const int rc = RunAsNobody([&] {
    int r = 0;
    ::setenv("KV_DPAPI_DIR", (Dir / "nobody" / "dpapi").c_str(), 1);
    WinRegSetUserHiveFolder(Utf8ToString((Dir / "nobody" / "registry").string()));
    WinRegSetMachineHiveFolder(Utf8ToString((Dir / "machine").string()));
    auto G = Own(New<TKvEWSProfileRegistryContainer>(nullptr));
    G->SetRootKey(rkLocalMachine);
    auto T = Own(New<TKvEWSCustomSession>(nullptr));
    if (!G->LoadProfile(T.get(), u"M")) r |= 1;
    if (T->Credentials()->Password() != LPassword || T->OAuth()->ClientSecret() != LSecret) r |= 2;
    ::testing::internal::CaptureStderr();
    const bool LLoaded = G->LoadProfile(T.get(), u"X");
    const std::string LErr = ::testing::internal::GetCapturedStderr();
    // T still holds the password of M from the load before, so an empty one proves that loading X
    // overwrote it.
    if (!LLoaded || T->Credentials()->Password() != u"") r |= 4;
    if (LErr.find("\"X\"") == std::string::npos) r |= 4;
    try {
      // An exception is the expected outcome, so the handler does nothing, and the bit is set only
      // when the call returns.
      G->LoadProfile(T.get(), u"Y");
      r |= 8;
    } catch (const Exception&) {
    }
    // HKEY_CURRENT_USER is nobody's own: root's profile is not there, its
    // own round-trips with a user-scope password.
    G->SetRootKey(rkCurrentUser);
    if (G->GetProfileNames(nullptr) != 0) r |= 16;
    // T has kept its service URL from the loads before, so the profile N is complete and can be
    // loaded again.
    T->Credentials()->SetPassword(u"n\u00f8body");
    G->SaveProfile(T.get(), u"N");
    auto V = Own(New<TKvEWSCustomSession>(nullptr));
    if (!G->LoadProfile(V.get(), u"N") || V->Credentials()->Password() != u"n\u00f8body") r |= 32;
    // N is the first and only profile of this user's hive, which makes it the default there.
    if (G->DefaultProfileName() != u"N") r |= 32;
    return r;
  });
  EXPECT_EQ(rc, 0);
  // Root's own user store is untouched by the child.
  WinRegSetUserHiveFolder(Utf8ToString((Dir / "user").string()));
  auto L = Own(New<TStringList>());
  // The container was left on the machine root. Back on the user root it must list U alone, and
  // not the child's N.
  R->SetRootKey(rkCurrentUser);
  EXPECT_EQ(R->GetProfileNames(L.get()), 1);
  EXPECT_EQ(L->Text(), u"U\r\n");
}

}  // namespace
}  // namespace Korvane
