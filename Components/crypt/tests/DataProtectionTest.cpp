// TKvDataProtection over the stand-in: round trips, failures, the dialog
// operations, what reaches the system, and another user.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "KvCryptTestTools.h"
#include "uKvCNG.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

// The length comes from the string object, but a literal argument is converted first and ends at
// its first zero byte.
TKvBytes Bytes(const std::string& S) { return TKvBytes::FromBuffer(S.data(), static_cast<Integer>(S.size())); }

// The generator is passed by reference, so each call continues the sequence and gives new data.
// The cast keeps the low 8 bits of each number.
TKvBytes RandomBytes(size_t ASize, std::mt19937& AGen) {
  TKvBytes b = TKvBytes::Create(static_cast<Cardinal>(ASize));
  for (size_t i = 0; i < ASize; ++i) b.SetByte(static_cast<Integer>(i), static_cast<Byte>(AGen()));
  return b;
}

const String UnprotectPrefix = Prefix(u"CryptUnprotectData");

// A search limited to position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const String& S, const String& APrefix) { return S.rfind(APrefix, 0) == 0; }

class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDefaultKeyFolders();
    WinCryptSetPromptHook(nullptr);
  }
  // The tests' hooks capture their locals by reference, so no hook may remain once the test body
  // has returned.
  void TearDown() override { WinCryptSetPromptHook(nullptr); }
};

}  // namespace

TEST_F(DataProtection, RoundTripsForBothScopesWithAndWithoutEntropy) {
  // The fixed seed gives the same sizes and bytes on every run, so a failure can be repeated.
  std::mt19937 gen(28);
  std::vector<size_t> sizes = {1, 1 << 20};
  // Sizes run from 1 to 70000. Zero is kept out because empty input makes no system call and has
  // its own test.
  for (int i = 0; i < 4; ++i) sizes.push_back(1 + gen() % 70000);
  const TKvBytes pw = Bytes("correct horse");
  for (bool machine : {false, true})
    for (size_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << "machine " << machine << " size " << size);
      const TKvBytes data = RandomBytes(size, gen);
      const TKvBytes blob = TKvDataProtection::Encrypt(data, machine);
      EXPECT_GT(blob.GetSize(), data.GetSize());
      // Decrypt is not told the scope, so a blob of either kind must open without that hint.
      EXPECT_EQ(TKvDataProtection::Decrypt(blob), data);
      const TKvBytes withPw = TKvDataProtection::Encrypt(data, pw, machine);
      EXPECT_EQ(TKvDataProtection::Decrypt(withPw, pw), data);
    }
  // An empty entropy opens like none, either way round.
  const TKvBytes data = Bytes("x");
  EXPECT_EQ(TKvDataProtection::Decrypt(TKvDataProtection::Encrypt(data, TKvBytes(), false)), data);
  EXPECT_EQ(TKvDataProtection::Decrypt(TKvDataProtection::Encrypt(data, true), TKvBytes()), data);
}

TEST_F(DataProtection, WrongEntropyAndDamagedBlobsRaiseAndReturnNothing) {
  const TKvBytes data = Bytes("the mailbox password");
  const TKvBytes blob = TKvDataProtection::Encrypt(data, Bytes("pw"), false);
  // Differs from the right entropy in one bit: 'w' is 0x77 and 'W' is 0x57.
  const TKvBytes other = Bytes("pW");
  // The null pointer selects the call without entropy. The cast gives both list elements one type,
  // which the loop needs to deduce the list.
  for (const TKvBytes* entropy : {static_cast<const TKvBytes*>(nullptr), &other}) {
    TKvBytes out = Bytes("unchanged");
    // The assignment sits inside the lambda, so when Decrypt raises it never runs and the old
    // value must survive.
    TRaised r = Catch([&] { out = entropy ? TKvDataProtection::Decrypt(blob, *entropy) : TKvDataProtection::Decrypt(blob); });
    EXPECT_EQ(r.ClassName, u"EKvCryptException");
    EXPECT_EQ(r.Message, UnprotectPrefix + u"Unknown crypt error 13");
    EXPECT_EQ(r.ErrorCode, 13);
    EXPECT_EQ(out, Bytes("unchanged"));
  }
  for (bool machine : {false, true}) {
    const TKvBytes plainBlob = TKvDataProtection::Encrypt(data, machine);
    // Damages one bit in every byte position in turn, so no part of the blob may be ignored on
    // opening. Only the start of the message is compared, which leaves the reported error free to
    // vary with the position.
    for (Cardinal i = 0; i < plainBlob.GetSize(); ++i) {
      SCOPED_TRACE(i);
      TKvBytes bad;
      // Starts again from the intact blob, so damage does not add up from one pass to the next.
      bad.CopyFrom(plainBlob);
      bad.SetByte(static_cast<Integer>(i), static_cast<Byte>(bad.GetByte(static_cast<Integer>(i)) ^ 0x80));
      TKvBytes out;
      TRaised r = Catch([&] { out = TKvDataProtection::Decrypt(bad); });
      EXPECT_EQ(r.ClassName, u"EKvCryptException");
      EXPECT_TRUE(StartsWith(r.Message, UnprotectPrefix));
      EXPECT_EQ(out.GetSize(), 0u);
    }
  }
}

