// The certificate store's low-level messages: enveloping with a chosen key
// encryption, decryption as a stream, the signing time, signing with a bare
// key, signing and enveloping, and the decoded message's recipients;
// checked with the openssl command line tool where it can read them.
#include <ctime>
#include <fstream>

#include "KvCertTestTools.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

// The Unix time in seconds becomes days, moves to the day count of TDateTime, where 1970-01-01 is
// day 25569, and takes AFromNow in days: -1 is this time yesterday. No time zone enters, so the
// result is UTC.
TDateTime UtcDays(double AFromNow) { return TDateTime(std::time(nullptr) / 86400.0 + 25569.0 + AFromNow); }

// The folder is made once, by the static's initializer on the first call, so it exists before a
// path in it is handed out. The tests share it, and a name used again means the same file.
std::string Path(const std::string& AName) {
  static const std::string LDir = [] {
    const std::string d = TestRoot() + "/lowlevel";
    Shell("mkdir -p " + d);
    return d;
  }();
  return LDir + "/" + AName;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// a following openssl command opens it. An existing file is replaced, not appended to.
void WriteBytes(const std::string& AName, const std::string& AData) {
  std::ofstream(Path(AName), std::ios::binary) << AData;
}
void WriteBytes(const std::string& AName, const TKvBytes& AData) {
  WriteBytes(AName, std::string(reinterpret_cast<const char*>(AData.GetBuffer()), AData.GetSize()));
}
std::string FileText(const std::string& AName) {
  const std::vector<Byte> b = ReadBytes(Path(AName));
  return std::string(b.begin(), b.end());
}
// The length comes from the string and not from a terminator, so zero bytes inside the text are
// kept.
TKvBytes Bytes(const std::string& AText) {
  return TKvBytes::FromBuffer(AText.data(), static_cast<Integer>(AText.size()));
}
std::string Text(const TKvBytes& AData) {
  return std::string(reinterpret_cast<const char*>(AData.GetBuffer()), AData.GetSize());
}

// Leaves the certificate in AName.pem and its private key, unencrypted by any password given here,
// in AName.key, the two files that the openssl commands below take as signer or recipient.
void SavePem(const TIntf<IKvCertificate>& ACert, const std::string& AName) {
  WriteBytes(AName + ".pem", StringToUtf8(ACert->ToPEM(expCert)));
  WriteBytes(AName + ".key", StringToUtf8(ACert->ToPEM(expPrivateKey)));
}

// Bytes that differ from one position to the next, so that a chunk taken
// twice or left out shows.
std::string Pattern(size_t ASize) {
  std::string s(ASize, '\0');
  // The start value is fixed, so equal sizes give equal bytes and a shorter pattern is the
  // beginning of a longer one. It must not be zero: the shifts and exclusive ors below would then
  // yield zeros for ever.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < ASize; ++i) {
    // The comma operators run the three steps in order, each on the result of the one before.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// A memory stream that records the largest read asked of it.
class TCountingStream : public TMemoryStream {
 public:
  Int64 Largest = 0;
  Int64 Read(void* ABuffer, Int64 ACount) override {
    // Records the count asked for, not the count delivered, so a caller that wants the whole
    // message in one read is noticed even if the stream holds less.
    Largest = std::max(Largest, ACount);
    return TMemoryStream::Read(ABuffer, ACount);
  }
};

// Puts APrefix filler bytes before the data and leaves the position just behind them. With a
// prefix of 3, a reader that went back to the start would meet "PPP" and not the message.
std::unique_ptr<TCountingStream> StreamOf(const std::string& AData, Int64 APrefix = 0) {
  auto s = std::make_unique<TCountingStream>();
  const std::string all = std::string(static_cast<size_t>(APrefix), 'P') + AData;
  if (!all.empty()) s->WriteBuffer(all.data(), static_cast<Int64>(all.size()));
  // Needed without a prefix too, because writing has left the position at the end, where nothing
  // remains to be read.
  s->SetPosition(APrefix);
  return s;
}

// Takes the stream's memory from its start whatever the position is, so output just written needs
// no rewinding.
std::string StreamText(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// The store and the three certificates are made once and shared by the tests below. They are
// reached through pointers so that TearDownTestSuite settles when they are released, rather than
// the destruction of statics at program end. Tests that need further certificates create their own
// and leave these as they are.
class CertStoreLowLevel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseDefaultKeyFolders();
    // The order matters: the store creates the certificates, and the root has to exist before it
    // can issue the recipient and the EC signer.
    LStore = new TIntf<IKvMemoryCertStore>(TKvNCrypt::OpenCertStore());
    LRoot = new TIntf<IKvCertificate>(
        (*LStore)->CreateRootCertificate(7, TKvDN(u"CN=Low Level Root"), UtcDays(-1), UtcDays(30), 2048));
    LRecipient = new TIntf<IKvCertificate>((*LStore)->CreateCertificate(
        *LRoot, 8, TKvDN(u"CN=recipient,O=Korvane"), UtcDays(-1), UtcDays(30), 2048, u""));
    LEcSigner = new TIntf<IKvCertificate>(
        (*LStore)->CreateCertificate(*LRoot, 9, TKvDN(u"CN=ec signer"), UtcDays(-1), UtcDays(30), 384, u""));
    SavePem(*LRoot, "root");
    SavePem(*LRecipient, "recipient");
    SavePem(*LEcSigner, "ecsigner");
  }
  static void TearDownTestSuite() {
    // Deleting a holder releases its interface reference. The certificates go first and the store
    // that made them last.
    delete LEcSigner;
    delete LRecipient;
    delete LRoot;
    delete LStore;
  }
  // Repeated before each test, since SetUpTestSuite runs once for the whole suite.
  void SetUp() override { UseDefaultKeyFolders(); }

  static TIntf<IKvMemoryCertStore>* LStore;
  static TIntf<IKvCertificate>* LRoot;
  static TIntf<IKvCertificate>* LRecipient;
  static TIntf<IKvCertificate>* LEcSigner;
};
TIntf<IKvMemoryCertStore>* CertStoreLowLevel::LStore = nullptr;
TIntf<IKvCertificate>* CertStoreLowLevel::LRoot = nullptr;
TIntf<IKvCertificate>* CertStoreLowLevel::LRecipient = nullptr;
TIntf<IKvCertificate>* CertStoreLowLevel::LEcSigner = nullptr;

TEST_F(CertStoreLowLevel, EnvelopedWithTheKeyEncryptionChosen) {
  // The text ends in a three-byte UTF-8 character, so a conversion or a cut in the last bytes
  // would show.
  const std::string source = "low level \xE2\x82\xAC";
  struct TRow {
    const char* Oid;
    const char* Shown;  // in openssl's print of the recipient
    TKvCryptAlgorithm Cipher;
  };
  const TRow rows[] = {{"1.2.840.113549.1.1.1", "rsaEncryption", calgAES256},
                       {"1.2.840.113549.1.1.7", "rsaesOaep", calgAES256},
                       {"1.2.840.113549.1.1.7", "rsaesOaep", calg3DES}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Shown);
    const TKvBytes msg = (*LStore)->EncryptMessage(Bytes(source), r.Cipher, {*LRecipient}, AnsiString(r.Oid));
    WriteBytes("low.der", msg);
    std::string out;
    EXPECT_TRUE(Shell("openssl cms -cmsout -print -inform DER -in " + Path("low.der"), &out));
    EXPECT_NE(out.find(r.Shown), std::string::npos) << out;
    EXPECT_TRUE(Shell("openssl cms -decrypt -binary -inform DER -in " + Path("low.der") + " -recip " +
                      Path("recipient.pem") + " -inkey " + Path("recipient.key") + " -out " + Path("low.out")));
    EXPECT_EQ(FileText("low.out"), source);
    TIntf<IKvCertificate> used;
    EXPECT_EQ(Text((*LStore)->DecryptMessage(msg, used)), source);
    // Stops here if no certificate came back, as the next line calls through it.
    ASSERT_TRUE(used);
    EXPECT_EQ(used->GetThumbPrint(), (*LRecipient)->GetThumbPrint());
  }
  // Its type in a longer length form (BER): read whole, then opened alike.
  std::string longer = Text((*LStore)->EncryptMessage(Bytes(source), calgAES256, {*LRecipient}));
  // Tag 30 followed by 82 means that the outer length fills the next two bytes. The patch below
  // relies on this four-byte header, so another length form ends the test here.
  ASSERT_EQ(longer.substr(0, 2), "\x30\x82");
  // One byte will be inserted inside the outer sequence, so its length grows by one. The two bytes
  // are joined first to let a carry through: 01 FF becomes 02 00.
  const size_t outer = (static_cast<Byte>(longer[2]) << 8 | static_cast<Byte>(longer[3])) + 1;
  longer[2] = static_cast<char>(outer >> 8), longer[3] = static_cast<char>(outer & 0xFF);
  // Index 4 holds the tag of the type and index 5 its length. An 81 in front of that length says
  // that one length byte follows, so 06 09 turns into 06 81 09 with the same meaning.
  longer.insert(5, 1, '\x81');
  EXPECT_EQ(Text((*LStore)->DecryptMessage(Bytes(longer))), source);
  // An empty source is a message too.
  const TKvBytes empty = (*LStore)->EncryptMessage(TKvBytes(), calgAES128, {*LRecipient}, AnsiString("1.2.840.113549.1.1.1"));
  EXPECT_EQ((*LStore)->DecryptMessage(empty).GetSize(), 0u);
  // A key encryption the system does not know, and no recipient at all.
  EXPECT_THROW((*LStore)->EncryptMessage(Bytes(source), calgAES256, {*LRecipient}, AnsiString("1.2.3.4")),
               EKvCryptException);
  EXPECT_THROW((*LStore)->EncryptMessage(Bytes(source), calgAES256, {}, AnsiString("1.2.840.113549.1.1.1")),
               EKvCryptException);
}

