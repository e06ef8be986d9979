// Certificates, requests and messages made by the certificate store, checked
// with the openssl command line tool.
#include <ctime>
#include <fstream>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "KvCertTestTools.h"
#include "uKvBase64.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

// A TDateTime counts days from 30 December 1899, and 25569 of them lead to the Unix epoch. One day
// after the epoch, 86400 seconds give 1 + 25569 = 25570. A negative argument gives a moment in the
// past, so UtcDays(-1) as a start date makes a certificate valid at once.
TDateTime UtcDays(double AFromNow) { return TDateTime(std::time(nullptr) / 86400.0 + 25569.0 + AFromNow); }

// The folder is made on the first call and its name kept for the later ones. Tests share it, so
// two tests using the same file name overwrite each other's file, and each writes what it reads.
std::string Dir() {
  static const std::string LDir = [] {
    const std::string d = TestRoot() + "/created";
    Shell("mkdir -p " + d);
    return d;
  }();
  return LDir;
}

// The result is pasted unquoted into shell commands, so names must be free of spaces and of
// characters the shell interprets.
std::string Path(const std::string& AName) { return Dir() + "/" + AName; }

void WriteText(const std::string& AName, const std::string& AText) {
  // Binary mode keeps line ends as they are. The stream is a temporary that closes at the end of
  // the statement, so the file is complete before an openssl command reads it.
  std::ofstream(Path(AName), std::ios::binary) << AText;
}
void WriteBytes(const std::string& AName, const TKvBytes& AData) {
  std::ofstream(Path(AName), std::ios::binary)
      .write(reinterpret_cast<const char*>(AData.GetBuffer()), AData.GetSize());
}
TKvBytes FileBytes(const std::string& AName) {
  const std::vector<Byte> b = ReadBytes(Path(AName));
  return TKvBytes::FromBuffer(b.data(), static_cast<Integer>(b.size()));
}
// The length comes from the string object and not from a terminator, so zero bytes inside the text
// survive. Text below is the way back and keeps them too.
TKvBytes Bytes(const std::string& AText) {
  return TKvBytes::FromBuffer(AText.data(), static_cast<Integer>(AText.size()));
}
std::string Text(const TKvBytes& AData) {
  return std::string(reinterpret_cast<const char*>(AData.GetBuffer()), AData.GetSize());
}

// The certificate (and its key, when it has one) as PEM files NAME.pem, NAME.key.
void SavePem(const TIntf<IKvCertificate>& ACert, const std::string& AName, bool AWithKey = false) {
  // Files of the same name are replaced, which lets a loop reuse one name as long as each pass
  // reads its file before the next one writes it. The key file is written unencrypted, as the
  // openssl commands give no password for it.
  WriteText(AName + ".pem", StringToUtf8(ACert->ToPEM(expCert)));
  if (AWithKey) WriteText(AName + ".key", StringToUtf8(ACert->ToPEM(expPrivateKey)));
}

std::string X509Text(const std::string& AName, const std::string& AOptions = "-text") {
  std::string out;
  // The exit status is dropped, so a failing command shows only through missing text. A check that
  // some text is absent therefore needs a neighbouring check that other text is present, since
  // empty output would satisfy the first alone.
  Shell("openssl x509 -noout " + AOptions + " -in " + Path(AName + ".pem"), &out);
  return out;
}

class CertStoreCreation : public ::testing::Test {
 protected:
  void SetUp() override { UseDefaultKeyFolders(); }
  // gtest builds a new fixture for each test, so each test body gets a store opened for it alone.
  // The store is opened during construction, before SetUp runs; the key folders are set by the
  // time the body makes its first key.
  TIntf<IKvCertStore> Store = TKvNCrypt::OpenCertStore();
};

TEST_F(CertStoreCreation, SelfSignedByKeyLength) {
  struct TRow {
    Integer Bits;
    const char* Signature;
    const char* Key;
  };
  // The length alone selects the kind of key and the hash: 256, 384 and 521 give an elliptic curve
  // with SHA-256, SHA-384 and SHA-512, while 1024 and 2048 give RSA with SHA-1 and SHA-256.
  const TRow rows[] = {{2048, "sha256WithRSAEncryption", "Public-Key: (2048 bit)"},
                       {1024, "sha1WithRSAEncryption", "Public-Key: (1024 bit)"},
                       {256, "ecdsa-with-SHA256", "prime256v1"},
                       {384, "ecdsa-with-SHA384", "secp384r1"},
                       {521, "ecdsa-with-SHA512", "secp521r1"}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Bits);
    const TIntf<IKvCertificate> c =
        Store->CreateSelfSignedCertificate(TKvDN(u"CN=self " + IntToStr(r.Bits) + u",O=Korvane"), UtcDays(-1),
                                           UtcDays(30), r.Bits);
    const std::string name = "self" + std::to_string(r.Bits);
    SavePem(c, name);
    const std::string text = X509Text(name);
    EXPECT_NE(text.find(std::string("Signature Algorithm: ") + r.Signature), std::string::npos) << text;
    EXPECT_NE(text.find(r.Key), std::string::npos) << text;
    // The order of the names follows the TKvDN text, and the spaces around the equals signs are
    // those the openssl tool prints.
    EXPECT_NE(text.find("Subject: CN = self " + std::to_string(r.Bits) + ", O = Korvane"), std::string::npos);
    // Self-signed: openssl checks the signature with the certificate's own key.
    EXPECT_TRUE(Shell("openssl verify -CAfile " + Path(name + ".pem") + " -check_ss_sig -partial_chain " +
                      Path(name + ".pem")));
    EXPECT_TRUE(c->HasAssociatedPrivateKey());
    if (r.Bits == 521) {
      PCCERT_CONTEXT ctx = static_cast<PCCERT_CONTEXT>(c->CertContext(false));
      // An uncompressed point is one marker byte and two coordinates. A P-521 coordinate takes 66
      // bytes, so the length is 1 + 2 * 66 = 133, and the marker checked next is 4.
      EXPECT_EQ(ctx->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData, 133u);
      EXPECT_EQ(ctx->pCertInfo->SubjectPublicKeyInfo.PublicKey.pbData[0], 4);
    }
  }
}

TEST_F(CertStoreCreation, AlternativeNames) {
  struct TRow {
    const char* Names;
    const char* Expected;
  };
  const TRow rows[] = {{"10.0.0.1;www", "IP Address:10.0.0.1, DNS:www"},
                       {"300.1.1.1", "DNS:300.1.1.1"},
                       {"a;;b;", "DNS:a, DNS:b"},
                       {"1.2.3", "DNS:1.2.3"},
                       {"255.255.255.255;x.example", "IP Address:255.255.255.255, DNS:x.example"}};
  int i = 0;
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Names);
    const TIntf<IKvCertificate> c = Store->CreateSelfSignedCertificate(TKvDN(u"CN=alt"), AsciiToString(r.Names),
                                                                       UtcDays(-1), UtcDays(1), 2048);
    // Each row gets a file of its own, alt0.pem to alt4.pem, which stay in the folder after the
    // test.
    const std::string name = "alt" + std::to_string(i++);
    SavePem(c, name);
    std::string out;
    EXPECT_TRUE(Shell("openssl x509 -noout -ext subjectAltName -in " + Path(name + ".pem"), &out));
    EXPECT_NE(out.find(r.Expected), std::string::npos) << out;
  }
}