TEST_F(DataProtection, EmptyInputMakesNoSystemCall) {
  TSpyScope spy;
  const TKvBytes pw = Bytes("pw");
  EXPECT_EQ(TKvDataProtection::Encrypt(TKvBytes(), false).GetSize(), 0u);
  EXPECT_EQ(TKvDataProtection::Encrypt(TKvBytes(), pw, true).GetSize(), 0u);
  EXPECT_EQ(TKvDataProtection::Decrypt(TKvBytes()).GetSize(), 0u);
  EXPECT_EQ(TKvDataProtection::Decrypt(TKvBytes(), pw).GetSize(), 0u);
  int prompts = 0;
  // Counts and then confirms, so an unexpected prompt would show up in the count and not look like
  // a cancel.
  WinCryptSetPromptHook([&](const CRYPTPROTECT_PROMPTSTRUCT&, bool, const String&) { return ++prompts, true; });
  // Filled beforehand, so the size check proves that the call emptied it.
  TKvBytes out = Bytes("old");
  EXPECT_FALSE(TKvDataProtection::EncryptDlg(TKvBytes(), out, u"c", u"d", nullptr, false));
  EXPECT_EQ(out.GetSize(), 0u);
  out = Bytes("old");
  EXPECT_FALSE(TKvDataProtection::DecryptDlg(TKvBytes(), out, u"c", nullptr, false));
  EXPECT_EQ(out.GetSize(), 0u);
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(Spy().ProtectCalls + Spy().UnprotectCalls, 0);
  // The spy does count what does reach the system.
  TKvDataProtection::Decrypt(TKvDataProtection::Encrypt(Bytes("a"), false));
  // Exactly 1, since the calls above must have added nothing.
  EXPECT_EQ(Spy().ProtectCalls, 1);
  EXPECT_EQ(Spy().UnprotectCalls, 1);
}

TEST_F(DataProtection, FlagsEntropyAndPromptReachTheSystemAsDocumented) {
  TSpyScope spy;
  const TKvBytes data = Bytes("d"), pw = Bytes("pw");
  // An arbitrary value that is only compared with what the spy saw.
  const HWND parent = reinterpret_cast<HWND>(0x5150);
  TKvBytes blob, out;
  // The order of the rows matters: the first fills the blob that the decrypting rows use. The
  // plain calls carry 0x1 and the dialog calls do not; machine scope adds 0x4 when encrypting, so
  // a plain machine call gives 0x1 + 0x4 = 0x5. Decrypting with machine set to true still passes
  // 0. The "Decrypt entropy" row uses a blob made without entropy, so its failure is caught and
  // only the arguments count.
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    DWORD Flags;
    bool Entropy, Prompt;
  } cases[] = {
      {"Encrypt user", [&] { blob = TKvDataProtection::Encrypt(data, false); }, 0x1, false, false},
      {"Encrypt machine", [&] { TKvDataProtection::Encrypt(data, true); }, 0x5, false, false},
      {"Encrypt entropy", [&] { TKvDataProtection::Encrypt(data, pw, true); }, 0x5, true, false},
      {"Encrypt empty entropy", [&] { TKvDataProtection::Encrypt(data, TKvBytes(), false); }, 0x1, false, false},
      {"Decrypt", [&] { TKvDataProtection::Decrypt(blob); }, 0x1, false, false},
      {"Decrypt entropy", [&] { Catch([&] { TKvDataProtection::Decrypt(blob, pw); }); }, 0x1, true, false},
      {"EncryptDlg user", [&] { TKvDataProtection::EncryptDlg(data, out, u"Caption", u"Descr", parent, false); }, 0,
       false, true},
      {"EncryptDlg machine", [&] { TKvDataProtection::EncryptDlg(data, out, u"Caption", u"Descr", parent, true); },
       0x4, false, true},
      {"DecryptDlg machine", [&] { TKvDataProtection::DecryptDlg(blob, out, u"Caption", parent, true); }, 0, false,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Preset to true, so a row without a prompt passes only if the call overwrote it.
    Spy().HadPrompt = true;
    c.Call();
    EXPECT_EQ(Spy().Flags, c.Flags);
    EXPECT_EQ(Spy().HadEntropy, c.Entropy);
    EXPECT_EQ(Spy().HadPrompt, c.Prompt);
    if (c.Prompt) {
      // On a 64-bit build the structure holds two 4-byte numbers, a handle and a pointer: 4 + 4 +
      // 8 + 8 = 24.
      EXPECT_EQ(Spy().Prompt.cbSize, 24u);
      EXPECT_EQ(Spy().Prompt.dwPromptFlags, 3u);
      EXPECT_EQ(Spy().Prompt.hwndApp, parent);
      EXPECT_EQ(Spy().PromptText, u"Caption");
    }
  }
  EXPECT_EQ(Spy().Description, u"Descr");
}