TEST_F(CertStoreLowLevel, DecryptedAsAStreamInChunks) {
  // One byte, then sizes just under, at and just over the largest read allowed below, then three
  // times that. The message is longer than its source, so a message of exactly one chunk has to be
  // built separately further down.
  const size_t sizes[] = {1, 1048575, 1048576, 1048577, 3 * 1048576};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string source = Pattern(size);
    const TKvBytes msg = (*LStore)->EncryptMessage(Bytes(source), calgAES256, {*LRecipient});
    // Read from the stream's position, not from its start.
    auto in = StreamOf(Text(msg), 3);
    TMemoryStream out;
    const TIntf<IKvCertificate> used = (*LStore)->DecryptMessage(in.get(), &out);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->GetThumbPrint(), (*LRecipient)->GetThumbPrint());
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of binary data.
    EXPECT_TRUE(StreamText(out) == source);
    // For the sources of 1048576 bytes and more, a single read of the whole message would break
    // this limit.
    EXPECT_LE(in->Largest, 1048576);
  }
  // A message exactly one chunk long: its only update is the final one.
  // Its length moves in steps of the cipher block; the recipient's issuer
  // name, one character longer each time, moves it by one byte.
  std::string exact;
  // Sixteen name lengths in a row cover the sixteen remainders a block can leave. The loop ends at
  // the first name that fits.
  for (int cn = 1; cn <= 16 && exact.empty(); ++cn) {
    const TIntf<IKvCertificate> r = (*LStore)->CreateSelfSignedCertificate(
        TKvDN(AsciiToString("CN=" + std::string(static_cast<size_t>(cn), 'e'))), UtcDays(-1), UtcDays(1), 1024);
    // Leaves 1024 bytes for everything the message adds to its content. The message must stay
    // within 1048576 bytes, because the differences below are unsigned and would wrap.
    const size_t probe = 1048576 - 1024;
    const size_t got = (*LStore)->EncryptMessage(Bytes(Pattern(probe)), calgAES128, {r}).GetSize();
    // Whole blocks added to the source lengthen the message by just as much, so the gap can be
    // closed only if it is a multiple of 16. Were got 1047888, the gap would be 688, or 43 blocks,
    // and a source of 1047552 + 688 = 1048240 bytes would give 1048576.
    if ((1048576 - got) % 16 != 0) continue;
    exact = Text((*LStore)->EncryptMessage(Bytes(Pattern(probe + 1048576 - got)), calgAES128, {r}));
    ASSERT_EQ(exact.size(), 1048576u);
  }
  // Without this, a search that found no fitting name would let the case pass untested.
  ASSERT_FALSE(exact.empty());
  auto in = StreamOf(exact);
  TMemoryStream out;
  EXPECT_TRUE((*LStore)->DecryptMessage(in.get(), &out));
  EXPECT_GT(out.Size(), 1048576 - 1024);

  // openssl's streamed form: indefinite lengths, the content in pieces.
  WriteBytes("big.bin", Pattern(3 * 1048576 + 5));
  ASSERT_TRUE(Shell("openssl cms -encrypt -stream -binary -aes256 -outform DER -in " + Path("big.bin") + " -out " +
                    Path("big.der") + " " + Path("recipient.pem")));
  auto theirs = StreamOf(FileText("big.der"));
  TMemoryStream opened;
  EXPECT_TRUE((*LStore)->DecryptMessage(theirs.get(), &opened));
  EXPECT_TRUE(StreamText(opened) == FileText("big.bin"));
}

