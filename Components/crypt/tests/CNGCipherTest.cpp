/*
 * Checks the BCrypt cipher wrapper by encrypting, decrypting and deriving keys, and compares the
 * bytes with what Python and the openssl command give when run as child processes. A test takes a
 * cipher object, gets a key from it by generation, import or derivation, and runs the operation on
 * that key. An encryption uses its key up, so tests import the same password or exported blob
 * again for the next step. The parameter list test swaps two functions of the registered
 * Bcrypt.dll module for recording ones, whose findings sit in globals, and must bind the usual
 * functions again before other tests run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "CavpFile.h"
#include "KvCryptTestTools.h"
#include "WinLibLoader.h"
#include "uKvCNG.h"

using namespace Korvane;
using namespace kvcrypttest;

namespace {

// Lowercase hex is the common form for comparison, because both Python's hex() and xxd print it.
std::string HexOf(const TKvBytes& A) { return kvcavp::ToHex(A.GetBuffer(), A.GetSize()); }

// Output of a command (Debian's Python or OpenSSL), trailing newline dropped.
std::string Shell(const std::string& ACommand) {
  std::string out;
  FILE* p = popen(ACommand.c_str(), "r");
  // A command that cannot be started gives an empty string, so the comparison that follows fails
  // instead of crashing.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
// The script travels inside single quotes, so it must not contain one itself; the scripts here use
// double quotes for that reason. Real line breaks and backslashes pass through the shell
// unchanged.
std::string Python(const std::string& AScript) { return Shell("/usr/bin/python3 -c '" + AScript + "'"); }

TKvBytes Pattern(size_t ASize) {
  TKvBytes b = TKvBytes::Create(static_cast<Cardinal>(ASize));
  // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is 256 * 31 + 1, which ends in 01. Swapped or repeated blocks therefore show up in a
  // comparison.
  for (size_t i = 0; i < ASize; ++i) b.SetByte(static_cast<Integer>(i), static_cast<Byte>(i * 31 + (i >> 8)));
  return b;
}

// The raw key bytes behind a key data blob (12-byte header).
std::string KeyHex(const TKvBytes& ABlob) { return HexOf(ABlob).substr(24); }

// Copying leaves the position behind the data, so the stream is rewound; otherwise a reader would
// start at the end and find nothing.
std::unique_ptr<TKvMemoryStream> StreamOf(const TKvBytes& A) {
  std::unique_ptr<TKvMemoryStream> s(TKvMemoryStream::Create(65536));
  A.CopyTo(s.get());
  s->SetPosition(0);
  return s;
}
// Reads from the start of the buffer over the full size, whatever the stream's current position
// is.
TKvBytes ContentOf(TKvMemoryStream* S) { return TKvBytes::FromBuffer(S->Buffer(), static_cast<Integer>(S->Size())); }

// One block of AES. The legacy cipher test uses its own 8-byte value instead.
const TBytes IV16 = kvcavp::Hex("000102030405060708090a0b0c0d0e0f");

}  // namespace

TEST(CNGCipher, AesCbcPadsAndRoundTrips) {
  TIntf<IKvBCryptSymmetricCipher> aes = TKvBCrypt::Cipher().AES256(bccmCBC);
  // Exactly one AES block. PKCS#7 then adds a whole block of padding, which is why the ciphertext
  // has 32 bytes and not 16.
  TKvBytes plain = Pattern(16);
  TKvBytes cipher = aes->GenerateKey()->EncryptBytes(plain, IV16);
  EXPECT_EQ(cipher.GetSize(), 32u);

  // A string key shorter than the cipher's key length is filled up with zero bytes: 6 bytes of
  // text and 26 zeros make the 32 bytes that the Python script builds as k.
  TIntf<IKvBCryptKey> key = aes->ImportKey(u"secret");
  TKvBytes ct = key->EncryptBytes(plain, IV16);
  // Python's AES-CBC with PKCS#7 padding over the same key bytes.
  const std::string expected = Python(
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "from cryptography.hazmat.primitives import padding\n"
      "k = b\"secret\" + bytes(26); iv = bytes(range(16)); pt = bytes.fromhex(\"" + HexOf(plain) + "\")\n"
      "p = padding.PKCS7(128).padder(); d = p.update(pt) + p.finalize()\n"
      "e = Cipher(algorithms.AES(k), modes.CBC(iv)).encryptor(); print((e.update(d) + e.finalize()).hex())");
  EXPECT_EQ(HexOf(ct), expected);
  // A second import is needed here, since key was used up by the encryption above.
  EXPECT_EQ(aes->ImportKey(u"secret")->DecryptBytes(ct, IV16), plain);

  // One use per key; the blob still comes out.
  TRaised r = Catch([&] { key->EncryptBytes(plain, IV16); });
  EXPECT_EQ(r.Message, u"The key has been invalidated! You must import/derive the key again for another operation.");
  // 52 zero digits are the 26 filler bytes. The export must work after the key has been used,
  // because other tests rely on it to repeat an operation.
  EXPECT_EQ(KeyHex(key->ExportKey()), kvcavp::ToHex(reinterpret_cast<const uint8_t*>("secret"), 6) + std::string(52, '0'));
  TIntf<IKvBCryptKey> once = aes->ImportKey(u"secret");
  // The first decryption must succeed for the next line to mean anything; it shows that
  // DecryptBytes uses a key up just as EncryptBytes does.
  once->DecryptBytes(ct, IV16);
  EXPECT_EQ(Catch([&] { once->DecryptBytes(ct, IV16); }).Message.substr(0, 25), u"The key has been invalida");

  // Strings: UTF-8 or UTF-16, and the encoded forms.
  TKvBytes s8 = aes->ImportKey(u"k")->EncryptString(u"h\u00e9llo", true, IV16);
  EXPECT_EQ(aes->ImportKey(u"k")->DecryptString(s8, true, IV16), u"h\u00e9llo");
  TKvBytes s16 = aes->ImportKey(u"k")->EncryptString(u"h\u00e9llo", false, IV16);
  // This overload takes the ciphertext as text and decodes the Base64 before decrypting.
  EXPECT_EQ(aes->ImportKey(u"k")->DecryptString(s16.Encode(TKvBinEncoding::beBase64), TKvBinEncoding::beBase64, false, IV16),
            u"h\u00e9llo");
}

TEST(CNGCipher, KeysFromPasswordsBlobsAndDerivations) {
  TIntf<IKvBCryptSymmetricCipher> aes = TKvBCrypt::Cipher().AES256(bccmCBC);
  TKvBytes blob = aes->ImportKey(u"abc")->ExportKey();
  // Three little-endian 32-bit fields come before the key. The third is the key length, 0x20 = 32,
  // and it counts the filler: 3 bytes of text and 29 zeros.
  EXPECT_EQ(HexOf(blob), "4b44424d" "01000000" "20000000" "616263" + std::string(58, '0'));

  TIntf<IKvBCryptKey> original = aes->GenerateKey();
  // Exported before the key is used, and imported below into a separate cipher object, so the blob
  // alone must carry what decryption needs.
  TKvBytes exported = original->ExportKey();
  TKvBytes ct = original->EncryptBytes(Pattern(100), IV16);
  TIntf<IKvBCryptSymmetricCipher> other = TKvBCrypt::Cipher().AES256(bccmCBC);
  EXPECT_EQ(other->ImportKey(exported)->DecryptBytes(ct, IV16), Pattern(100));

  // Asked directly, the provider gives a 32-byte key even for calgAES128, whereas the AES128
  // factory method below gives 16. Code that needs a true 128-bit key has to go through the
  // factory.
  EXPECT_EQ(TKvBCryptCipherProvider::Cipher(calgAES128, bccmCBC, u"")->GenerateKey()->ExportKey().GetSize(), 12u + 32u);
  EXPECT_EQ(TKvBCrypt::Cipher().AES128(bccmCBC)->GenerateKey()->ExportKey().GetSize(), 12u + 16u);
  EXPECT_EQ(TKvBCrypt::Cipher().TDES(bccmCBC)->GenerateKey()->ExportKey().GetSize(), 12u + 24u);
  // Sizes are in bits: from 128 in steps of 64 gives 128, 192 and 256.
  const TKvBCryptKeySize sizes = aes->GetKeySize();
  EXPECT_EQ(sizes.MinLength, 128u);
  EXPECT_EQ(sizes.MaxLength, 256u);
  EXPECT_EQ(sizes.Increment, 64u);

  // CryptDeriveKey's rule, computed in Python: SHA-1 (20 bytes) is shorter
  // than the 32-byte key and is expanded; SHA-256 is long enough.
  const std::string derive =
      "import hashlib, sys\n"
      "def capi(h, data, n):\n"
      "  d = hashlib.new(h, data).digest()\n"
      "  if n <= len(d): return d[:n]\n"
      "  a = bytes(x ^ 0x36 for x in d.ljust(64, b\"\\0\")); b = bytes(x ^ 0x5c for x in d.ljust(64, b\"\\0\"))\n"
      "  return (hashlib.new(h, a).digest() + hashlib.new(h, b).digest())[:n]\n";
  // The flag selects the password's encoding, as the two Python calls show: true hashes its UTF-8
  // bytes, false its UTF-16 little-endian bytes. The same password therefore gives two different
  // keys.
  EXPECT_EQ(KeyHex(aes->DeriveKey_CSP(u"pass\u00e9", true, calgSHA1)->ExportKey()),
            Python(derive + "print(capi(\"sha1\", \"pass\\u00e9\".encode(\"utf-8\"), 32).hex())"));
  EXPECT_EQ(KeyHex(aes->DeriveKey_CSP(u"pass\u00e9", false, calgSHA1)->ExportKey()),
            Python(derive + "print(capi(\"sha1\", \"pass\\u00e9\".encode(\"utf-16-le\"), 32).hex())"));
  EXPECT_EQ(KeyHex(aes->DeriveKey_CSP(TKvBytes::FromString(u"pw", true), calgSHA256)->ExportKey()),
            Python(derive + "print(capi(\"sha256\", b\"pw\", 32).hex())"));
  // MD5 gives 16 bytes and the key takes 16, the limit at which no expansion happens.
  EXPECT_EQ(KeyHex(TKvBCrypt::Cipher().AES128(bccmCBC)->DeriveKey_CSP(u"pw", true, calgMD5)->ExportKey()),
            Python(derive + "print(capi(\"md5\", b\"pw\", 16).hex())"));

  // There is no encoding flag here; the string form uses UTF-8 and must agree with DeriveKey_CSP
  // called with true.
  EXPECT_EQ(KeyHex(aes->DeriveKey_CAPI(u"pass\u00e9", calgSHA1)->ExportKey()),
            Python(derive + "print(capi(\"sha1\", \"pass\\u00e9\".encode(\"utf-8\"), 32).hex())"));
  // A 64-byte SHA-512 digest is cut to its first 32 bytes. The cipher is a GCM one, so the
  // derivation has to work for that key type too.
  EXPECT_EQ(KeyHex(TKvBCrypt::Cipher().AES256_GMAC()->DeriveKey_CAPI(TKvBytes::FromString(u"pw", true), calgSHA512)->ExportKey()),
            Python(derive + "print(capi(\"sha512\", b\"pw\", 32).hex())"));
  EXPECT_EQ(KeyHex(aes->DeriveKey_PBKDF2(u"password", TKvBytes::FromString(u"salt", true), 1000, calgSHA256)->ExportKey()),
            Python("import hashlib; print(hashlib.pbkdf2_hmac(\"sha256\", b\"password\", b\"salt\", 1000, 32).hex())"));
  // The overload without a salt must equal PBKDF2 with an empty one.
  EXPECT_EQ(KeyHex(aes->DeriveKey_PBKDF2(u"password", 10, calgSHA1)->ExportKey()),
            Python("import hashlib; print(hashlib.pbkdf2_hmac(\"sha1\", b\"password\", b\"\", 10, 32).hex())"));

  // Empty input has to be refused at import, derivation, encryption and decryption alike. An empty
  // plaintext counts as an error, even though padding could turn it into one block.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { aes->ImportKey(String()); }, [&] { aes->ImportKey(TKvBytes()); },
           [&] { aes->DeriveKey_CSP(TKvBytes(), calgSHA1); }, [&] { aes->DeriveKey_PBKDF2(TKvBytes(), 1, calgSHA1); },
           [&] { aes->DeriveKey_CAPI(String(), calgSHA1); },
           [&] { aes->GenerateKey()->EncryptBytes(TKvBytes(), IV16); },
           [&] { aes->GenerateKey()->DecryptBytes(TKvBytes(), IV16); },
           [&] { aes->GenerateKey()->EncryptString(u"", true, IV16); }}) {
    TRaised r = Catch(call);
    EXPECT_EQ(r.ClassName, u"EAssertionFailed");
    // Just the first 17 characters are compared, so the check does not depend on any text that
    // follows them.
    EXPECT_EQ(r.Message.substr(0, 17), u"No data supplied!");
  }
  TRaised wrong = Catch([&] { aes->ImportKey(u"other")->DecryptBytes(ct, IV16); });
  EXPECT_EQ(wrong.ClassName, u"EKvBCryptException");
}

// Streams go through in chunks of about 1 MiB with the chaining carried on.
TEST(CNGCipher, StreamsEqualBytes) {
  // Three full mebibytes and 5 bytes more, so the data spans several chunks and ends in a short
  // one. A chaining value lost between chunks would change the output from the second chunk on.
  const TKvBytes data = Pattern(3 * 1048576 + 5);
  for (TKvBCryptChainingMode mode : {bccmCBC, bccmECB, bccmCFB}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TIntf<IKvBCryptSymmetricCipher> aes = TKvBCrypt::Cipher().AES256(mode);
    // The blob lets the loop import the same random key again for the byte and the stream
    // operations, which would otherwise use it up.
    const TKvBytes blob = aes->GenerateKey()->ExportKey();
    const TKvBytes expected = aes->ImportKey(blob)->EncryptBytes(data, IV16);
    auto source = StreamOf(data);
    std::unique_ptr<TKvMemoryStream> dest(TKvMemoryStream::Create(65536));
    TIntf<IKvBCryptKey> key = aes->ImportKey(blob);
    key->EncryptStream(source.get(), dest.get(), IV16);
    EXPECT_EQ(ContentOf(dest.get()), expected);
    // A stream encryption uses the key up just like EncryptBytes.
    EXPECT_EQ(Catch([&] { key->EncryptBytes(data, IV16); }).Message.substr(0, 25), u"The key has been invalida");

    auto encrypted = StreamOf(expected);
    std::unique_ptr<TKvMemoryStream> back(TKvMemoryStream::Create(65536));
    TIntf<IKvBCryptKey> dkey = aes->ImportKey(blob);
    dkey->DecryptStream(encrypted.get(), back.get(), IV16);
    EXPECT_EQ(ContentOf(back.get()), data);
    EXPECT_EQ(dkey->DecryptBytes(expected, IV16), data);  // a stream decryption leaves the key usable
  }
  // An empty source stream is refused with the same message as empty bytes.
  std::unique_ptr<TKvMemoryStream> empty(TKvMemoryStream::Create(16)), dest(TKvMemoryStream::Create(16));
  TRaised r = Catch([&] { TKvBCrypt::Cipher().AES256(bccmCBC)->GenerateKey()->EncryptStream(empty.get(), dest.get(), IV16); });
  EXPECT_EQ(r.Message.substr(0, 17), u"No data supplied!");
  auto one = StreamOf(Pattern(4));
  // The cipher and the key can be made without a chaining mode; it is the stream operation that
  // fails, with a plain assertion and not the message about missing data.
  TRaised na = Catch([&] { TKvBCryptCipherProvider::Cipher(calgAES, bccmNA, u"")->GenerateKey()->EncryptStream(one.get(), dest.get(), IV16); });
  EXPECT_EQ(na.ClassName, u"EAssertionFailed");
  EXPECT_EQ(na.Message.substr(0, 17), u"Assertion failure");
}

TEST(CNGCipher, GcmAgainstPython) {
  TIntf<IKvBCryptSymmetricCipherGCM> gcm = TKvBCrypt::Cipher().AES256_GMAC();
  const TKvBytes plain = Pattern(1000);
  // 12 bytes, the one nonce length that GCM encryption accepts here; GcmRules tries the others.
  const TBytes nonce = kvcavp::Hex("0102030405060708090a0b0c");
  TIntf<IKvBCryptGCMKey> key = gcm->ImportKey(u"gcm key");
  TKvBytes tag;
  const TKvBytes ct = key->EncryptBytes(plain, nonce, tag);
  EXPECT_EQ(tag.GetSize(), 16u);
  // The tag is returned to the caller and also kept by the cipher object, where the base
  // operations further down look for it.
  EXPECT_EQ(gcm->GetAuthTag(), tag);
  // AESGCM appends its tag to the ciphertext, so both are joined for the comparison. The script's
  // last argument shows that 16 zero bytes go in as associated data; without them the ciphertext
  // would be equal but the tag would differ.
  EXPECT_EQ(HexOf(ct) + HexOf(tag),
            Python("from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                   "print(AESGCM(b\"gcm key\" + bytes(25)).encrypt(bytes.fromhex(\"0102030405060708090a0b0c\"), "
                   "bytes.fromhex(\"" + HexOf(plain) + "\"), bytes(16)).hex())"));
  EXPECT_EQ(gcm->ImportKey(u"gcm key")->DecryptBytes(tag, ct, nonce), plain);

  // A changed tag or byte: the authentication failure and no plaintext.
  TKvBytes badTag = TKvBytes::FromBuffer(tag.GetBuffer(), 16);
  // One flipped bit is enough: the lowest of tag byte 3 here, and the highest of ciphertext byte
  // 500 below.
  badTag.SetByte(3, static_cast<Byte>(badTag.GetByte(3) ^ 1));
  TKvBytes badCt = TKvBytes::FromBuffer(ct.GetBuffer(), static_cast<Integer>(ct.GetSize()));
  badCt.SetByte(500, static_cast<Byte>(badCt.GetByte(500) ^ 0x80));
  // One input is wrong at a time, so the tag and the ciphertext are each shown to be covered by
  // the check.
  for (const auto& c : std::vector<std::pair<TKvBytes, TKvBytes>>{{badTag, ct}, {tag, badCt}}) {
    TKvBytes got;
    TRaised r = Catch([&] { got = gcm->ImportKey(u"gcm key")->DecryptBytes(c.first, c.second, nonce); });
    EXPECT_EQ(r.ClassName, u"EKvBCryptException");
    // The whole text is compared, line break and spelling included, so a change to the message has
    // to be made here as well.
    EXPECT_EQ(r.Message, u"Authentication Failure!\r\nThe specified auhtentication tag does not mach the calculated value.");
    // Cast to unsigned because the status has its top bit set and would be negative as a signed
    // 32-bit number.
    EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0xC000A002u);
    // The exception leaves the lambda before the assignment, so got keeps its empty start value.
    EXPECT_EQ(got.GetSize(), 0u);
  }
  // The base operations check the cipher's tag, also when none was set.
  TIntf<IKvBCryptSymmetricCipherGCM> fresh = TKvBCrypt::Cipher().AES256_GMAC();
  TIntf<IKvBCryptBaseCipher> base = KvQueryIntf<IKvBCryptBaseCipher>(fresh);
  ASSERT_TRUE(base);
  TIntf<IKvBCryptBaseKey> freshKey = fresh->ImportKey(u"gcm key");
  // Key, ciphertext and nonce are the right ones, so the failure can come only from the tag that
  // this new cipher object does not have.
  EXPECT_EQ(static_cast<uint32_t>(Catch([&] { base->DecryptBytes(freshKey, ct, nonce); }).ErrorCode), 0xC000A002u);

  // Streams: the same bytes and tag; a failed check leaves zeros behind.
  auto source = StreamOf(Pattern(2 * 1048576 + 3));
  std::unique_ptr<TKvMemoryStream> dest(TKvMemoryStream::Create(65536));
  TKvBytes streamTag;
  gcm->ImportKey(u"gcm key")->EncryptStream(source.get(), dest.get(), nonce, streamTag);
  TKvBytes bytesTag;
  // Both calls import the key anew, because the tag and the bytes can be equal only under the same
  // key and nonce, and a key serves one encryption.
  EXPECT_EQ(ContentOf(dest.get()), gcm->ImportKey(u"gcm key")->EncryptBytes(Pattern(2 * 1048576 + 3), nonce, bytesTag));
  EXPECT_EQ(streamTag, bytesTag);
  auto encrypted = StreamOf(ContentOf(dest.get()));
  std::unique_ptr<TKvMemoryStream> back(TKvMemoryStream::Create(65536));
  gcm->ImportKey(u"gcm key")->DecryptStream(streamTag, encrypted.get(), back.get(), nonce);
  EXPECT_EQ(ContentOf(back.get()), Pattern(2 * 1048576 + 3));
  // The decryption before has read the stream to its end.
  encrypted->SetPosition(0);
  std::unique_ptr<TKvMemoryStream> wiped(TKvMemoryStream::Create(65536));
  // The tag can be confirmed only after the last byte has gone through, so a failed stream
  // decryption must not leave plaintext in the destination.
  TRaised r = Catch([&] { gcm->ImportKey(u"gcm key")->DecryptStream(badTag, encrypted.get(), wiped.get(), nonce); });
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0xC000A002u);
  EXPECT_EQ(ContentOf(wiped.get()), TKvBytes::Create(static_cast<Cardinal>(wiped->Size())));
  // The destination is also rewound after the failure.
  EXPECT_EQ(wiped->Position(), 0);
}

TEST(CNGCipher, GcmRules) {
  TIntf<IKvBCryptSymmetricCipherGCM> gcm = TKvBCrypt::Cipher().AES128_GMAC();
  TKvBytes tag;
  // The flag is true for encryption. An empty nonce is listed for encryption alone, because
  // decryption accepts it, as shown further down.
  const std::pair<TBytes, bool> nonces[] = {{TBytes(), true}, {TBytes(11), true}, {TBytes(13), true}, {TBytes(11), false}};
  for (const auto& n : nonces) {
    TRaised r = Catch([&] {
      if (n.second)
        gcm->GenerateKey()->EncryptBytes(Pattern(10), n.first, tag);
      else
        gcm->GenerateKey()->DecryptBytes(Pattern(16), Pattern(10), n.first);
    });
    EXPECT_EQ(r.ClassName, u"EArgumentException");
    EXPECT_EQ(r.Message, u"GCM Chaining requires a Nonce of 12 bytes!");
  }
  // Decryption keeps the zero nonce for data made with it.
  TIntf<IKvBCryptSymmetricCipher> plainGcm = TKvBCryptCipherProvider::Cipher(calgAES128, bccmGCM, u"");
  TIntf<IKvBCryptKey> k = plainGcm->ImportKey(u"z");
  // TBytes(12) is twelve zero bytes, a nonce of valid length. The decryption below passes none at
  // all and must arrive at the same value.
  TKvBytes ct = gcm->ImportKey(u"z")->EncryptBytes(Pattern(40), TBytes(12), tag);
  EXPECT_EQ(gcm->ImportKey(u"z")->DecryptBytes(tag, ct, TBytes()), Pattern(40));

  // The refusal comes from creating the cipher, before there is any key.
  TRaised des = Catch([] { TKvBCryptCipherProvider::Cipher(calg3DES, bccmGCM, u""); });
  EXPECT_EQ(des.ClassName, u"EInvalidOperation");
  EXPECT_EQ(des.Message, u"GCM Chaining is only supported by AES!");
  // Ciphertext and nonce are acceptable, so it is the empty tag that trips the assertion.
  TRaised noTag = Catch([&] { gcm->GenerateKey()->DecryptBytes(TKvBytes(), Pattern(10), TBytes(12)); });
  EXPECT_EQ(noTag.Message.substr(0, 17), u"Assertion failure");

  // Each key answers its own interface only.
  TIntf<IKvBCryptGCMKey> gk = gcm->GenerateKey();
  // GCM operations also take or return a tag, so a GCM key must not pass for an ordinary one. The
  // base interface is what both kinds share.
  EXPECT_FALSE(KvQueryIntf<IKvBCryptKey>(gk));
  EXPECT_TRUE(KvQueryIntf<IKvBCryptBaseKey>(gk));
  TIntf<IKvBCryptKey> ck = TKvBCrypt::Cipher().AES128(bccmCBC)->GenerateKey();
  EXPECT_FALSE(KvQueryIntf<IKvBCryptGCMKey>(ck));
  EXPECT_TRUE(KvQueryIntf<IKvBCryptBaseKey>(ck));
  EXPECT_FALSE(KvQueryIntf<IKvBCryptSymmetricCipher>(gcm));
}

// The legacy ciphers against OpenSSL's own command line.
TEST(CNGCipher, LegacyCiphersMatchOpenSslEnc) {
  // KeyLength is in bytes and UsesIV controls the openssl command alone. Make is a function, so a
  // cipher is created inside the loop, where the trace names the case.
  struct TCase {
    std::function<TIntf<IKvBCryptSymmetricCipher>()> Make;
    const char* OpenSsl;
    bool UsesIV;
    Cardinal KeyLength;
  };
  const TCase cases[] = {
      {[] { return TKvBCrypt::Cipher().DESX(bccmCBC); }, "desx", true, 24},
      {[] { return TKvBCrypt::Cipher().RC2(bccmCBC); }, "rc2-cbc", true, 16},
      {[] { return TKvBCrypt::Cipher().RC2(bccmECB); }, "rc2-ecb", false, 16},
      {[] { return TKvBCrypt::Cipher().RC4(bccmECB); }, "rc4", false, 16},
      {[] { return TKvBCrypt::Cipher().DES(bccmCBC); }, "des-cbc", true, 8},
  };
  // 77 is no multiple of the 8-byte block, so the block ciphers have to pad to 80 bytes, while RC4
  // keeps 77.
  const TKvBytes plain = Pattern(77);
  const std::string plainHex = HexOf(plain);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.OpenSsl);
    TIntf<IKvBCryptSymmetricCipher> cipher = c.Make();
    // A key data blob of the length OpenSSL's command line takes.
    TKvBytes blob = cipher->GenerateKey()->ExportKey();
    // Shortens the blob to header and key. For DES that is 12 + 8 = 20 bytes.
    blob.SetSize(12 + c.KeyLength);
    // Offset 8 is the low byte of the little-endian length field. Writing this byte alone is
    // enough as long as the length stays below 256 and the upper three bytes are zero.
    blob.SetByte(8, static_cast<Byte>(c.KeyLength));
    TIntf<IKvBCryptKey> key = cipher->ImportKey(blob);
    // Taken from the imported key and not from the blob, so openssl gets the bytes that the key
    // really holds.
    const std::string keyHex = KeyHex(key->ExportKey());
    const TBytes iv = kvcavp::Hex("0011223344556677");
    // The IV is passed for ECB and RC4 too, although openssl gets none there; the results agree
    // only if the wrapper lets it have no effect.
    const TKvBytes ct = key->EncryptBytes(plain, iv);
    // OpenSSL 3 keeps these ciphers in its legacy provider, which has to be named; the default one
    // is then named as well. xxd breaks its output into lines, and tr joins them again for the
    // comparison.
    const std::string cmd = "echo " + plainHex + " | xxd -r -p | openssl enc -" + c.OpenSsl +
                            " -provider legacy -provider default -nosalt -K " + keyHex +
                            (c.UsesIV ? " -iv 0011223344556677" : "") + " | xxd -p | tr -d '\\n'";
    EXPECT_EQ(HexOf(ct), Shell(cmd));
    EXPECT_EQ(cipher->ImportKey(key->ExportKey())->DecryptBytes(ct, iv), plain);
  }
}

namespace {

// What the last key derivation was handed, seen between the binding and the stand-in.
struct TKdfSeen {
  std::vector<std::pair<ULONG, std::string>> Buffers;  // type, bytes as hex
  // Counts up over calls, while Buffers holds the last call alone.
  int Calls = 0;
};
// Global because the spy is bound as a bare function address and has no object to write to.
TKdfSeen GKdfSeen;

// Records the parameter list and passes the call on unchanged, so the derivation still returns a
// real key. The signature has to match BCryptKeyDerivation exactly, since the cast at registration
// hides any difference.
NTSTATUS SpyKeyDerivation(BCRYPT_KEY_HANDLE hKey, BCryptBufferDesc* pParameterList, PUCHAR pbDerivedKey,
                          ULONG cbDerivedKey, ULONG* pcbResult, ULONG dwFlags) {
  ++GKdfSeen.Calls;
  GKdfSeen.Buffers.clear();
  for (ULONG i = 0; i < pParameterList->cBuffers; ++i) {
    const BCryptBuffer& b = pParameterList->pBuffers[i];
    // A null pointer is written as "nil", which keeps it apart from a valid pointer with zero
    // bytes, recorded as an empty string.
    GKdfSeen.Buffers.emplace_back(
        b.BufferType, b.pvBuffer ? kvcavp::ToHex(static_cast<const uint8_t*>(b.pvBuffer), b.cbBuffer) : "nil");
  }
  return WinBCryptKeyDerivation(hKey, pParameterList, pbDerivedKey, cbDerivedKey, pcbResult, dwFlags);
}

}  // namespace

struct TPbkdf2Seen {
  bool SaltNil = false;
  // Starts at a size no call here passes, so a recorded 0 proves that the spy ran.
  ULONG SaltSize = 99;
  ULONGLONG Iterations = 0;
};
TPbkdf2Seen GPbkdf2Seen;

// Notes the salt pointer, its size and the iteration count, then forwards the call with its
// arguments untouched.
NTSTATUS SpyPBKDF2(BCRYPT_ALG_HANDLE hPrf, PUCHAR pbPassword, ULONG cbPassword, PUCHAR pbSalt, ULONG cbSalt,
                   ULONGLONG cIterations, PUCHAR pbDerivedKey, ULONG cbDerivedKey, ULONG dwFlags) {
  GPbkdf2Seen = TPbkdf2Seen{pbSalt == nullptr, cbSalt, cIterations};
  return WinBCryptDeriveKeyPBKDF2(hPrf, pbPassword, cbPassword, pbSalt, cbSalt, cIterations, pbDerivedKey,
                                  cbDerivedKey, dwFlags);
}

TEST(CNGCipher, DerivationParameterLists) {
  WinRegisterModule(u"Bcrypt.dll", {{"BCryptKeyDerivation", reinterpret_cast<FARPROC>(&SpyKeyDerivation)},
                                    {"BCryptDeriveKeyPBKDF2", reinterpret_cast<FARPROC>(&SpyPBKDF2)}});
  KvBCryptHFinalization();  // bind again, to the spy
  KvBCryptHInitialization();
  // A destructor does the restoring, so it also happens when a failed ASSERT leaves the test
  // early. The usual functions must be registered first and bound afterwards, or the spies would
  // be bound again.
  struct TRestore {
    ~TRestore() {
      WinBCryptRegisterModules();
      KvBCryptHFinalization();
      KvBCryptHInitialization();
    }
  } restore;
  // Created after restore and therefore destroyed before it, while the functions it was opened
  // with are still bound.
  TIntf<IKvBCryptSymmetricCipher> aes = TKvBCrypt::Cipher().AES128(bccmCBC);
  aes->DeriveKey_PBKDF2(u"pw", TKvBytes::FromString(u"NaCl", true), 300, calgSHA256);
  ASSERT_EQ(GKdfSeen.Calls, 1);
  ASSERT_EQ(GKdfSeen.Buffers.size(), 3u);
  // "SHA256" in UTF-16 with its null: 14 bytes.
  EXPECT_EQ(GKdfSeen.Buffers[0], std::make_pair(KDF_HASH_ALGORITHM, std::string("5300480041003200350036000000")));
  EXPECT_EQ(GKdfSeen.Buffers[1], std::make_pair(KDF_SALT, std::string("4e61436c")));
  // 300 is 0x012c, stored as a 64-bit little-endian number: 2c 01 and six zero bytes.
  EXPECT_EQ(GKdfSeen.Buffers[2], std::make_pair(KDF_ITERATION_COUNT, std::string("2c01000000000000")));
  aes->DeriveKey_PBKDF2(u"pw", 2, calgSHA1);
  // The salt entry stays in the list when there is no salt; it is merely empty.
  ASSERT_EQ(GKdfSeen.Buffers.size(), 3u);
  EXPECT_EQ(GKdfSeen.Buffers[1], std::make_pair(KDF_SALT, std::string("nil")));  // no salt: no pointer, no bytes
  aes->DeriveKey_CAPI(u"pw", calgMD5);
  // This derivation names the hash and nothing else: no salt and no iteration count.
  ASSERT_EQ(GKdfSeen.Buffers.size(), 1u);
  EXPECT_EQ(GKdfSeen.Buffers[0], std::make_pair(KDF_HASH_ALGORITHM, std::string("4d00440035000000")));

  // The derivation factory passes no salt for an empty one.
  TKvBCrypt::KeyDerivation().PBKDF2(u"pw", TKvBytes(), 16, 3, calgSHA1);
  EXPECT_TRUE(GPbkdf2Seen.SaltNil);
  EXPECT_EQ(GPbkdf2Seen.SaltSize, 0u);
  EXPECT_EQ(GPbkdf2Seen.Iterations, 3u);
  TKvBCrypt::KeyDerivation().PBKDF2(u"pw", TKvBytes::FromString(u"s", true), 16, 3, calgSHA1);
  EXPECT_FALSE(GPbkdf2Seen.SaltNil);
  EXPECT_EQ(GPbkdf2Seen.SaltSize, 1u);
}

TEST(CNGCipher, Enumerations) {
  EXPECT_EQ(TKvBCrypt::Providers(), std::vector<String>{u"Microsoft Primitive Provider"});
  EXPECT_EQ(TKvBCrypt::Contexts(), std::vector<String>{u"Default"});
  const auto algorithms = TKvBCrypt::Algorithms();
  // An unknown name gives a default record with an empty Name, which the MD2 check below relies
  // on.
  auto find = [&](const String& AName) {
    for (const auto& a : algorithms)
      if (a.Name == AName) return a;
    return TKvCryptAlgorithmInfo();
  };
  EXPECT_EQ(find(u"AES").Identifier, 1);
  EXPECT_EQ(find(u"SHA256").Identifier, 2);
  EXPECT_EQ(find(u"RNG").Identifier, 32);
  EXPECT_EQ(find(u"PBKDF2").Identifier, 64);
  EXPECT_EQ(find(u"SHA256").Providers, std::vector<String>{u"Microsoft Primitive Provider"});
  EXPECT_TRUE(find(u"MD2").Name.empty());
  // Identifier and the interface number used below are two numberings: DH has Identifier 8 here
  // but is listed under interface 4.
  EXPECT_EQ(find(u"ECDH_P384").Identifier, 8);
  EXPECT_EQ(find(u"DH").Identifier, 8);

  // The local context's functions of one interface: the secret agreements are interface 4.
  CRYPT_CONTEXT_FUNCTIONS* functions = nullptr;
  ASSERT_TRUE(BCryptEnumContextFunctions(u"Default", 4, functions));
  // The strings are built before the buffer is freed, because the name table belongs to that
  // buffer.
  std::vector<String> names(functions->rgpszFunctions, functions->rgpszFunctions + functions->cFunctions);
  BCryptFreeBuffer(functions);
  EXPECT_EQ(names, (std::vector<String>{u"DH", u"ECDH", u"ECDH_P256", u"ECDH_P384", u"ECDH_P521"}));
  // An unknown context raises an exception instead of returning false.
  TRaised r = Catch([&] { BCryptEnumContextFunctions(u"Elsewhere", 1, functions); });
  EXPECT_EQ(static_cast<uint32_t>(r.ErrorCode), 0xC0000225u);
}