TEST_F(CertStoreCreation, RootAndLeafAcceptedByOpenSSL) {
  for (Integer bits : {2048, 384}) {
    SCOPED_TRACE(bits);
    const std::string tag = std::to_string(bits);
    // The serial number includes the length, 3048 for the RSA root and 1384 for the curve one, and
    // so does the subject, so the two roots cannot be taken for each other.
    const TIntf<IKvCertificate> root =
        Store->CreateRootCertificate(1000 + bits, TKvDN(u"CN=Korvane Test Root " + IntToStr(bits) + u",O=Korvane"),
                                     UtcDays(-1), UtcDays(365), bits);
    // The root signs the leaf, so it must be a certificate whose private key is at hand. The name
    // list holds an address and a host name, and both appear in the extension checked below.
    const TIntf<IKvCertificate> leaf =
        Store->CreateCertificate(root, 7, TKvDN(u"CN=localhost,O=Korvane"), UtcDays(-1), UtcDays(90), bits,
                                 u"127.0.0.1;localhost");
    SavePem(root, "root" + tag);
    SavePem(leaf, "leaf" + tag);
    std::string out;
    // Here openssl must build the whole chain: the leaf names the root as issuer, and the root is
    // trusted through -CAfile. No -partial_chain is given, unlike for the self-signed
    // certificates.
    EXPECT_TRUE(Shell("openssl verify -CAfile " + Path("root" + tag + ".pem") + " " + Path("leaf" + tag + ".pem"),
                      &out))
        << out;
    const std::string rootText = X509Text("root" + tag);
    // A root needs both the CA mark and the right to sign certificates, as openssl refuses an
    // issuer whose extensions deny either.
    EXPECT_NE(rootText.find("CA:TRUE"), std::string::npos) << rootText;
    EXPECT_NE(rootText.find("Certificate Sign, CRL Sign"), std::string::npos) << rootText;
    EXPECT_NE(rootText.find("Subject Key Identifier"), std::string::npos);
    const std::string leafText = X509Text("leaf" + tag);
    EXPECT_NE(leafText.find("Authority Key Identifier"), std::string::npos) << leafText;
    EXPECT_NE(leafText.find("Subject Key Identifier"), std::string::npos);
    EXPECT_NE(leafText.find("IP Address:127.0.0.1, DNS:localhost"), std::string::npos);
    EXPECT_NE(leafText.find("Issuer: CN = Korvane Test Root " + tag), std::string::npos) << leafText;
    // The key identifier is the hash openssl computes for the key.
    EXPECT_EQ(leafText.find("CA:TRUE"), std::string::npos);
    // The library must accept what openssl accepted. The first flag stays false because revocation
    // is never confirmed here, which would make the result false.
    EXPECT_TRUE(Store->VerifyCertificate(root, leaf, false, true, true));
  }
}

TEST_F(CertStoreCreation, SerialNumbersAsOpenSSLShowsThem) {
  struct TRow {
    Int64 Serial;
    const char* Shown;
  };
  // Serial numbers are written as whole bytes, most significant first, so 256 shows as 0100. 255
  // has its top bit set and needs a leading zero byte in DER, which openssl does not show. The
  // last value takes five bytes, so it would not survive a cut to 32 bits.
  const TRow rows[] = {{255, "serial=FF"}, {256, "serial=0100"}, {1, "serial=01"}, {0x7F, "serial=7F"},
                       {0x123456789ALL, "serial=123456789A"}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Shown);
    const TIntf<IKvCertificate> c =
        Store->CreateRootCertificate(r.Serial, TKvDN(u"CN=serial"), UtcDays(-1), UtcDays(1), 256);
    SavePem(c, "serial");
    std::string out = X509Text("serial", "-serial");
    // The output ends with a line feed, and cutting there makes this an exact comparison: a serial
    // with extra digits fails.
    EXPECT_EQ(out.substr(0, out.find('\n')), r.Shown);
  }
}

TEST_F(CertStoreCreation, VerificationAgainstAnIssuer) {
  const TIntf<IKvCertificate> root =
      Store->CreateRootCertificate(1, TKvDN(u"CN=Root A"), UtcDays(-1), UtcDays(10), 256);
  // This root has no part in the leaf. It is a sound certificate of its own, so checking the leaf
  // against it fails by the signature and not by the dates.
  const TIntf<IKvCertificate> other =
      Store->CreateRootCertificate(2, TKvDN(u"CN=Root B"), UtcDays(-1), UtcDays(10), 256);
  const TIntf<IKvCertificate> leaf =
      Store->CreateCertificate(root, 3, TKvDN(u"CN=leaf"), UtcDays(-1), UtcDays(5), 256, u"");
  // Its validity ended two days ago, but root signed it, so the date is its one fault.
  const TIntf<IKvCertificate> expired =
      Store->CreateCertificate(root, 4, TKvDN(u"CN=old"), UtcDays(-10), UtcDays(-2), 256, u"");

  // No revocation list is consulted, so that check always stays unconfirmed.
  EXPECT_EQ(Store->VerifyCertificate(root, leaf), TKvCertVerificationResults({vrRevoked}));
  // The results are a set, and faults add up: the foreign issuer adds vrInvalidSignature without
  // hiding vrRevoked.
  EXPECT_EQ(Store->VerifyCertificate(other, leaf), TKvCertVerificationResults({vrRevoked, vrInvalidSignature}));
  EXPECT_EQ(Store->VerifyCertificate(root, expired), TKvCertVerificationResults({vrRevoked, vrExpired}));

  // The three flags choose which findings count, in the order revocation, signature, validity
  // period. The calls below show it: the leaf fails as soon as revocation counts, the wrong issuer
  // passes when only the period counts, and the expired certificate passes when only the signature
  // does.
  EXPECT_TRUE(Store->VerifyCertificate(root, leaf, false, true, true));
  EXPECT_FALSE(Store->VerifyCertificate(root, leaf, true, false, false));
  EXPECT_FALSE(Store->VerifyCertificate(other, leaf, false, true, false));
  EXPECT_TRUE(Store->VerifyCertificate(other, leaf, false, false, true));
  EXPECT_FALSE(Store->VerifyCertificate(root, expired, false, false, true));
  EXPECT_TRUE(Store->VerifyCertificate(root, expired, false, true, false));
}

TEST_F(CertStoreCreation, RequestVerifiedByOpenSSL) {
  const TKvCertificateRequest req =
      Store->CreateCertificateRequest(TKvDN(u"CN=requester,O=Korvane,X500UniqueIdentifier=abc"), 2048);
  ASSERT_TRUE(req.FKey);
  const std::string pem = StringToUtf8(req.ExportToPEM());
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE REQUEST-----\r\n", 0), 0u);
  // The footer is 33 characters plus CR and LF, hence 35. The text must end right there, with
  // nothing after the line break.
  EXPECT_EQ(pem.substr(pem.size() - 35), "-----END CERTIFICATE REQUEST-----\r\n");
  for (const std::string& line : Split(pem, '\n')) {
    if (!line.empty()) {
      EXPECT_LE(line.size(), 65u) << line;  // 64 and the CR
    }
  }
  WriteText("req.pem", pem);
  std::string out;
  // A request is signed with its own key, and -verify checks that signature. With -nameopt oid the
  // attribute types are printed as numbers, so the search does not depend on the short names the
  // tool knows. The redirection joins the tool's status messages to the captured output.
  EXPECT_TRUE(Shell("openssl req -verify -noout -subject -nameopt oid -in " + Path("req.pem") + " 2>&1", &out))
      << out;
  EXPECT_NE(out.find("2.5.4.3=requester, 2.5.4.10=Korvane"), std::string::npos) << out;
  EXPECT_NE(out.find("2.5.4.45=abc"), std::string::npos) << out;
}