TEST_F(CertStoreLowLevel, StreamedDecryptionFailures) {
  struct TRow {
    const char* Name;
    std::string Input;
    const char16_t* Text;  // nil: a typed CryptoAPI exception
  };
  const std::string signedMsg = Text((*LStore)->SignMessage(Bytes("x"), *LRecipient, calgSHA256, false));
  const TRow rows[] = {
      {"empty", "", u"Failed to determine the Envelope Algorithm!"},
      {"garbage", "not a message", nullptr},
      // Not enveloped: its algorithm never becomes readable.
      {"signed", signedMsg, u"Failed to determine the Envelope Algorithm!"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    auto in = StreamOf(r.Input);
    TMemoryStream out;
    try {
      (*LStore)->DecryptMessage(in.get(), &out);
      ADD_FAILURE() << "no exception";
    } catch (const EKvCryptException&) {
      // This handler stands before the general one so that a typed exception is told apart from
      // one known by its text. It is right only for the row without a text.
      EXPECT_EQ(r.Text, nullptr);
    } catch (const Exception& e) {
      // Checked before the comparison, which would otherwise build a String from a null pointer.
      ASSERT_NE(r.Text, nullptr) << StringToUtf8(e.Message());
      EXPECT_EQ(e.Message(), String(r.Text));
    }
  }
  // The walk ends at the first recipient whose certificate the store
  // holds: without its key that fails, though a later recipient's
  // certificate with its key is in the store. The recipients are sorted as
  // DER sorts a set, so the keyed certificate's key length (the length of
  // its encrypted key) puts it first or last; both orders are seen.
  TIntf<IKvCertStore> keyless = TKvNCrypt::OpenCertStore();
  PCCERT_CONTEXT ctx = static_cast<PCCERT_CONTEXT>((*LRecipient)->CertContext(false));
  // Only the encoded certificate is passed on, so no link to the private key goes with it: this
  // store can recognise the recipient but not decrypt for it.
  CertAddEncodedCertificateToStore(dynamic_cast<TKvCertStore*>(keyless.get())->StoreHandle(), X509_ASN_ENCODING,
                                   ctx->pbCertEncoded, ctx->cbCertEncoded, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  bool seenFirst = false, seenLast = false;
  // An RSA key of 1024 bits encrypts to 128 bytes and one of 2048 to 256, as many as for the
  // keyless recipient. The shorter entry sorts first.
  for (Integer bits : {1024, 2048}) {
    const TIntf<IKvCertificate> keyed =
        keyless->CreateSelfSignedCertificate(TKvDN(u"CN=keyed"), UtcDays(-1), UtcDays(1), bits);
    const TKvBytes both = (*LStore)->EncryptMessage(Bytes("for two"), calgAES256, {*LRecipient, keyed});
    TKvCryptMessage decoded;
    ASSERT_EQ(TKvNCrypt::GetCryptMessage(both, decoded), 2u);
    // Serial numbers tell which recipient came first; the outcome expected below depends on that
    // and not on the key size.
    const bool keylessFirst =
        Hex(decoded.GetRecipientCertInfo(0)->GetSerialNumber()) == Hex((*LRecipient)->GetSerialNumber());
    (keylessFirst ? seenFirst : seenLast) = true;
    TIntf<IKvCertificate> used;
    try {
      EXPECT_EQ(Text(keyless->DecryptMessage(both, used)), "for two");
      // Success is right only when the recipient with the key is met first; the handler below
      // expects the opposite order.
      EXPECT_FALSE(keylessFirst);
      EXPECT_EQ(used->GetThumbPrint(), keyed->GetThumbPrint());
    } catch (const Exception& e) {
      EXPECT_TRUE(keylessFirst);
      EXPECT_EQ(e.Message(), u"Failed to get the Recipients Certificate needed to decrypt the message");
    }
  }
  // If both key sizes gave the same order, one of the two outcomes would never have been tried.
  EXPECT_TRUE(seenFirst && seenLast);

  // A destination that refuses to be written: its own error, not a
  // recipient's.
  class TRefusing : public TMemoryStream {
   public:
    Int64 Write(const void*, Int64) override { throw EStreamError(u"disk full"); }
  };
  auto in = StreamOf(Text((*LStore)->EncryptMessage(Bytes("content"), calgAES256, {*LRecipient})));
  TRefusing refusing;
  try {
    (*LStore)->DecryptMessage(in.get(), &refusing);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"disk full");
  }
}

TEST_F(CertStoreLowLevel, SigningTimeInUtc) {
  // Two seconds are allowed, as a signing time is kept in whole seconds and day fractions are
  // rounded. Taken before the first signature, this is the lower limit for openssl's as well.
  const double before = double(UtcDays(0)) - 2.0 / 86400;
  for (bool detached : {false, true}) {
    const TKvBytes msg = (*LStore)->SignMessage(Bytes("stamped"), *LRecipient, calgSHA256, detached);
    // The time is among the signer's attributes, so a detached message yields it without its
    // content.
    const double t = (*LStore)->VerifyMessageTimeStamp(msg);
    EXPECT_GE(t, before);
    // The upper limit is read anew after signing. A local time taken for UTC would miss one of the
    // limits by a whole offset, and one hour is already 1/24 of a day.
    EXPECT_LE(t, double(UtcDays(0)) + 2.0 / 86400);
  }
  // openssl's signatures: with their signing time, and without attributes.
  WriteBytes("stamp.txt", "stamped by openssl");
  ASSERT_TRUE(Shell("openssl cms -sign -binary -nodetach -outform DER -signer " + Path("recipient.pem") + " -inkey " +
                    Path("recipient.key") + " -in " + Path("stamp.txt") + " -out " + Path("stamp.der")));
  const double theirs = (*LStore)->VerifyMessageTimeStamp(Bytes(FileText("stamp.der")));
  EXPECT_GE(theirs, before);
  ASSERT_TRUE(Shell("openssl cms -sign -binary -noattr -nodetach -outform DER -signer " + Path("recipient.pem") +
                    " -inkey " + Path("recipient.key") + " -in " + Path("stamp.txt") + " -out " + Path("noattr.der")));
  const std::string notSigned[] = {FileText("noattr.der"), "", "\x30", "arbitrary bytes",
                                   Text((*LStore)->EncryptMessage(Bytes("x"), calgAES256, {*LRecipient}))};
  // A signature without attributes, an enveloped message and input that cannot be parsed all give
  // 0.0, not an exception.
  for (const std::string& in : notSigned) EXPECT_EQ(double((*LStore)->VerifyMessageTimeStamp(Bytes(in))), 0.0);
}

TEST_F(CertStoreLowLevel, SignedWithTheKeyOnly) {
  const std::string source = "signed with the key";
  WriteBytes("withkey.txt", source);
  struct TRow {
    // Points at the fixture's holder, so that a row can be compared with LRecipient by address
    // below.
    TIntf<IKvCertificate>* Cert;
    const char* Pem;
    TKvCryptAlgorithm Hash;
  };
  const TRow rows[] = {{LRecipient, "recipient.pem", calgSHA256},
                       {LRecipient, "recipient.pem", calgSHA512},
                       {LEcSigner, "ecsigner.pem", calgSHA384}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Pem);
    const TKvBytes msg = (*LStore)->SignMessageWithKey(Bytes(source), *r.Cert, r.Hash);
    WriteBytes("withkey.der", msg);
    // The certificate comes from outside; the message names it by key identifier.
    EXPECT_TRUE(Shell("openssl cms -verify -noverify -binary -inform DER -in " + Path("withkey.der") + " -certfile " +
                      Path(r.Pem) + " -out " + Path("withkey.out")));
    EXPECT_EQ(FileText("withkey.out"), source);
    // The counterpart: given the other certificate, openssl finds none to match the signer and
    // must fail. Without this, the success above would not show that the right key had signed.
    EXPECT_FALSE(Shell("openssl cms -verify -noverify -binary -inform DER -in " + Path("withkey.der") + " -certfile " +
                       Path(r.Cert == LRecipient ? "ecsigner.pem" : "recipient.pem") + " -out /dev/null"));
    std::string out;
    EXPECT_TRUE(Shell("openssl cms -cmsout -print -inform DER -in " + Path("withkey.der"), &out));
    EXPECT_NE(out.find("subjectKeyIdentifier"), std::string::npos) << out;
    // Compares openssl's print to the letter, line break and indent included.
    EXPECT_NE(out.find("certificates:\n      <ABSENT>"), std::string::npos) << out;
  }
  // This algorithm is a message authentication code and no plain hash, so signing with it has to
  // be refused.
  EXPECT_THROW((*LStore)->SignMessageWithKey(Bytes(source), *LRecipient, calgAES_CMAC), Exception);
}

