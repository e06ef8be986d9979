/*
 * Checks the BCrypt hash, HMAC, random and PBKDF2 wrappers against published vector files, a few
 * fixed digests and each other. ReadRecords turns a vector file into records; a test feeds their
 * fields to a hash object and compares the hex digest. Unlike the cipher keys, a hash or HMAC
 * object may be used many times, and most tests hold one over several digests. Counters at the end
 * of the file loops make sure that a file yielding too few records does not pass unnoticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "CavpFile.h"
#include "KvCryptTestTools.h"
#include "uKvCNG.h"

using namespace Korvane;
using namespace kvcrypttest;
using kvcavp::Hex;
using kvcavp::ReadRecords;

namespace {

TKvBytes B(const std::vector<uint8_t>& A) { return TKvBytes(TBytes(A)); }
std::string HexOf(const TKvBytes& A) { return kvcavp::ToHex(A.GetBuffer(), A.GetSize()); }

struct THashFile {
  const char* Path;
  TKvCryptAlgorithm Algorithm;
};

}  // namespace

TEST(CNGHash, DigestsMatchTheVectorFiles) {
  const THashFile files[] = {
      {"hashes/SHA1/SHA1ShortMsg.rsp", calgSHA1},       {"hashes/SHA1/SHA1LongMsg.rsp", calgSHA1},
      {"hashes/SHA2/SHA256ShortMsg.rsp", calgSHA256},   {"hashes/SHA2/SHA256LongMsg.rsp", calgSHA256},
      {"hashes/SHA2/SHA384ShortMsg.rsp", calgSHA384},   {"hashes/SHA2/SHA384LongMsg.rsp", calgSHA384},
      {"hashes/SHA2/SHA512ShortMsg.rsp", calgSHA512},   {"hashes/SHA2/SHA512LongMsg.rsp", calgSHA512},
      {"hashes/MD5/rfc-1321.txt", calgMD5},
  };
  for (const THashFile& f : files) {
    SCOPED_TRACE(f.Path);
    // One object serves the whole file, so a state left over from one record would spoil the next.
    TIntf<IKvBCryptHash> hash = TKvBCryptHashProvider::Hash(f.Algorithm, u"");
    int checked = 0;
    for (const auto& r : ReadRecords(f.Path)) {
      const auto msg = kvcavp::Message(r);
      if (msg.empty()) continue;  // empty data is refused
      EXPECT_EQ(HexOf(hash->HashBytes(B(msg))), r["MD"]) << r["Len"];
      ++checked;
    }
    EXPECT_GT(checked, 5);
  }
}

// The CAVP Monte Carlo rule: each digest over the three before it.
TEST(CNGHash, MonteCarloFiles) {
  const THashFile files[] = {{"hashes/SHA1/SHA1Monte.rsp", calgSHA1},
                             {"hashes/SHA2/SHA256Monte.rsp", calgSHA256},
                             {"hashes/SHA2/SHA384Monte.rsp", calgSHA384},
                             {"hashes/SHA2/SHA512Monte.rsp", calgSHA512}};
  for (const THashFile& f : files) {
    SCOPED_TRACE(f.Path);
    auto records = ReadRecords(f.Path);
    ASSERT_FALSE(records.empty());
    // The first record carries just the seed, so the checkpoints start at index 1.
    ASSERT_TRUE(records[0].Has("Seed"));
    TIntf<IKvBCryptHash> hash = TKvBCryptHashProvider::Hash(f.Algorithm, u"");
    TBytes seed = Hex(records[0]["Seed"]);
    int checked = 0;
    // Stops after 20 checkpoints, which already means 20 * 1000 digests per file.
    for (size_t j = 1; j < records.size() && checked < 20; ++j) {
      // The chain begins with three copies of the seed standing in for the three earlier digests.
      TBytes md[3] = {seed, seed, seed};
      // From 3 to 1002 makes 1000 rounds. Each hashes the three latest digests joined oldest
      // first, for SHA-1 a message of 3 * 20 = 60 bytes, and then moves the window on by one.
      for (int i = 3; i < 1003; ++i) {
        TBytes m = md[0];
        m.insert(m.end(), md[1].begin(), md[1].end());
        m.insert(m.end(), md[2].begin(), md[2].end());
        md[0] = md[1];
        md[1] = md[2];
        md[2] = TBytes(hash->HashBuffer(m.data(), m.size()));
      }
      seed = md[2];
      // Asserted and not just expected, because the next round starts from this digest and one
      // mismatch would make the later ones fail too.
      ASSERT_EQ(kvcavp::ToHex(seed), records[j]["MD"]) << records[j]["COUNT"];
      ++checked;
    }
    EXPECT_EQ(checked, 20);
  }
}

TEST(CNGHash, HmacMatchesTheRfcFiles) {
  const THashFile files[] = {{"HMAC/rfc-2202-md5.txt", calgMD5},       {"HMAC/rfc-2202-sha1.txt", calgSHA1},
                             {"HMAC/rfc-4231-sha256.txt", calgSHA256}, {"HMAC/rfc-4231-sha384.txt", calgSHA384},
                             {"HMAC/rfc-4231-sha512.txt", calgSHA512}};
  for (const THashFile& f : files) {
    SCOPED_TRACE(f.Path);
    int checked = 0;
    for (const auto& r : ReadRecords(f.Path)) {
      // The key is fixed when the object is created, so every record needs its own HMAC object.
      TIntf<IKvBCryptHash> hmac = TKvBCrypt::Hash().HMAC(f.Algorithm, B(Hex(r["Key"])));
      EXPECT_EQ(HexOf(hmac->HashBytes(B(kvcavp::Message(r)))), r["MD"]);
      ++checked;
    }
    EXPECT_GE(checked, 5);
  }
  // Keyed by a password: its UTF-8 bytes.
  const String password = u"p\u00e4ssw\u00f6rd \u20ac";
  TKvBytes data = TKvBytes::FromString(u"some data", true);
  EXPECT_EQ(TKvBCrypt::Hash().HMAC(calgSHA256, password)->HashBytes(data),
            TKvBCrypt::Hash().HMAC(calgSHA256, TKvBytes::FromString(password, true))->HashBytes(data));
  EXPECT_NE(TKvBCrypt::Hash().HMAC(calgSHA256, password)->HashBytes(data),
            TKvBCrypt::Hash().HMAC(calgSHA256, TKvBytes::FromString(password, false))->HashBytes(data));
}

TEST(CNGHash, StringsAndStreams) {
  TIntf<IKvBCryptHash> sha = TKvBCrypt::Hash().SHA256();
  EXPECT_EQ(HexOf(sha->HashString(u"abc", true)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The text in UTF-16 little-endian without a terminator, showing that the string's closing null
  // is not hashed.
  const uint8_t wide[] = {0x61, 0, 0x62, 0, 0x63, 0};
  EXPECT_EQ(sha->HashString(u"abc", false), sha->HashBuffer(wide, sizeof(wide)));
  EXPECT_EQ(sha->HashString(RawByteString("abc", 3, 0)), sha->HashString(u"abc", true));

  // About one and a half mebibytes with an odd remainder, so reading in chunks does not end on a
  // round boundary.
  TBytes content(3 * 1048576 / 2 + 17);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  const TKvBytes all(content);
  const TKvBytes tail = TKvBytes::FromBuffer(content.data() + 5, static_cast<Integer>(content.size() - 5));

  std::unique_ptr<TKvMemoryStream> kv(TKvMemoryStream::Create(4096));
  kv->WriteBuffer(content.data(), static_cast<Int64>(content.size()));
  kv->SetPosition(5);
  // With false, hashing starts at the current position, here 5, and the stream is left at its end.
  EXPECT_EQ(sha->HashStream(kv.get(), false), sha->HashBytes(tail));
  EXPECT_EQ(kv->Position(), kv->Size());
  kv->SetPosition(0);
  EXPECT_EQ(sha->HashStream(kv.get(), false), sha->HashBytes(all));
  EXPECT_EQ(kv->Position(), 0);  // hashed in place
  kv->SetPosition(9);
  // With true, the position 9 is ignored and the whole content is hashed.
  EXPECT_EQ(sha->HashStream(kv.get(), true), sha->HashBytes(all));

  // Another stream is read in chunks to its end.
  std::unique_ptr<TMemoryStream> plain(New<TMemoryStream>());
  plain->WriteBuffer(content.data(), static_cast<Int64>(content.size()));
  plain->SetPosition(5);
  EXPECT_EQ(sha->HashStream(plain.get(), false), sha->HashBytes(tail));
  EXPECT_EQ(plain->Position(), plain->Size());
  TRaised r = Catch([&] { sha->HashStream(plain.get(), false); });  // nothing left
  EXPECT_EQ(r.ClassName, u"EAssertionFailed");
  EXPECT_EQ(r.Message.substr(0, 17), u"No data supplied!");
}

TEST(CNGHash, EmptyDataAndMissingAlgorithms) {
  TIntf<IKvBCryptHash> sha = TKvBCrypt::Hash().SHA1();
  // An empty message has a defined digest, but this wrapper refuses it, along with empty HMAC keys
  // and requests for zero random bytes.
  const std::function<void()> refused[] = {
      [&] { sha->HashBytes(TKvBytes()); },
      [&] { sha->HashString(u"", true); },
      [&] { sha->HashBuffer(nullptr, 0); },
      [] { TKvBCrypt::Hash().HMAC(calgSHA256, TKvBytes()); },
      [] { TKvBCrypt::Hash().HMAC(calgSHA256, String()); },
      [] { TKvBCrypt::Random(0); },
      [] { TKvBytes none; TKvBCrypt::Random(none); },
  };
  for (const auto& call : refused) {
    TRaised r = Catch(call);
    EXPECT_EQ(r.ClassName, u"EAssertionFailed");
    EXPECT_EQ(r.Message.substr(0, 17), u"No data supplied!");
  }
  // The failure comes when the hash object is created, and the message names the system function
  // that failed.
  TRaised md2 = Catch([] { TKvBCrypt::Hash().MD2(); });
  EXPECT_EQ(md2.ClassName, u"EKvBCryptException");
  EXPECT_EQ(static_cast<uint32_t>(md2.ErrorCode), 0xC0000225u);
  EXPECT_NE(md2.Message.find(u"\"BCryptOpenAlgorithmProvider\""), String::npos);

  for (TKvCryptAlgorithm a : {calgSHA256, calgAES, calgRNG, calgMD4, calcRC4}) EXPECT_TRUE(TKvBCrypt::Supports(a));
  for (TKvCryptAlgorithm a : {calgMD2, calgRNG_DUAL_EC, calgRNG_FIPS186_DSA}) EXPECT_FALSE(TKvBCrypt::Supports(a));
  EXPECT_EQ(HexOf(TKvBCrypt::Hash().MD4()->HashString(u"abc", true)), "a448017aaf21d8525fc10ae87aa6729d");
}

TEST(CNGHash, RandomBytes) {
  TKvBytes a = TKvBCrypt::Random(32), b = TKvBCrypt::Random(32);
  EXPECT_EQ(a.GetSize(), 32u);
  // Two equal draws of 32 random bytes are too unlikely to matter, so equality would mean a broken
  // generator.
  EXPECT_NE(a, b);
  TKvBytes c = TKvBytes::Create(64);
  // This overload fills the caller's existing buffer and takes the length from it; the comparison
  // is with an untouched buffer of the same size.
  TKvBCrypt::Random(c);
  EXPECT_NE(c, TKvBytes::Create(64));
}

TEST(CNGHash, Pbkdf2MatchesRfc6070) {
  int checked = 0;
  for (const auto& r : ReadRecords("KDF/rfc-6070-PBKDF2-SHA1.txt")) {
    // Leaves out the RFC's case with 16777216 iterations, which would take too long. Five of its
    // six cases remain, the count expected at the end.
    if (std::stoul(r["ITERATIONS"]) > 5000) continue;
    // The file writes a zero byte as a backslash and a 0. Replacing the pair turns "pass\0word"
    // into 9 bytes; the loop ends because the inserted byte cannot form a new pair.
    auto unescape = [](std::string S) {
      for (size_t at; (at = S.find("\\0")) != std::string::npos;) S.replace(at, 2, std::string(1, '\0'));
      return S;
    };
    const std::string password = unescape(r["PASSWORD"]), salt = unescape(r["SALT"]);
    TKvBytes out = TKvBCrypt::KeyDerivation().PBKDF2(
        AsciiToString(password), TKvBytes(TBytes(salt.begin(), salt.end())),
        static_cast<Word>(std::stoul(r["LENGTH"])), std::stoll(r["ITERATIONS"]), calgSHA1);
    EXPECT_EQ(HexOf(out), r["DERIVED_KEY"]) << r["COUNT"];
    ++checked;
  }
  EXPECT_EQ(checked, 5);
  // No salt: Python's hashlib.pbkdf2_hmac("sha256", b"password", b"", 2, 20).
  EXPECT_EQ(HexOf(TKvBCrypt::KeyDerivation().PBKDF2(u"password", TKvBytes(), 20, 2, calgSHA256)),
            "8bc2f9167a81cdcfad1235cd9047f1136271c1f9");
  // An output length of zero is refused by a plain assertion, without the message about missing
  // data.
  TRaised r = Catch([] { TKvBCrypt::KeyDerivation().PBKDF2(u"p", TKvBytes(), 0, 1, calgSHA1); });
  EXPECT_EQ(r.ClassName, u"EAssertionFailed");
  EXPECT_EQ(r.Message.substr(0, 17), u"Assertion failure");
}

// A held hash or HMAC digests again and again as a new one does, also when
// a digest of the same object runs inside another (from the stream it reads).
TEST(CNGHash, HeldObjectsDigestAgain) {
  TIntf<IKvBCryptHash> sha = TKvBCrypt::Hash().SHA256();
  TIntf<IKvBCryptHash> hmac = TKvBCrypt::Hash().HMAC(calgSHA512, u"held key");
  // SHA-256 works on 64-byte blocks and needs 9 bytes for padding and length: 55 bytes just fit
  // one block, 56 need a second. The 3 after 1000 would reveal remains of a longer message.
  for (size_t size : {1u, 55u, 56u, 64u, 65u, 1000u, 3u}) {
    SCOPED_TRACE(size);
    TBytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + size);
    EXPECT_EQ(sha->HashBytes(TKvBytes(data)), TKvBCrypt::Hash().SHA256()->HashBytes(TKvBytes(data)));
    EXPECT_EQ(hmac->HashBytes(TKvBytes(data)), TKvBCrypt::Hash().HMAC(calgSHA512, u"held key")->HashBytes(TKvBytes(data)));
  }

  // Its first Read computes another digest with the same hash object, so that digest runs while
  // HashStream is in the middle of the outer one.
  class TReadHashes : public TMemoryStream {
   public:
    // Not owned, and null until the content has been written.
    IKvBCryptHash* Hash = nullptr;
    TKvBytes Inner;
    Int64 Read(void* ABuffer, Int64 ACount) override {
      // The size check lets the inner digest run once, however often the stream is read.
      if (Hash && Inner.GetSize() == 0) Inner = Hash->HashString(u"inner", true);
      return TMemoryStream::Read(ABuffer, ACount);
    }
  };
  for (IKvBCryptHash* h : {sha.get(), hmac.get()}) {
    TReadHashes stream;
    const TKvBytes content = TKvBytes::FromString(u"the outer content", true);
    stream.WriteBuffer(content.GetBuffer(), content.GetSize());
    stream.Hash = h;
    // Writing left the position at the end, so true is needed to hash from the start. The digest
    // must equal an undisturbed one, and the next line checks that the inner digest came out right
    // as well.
    EXPECT_EQ(h->HashStream(&stream, true), h->HashBytes(content));
    EXPECT_EQ(stream.Inner, h->HashString(u"inner", true));
  }
}