TEST_F(CertStoreCreation, DeleteCertificate) {
  TIntf<IKvCertificate> c = Store->CreateSelfSignedCertificate(TKvDN(u"CN=gone"), UtcDays(-1), UtcDays(1), 256);
  TIntf<IKvCertificates> all;
  // The result tells whether the store holds a certificate at all. The store belongs to this test
  // alone, so deleting the one certificate turns it to false.
  EXPECT_TRUE(Store->GetCertificates(all));
  Store->DeleteCertificate(c);
  c = nullptr;
  EXPECT_FALSE(Store->GetCertificates(all));
}

// ---------------------------------------------------------------------------
// Messages.

class CertStoreMessages : public CertStoreCreation {
 protected:
  // Runs once for the suite and not for each test, so the tests share one store, one root and one
  // signer, and a test that changed them would affect those after it. The order is fixed: the
  // store makes the root, and the root signs the signer.
  static void SetUpTestSuite() {
    UseDefaultKeyFolders();
    LStore = new TIntf<IKvMemoryCertStore>(TKvNCrypt::OpenCertStore());
    LRoot = new TIntf<IKvCertificate>(
        (*LStore)->CreateRootCertificate(1, TKvDN(u"CN=Message Root"), UtcDays(-1), UtcDays(30), 2048));
    LSigner = new TIntf<IKvCertificate>((*LStore)->CreateCertificate(
        *LRoot, 2, TKvDN(u"CN=signer,O=Korvane"), UtcDays(-1), UtcDays(30), 2048, u""));
    SavePem(*LRoot, "mroot");
    // The key goes along because openssl signs and decrypts as this certificate in the tests. Of
    // the root only the certificate is written, since openssl just has to trust it.
    SavePem(*LSigner, "signer", true);
  }
  static void TearDownTestSuite() {
    // Released in the reverse order of their making, the certificates before the store they came
    // from.
    delete LSigner;
    delete LRoot;
    delete LStore;
  }
  // Pointers to smart pointers, null until the suite starts, so nothing is opened during static
  // initialisation and the interfaces are released in TearDownTestSuite instead of at process
  // exit.
  static TIntf<IKvMemoryCertStore>* LStore;
  static TIntf<IKvCertificate>* LRoot;
  static TIntf<IKvCertificate>* LSigner;
};
TIntf<IKvMemoryCertStore>* CertStoreMessages::LStore = nullptr;
TIntf<IKvCertificate>* CertStoreMessages::LRoot = nullptr;
TIntf<IKvCertificate>* CertStoreMessages::LSigner = nullptr;

TEST_F(CertStoreMessages, SignedMessagesVerifiedByOpenSSL) {
  // The length is given because the text holds a zero: 12 bytes up to the line break, the zero
  // itself, and 12 after it make 25. Without the number the string would end at the zero. The CR
  // LF would show a conversion of line ends.
  const std::string source = std::string("message \xC3\xA4\r\n\0 with a zero", 25);
  WriteText("source.bin", source);
  for (TKvCryptAlgorithm hash : {calgSHA1, calgSHA256, calgSHA384, calgSHA512}) {
    for (bool detached : {false, true}) {
      SCOPED_TRACE(std::to_string(hash) + (detached ? " detached" : " attached"));
      const TKvBytes msg = (*LStore)->SignMessage(Bytes(source), *LSigner, hash, detached);
      WriteBytes("signed.der", msg);
      std::string out;
      // A detached signature does not contain the text, so openssl needs it as a separate file.
      const std::string content = detached ? " -content " + Path("source.bin") : std::string();
      // With -noverify only the signature is checked and not the signer's chain. -binary keeps
      // openssl from treating the content as text, so the file it writes can be compared byte for
      // byte.
      EXPECT_TRUE(Shell("openssl cms -verify -noverify -binary -inform DER -in " + Path("signed.der") + content +
                            " -out " + Path("verified.bin"),
                        &out));
      EXPECT_EQ(Text(FileBytes("verified.bin")), source);
      // And the chain itself, from our root.
      EXPECT_TRUE(Shell("openssl cms -verify -binary -inform DER -purpose any -CAfile " + Path("mroot.pem") +
                        " -in " + Path("signed.der") + content + " -out /dev/null"));
      if (detached) {
        EXPECT_TRUE((*LStore)->VerifyDetachedMessageSignature(Bytes(source), msg));
        // One extra byte, or no content at all as in the next line, must give a plain false and
        // not an exception.
        EXPECT_FALSE((*LStore)->VerifyDetachedMessageSignature(Bytes(source + "x"), msg));
        EXPECT_FALSE((*LStore)->VerifyDetachedMessageSignature(TKvBytes(), msg));
      } else {
        std::vector<TIntf<IKvCertificate>> certs;
        EXPECT_EQ(Text((*LStore)->VerifyMessage(msg, certs)), source);
        // Only the signer's certificate is returned, although a root issued it.
        ASSERT_EQ(certs.size(), 1u);
        EXPECT_EQ(certs[0]->GetThumbPrint(), (*LSigner)->GetThumbPrint());
        EXPECT_EQ(Text((*LStore)->VerifyMessage(msg)), source);
      }
    }
  }
  std::string out;
  const TKvBytes msg = (*LStore)->SignMessage(Bytes(source), *LSigner, calgSHA256, false);
  WriteBytes("signed.der", msg);
  // Listing the certificates in the message shows that the signer's own travels with it, so a
  // receiver needs no other source for it.
  EXPECT_TRUE(Shell("openssl pkcs7 -inform DER -print_certs -noout -in " + Path("signed.der"), &out));
  EXPECT_NE(out.find("subject=CN = signer, O = Korvane"), std::string::npos) << out;
  EXPECT_TRUE(Shell("openssl cms -cmsout -print -inform DER -in " + Path("signed.der"), &out));
  // The signing time is an attribute of the signer's entry, separate from the content.
  EXPECT_NE(out.find("signingTime"), std::string::npos);
}