TEST_F(CertStoreLowLevel, SignedAndEnvelopedOpenedByOpenSSL) {
  // The length is given because of the zero byte inside: 20 characters, the zero, a space and two
  // bytes of UTF-8 make 24. Without it the string would end after 20.
  const std::string source = std::string("signed, then sealed \0 \xC3\xA4", 24);
  for (TKvCryptAlgorithm cipher : {calgAES256, calg3DES}) {
    const TKvBytes msg =
        (*LStore)->SignAndEncryptMessage(Bytes(source), *LEcSigner, calgSHA384, cipher, {*LRecipient});
    WriteBytes("sae.der", msg);
    // The decrypted output is itself a signed message and the input of the next command, hence the
    // ASSERT.
    ASSERT_TRUE(Shell("openssl cms -decrypt -binary -inform DER -in " + Path("sae.der") + " -recip " +
                      Path("recipient.pem") + " -inkey " + Path("recipient.key") + " -out " + Path("sae.signed")));
    // No signer certificate is passed, so openssl must find it in the message and build the chain
    // to the root.
    EXPECT_TRUE(Shell("openssl cms -verify -binary -inform DER -purpose any -CAfile " + Path("root.pem") + " -in " +
                      Path("sae.signed") + " -out " + Path("sae.out")));
    EXPECT_EQ(FileText("sae.out"), source);
    // And back through ours.
    std::vector<TIntf<IKvCertificate>> signers;
    // Undone from the outside in: the envelope is opened first, and what it held is then verified.
    EXPECT_EQ(Text((*LStore)->VerifyMessage((*LStore)->DecryptMessage(msg), signers)), source);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0]->GetThumbPrint(), (*LEcSigner)->GetThumbPrint());
  }
}