TEST_F(DataProtection, DialogsConfirmOrCancelWithoutRaising) {
  bool confirm = true;
  std::vector<bool> asked;
  // The answer is read through a reference, so changing confirm later changes the hook's reply
  // without setting it again.
  WinCryptSetPromptHook([&](const CRYPTPROTECT_PROMPTSTRUCT&, bool AProtecting, const String&) {
    asked.push_back(AProtecting);
    return confirm;
  });
  const TKvBytes data = Bytes("secret");
  TKvBytes blob, back;
  ASSERT_TRUE(TKvDataProtection::EncryptDlg(data, blob, u"Save", u"A secret", nullptr, true));
  // The machine argument differs from the one used to encrypt, and the blob must open all the
  // same.
  ASSERT_TRUE(TKvDataProtection::DecryptDlg(blob, back, u"Open", nullptr, false));
  EXPECT_EQ(back, data);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));

  confirm = false;
  TKvBytes out = Bytes("old");
  // A cancel is a False result with the output emptied, unlike the raising Decrypt above, which
  // leaves its target alone.
  EXPECT_FALSE(TKvDataProtection::EncryptDlg(data, out, u"Save", u"", nullptr, false));
  EXPECT_EQ(out.GetSize(), 0u);
  out = Bytes("old");
  EXPECT_FALSE(TKvDataProtection::DecryptDlg(blob, out, u"Open", nullptr, false));
  EXPECT_EQ(out.GetSize(), 0u);
  // Other failures are not a cancel.
  TKvBytes bad;
  bad.CopyFrom(blob);
  bad.SetByte(0, 0);
  // The hook would still decline here, yet the damaged blob must raise and not return False.
  TRaised r = Catch([&] { TKvDataProtection::DecryptDlg(bad, out, u"Open", nullptr, false); });
  EXPECT_EQ(r.ClassName, u"EKvCryptException");
  // The source may be the output variable.
  confirm = true;
  TKvBytes same = blob;
  // Emptying the output before the source has been read would lose the blob.
  ASSERT_TRUE(TKvDataProtection::DecryptDlg(same, same, u"Open", nullptr, false));
  EXPECT_EQ(same, data);
}

// A child that switches to another user cannot open the parent's user blob
// nor make a user key in the parent's folder, and shares the machine key.
TEST_F(DataProtection, AnotherUserOpensOnlyMachineBlobs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // Both blobs are made before the fork, so the child inherits them in memory, and the key files
  // exist for the mode checks below.
  const TKvBytes userBlob = TKvDataProtection::Encrypt(Bytes("user secret"), false);
  const TKvBytes machineBlob = TKvDataProtection::Encrypt(Bytes("machine secret"), true);

  const std::string config = TestRoot() + "/config/korvane/dpapi", machine = TestRoot() + "/machine";
  EXPECT_EQ(ModeOf(config), 0700u);
  EXPECT_EQ(ModeOf(config + "/user.key"), 0600u);
  // Other users may read the machine key but not replace it, while the user key's folder is closed
  // to them.
  EXPECT_EQ(ModeOf(machine), 0755u);
  EXPECT_EQ(ModeOf(machine + "/machine.key"), 0644u);

  // The child's memory is separate after the fork, so its results travel back as text and the
  // parent does the checking.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string report;
    // Each entry ends with a zero byte, so even an empty message still counts as a line.
    auto line = [&](const String& S) { report += StringToUtf8(S) + '\0'; };
    // Groups go first, because the right to change them is lost with the root user id. Setting the
    // real, effective and saved ids together leaves no way back to root.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(3);
    line(Catch([&] { TKvDataProtection::Decrypt(userBlob); }).Message);
    line(TKvDataProtection::Decrypt(machineBlob).ToString(true));
    line(Catch([&] { TKvDataProtection::Encrypt(Bytes("mine"), false); }).Message);
    // Hex keeps zero bytes of the blob out of the report, where they would split the entry.
    line(TKvDataProtection::Encrypt(Bytes("from nobody"), true).Encode(beHexEncoded));
    if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(4);
    // Leaves without running the exit handlers and test teardown inherited from the parent.
    _exit(0);
  }
  // While the parent holds a write end, read never reports the end and the loop below would hang.
  close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) report.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> lines;
  // For "a\0b\0" the ends are found at 1 and 3, giving "a" and "b"; the search from 4 finds
  // nothing and stops.
  for (size_t at = 0, nl; (nl = report.find('\0', at)) != std::string::npos; at = nl + 1)
    lines.push_back(report.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u);
  const std::string userPrefix = StringToUtf8(UnprotectPrefix);
  EXPECT_EQ(lines[0], userPrefix + "Key not valid for use in specified state! (NTE_BAD_KEY_STATE)");
  EXPECT_EQ(lines[1], "machine secret");
  EXPECT_EQ(lines[2], StringToUtf8(Prefix(u"CryptProtectData")) + "ERROR_ACCESS_DENIED");
  // The other direction: the parent opens what the child encrypted, so both used the same machine
  // key.
  EXPECT_EQ(TKvDataProtection::Decrypt(TKvBytes::Decode(Utf8ToString(lines[3]), beHexEncoded)),
            Bytes("from nobody"));
}