TEST_F(CertStoreMessages, TheirSignedMessagesVerifiedByOurs) {
  const std::string source = "signed by openssl";
  WriteText("theirs.txt", source);
  for (const char* md : {"sha1", "sha256", "sha512"}) {
    SCOPED_TRACE(md);
    // -nodetach puts the text into the message. Without it, as in the second command below,
    // openssl writes a detached signature.
    ASSERT_TRUE(Shell(std::string("openssl cms -sign -binary -nodetach -md ") + md + " -outform DER -signer " +
                      Path("signer.pem") + " -inkey " + Path("signer.key") + " -in " + Path("theirs.txt") +
                      " -out " + Path("theirs.der")));
    std::vector<TIntf<IKvCertificate>> certs;
    EXPECT_EQ(Text((*LStore)->VerifyMessage(FileBytes("theirs.der"), certs)), source);
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0]->GetThumbPrint(), (*LSigner)->GetThumbPrint());
    ASSERT_TRUE(Shell(std::string("openssl cms -sign -binary -md ") + md + " -outform DER -signer " +
                      Path("signer.pem") + " -inkey " + Path("signer.key") + " -in " + Path("theirs.txt") +
                      " -out " + Path("theirs_detached.der")));
    EXPECT_TRUE((*LStore)->VerifyDetachedMessageSignature(Bytes(source), FileBytes("theirs_detached.der")));
    // The changed text differs only in the case of three letters and has the same length, so it is
    // the hash that must tell them apart.
    EXPECT_FALSE((*LStore)->VerifyDetachedMessageSignature(Bytes("signed by OpenSSL"), FileBytes("theirs_detached.der")));
  }
}

TEST_F(CertStoreMessages, WhatIsNotASignedMessage) {
  const std::string text = "The verification failed. Please check if the source is valid!";
  // Three ways to be no message: a well-formed DER sequence holding just the integer 1, plain
  // text, and a sequence tag cut off before its length.
  std::vector<std::string> inputs = {std::string("\x30\x03\x02\x01\x01", 5), "not a message at all",
                                     std::string(1, '\x30')};
  // A message of another type: enveloped.
  inputs.push_back(Text((*LStore)->EncryptMessage(Bytes("x"), calgAES256, {*LSigner})));
  for (const std::string& in : inputs) {
    try {
      (*LStore)->VerifyMessage(Bytes(in));
      ADD_FAILURE() << "no exception";
    } catch (const EKvCRYPT_INVALID_MSG_TYPE& e) {
      EXPECT_EQ(e.Message(), AsciiToString(text));
    }
    // For the same input the detached check returns false where VerifyMessage raises.
    EXPECT_FALSE((*LStore)->VerifyDetachedMessageSignature(Bytes("x"), Bytes(in)));
  }
  // A tampered signed message fails its signature, and that is no type error.
  TKvBytes msg = (*LStore)->SignMessage(Bytes("payload"), *LSigner, calgSHA256, false);
  std::string raw = Text(msg);
  // Attached content is stored readable, so the word can be found in the bytes. Replacing one
  // letter keeps all lengths right: the message still parses, and only its digest no longer fits.
  raw[raw.find("payload")] = 'P';
  EXPECT_THROW((*LStore)->VerifyMessage(Bytes(raw)), EKvCryptException);
  // calgAES_GMAC is a MAC and no hash, and the call must refuse it instead of signing.
  EXPECT_THROW((*LStore)->SignMessage(Bytes("x"), *LSigner, calgAES_GMAC, false), Exception);
  try {
    (*LStore)->SignMessage(Bytes("x"), *LSigner, calgAES_CMAC, false);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The specified hash algorithm is not supported by the SignMessage!");
  }
}

TEST_F(CertStoreMessages, EnvelopedMessagesBothWays) {
  const std::string source = "secret \xE2\x82\xAC content";
  struct TRow {
    TKvCryptAlgorithm Alg;
    const char* Shown;
  };
  // Each algorithm must lead to the CBC cipher of that name, which is looked up in openssl's
  // printout of the message.
  const TRow rows[] = {{calgAES256, "aes-256-cbc"}, {calgAES128, "aes-128-cbc"}, {calg3DES, "des-ede3-cbc"}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Shown);
    const TKvBytes msg = (*LStore)->EncryptMessage(Bytes(source), r.Alg, {*LSigner});
    WriteBytes("enveloped.der", msg);
    std::string out;
    // The private key was written by the suite's setup, so openssl can open the message
    // independently of the store.
    EXPECT_TRUE(Shell("openssl cms -decrypt -binary -inform DER -in " + Path("enveloped.der") + " -recip " +
                      Path("signer.pem") + " -inkey " + Path("signer.key") + " -out " + Path("opened.bin")));
    EXPECT_EQ(Text(FileBytes("opened.bin")), source);
    EXPECT_TRUE(Shell("openssl cms -cmsout -print -inform DER -in " + Path("enveloped.der"), &out));
    EXPECT_NE(out.find(r.Shown), std::string::npos);
    TIntf<IKvCertificate> used;
    // The second argument is filled with the certificate whose key opened the message.
    EXPECT_EQ(Text((*LStore)->DecryptMessage(msg, used)), source);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->GetThumbPrint(), (*LSigner)->GetThumbPrint());
  }
  WriteText("plain.txt", source);
  // The other direction: openssl encrypts for the signer using the certificate alone, and the
  // store must find the matching private key itself.
  ASSERT_TRUE(Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + Path("plain.txt") + " -out " +
                    Path("theirs_env.der") + " " + Path("signer.pem")));
  EXPECT_EQ(Text((*LStore)->DecryptMessage(FileBytes("theirs_env.der"))), source);
}