TEST_F(CertStoreLowLevel, TheDecodedMessageAndItsRecipients) {
  const TIntf<IKvCertificate> other =
      (*LStore)->CreateSelfSignedCertificate(TKvDN(u"CN=other"), UtcDays(-1), UtcDays(1), 2048);
  const TKvBytes enveloped = (*LStore)->EncryptMessage(Bytes("x"), calgAES256, {*LRecipient, other});
  TKvCryptMessage msg;
  EXPECT_EQ(TKvNCrypt::GetCryptMessage(enveloped, msg), 2u);
  EXPECT_EQ(msg.GetMessageType(), 3u);
  // This is the order inside the message, which sorting decides and not the order of the
  // arguments. Changing a name or a key size here can turn it round.
  const TIntf<IKvCertificate> expected[] = {*LRecipient, other};
  for (Cardinal i = 0; i < 2; ++i) {
    const TIntf<IKvCertificateInfo> info = msg.GetRecipientCertInfo(i);
    EXPECT_EQ(Hex(info->GetSerialNumber()), Hex(expected[i]->GetSerialNumber()));
    EXPECT_TRUE(info->GetIssuer() == expected[i]->GetIssuer());
  }
  // With two recipients, 0 and 1 are valid and 2 is the first index past the end.
  EXPECT_THROW(msg.GetRecipientCertInfo(2), EKvCryptException);

  TKvCryptMessage signedMsg = TKvCryptMessage::Create((*LStore)->SignMessage(Bytes("x"), other, calgSHA256, false));
  EXPECT_EQ(signedMsg.GetMessageType(), 2u);
  try {
    signedMsg.GetRecipientCertInfo(0);
    ADD_FAILURE() << "no exception";
  } catch (const EKvCryptException&) {
    // The wrong kind of message is reported by an exception with a text of its own, unlike the
    // index past the end above, so the typed one counts as a failure.
    ADD_FAILURE() << "a CryptoAPI exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Not an enveloped message");
  }
  // Nothing at all, a sequence header with nothing after it, and text that is no DER.
  for (const std::string& bad : {std::string(), std::string("\x30\x80", 2), std::string("not DER")}) {
    TKvCryptMessage m;
    EXPECT_THROW(TKvNCrypt::GetCryptMessage(Bytes(bad), m), EKvCryptException);
  }
}

