/*
 * Checks the MD5 and SHA-1 routines against published digests and against the system's md5sum and
 * sha1sum. MD5 is driven both in one call and through a context, which goes through MD5Init, then
 * MD5Update as often as needed, then MD5Final. SHA-1 is fed the same content as buffer, string,
 * stream and file, and the results must agree. Raw digests are compared in lower-case hex, while
 * the library's own hex text is in upper case, so the expected values are converted for it.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "ZLibDigestTestTools.h"
#include "uKvMD5.h"
#include "uKvSha1.h"

using namespace Korvane;

using namespace kvtest;

namespace {

// Changes only a to f, which is enough for hex digits; other characters pass through.
std::string Upper(std::string S) {
  for (char& c : S)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return S;
}

String Ascii(const std::string& S) { return AsciiToString(S); }

// Writes the low byte of each unit first, whatever the byte order of the machine: U+4E16 gives 16
// 4E. A character outside the basic plane contributes its two surrogates, four bytes.
std::string Utf16LeBytes(const String& S) {
  std::string LBytes;
  for (Char c : S) {
    LBytes += static_cast<char>(c & 0xFF);
    LBytes += static_cast<char>(c >> 8);
  }
  return LBytes;
}

// Serves as the expected value in later tests. It is tied to outside results by the standard
// vectors and by the comparison with sha1sum.
std::string Sha1(const std::string& S) { return HexLower(KvHashBuffer(S.data(), static_cast<Integer>(S.size()))); }

}  // namespace

// RFC 1321, appendix A.5.
TEST(MD5, ReferenceVectors) {
  const std::pair<const char*, const char*> kVectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : kVectors) {
    std::string S(text);
    SCOPED_TRACE(S);
    EXPECT_EQ(MD5Hash(AnsiString(S)), Ascii(Upper(digest)));
    EXPECT_EQ(HexLower(MD5Hash(S.data(), static_cast<Integer>(S.size()))), digest);
    // Fed in every split of two updates: the partial-buffer paths.
    for (size_t cut = 0; cut <= S.size(); ++cut) {
      // Each split needs its own context, since MD5Final wipes the one it is given.
      TMD5Context LContext;
      TMD5Digest LDigest;
      MD5Init(LContext);
      // The cuts at 0 and at the full length make one of the updates empty. With the 80-byte text
      // and a cut at 10, the second update has to add 54 bytes to complete a block of 64 and keep
      // 16 for the end.
      MD5Update(LContext, S.data(), static_cast<LongWord>(cut));
      MD5Update(LContext, S.data() + cut, static_cast<LongWord>(S.size() - cut));
      MD5Final(LContext, LDigest);
      EXPECT_EQ(HexLower(LDigest), digest) << cut;
    }
  }
}

TEST(MD5, ContextStepsAndLongInput) {
  TMD5Context LContext;
  MD5Init(LContext);
  // The four start values of RFC 1321. Each digest depends on them, so a wrong one is found here
  // before the vectors fail without a hint.
  EXPECT_EQ(LContext.State, (TMD5State{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}));
  EXPECT_EQ(LContext.Count, (TMD5Count{0, 0}));

  // One million "a" in pieces that straddle the blocks.
  std::string LPiece(997, 'a');
  // 997 is not a multiple of 64, so the pieces keep starting at other places within a block. After
  // 1003 of them 9 bytes are left, which the minimum below cuts the last piece to.
  size_t LDone = 0;
  while (LDone < 1000000) {
    size_t n = std::min(LPiece.size(), 1000000 - LDone);
    MD5Update(LContext, LPiece.data(), static_cast<LongWord>(n));
    LDone += n;
  }
  // The count is in bits, low word first: 1000000 * 8 = 8000000 still fits the low word.
  EXPECT_EQ(LContext.Count, (TMD5Count{8000000, 0}));
  TMD5Digest LDigest;
  MD5Final(LContext, LDigest);
  EXPECT_EQ(HexLower(LDigest), "7707d6ae4e027c70eea2a935c2296f21");
  // Final zeroes the whole context.
  TMD5Context LZero;
  // Filled with memset and compared with memcmp so that every byte of the context counts, the
  // buffered input included.
  std::memset(&LZero, 0, sizeof(LZero));
  EXPECT_EQ(std::memcmp(&LContext, &LZero, sizeof(LContext)), 0);
}

// More than 2^29 bytes in one update: Length * 8 overflows 32 bits, and the
// high word of the bit count must receive Length shr 29. Untouched anonymous
// pages read as zeros without being allocated.
TEST(MD5, SingleUpdateOverTwoPower29Bytes) {
  // The extra 7 bytes make the low word differ from zero: the total is 2^32 + 56 bits, which must
  // appear as 56 in the low word and 1 in the high one.
  const size_t LSize = (size_t(1) << 29) + 7;
  void* LZeros = mmap(nullptr, LSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not null. The test has to stop here, as the
  // update would read from that address.
  ASSERT_NE(LZeros, MAP_FAILED);
  TMD5Context LContext;
  MD5Init(LContext);
  MD5Update(LContext, LZeros, static_cast<LongWord>(LSize));
  EXPECT_EQ(LContext.Count, (TMD5Count{56, 1}));
  TMD5Digest LDigest;
  MD5Final(LContext, LDigest);
  munmap(LZeros, LSize);
  // python3 -c "import hashlib; print(hashlib.md5(bytes((1 << 29) + 7)).hexdigest())"
  EXPECT_EQ(HexLower(LDigest), "17a3fb2085a32eb7d37d6c15ad5f0202");
}

TEST(MD5, WideStringIsHashedAsUtf8) {
  // Holds two-byte letters and a character that needs a surrogate pair, so UTF-8 and UTF-16 differ
  // in more than zero bytes.
  const String LText = u"Grüße \U0001F600";
  EXPECT_EQ(MD5Hash(LText), MD5Hash(AnsiString(StringToUtf8(LText))));
  EXPECT_NE(MD5Hash(LText), MD5Hash(AnsiString(Utf16LeBytes(LText))));
  EXPECT_EQ(MD5Hash(WideString()), u"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(MD5Hash(u"abc"), u"900150983CD24FB0D6963F7D28E17F72");
}

// FIPS 180-4 examples, and the empty input.
TEST(SHA1, StandardVectors) {
  EXPECT_EQ(Sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes leave no room in the block for the padding byte and the 8-byte length, 56 + 1 + 8 =
  // 65, so a second block is needed.
  EXPECT_EQ(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  // A null pointer is accepted when the length is zero.
  EXPECT_EQ(HexLower(KvHashBuffer(nullptr, 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SHA1, StringFormsHashUtf8AndUtf16Bytes) {
  TSHA1Digest LDigest;
  // Filled with a pattern so that a call which leaves the digest unwritten for an empty text does
  // not go unnoticed.
  LDigest.fill(0xAA);
  KvHashString(u"", LDigest);
  EXPECT_EQ(HexLower(LDigest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  KvHashString(u"abc", LDigest);
  EXPECT_EQ(HexLower(LDigest), "a9993e364706816aba3e25717850c26c9cd0d89d");

  for (const String& LText : {String(u"abc"), String(u"Grüße, 世界 \U0001F600")}) {
    KvHashString(LText, LDigest);
    EXPECT_EQ(HexLower(LDigest), Sha1(StringToUtf8(LText)));
    // The wide form hashes the UTF-16 bytes, so its digest cannot be exchanged with that of
    // KvHashString, even for plain ASCII.
    TSHA1Digest LWide = KvHashStringWDigest(LText);
    EXPECT_EQ(HexLower(LWide), Sha1(Utf16LeBytes(LText)));
    // A zero byte follows every ASCII character in the UTF-16 form.
    EXPECT_NE(LWide, LDigest);
  }
  EXPECT_EQ(HexLower(KvHashStringWDigest(u"")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SHA1, StreamFromPositionOrStart) {
  TMemoryStream LStream;
  SetBytes(LStream, "xyzabc");
  LStream.SetPosition(3);
  // With false the hash covers the rest from the current position, with true the whole stream.
  // Hashing leaves the position at the end, so the third call sees no bytes and gives the digest
  // of the empty input.
  EXPECT_EQ(HexLower(KvHashStreamDigest(&LStream, false)), Sha1("abc"));
  LStream.SetPosition(3);
  EXPECT_EQ(HexLower(KvHashStreamDigest(&LStream, true)), Sha1("xyzabc"));
  EXPECT_EQ(HexLower(KvHashStreamDigest(&LStream, false)), Sha1(""));  // at the end
  TMemoryStream LEmpty;
  EXPECT_EQ(HexLower(KvHashStreamDigest(&LEmpty, true)), Sha1(""));
}

// Files at the block edges (55/56 bytes decide whether the length fits the
// last block) and one of 10 MiB, against sha1sum and md5sum.
TEST(Digests, FilesAgreeWithSha1sumAndMd5sum) {
  TTempDir LDir;
  for (size_t LSize : {0, 1, 55, 56, 64, 65, 10 * 1024 * 1024}) {
    SCOPED_TRACE(LSize);
    // The seed depends on the size, so the files do not share a common beginning.
    std::string LBytes = MixedBytes(LSize, static_cast<uint32_t>(LSize) + 1);
    std::string LName = LDir.File("f" + std::to_string(LSize));
    WriteFileBytes(LName, LBytes);
    // Both tools print the digest first and the file name after it; 40 and 32 hex digits are the
    // 20 bytes of SHA-1 and the 16 of MD5.
    std::string LSha1 = RunCommand("sha1sum " + LName).substr(0, 40);
    std::string LMd5 = RunCommand("md5sum " + LName).substr(0, 32);

    EXPECT_EQ(HexLower(KvHashFileDigest(Utf8ToString(LName))), LSha1);
    EXPECT_EQ(Sha1(LBytes), LSha1);
    TMemoryStream LStream;
    SetBytes(LStream, LBytes);
    EXPECT_EQ(HexLower(KvHashStreamDigest(&LStream, true)), LSha1);

    EXPECT_EQ(HexLower(MD5Hash(LBytes.data(), static_cast<Integer>(LBytes.size()))), LMd5);
    EXPECT_EQ(MD5Hash(AnsiString(LBytes)), Ascii(Upper(LMd5)));
  }
}

TEST(Digests, FileThatCannotBeOpenedRaisesEFOpenError) {
  TTempDir LDir;
  String LMissing = Utf8ToString(LDir.File("missing"));
  // Caught by hand because EXPECT_THROW would check the class alone, and the message with the file
  // name and the system's reason matters here too.
  try {
    KvHashFileDigest(LMissing);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), u"Cannot open file \"" + LMissing + u"\". No such file or directory");
  }
  EXPECT_THROW(KvHashFileDigest(Utf8ToString(LDir.File(""))), EFOpenError);
}

// The text forms through the shared coders; the empty input has a digest
// like any other.
TEST(SHA1, TextForms) {
  struct TCase {
    TKvBinEncoding Encoding;
    const char* Abc;
    const char* Empty;
  };
  // 20 bytes make 28 Base64 characters with one "=" at the end. The URL form writes "-" for "+"
  // and "_" for "/" and leaves the "=" out, so it has 27.
  const TCase kCases[] = {
      {beHexEncoded, "A9993E364706816ABA3E25717850C26C9CD0D89D", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {beBase64, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
      {beBase64Url, "qZk-NkcGgWq6PiVxeFDCbJzQ2J0", "2jmj7l5rSw0yVb_vlWAYkK_YBwk"},
  };
  TTempDir LDir;
  WriteFileBytes(LDir.File("abc"), "abc");
  WriteFileBytes(LDir.File("empty"), "");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Abc);
    EXPECT_EQ(KvHashBuffer("abc", 3, c.Encoding), Ascii(c.Abc));
    EXPECT_EQ(KvHashBuffer(nullptr, 0, c.Encoding), Ascii(c.Empty));
    EXPECT_EQ(KvHashString(u"abc", c.Encoding), Ascii(c.Abc));
    EXPECT_EQ(KvHashString(u"", c.Encoding), Ascii(c.Empty));
    EXPECT_EQ(KvHashStringA(AnsiString("abc"), c.Encoding), Ascii(c.Abc));
    EXPECT_EQ(KvHashStringA(RawByteString(), c.Encoding), Ascii(c.Empty));
    EXPECT_EQ(KvHashStringW(u"", c.Encoding), Ascii(c.Empty));
    EXPECT_EQ(KvHashFile(Utf8ToString(LDir.File("abc")), c.Encoding), Ascii(c.Abc));
    EXPECT_EQ(KvHashFile(Utf8ToString(LDir.File("empty")), c.Encoding), Ascii(c.Empty));
  }
  // The wide form is kept out of the loop for "abc", since its UTF-16 bytes have another digest;
  // only the empty text agrees.
  EXPECT_EQ(KvHashStringW(u"abc", beHexEncoded), Ascii(Upper(Sha1(Utf16LeBytes(u"abc")))));
  EXPECT_NE(KvHashStringW(u"Grüße", beBase64), KvHashString(u"Grüße", beBase64));
  EXPECT_EQ(KvHashString(u"Grüße", beHexEncoded), Ascii(Upper(Sha1(StringToUtf8(u"Grüße")))));
  // Raw bytes as they are, not as text.
  EXPECT_EQ(KvHashStringA(AnsiString("\xFC"), beHexEncoded), Ascii(Upper(Sha1("\xFC"))));

  TMemoryStream LStream;
  SetBytes(LStream, "xyzabc");
  LStream.SetPosition(3);
  // No encoding is passed, and the expected text shows that the default is Base64 with padding.
  EXPECT_EQ(KvHashStream(&LStream, false), u"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  TMemoryStream LEmpty;
  EXPECT_EQ(KvHashStream(&LEmpty, true), u"2jmj7l5rSw0yVb/vlWAYkK/YBwk=");

  // An encoding value without a text form gives an empty string and no exception. A digest's text
  // is not empty even for empty input, so a caller can recognise this case.
  EXPECT_EQ(KvHashBuffer("abc", 3, static_cast<TKvBinEncoding>(3)), u"");
  EXPECT_EQ(KvHashString(u"abc", static_cast<TKvBinEncoding>(200)), u"");
  EXPECT_THROW(KvHashFile(Utf8ToString(LDir.File("missing")), beBase64), EFOpenError);
}