TEST_F(CertStoreMessages, RecipientsAndTheirKeys) {
  // A certificate of another store: in this one neither it nor its key is.
  TIntf<IKvCertStore> elsewhere = TKvNCrypt::OpenCertStore();
  const TIntf<IKvCertificate> stranger =
      elsewhere->CreateSelfSignedCertificate(TKvDN(u"CN=stranger"), UtcDays(-1), UtcDays(1), 2048);
  // The stranger comes first in the list, so decrypting has to go past a recipient whose
  // certificate this store lacks and go on to the signer.
  const TKvBytes both = (*LStore)->EncryptMessage(Bytes("for two"), calgAES256, {stranger, *LSigner});
  TIntf<IKvCertificate> used;
  EXPECT_EQ(Text((*LStore)->DecryptMessage(both, used)), "for two");
  EXPECT_EQ(used->GetThumbPrint(), (*LSigner)->GetThumbPrint());

  // A store that holds the recipient's certificate without its key.
  TIntf<IKvCertStore> keyless = TKvNCrypt::OpenCertStore();
  SavePem(*LSigner, "signer_only");
  const TKvBytes onlySigner = (*LStore)->EncryptMessage(Bytes("x"), calgAES256, {*LSigner});
  // Through its DER: a context with no key properties.
  PCCERT_CONTEXT ctx = static_cast<PCCERT_CONTEXT>((*LSigner)->CertContext(false));
  // The concrete class is needed because the call takes the native store handle. Only the encoded
  // bytes are passed, so the link to the private key, which is a property of the context, does not
  // come along.
  CertAddEncodedCertificateToStore(static_cast<TKvCertStore*>(dynamic_cast<TKvCertStore*>(keyless.get()))->StoreHandle(),
                                   X509_ASN_ENCODING, ctx->pbCertEncoded, ctx->cbCertEncoded,
                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // Both messages must fail alike: the first has a recipient whose certificate is here without a
  // key, and the second adds one whose certificate is not here either.
  for (const TKvBytes& msg : {onlySigner, both}) {
    try {
      keyless->DecryptMessage(msg);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Failed to get the Recipients Certificate needed to decrypt the message");
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// PFX files.

namespace {

std::unique_ptr<TMemoryStream> StreamOf(const TKvBytes& AData) {
  auto s = std::make_unique<TMemoryStream>();
  if (AData.GetSize()) s->WriteBuffer(AData.GetBuffer(), AData.GetSize());
  // Writing leaves the position at the end, and the readers start from the current position, so
  // without this step they would find nothing left.
  s->SetPosition(0);
  return s;
}

// As a suite of its own it runs the inherited setup again, so it has another store, root and
// signer than the message tests, and the files mroot.pem, signer.pem and signer.key are written
// anew.
class CertStorePFX : public CertStoreMessages {};

TEST_F(CertStorePFX, TheirFilesWithTheirKeys) {
  ASSERT_TRUE(Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + Path("ec.key") +
                    " && openssl req -x509 -new -key " + Path("ec.key") + " -subj /CN=ec-pfx -days 2 -out " +
                    Path("ec.pem")));
  struct TRow {
    const char* Name;
    std::string Cert, Key, Options;
  };
  // The rows vary the kind of key and the encryption of the container. An empty option string
  // takes openssl's present defaults, and -legacy the older ciphers.
  const TRow rows[] = {
      {"rsa aes", Path("signer.pem"), Path("signer.key"), ""},
      {"rsa legacy rc2/3des", Path("signer.pem"), Path("signer.key"), "-legacy"},
      {"rsa 3des", Path("signer.pem"), Path("signer.key"), "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES"},
      {"ec aes", Path("ec.pem"), Path("ec.key"), ""},
      {"ec legacy", Path("ec.pem"), Path("ec.key"), "-legacy"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    // The password holds the letter U+00E4. The shell passes it as the two UTF-8 bytes C3 A4 and
    // OpenPFX gets it as one UTF-16 unit; the file opens only if both sides read the same letter.
    ASSERT_TRUE(Shell("openssl pkcs12 -export " + r.Options + " -in " + r.Cert + " -inkey " + r.Key +
                      " -passout pass:p\xC3\xA4ss -out " + Path("theirs.pfx")));
    auto in = StreamOf(FileBytes("theirs.pfx"));
    const TIntf<IKvMemoryCertStore> pfx = TKvNCrypt::OpenPFX(in.get(), u"p\u00E4ss");
    EXPECT_EQ(pfx->GetStoreType(), cstPFX);
    TIntf<IKvCertificates> certs;
    ASSERT_TRUE(pfx->GetCertificates(certs));
    EXPECT_TRUE(certs->Current()->HasAssociatedPrivateKey());

    // Imported into a store: the key is persisted in the key storage.
    const TIntf<IKvMemoryCertStore> store = TKvNCrypt::OpenCertStore();
    // Opening the file above has read the stream, so it must go back to the start before it is
    // read again.
    in->SetPosition(0);
    store->ImportPFX(in.get(), u"p\u00E4ss");
    ASSERT_TRUE(store->GetCertificates(certs));
    const TIntf<IKvNCryptKey> key = certs->Current()->GetPrivKey(true);
    EXPECT_EQ(key->GetKeyName().substr(0, 1), u"K");
    // A key store opened separately finds the key by its name, which shows that the key is in the
    // storage and not just attached to the certificate in memory.
    EXPECT_TRUE(TKvNCrypt::OpenKeyStore(u"", false)->FindKey(key->GetKeyName()));
    // The key works: a message signed with it verifies in openssl.
    WriteBytes("pfx_signed.der", store->SignMessage(Bytes("pfx"), certs->Current(), calgSHA256, false));
    EXPECT_TRUE(Shell("openssl cms -verify -noverify -binary -inform DER -in " + Path("pfx_signed.der") +
                      " -out /dev/null"));
  }
}

TEST_F(CertStorePFX, OursReadByOpenSSL) {
  const TIntf<IKvMemoryCertStore> store = TKvNCrypt::OpenCertStore();
  store->CreateSelfSignedCertificate(TKvDN(u"CN=exported"), UtcDays(-1), UtcDays(2), 2048);
  for (bool keys : {true, false}) {
    SCOPED_TRACE(keys);
    store->ExportToPFX(AsciiToString(Path("ours.pfx")), u"secret", keys);
    std::string info, pems;
    // The description of the encryption goes to the tool's error stream, so the two streams are
    // joined inside the command.
    EXPECT_TRUE(Shell("(openssl pkcs12 -info -noout -passin pass:secret -in " + Path("ours.pfx") + " 2>&1)", &info))
        << info;
    EXPECT_TRUE(Shell("openssl pkcs12 -nodes -passin pass:secret -in " + Path("ours.pfx"), &pems));
    EXPECT_NE(pems.find("subject=CN = exported"), std::string::npos) << pems;
    // A comparison of two truth values: a private key block must be there when keys were asked
    // for, and must be missing when they were not.
    EXPECT_EQ(pems.find("PRIVATE KEY") != std::string::npos, keys) << pems;
    if (keys) {
      EXPECT_NE(info.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;
    }
    // And back through our own import.
    const TIntf<IKvMemoryCertStore> back = TKvNCrypt::OpenPFX(AsciiToString(Path("ours.pfx")), fmOpenRead, u"secret");
    TIntf<IKvCertificates> certs;
    ASSERT_TRUE(back->GetCertificates(certs));
    // The reimported certificate must report a key exactly when the file was written with one.
    EXPECT_EQ(certs->Current()->HasAssociatedPrivateKey(), keys);
  }
}

TEST_F(CertStorePFX, Refusals) {
  (*LStore)->ExportToPFX(AsciiToString(Path("suite.pfx")), u"right", false);
  auto in = StreamOf(FileBytes("suite.pfx"));
  EXPECT_THROW(TKvNCrypt::OpenPFX(in.get(), u"wrong"), EKvCryptException);
  // Without going back, the next call would start at the end of the stream and fail for lack of
  // data, with another exception than the one expected for a wrong password.
  in->SetPosition(0);
  EXPECT_THROW(TKvNCrypt::OpenPFX(in.get(), u""), EKvCryptException);
  auto empty = StreamOf(TKvBytes());
  try {
    TKvNCrypt::OpenPFX(empty.get(), u"x");
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 asks whether the text begins with these words; what follows them is
    // left open.
    EXPECT_EQ(e.Message().rfind(u"Assertion failure", 0), 0u) << StringToUtf8(e.Message());
  }
  // At the end of a stream there is nothing left either.
  in->Seek(Int64(0), soEnd);
  EXPECT_THROW(TKvNCrypt::OpenPFX(in.get(), u"right"), EAssertionFailed);
  // Data that is present but unreadable gives EKvCryptException, like a wrong password, while an
  // empty or used-up stream gives the assertion.
  auto garbage = StreamOf(Bytes("not a pfx"));
  EXPECT_THROW(TKvNCrypt::OpenPFX(garbage.get(), u"x"), EKvCryptException);
}

// A PFX file whose RSA key keeps the certificate's public numbers but not
// the private ones that go with them (a damaged file: OpenSSL pairs key and
// certificate by the public numbers alone). Its key must not be taken: it
// would sign what nothing verifies. The sound key opens and signs.
TKvBytes PfxWithKey(bool ADamaged) {
  // This key stays untouched. It supplies the certificate's public key and signature, so the
  // certificate is sound in both variants and only the key stored beside it can differ.
  EVP_PKEY* good = EVP_RSA_gen(1024);
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr, *p = nullptr, *q = nullptr, *dp = nullptr, *dq = nullptr,
         *qi = nullptr;
  // With a null pointer each of these calls allocates a new number that the caller owns. They are
  // all freed at the end.
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_E, &e);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_D, &d);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_FACTOR1, &p);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_FACTOR2, &q);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_EXPONENT1, &dp);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_EXPONENT2, &dq);
  EVP_PKEY_get_bn_param(good, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &qi);
  // The private exponents are odd, and adding 2 keeps them so, but they no longer undo the public
  // one. The modulus, the public exponent and the primes stay as they were.
  if (ADamaged)
    for (BIGNUM* b : {d, dp, dq}) BN_add_word(b, 2);
  // The builder keeps references to the numbers until the parameters are made from it, so none of
  // them may be freed or changed in between.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  // The key is assembled from the numbers as given, which is how the damaged variant can come into
  // being at all.
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pfx key"), -1, -1, 0);
  X509_set_subject_name(x, name);
  // Subject and issuer are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(x, name);
  // Offsets in seconds from now: valid since an hour ago and for one day ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, good);
  X509_sign(x, good, EVP_sha256());
  // The call pairs key and certificate by their public numbers and returns null if they differ.
  // The five zeros take the library's defaults for the two ciphers, the two iteration counts and
  // the key type.
  PKCS12* p12 = PKCS12_create("pw", "damaged", key, x, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  const int len = p12 ? i2d_PKCS12(p12, &der) : 0;
  // A failure to build or encode the file ends in an empty result instead of a crash, so callers
  // have to check the size.
  TKvBytes out = TKvBytes::FromBuffer(der, len > 0 ? len : 0);
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_NAME_free(name);
  X509_free(x);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // These hold private numbers, so their memory is wiped as it is freed.
  for (BIGNUM* b : {n, e, d, p, q, dp, dq, qi}) BN_clear_free(b);
  EVP_PKEY_free(good);
  return out;
}

TEST_F(CertStorePFX, DamagedKeyRefused) {
  const TKvBytes sound = PfxWithKey(false), damaged = PfxWithKey(true);
  // An empty result would mean that OpenSSL refused to build the damaged file, and the refusal
  // expected below would then say nothing about the key.
  ASSERT_GT(damaged.GetSize(), 0u);
  auto in = StreamOf(sound);
  const TIntf<IKvMemoryCertStore> store = TKvNCrypt::OpenPFX(in.get(), u"pw");
  TIntf<IKvCertificates> certs;
  ASSERT_TRUE(store->GetCertificates(certs));
  // The sound file comes first: its key signs and the certificate verifies, so the later refusal
  // is due to the changed numbers and not to the way the file is made.
  const TKvBytes sig = TKvNCrypt::CreateSignature(Bytes("x"), calgSHA256, certs->Current());
  EXPECT_TRUE(store->VerifySignature(Bytes("x"), sig, certs->Current(), calgSHA256));
  in = StreamOf(damaged);
  EXPECT_THROW(TKvNCrypt::OpenPFX(in.get(), u"pw"), EKvCryptException);
}

}  // namespace