// The decoder takes an enveloped message in pieces of any size, ours (DER)
// and openssl's streamed form (indefinite lengths, the content in pieces),
// and hands on content before the message has ended.
TEST_F(CertStoreLowLevel, DecoderTakesTheMessageInPieces) {
  struct TSink {
    std::string Out;
    int Finals = 0;
  };
  // The plus turns the lambda into a plain function pointer, which is possible only because it
  // captures nothing. The sink therefore arrives through AArg.
  auto output = +[](const void* AArg, BYTE* AData, DWORD ASize, BOOL AFinal) -> BOOL {
    // The callback gets its argument as const, but the sink behind it was not declared const, so
    // casting that away and changing it is allowed.
    auto* sink = static_cast<TSink*>(const_cast<void*>(AArg));
    sink->Out.append(reinterpret_cast<const char*>(AData), ASize);
    if (AFinal) ++sink->Finals;
    return 1;
  };
  const std::string plain = Pattern(20000);
  WriteBytes("pieces.bin", plain);
  ASSERT_TRUE(Shell("openssl cms -encrypt -stream -binary -aes128 -outform DER -in " + Path("pieces.bin") + " -out " +
                    Path("pieces.der") + " " + Path("recipient.pem")));
  const std::string messages[] = {Text((*LStore)->EncryptMessage(Bytes(plain), calgAES256, {*LRecipient})),
                                  FileText("pieces.der")};
  const TIntf<IKvNCryptKey> key = (*LRecipient)->GetPrivKey(true);
  for (const std::string& msg : messages) {
    // Pieces of 1 split every tag and length, pieces of 7 fall across the cipher's 16-byte blocks,
    // and pieces of 4096 can bring the header together with the first content.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
      SCOPED_TRACE(piece);
      TSink sink;
      CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, output, &sink};
      HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &stream);
      bool decrypting = false;
      size_t beforeTheEnd = 0;
      for (size_t at = 0; at < msg.size(); at += piece) {
        const size_t n = std::min(piece, msg.size() - at);
        // True for one piece only, the one that reaches the end, even when it is shorter than the
        // others: 20500 bytes in pieces of 4096 make five full ones and a last one of 20.
        const bool last = at + n == msg.size();
        CryptMsgUpdate(h, msg.data() + at, static_cast<Cardinal>(n), last ? 1 : 0);
        Cardinal len = 0;
        if (!decrypting) {
          // Asked after each update until the algorithm has arrived; until then the answer is
          // null. Only then can the key be handed over, and the content follows through the
          // callback.
          if (void* alg = CryptMsgGetParam(h, CMSG_ENVELOPE_ALGORITHM_PARAM, 0, len, false)) {
            FreeMem(alg);
            CMSG_CTRL_DECRYPT_PARA para{sizeof(CMSG_CTRL_DECRYPT_PARA), key->GetHandle(), 0, 0};
            CryptMsgControl(h, 0, CMSG_CTRL_DECRYPT, &para);
            // Keeps the key from being given twice, which the handle refuses.
            decrypting = true;
          }
        }
        if (!last) beforeTheEnd = sink.Out.size();
      }
      CryptMsgClose(h);
      EXPECT_TRUE(sink.Out == plain);
      EXPECT_EQ(sink.Finals, 1);
      // More than half the content must be out before the last piece goes in. A decoder that
      // gathered the whole message first would leave 0 here.
      EXPECT_GT(beforeTheEnd, plain.size() / 2);
    }
  }
}