// ---------------------------------------------------------------------------
// Locations and the factory.

namespace {

class CertStoreLocations : public ::testing::Test {
 protected:
  // Runs before each test, ahead of the first opening of a machine store. The variable is not
  // reset afterwards, so it stays in force for the rest of the process.
  void SetUp() override {
    UseDefaultKeyFolders();
    // A folder of its own: other suites count the stores of theirs.
    setenv("KV_CERTSTORE_MACHINE_DIR", (TestRoot() + "/certstore-machine-factory").c_str(), 1);
  }
};

TEST_F(CertStoreLocations, TheEightLocations) {
  TKvCertStoreLocations locations;
  ASSERT_EQ(TKvNCrypt::GetCertStoreLocations(locations), 8);
  // The order counts: entry i is compared with GetItem(i), so the list has to follow the order in
  // which the locations are returned.
  const TKvCertStoreLocationID ids[] = {cslidCurrentUser,          cslidLocalMachine,          cslidCurrentService,
                                        cslidServices,             cslidUsers,                 cslidCurrentuserGrpPolicy,
                                        cslidLocalMachineGrpPolicy, cslidLocalMachineEnterprise};
  for (Integer i = 0; i < 8; ++i) {
    TKvCertStoreLocation found;
    ASSERT_TRUE(locations.FindLocation(ids[i], found));
    EXPECT_EQ(found.FID, KvCertStoreLocationID[ids[i]]);
    EXPECT_EQ(locations.GetItem(i).FName, found.FName);
    TKvCertStoreLocation byName;
    // The lower-case name must lead to the same location, so the search by name ignores case.
    EXPECT_TRUE(locations.FindLocation(LowerCase(found.FName), byName)) << StringToUtf8(found.FName);
    EXPECT_EQ(byName.FID, found.FID);
  }
  EXPECT_EQ(KvCertStoreLocationID[cslidLocalMachineEnterprise], 0x00090000u);
  TKvCertStoreLocation none;
  EXPECT_FALSE(locations.FindLocation(u"Nowhere", none));
  // The valid indexes are 0 to 7, and these are the nearest ones on either side.
  for (Integer bad : {-1, 8}) {
    try {
      locations.GetItem(bad);
      ADD_FAILURE() << bad;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), u"There is no location with the requested index!");
    }
  }
}

TEST_F(CertStoreLocations, StoreNamesAndOpening) {
  // A store made by opening it is then among the location's stores.
  const TIntf<IKvCertStore> store = TKvNCrypt::OpenCertStore(u"currentuser", u"KvFactoryStore");
  EXPECT_EQ(store->GetStoreType(), cstUser);
  const TIntf<IKvCertStore> machine = TKvNCrypt::OpenCertStore(cslidLocalMachine, u"KvFactoryMachine");
  EXPECT_EQ(machine->GetStoreType(), cstLocalMachine);

  std::unique_ptr<TStringList> names(New<TStringList>());
  const Integer n = TKvNCrypt::GetCertStoreNames(u"CurrentUser", names.get());
  EXPECT_GT(n, 0);
  // Equal only because the list started empty: the call returns the number of names it added and
  // not the length of the list.
  EXPECT_EQ(names->Count(), n);
  EXPECT_GE(names->IndexOf(u"KvFactoryStore"), 0);
  // Called twice, the names are appended twice.
  EXPECT_EQ(TKvNCrypt::GetCertStoreNames(cslidCurrentUser, names.get()), n);
  EXPECT_EQ(names->Count(), 2 * n);
  // An unknown location counts as having no stores and leaves the list alone, whereas opening a
  // store there raises an exception, as shown below.
  EXPECT_EQ(TKvNCrypt::GetCertStoreNames(u"Nowhere", names.get()), 0);
  EXPECT_EQ(names->Count(), 2 * n);

  TKvCertStoreLocations locations;
  TKvCertStoreLocation user;
  ASSERT_TRUE(locations.FindLocation(cslidCurrentUser, user));
  // The count is one past the last valid index.
  EXPECT_THROW(user.GetStore(user.StoreCount()), EListError);

  try {
    TKvNCrypt::OpenCertStore(u"Nowhere", u"My");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"There is no location Nowhere!");
  }
  try {
    // An id outside the known locations has no name to show, so the message carries the number.
    TKvNCrypt::OpenCertStore(static_cast<TKvCertStoreLocationID>(9), u"My");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"There is no location 9!");
  }
}

// A created certificate finds its key again through its key-provider
// property alone, once every object of its creation is gone: in a user's
// store and in a machine's, whose certificates name machine keys.
TEST_F(CertStoreLocations, CreatedKeysFoundFromAReopenedStore) {
  for (TKvCertStoreLocationID location : {cslidCurrentUser, cslidLocalMachine}) {
    SCOPED_TRACE(static_cast<int>(location));
    TKvBytes thumb;
    {
      // Store and certificate live only inside this block, and just the thumbprint leaves it. The
      // key must afterwards be found from what was stored, with no help from objects still in
      // memory.
      const TIntf<IKvCertStore> store = TKvNCrypt::OpenCertStore(location, u"KvCreatedKeys");
      thumb = store->CreateSelfSignedCertificate(TKvDN(u"CN=kept key"), UtcDays(-1), UtcDays(2), 2048)
                  ->GetThumbPrint();
    }
    const TIntf<IKvCertStore> again = TKvNCrypt::OpenCertStore(location, u"KvCreatedKeys");
    TIntf<IKvCertificates> certs;
    ASSERT_TRUE(again->GetCertificates(certs));
    TIntf<IKvCertificate> found;
    // The certificate is sought by its thumbprint, so the test does not rely on being alone in a
    // store that outlasts the objects that opened it.
    for (; !certs->Eof(); certs->Next())
      if (certs->Current()->GetThumbPrint() == thumb) found = certs->Current();
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->HasAssociatedPrivateKey());
    // Signing with the found key and verifying with the certificate shows that it is the matching
    // key, not merely that some key is attached.
    const TKvBytes sig = TKvNCrypt::CreateSignature(Bytes("kept"), calgSHA256, found);
    EXPECT_TRUE(again->VerifySignature(Bytes("kept"), sig, found, calgSHA256));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding certificates.

namespace {

class CertStoreAdding : public CertStoreCreation {};

// Builds a PEM block around the data, with 64 base64 characters to a line: 100 characters give
// lines of 64 and 36. With no data only the two label lines remain. The label is the caller's
// choice, as it tells the reader what kind of key follows.
String Armoured(const char* ALabel, const TKvBytes& AData) {
  const std::string b64 = KvEncodeBase64(static_cast<TBytes>(AData)).Bytes();
  std::string out = std::string("-----BEGIN ") + ALabel + "-----\r\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\r\n";
  return AsciiToString(out + "-----END " + ALabel + "-----\r\n");
}

TEST_F(CertStoreAdding, DerPemAndKeys) {
  // -traditional makes openssl write the key in PKCS #1 form, which the check for "BEGIN RSA
  // PRIVATE KEY" below confirms. The same certificate is saved as DER and as PEM, so its
  // thumbprint can be compared across the formats.
  ASSERT_TRUE(Shell("openssl genrsa -traditional -out " + Path("add.key") + " 2048 && openssl req -x509 -new -key " +
                    Path("add.key") + " -subj /CN=added -days 2 -outform DER -out " + Path("add.der") +
                    " && openssl x509 -inform DER -in " + Path("add.der") + " -out " + Path("add.pem")));
  // DER from a file: no key.
  TIntf<IKvCertificate> der = Store->AddCertificate(AsciiToString(Path("add.der")), fmOpenRead, false);
  EXPECT_FALSE(der->HasAssociatedPrivateKey());
  const std::string keyText = Text(FileBytes("add.key"));
  ASSERT_NE(keyText.find("BEGIN RSA PRIVATE KEY"), std::string::npos);

  // PEM text with a PKCS #1 key: imported as RSA and bound.
  const String certText = AsciiToString(Text(FileBytes("add.pem")));
  TIntf<IKvCertificate> pem = Store->AddCertificate(certText, AsciiToString(keyText), false);
  ASSERT_TRUE(pem->HasAssociatedPrivateKey());
  EXPECT_EQ(pem->GetPrivKey(true)->GetAlgorithm(), calgRSA);
  PCCERT_CONTEXT ctx = static_cast<PCCERT_CONTEXT>(pem->CertContext(false));
  // Without a buffer the call only answers whether the property exists. Both are expected: the one
  // naming the stored key and the one holding the opened key.
  EXPECT_GT(CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, 0), 0u);
  EXPECT_GT(CertGetCertificateContextProperty(ctx, CERT_KEY_CONTEXT_PROP_ID, nullptr, 0), 0u);
  WriteBytes("added_signed.der", Store->SignMessage(Bytes("added"), pem, calgSHA256, false));
  EXPECT_TRUE(Shell("openssl cms -verify -noverify -binary -inform DER -in " + Path("added_signed.der") +
                    " -out /dev/null"));

  // An ECDSA_P256 key block: a CNG blob.
  TIntf<IKvCertStore> other = TKvNCrypt::OpenCertStore();
  // Made in another store, so the one under test has to take both the certificate and its key from
  // the text.
  const TIntf<IKvCertificate> ec = other->CreateSelfSignedCertificate(TKvDN(u"CN=ec add"), UtcDays(-1), UtcDays(1), 256);
  const String ecText = ec->ToPEM(expCert) +
                        Armoured("ECDSA_P256 PRIVATE KEY", ec->GetPrivKey(true)->ToBytes(caktPrivate, cakfCNG));
  TIntf<IKvCertificate> ecAdded = Store->AddCertificate(ecText);
  ASSERT_TRUE(ecAdded->HasAssociatedPrivateKey());
  EXPECT_EQ(ecAdded->GetPrivKey(true)->GetAlgorithm(), calgECDSA_P256);

  // UTF-16 (with its mark) and UTF-8 streams of the same text.
  for (bool utf16 : {true, false}) {
    SCOPED_TRACE(utf16);
    auto s = std::make_unique<TMemoryStream>();
    const std::string text = StringToUtf8(certText);
    if (utf16) {
      const Byte bom[] = {0xFF, 0xFE};
      s->WriteBuffer(bom, 2);
      // PEM text is plain ASCII, so UTF-16 in little-endian order is each character followed by a
      // zero byte: the letter A becomes 41 00. The mark FF FE written first announces that order.
      for (char c : text) {
        const Byte pair[] = {static_cast<Byte>(c), 0};
        s->WriteBuffer(pair, 2);
      }
    } else {
      const Byte bom[] = {0xEF, 0xBB, 0xBF};
      s->WriteBuffer(bom, 3);
      s->WriteBuffer(text.data(), static_cast<Int64>(text.size()));
    }
    s->SetPosition(0);
    TIntf<IKvCertificate> c = Store->AddCertificate(s.get(), true);
    // The thumbprint depends on the encoded certificate alone, so equal values mean that both
    // encodings led to the same certificate as the DER file.
    EXPECT_EQ(c->GetThumbPrint(), der->GetThumbPrint());
  }

  struct TRow {
    std::string Data;
    const char16_t* Message;
  };
  // The first text is properly framed PEM with no certificate block in it, and the second is no
  // data at all. Each has a message of its own.
  const TRow errors[] = {{"-----BEGIN PUBLIC KEY-----\r\nAAAA\r\n-----END PUBLIC KEY-----\r\n",
                          u"The PEM file contains no certificate data"},
                         {"", u"No certificate data provided!"}};
  for (const TRow& r : errors) {
    auto s = std::make_unique<TMemoryStream>();
    if (!r.Data.empty()) s->WriteBuffer(r.Data.data(), static_cast<Int64>(r.Data.size()));
    s->SetPosition(0);
    try {
      Store->AddCertificate(s.get(), true);
      ADD_FAILURE() << r.Data;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), r.Message);
    }
  }
}

}  // namespace