// The message handle's order of use: parameters once the input is final,
// the content once decrypted, one decryption, and no use after closing.
TEST_F(CertStoreLowLevel, MessageHandleInItsOrder) {
  const TKvBytes msg = (*LStore)->EncryptMessage(Bytes("in order"), calgAES256, {*LRecipient});
  HCRYPTMSG h = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, nullptr);
  Cardinal type = 0;
  // Ten bytes without the final flag leave the message open, so even its type cannot be asked yet.
  CryptMsgUpdate(h, msg.GetBuffer(), 10, 0);
  EXPECT_THROW(CryptMsgGetParam(h, CMSG_TYPE_PARAM, 0, &type, sizeof(type)), EKvCRYPT_STREAM_MSG_NOT_READY);
  CryptMsgUpdate(h, msg.GetBuffer() + 10, msg.GetSize() - 10, 1);
  // After the final update the handle takes no more input, not even one byte.
  EXPECT_THROW(CryptMsgUpdate(h, msg.GetBuffer(), 1, 1), EKvCryptException);
  CryptMsgGetParam(h, CMSG_TYPE_PARAM, 0, &type, sizeof(type));
  EXPECT_EQ(type, CMSG_ENVELOPED);
  EXPECT_THROW(CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, 0), EKvCRYPT_NOT_DECRYPTED);
  // There is one recipient, so index 1 is already past the end.
  EXPECT_THROW(CryptMsgGetParam(h, CMSG_RECIPIENT_INFO_PARAM, 1, nullptr, 0), EKvCRYPT_INVALID_INDEX);
  EXPECT_THROW(CryptMsgGetParam(h, CMSG_SIGNER_INFO_PARAM, 0, nullptr, 0), EKvCRYPT_INVALID_MSG_TYPE);
  const TIntf<IKvNCryptKey> key = (*LRecipient)->GetPrivKey(true);
  CMSG_CTRL_DECRYPT_PARA para{sizeof(CMSG_CTRL_DECRYPT_PARA), key->GetHandle(), 0, 0};
  CryptMsgControl(h, 0, CMSG_CTRL_DECRYPT, &para);
  EXPECT_THROW(CryptMsgControl(h, 0, CMSG_CTRL_DECRYPT, &para), EKvCRYPT_ALREADY_DECRYPTED);
  // Without a buffer the call returns the size needed. The second call returns the size written,
  // and the string is cut to that in case the first was larger.
  const Cardinal n = CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, nullptr, 0);
  std::string content(n, '\0');
  content.resize(CryptMsgGetParam(h, CMSG_CONTENT_PARAM, 0, content.data(), n));
  EXPECT_EQ(content, "in order");
  CryptMsgClose(h);
  EXPECT_THROW(CryptMsgClose(h), EKvCryptException);

  // A data message has its type and content, and no recipients.
  const std::string data("\x30\x13\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01\xA0\x06\x04\x04\x64\x61\x74\x61", 21);
  TKvCryptMessage m = TKvCryptMessage::Create(Bytes(data));
  EXPECT_EQ(m.GetMessageType(), 1u);
  EXPECT_THROW(m.RecipientCount(), EKvCRYPT_INVALID_MSG_TYPE);
}