namespace {

TEST_F(CertStoreMessages, SignaturesAgainstOpenSSLDgst) {
  const std::string source = "signed bytes \x01\x02";
  WriteText("dgst.txt", source);
  // The public key is extracted once, as the same signer serves all three hashes and openssl dgst
  // wants a key file and not a certificate.
  ASSERT_TRUE(Shell("openssl x509 -pubkey -noout -in " + Path("signer.pem") + " -out " + Path("signer.pub")));
  struct TRow {
    TKvCryptAlgorithm Hash;
    const char* Name;
  };
  for (const TRow& r : {TRow{calgSHA1, "sha1"}, TRow{calgSHA256, "sha256"}, TRow{calgSHA512, "sha512"}}) {
    SCOPED_TRACE(r.Name);
    // The RSA signature is passed to openssl as it is, with no conversion. The loop checks both
    // directions: ours by openssl, then openssl's by the store.
    const TKvBytes sig = (*LStore)->CreateSignature(Bytes(source), *LSigner, r.Hash);
    WriteBytes("ours.sig", sig);
    EXPECT_TRUE(Shell(std::string("openssl dgst -") + r.Name + " -verify " + Path("signer.pub") + " -signature " +
                      Path("ours.sig") + " " + Path("dgst.txt")));
    ASSERT_TRUE(Shell(std::string("openssl dgst -") + r.Name + " -sign " + Path("signer.key") + " -out " +
                      Path("theirs.sig") + " " + Path("dgst.txt")));
    EXPECT_TRUE((*LStore)->VerifySignature(Bytes(source), FileBytes("theirs.sig"), *LSigner, r.Hash));
    EXPECT_FALSE((*LStore)->VerifySignature(Bytes(source + "."), FileBytes("theirs.sig"), *LSigner, r.Hash));
  }
}

}  // namespace

namespace {

// A CNG ECDSA signature (r || s, each half the length) as the DER
// Ecdsa-Sig-Value that openssl dgst reads.
TKvBytes EcdsaDer(const TKvBytes& ARaw) {
  const Byte* p = ARaw.GetBuffer();
  const size_t half = static_cast<size_t>(ARaw.GetSize()) / 2;
  // Encodes one unsigned number as a DER integer. Leading zeros go, except the last byte and a
  // zero that keeps the next byte from reading as a sign: 00 00 7F becomes 02 01 7F, and 00 80
  // stays whole as 02 02 00 80.
  auto integer = [](const Byte* AValue, size_t ALen) {
    while (ALen > 1 && AValue[0] == 0 && !(AValue[1] & 0x80)) ++AValue, --ALen;
    std::string out(1, '\x02');
    // A number starting with its top bit set would read as negative, so a zero is put in front and
    // counted in the length: a number starting with 80 begins 00 80.
    const bool pad = AValue[0] & 0x80;
    out += static_cast<char>(ALen + (pad ? 1 : 0));
    if (pad) out += '\0';
    out.append(reinterpret_cast<const char*>(AValue), ALen);
    return out;
  };
  const std::string body = integer(p, half) + integer(p + half, half);
  std::string der(1, '\x30');
  // From 128 bytes on, DER puts the byte 81 before the length. P-384 stays below with at most 2 *
  // (2 + 49) = 102, while P-521 can reach 2 * (2 + 66) = 136.
  if (body.size() >= 128) der += '\x81';
  der += static_cast<char>(body.size());
  return Bytes(der + body);
}

}  // namespace

// The factory's signature: the certificate's key over the hash it names, for
// RSA and each curve, checked by openssl dgst with the certificate's public key.
TEST_F(CertStoreMessages, FactorySignaturesAgainstOpenSSLDgst) {
  const std::string source = "factory \xC3\xA4 signed";
  WriteText("fdgst.txt", source);
  struct TRow {
    Integer Bits;  // 0: the RSA signer of the suite
    TKvCryptAlgorithm Hash;
    const char* Name;
  };
  // The last row signs with SHA-1 on the 256-bit curve, so the hash is 20 bytes where the curve's
  // numbers have 32. The hash is the caller's choice and not tied to the key length.
  const TRow rows[] = {{0, calgSHA1, "sha1"},    {0, calgSHA256, "sha256"},   {0, calgSHA384, "sha384"},
                       {0, calgSHA512, "sha512"}, {256, calgSHA256, "sha256"}, {384, calgSHA384, "sha384"},
                       {521, calgSHA512, "sha512"}, {256, calgSHA1, "sha1"}};
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.Bits) + " " + r.Name);
    const TIntf<IKvCertificate> cert =
        r.Bits ? (*LStore)->CreateSelfSignedCertificate(TKvDN(u"CN=ec signer"), UtcDays(-1), UtcDays(2), r.Bits)
               : *LSigner;
    SavePem(cert, "fsigner");
    ASSERT_TRUE(Shell("openssl x509 -pubkey -noout -in " + Path("fsigner.pem") + " -out " + Path("fsigner.pub")));
    const TKvBytes sig = TKvNCrypt::CreateSignature(Bytes(source), r.Hash, cert);
    // openssl reads an RSA signature as it stands, but expects an ECDSA one as a DER sequence of
    // two integers.
    WriteBytes("fours.sig", r.Bits ? EcdsaDer(sig) : sig);
    // The command ends in a space so that the name of the file to check can be added, once for the
    // right text and once for the changed one.
    const std::string verify = std::string("openssl dgst -") + r.Name + " -verify " + Path("fsigner.pub") +
                               " -signature " + Path("fours.sig") + " ";
    EXPECT_TRUE(Shell(verify + Path("fdgst.txt")));
    WriteText("fdgst2.txt", source + ".");
    EXPECT_FALSE(Shell(verify + Path("fdgst2.txt")));
    // The store's check agrees.
    EXPECT_TRUE((*LStore)->VerifySignature(Bytes(source), sig, cert, r.Hash));
  }
  // No source: the hash's assertion.
  try {
    TKvNCrypt::CreateSignature(TKvBytes(), calgSHA256, *LSigner);
    ADD_FAILURE() << "signed nothing";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"No data supplied!"), String::npos);
  }

  // A certificate without its key.
  const TIntf<IKvCertificate> bare =
      TKvNCrypt::OpenCertStore()->AddCertificate((*LRoot)->ToPEM(expCert));
  // The text exported from the root holds the certificate only. Its key stays behind even though
  // the root itself has one, and the temporary store is already gone by this line while the
  // certificate remains usable.
  ASSERT_FALSE(bare->HasAssociatedPrivateKey());
  try {
    TKvNCrypt::CreateSignature(Bytes(source), calgSHA256, bare);
    ADD_FAILURE() << "signed without a key";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The certificate has no private key, or the private key could not be accessed.");
  }
}