// The stand-in's own answers that the store does not reach.
TEST_F(CertStoreLowLevel, MessageCertificatesAndQueries) {
  const TKvBytes msg = (*LStore)->SignMessage(Bytes("x"), *LRecipient, calgSHA256, false);
  HCERTSTORE certs = CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, msg.GetBuffer(), msg.GetSize());
  int count = 0;
  // Each call frees the context passed to it, so the loop frees nothing itself but has to run to
  // the end: leaving it early would keep one context open.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(certs, nullptr); c; c = CertEnumCertificatesInStore(certs, c)) {
    ++count;
    const PCCERT_CONTEXT want = static_cast<PCCERT_CONTEXT>((*LRecipient)->CertContext(false));
    EXPECT_EQ(Hex(c->pbCertEncoded, c->cbCertEncoded), Hex(want->pbCertEncoded, want->cbCertEncoded));
  }
  // The message carries the signer's certificate alone, without the root that issued it.
  EXPECT_EQ(count, 1);
  CertCloseStore(certs, 0);
  EXPECT_THROW(CryptGetMessageCertificates(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, "xyz", 3), EKvCryptException);

  // A certificate is found as one, and not taken for a signed message.
  const PCCERT_CONTEXT ctx = static_cast<PCCERT_CONTEXT>((*LRecipient)->CertContext(false));
  // The blob points at the context's own bytes, so the certificate must stay alive during both
  // queries.
  CRYPTOAPI_BLOB blob{ctx->cbCertEncoded, ctx->pbCertEncoded};
  Cardinal enc = 0, type = 0, format = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG h = nullptr;
  const void* found = nullptr;
  // Both kinds are allowed here, so the answer shows which one the bytes were recognised as.
  ASSERT_TRUE(CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_CERT | CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                               CERT_QUERY_FORMAT_FLAG_BINARY, 0, enc, type, format, store, h, &found));
  EXPECT_EQ(type, CERT_QUERY_CONTENT_CERT);
  EXPECT_EQ(h, nullptr);
  ASSERT_NE(found, nullptr);
  // The context found belongs to the caller and is freed before the store is closed.
  CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(found));
  CertCloseStore(store, 0);
  // The same bytes with only signed messages allowed: the query has to say no rather than fall
  // back to the certificate.
  EXPECT_FALSE(CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                                CERT_QUERY_FORMAT_FLAG_BINARY, 0, enc, type, format, store, h, nullptr));
}

}  // namespace
