/*
 * Checks compression, decompression and the string forms over memory streams, with Python's zlib
 * as an independent reference. Most payloads pass through the Compress and Decompress helpers,
 * which fill a source stream, run the library from its start and return the target's bytes. Tests
 * about positions, failing targets and text call the library directly, because the streams
 * themselves matter there. Python takes part both live, as a command that inflates or produces
 * files, and through stored fixtures. The tests share only constant tables and data files they
 * read, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ZLibDigestTestTools.h"
#include "uKvZLib.h"

using namespace Korvane;

using namespace kvtest;

namespace {

struct TLevelCase {
  TKvZLibCompressionLevel Level;
  int ZLibLevel;  // the level Python's zlib is given for the same output
};

// Some rows name the same zlib level twice: clFastest and clLevel1 are both 1, clMax and clLevel9
// both 9. The value -1 leaves the choice to zlib. A row's index also serves as file name and
// failure message in the first test.
const TLevelCase kLevels[] = {
    {clNone, 0},
    {clFastest, 1},
    {clDefault, -1},
    {clMax, 9},
    {clLevel1, 1},
    {clLevel2, 2},
    {clLevel3, 3},
    {clLevel4, 4},
    {clLevel5, 5},
    {clLevel6, 6},
    {clLevel7, 7},
    {clLevel8, 8},
    {clLevel9, 9},
};

std::string Compress(const std::string& APayload, TKvZLibCompressionLevel ALevel) {
  TMemoryStream LSource, LTarget;
  SetBytes(LSource, APayload);
  ZlCompressStream(&LSource, &LTarget, ALevel, true);
  return GetBytes(LTarget);
}

// Leaves it to the library to tell zlib format from raw deflate by the header.
std::string Decompress(const std::string& AData) {
  TMemoryStream LSource, LTarget;
  SetBytes(LSource, AData);
  ZlDecompressStream(&LSource, &LTarget, true);
  return GetBytes(LTarget);
}

// Names the format through zlib's window bits: 8 to 15 for the zlib format, the negative values
// for raw deflate, and 16 more for gzip, so 31 is gzip with the largest window.
std::string Decompress(const std::string& AData, Integer AWindowBits) {
  TMemoryStream LSource, LTarget;
  SetBytes(LSource, AData);
  ZlDecompressStream(&LSource, &LTarget, AWindowBits, true);
  return GetBytes(LTarget);
}

// One record of the fixture file: a byte of window bits, a byte of level, four bytes of length,
// then the compressed data.
struct TFixture {
  int WindowBits;
  int Level;
  std::string Data;
};

// Made by data/make_zlib_fixtures.py with Python's zlib.
std::vector<TFixture> LoadFixtures() {
  std::string LBytes = ReadFileBytes(KV_TEST_DATA_DIR "/zlib_fixtures.bin");
  std::vector<TFixture> LFixtures;
  size_t LPos = 0;
  // Goes on only while a whole 6-byte record head is left, so the reads below stay inside the
  // buffer.
  while (LPos + 6 <= LBytes.size()) {
    TFixture f;
    // Read as signed, since raw deflate has negative window bits: the byte 0xF1 means -15.
    f.WindowBits = static_cast<int8_t>(LBytes[LPos]);
    f.Level = static_cast<uint8_t>(LBytes[LPos + 1]);
    uint32_t LLength;
    // Copied because the length may sit at an address not aligned for a 32-bit read. It is taken
    // in the machine's own byte order.
    std::memcpy(&LLength, LBytes.data() + LPos + 2, 4);
    f.Data = LBytes.substr(LPos + 6, LLength);
    LPos += 6 + LLength;
    LFixtures.push_back(std::move(f));
  }
  // substr shortens a record that is cut off, while LPos still advances by the full stated length,
  // so a truncated file ends up past the size and fails here.
  EXPECT_EQ(LPos, LBytes.size());
  return LFixtures;
}

}  // namespace

TEST(ZLibCompress, PythonInflatesOutputOfEveryLevel) {
  TTempDir LDir;
  std::string LPayload = MixedBytes(300000);
  WriteFileBytes(LDir.File("payload"), LPayload);
  std::string LFiles;
  for (size_t i = 0; i < std::size(kLevels); ++i) {
    std::string LData = Compress(LPayload, kLevels[i].Level);
    // Stops the test before the first byte of too short an output is read.
    ASSERT_GE(LData.size(), 2u);
    // The first header byte gives the method, 8 for deflate, and the window, 7 for 32 KiB. It is
    // the same for each level, since the level is hinted at only in the second byte.
    EXPECT_EQ(static_cast<uint8_t>(LData[0]), 0x78) << i;
    std::string LName = LDir.File("c" + std::to_string(i));
    WriteFileBytes(LName, LData);
    LFiles += " " + LName;
  }
  // One Python process inflates all the files and prints a word for each in the order given, so
  // the position of a bad tells the row of kLevels.
  std::string LOut = RunCommand(
      "python3 -c 'import sys, zlib\n"
      "p = open(sys.argv[1], \"rb\").read()\n"
      "print(\" \".join(\"ok\" if zlib.decompress(open(f, \"rb\").read()) == p else \"bad\" for f in sys.argv[2:]))' " +
      LDir.File("payload") + LFiles);
  std::string LExpected;
  for (size_t i = 0; i < std::size(kLevels); ++i) LExpected += i ? " ok" : "ok";
  EXPECT_EQ(LOut, LExpected + "\n");
}

// Levels 1 to 9 are zlib's levels 1 to 9; Python's zlib over the same library
// gives byte-identical output for each.
TEST(ZLibCompress, LevelsGiveZLibsOutputForThatLevel) {
  TTempDir LDir;
  std::string LPayload = MixedBytes(100000, 7);
  WriteFileBytes(LDir.File("payload"), LPayload);
  // Writes one file for each level from -1 to 9, with the level in the name, such as py-1 and py9.
  // The loop below finds the reference for a row by its ZLibLevel.
  RunCommand(
      "python3 -c 'import sys, zlib\n"
      "p = open(sys.argv[1], \"rb\").read()\n"
      "for l in range(-1, 10): open(sys.argv[2] + str(l), \"wb\").write(zlib.compress(p, l))' " +
      LDir.File("payload") + " " + LDir.File("py"));
  for (const TLevelCase& c : kLevels) {
    std::string LExpected = ReadFileBytes(LDir.File("py" + std::to_string(c.ZLibLevel)));
    std::string LData = Compress(LPayload, c.Level);
    // Stored blocks are cut at the size of the output buffer, which differs
    // from Python's; level 0 is checked for storing only.
    if (c.ZLibLevel == 0)
      EXPECT_GT(LData.size(), LPayload.size());
    else
      EXPECT_TRUE(LData == LExpected) << "level " << static_cast<int>(c.Level);
  }
  // And the levels really differ.
  EXPECT_NE(Compress(LPayload, clLevel1), Compress(LPayload, clLevel9));
}

TEST(ZLibCompress, EmptySourceGivesStreamOfEmptyPayload) {
  std::string LData = Compress(std::string(), clDefault);
  // 789c is the header, 0300 a final block without data, and 00000001 the Adler-32 of no bytes,
  // which starts at 1.
  EXPECT_EQ(HexLower(LData), "789c030000000001");
  EXPECT_EQ(Decompress(LData), "");
}

TEST(ZLibCompress, SourceFromItsPositionAndTargetAtItsPosition) {
  TMemoryStream LSource, LTarget;
  SetBytes(LSource, "skipped|kept");
  SetBytes(LTarget, "prefix");
  // The part skipped| is 8 bytes long, so reading starts at the k of kept. The target stands at 6,
  // right after prefix, so the output must follow it and not overwrite it.
  LSource.SetPosition(8);
  LTarget.SetPosition(6);
  ZlCompressStream(&LSource, &LTarget, clDefault, false);
  std::string LOut = GetBytes(LTarget);
  ASSERT_EQ(LOut.substr(0, 6), "prefix");
  EXPECT_EQ(Decompress(LOut.substr(6)), "kept");

  // The from-start flag takes the whole source.
  LSource.SetPosition(8);
  LTarget.Clear();
  ZlCompressStream(&LSource, &LTarget, clDefault, true);
  EXPECT_EQ(Decompress(GetBytes(LTarget)), "skipped|kept");
}

// More than one 1 MiB piece in and out.
TEST(ZLibCompress, LargePayloadRoundTrips) {
  // The 17 extra bytes make the last piece a short one, so full pieces and a remainder are both
  // covered.
  std::string LPayload = MixedBytes(3 * 1024 * 1024 + 17, 3);
  std::string LData = Compress(LPayload, clFastest);
  EXPECT_TRUE(Decompress(LData) == LPayload);
  std::string LStored = Compress(LPayload, clNone);
  // Stored blocks add their heads to the payload, so the output must be larger; this shows that
  // the data really was stored.
  EXPECT_GT(LStored.size(), LPayload.size());
  EXPECT_TRUE(Decompress(LStored) == LPayload);
}

// Every window size and level of the zlib format, and raw deflate, made by
// Python's zlib: by the header check and by explicit window bits.
TEST(ZLibDecompress, InflatesPythonStreamsOfEveryWindowAndLevel) {
  std::string LPayload = ReadFileBytes(KV_TEST_DATA_DIR "/zlib_payload.bin");
  std::vector<TFixture> LFixtures = LoadFixtures();
  // A short list would let the loop pass with fewer checks, so the count is settled first.
  ASSERT_EQ(LFixtures.size(), 141u);
  for (const TFixture& f : LFixtures) {
    SCOPED_TRACE(testing::Message() << "wbits " << f.WindowBits << " level " << f.Level);
    EXPECT_TRUE(Decompress(f.Data, f.WindowBits) == LPayload);
    // Gzip inflates when the window bits ask for it, but is refused when the format is chosen by
    // the header. The error is a data error, -3, whose message names gzip.
    if (f.WindowBits == 31) {
      try {
        Decompress(f.Data);
        ADD_FAILURE() << "gzip data was accepted";
      } catch (const EKvZLibDecompressionError& e) {
        EXPECT_EQ(e.ErrorCode(), -3);
        EXPECT_NE(e.Message().find(u"gzip"), String::npos);
      }
    } else {
      EXPECT_TRUE(Decompress(f.Data) == LPayload);
    }
  }
}

// A stored block whose unused header bits are set begins with 0x78 but is not
// a zlib header (0x7805 fails the check); a first-byte rule would misread it.
TEST(ZLibDecompress, RawDeflateStartingWith0x78) {
  // The low three bits of 0x78 are zero: a stored block that is not the last. Then come the length
  // 5, its complement 0xFFFA, hello, and a final empty stored block. The size 15 is given because
  // the data holds zero bytes. As a header, 0x7805 is 30725, which leaves 4 when divided by 31,
  // where a valid one leaves 0.
  const std::string LRaw("\x78\x05\x00\xFA\xFFhello\x01\x00\x00\xFF\xFF", 15);
  EXPECT_EQ(Decompress(LRaw), "hello");
  EXPECT_EQ(Decompress(LRaw, -15), "hello");
}

TEST(ZLibDecompress, EmptySourceRaisesStreamEnd) {
  TMemoryStream LEmpty, LTarget, LAtEnd;
  SetBytes(LAtEnd, Compress("abc", clDefault));
  // The stream holds valid data but stands at its end. Without the from-start flag nothing is left
  // to read, so it counts as empty.
  LAtEnd.Seek(0, soEnd);
  // Runs one form of the call and checks class, code and message, so that each form must fail in
  // the same way.
  auto LExpectStreamEnd = [](auto ACall) {
    try {
      ACall();
      ADD_FAILURE() << "no exception";
    } catch (const EKvZLibDecompressionError& e) {
      EXPECT_EQ(e.ErrorCode(), 1);
      EXPECT_EQ(e.Message(), u"Stream end");
      EXPECT_EQ(e.ClassName(), u"EKvZLibDecompressionError");
    }
  };
  LExpectStreamEnd([&] { ZlDecompressStream(&LEmpty, &LTarget, true); });
  LExpectStreamEnd([&] { ZlDecompressStream(&LEmpty, &LTarget, 15, true); });
  LExpectStreamEnd([&] { ZlDecompressStream(&LAtEnd, &LTarget, false); });
  LExpectStreamEnd([&] { ZlDecompressStreamToString(&LEmpty, true); });
  // None of the failed calls may have written to the shared target.
  EXPECT_EQ(LTarget.Size(), 0);
}

TEST(ZLibDecompress, ReadsFromSourcePositionAndStopsAtStreamEnd) {
  std::string LData = Compress("payload", clDefault);
  TMemoryStream LSource, LTarget;
  // The bytes before the position and after the end of the zlib stream must neither fail the call
  // nor reach the output.
  SetBytes(LSource, "junk" + LData + "trailing");
  LSource.SetPosition(4);
  ZlDecompressStream(&LSource, &LTarget, false);
  EXPECT_EQ(GetBytes(LTarget), "payload");
}

// Whatever follows the compressed data stays readable after it, whichever
// way the format was chosen and whatever form the result takes; the big
// payload needs several reads of the source.
TEST(ZLibDecompress, SourceEndsRightAfterTheCompressedData) {
  // The length of 25 is odd on purpose of the check below: the UTF-16 forms can return only 24 of
  // these bytes.
  const std::string LSmall = "payload, payload, payload";
  const std::string LBig = MixedBytes(3 << 20, 4);
  // The big payload is stored rather than compressed, so the source itself stays above 3 MiB and
  // can't be taken in by one small read.
  const std::string LZLibSmall = Compress(LSmall, clDefault), LZLibBig = Compress(LBig, clNone);
  // Raw deflate: the zlib stream without its 2-byte header and Adler-32 trailer.
  auto LRaw = [](const std::string& AZLib) { return AZLib.substr(2, AZLib.size() - 6); };
  using TCall = std::function<std::string(TStream*)>;
  // Each form returns its result as plain bytes, two for each UTF-16 unit, so that one comparison
  // serves them all.
  const std::pair<const char*, TCall> LForms[] = {
      {"stream", [](TStream* s) { TMemoryStream t; ZlDecompressStream(s, &t, false); return GetBytes(t); }},
      {"ansi", [](TStream* s) { AnsiString r = ZlDecompressStreamToAnsiString(s, false); return std::string(r.data(), r.size()); }},
      {"string", [](TStream* s) { String r = ZlDecompressStreamToString(s, false); return std::string(reinterpret_cast<const char*>(r.data()), r.size() * 2); }},
      {"wide", [](TStream* s) { WideString r = ZlDecompressStreamToWideString(s, false); return std::string(reinterpret_cast<const char*>(r.data()), r.size() * 2); }},
  };
  struct TCase {
    const char* Name;
    std::string Data, Payload;
    Integer WindowBits;  // 0: chosen by the data
  };
  const TCase LCases[] = {
      {"zlib", LZLibSmall, LSmall, 0},
      {"raw", LRaw(LZLibSmall), LSmall, 0},
      {"zlib 15", LZLibSmall, LSmall, 15},
      {"raw -15", LRaw(LZLibSmall), LSmall, -15},
      {"big zlib", LZLibBig, LBig, 0},
      {"big raw", LRaw(LZLibBig), LBig, 0},
      {"big zlib 15", LZLibBig, LBig, 15},
  };
  const std::string LAfter = "\x01what follows";
  for (const TCase& c : LCases)
    for (const auto& [LFormName, LForm] : LForms) {
      // The string forms are called without window bits, so the cases with explicit bits run for
      // the stream form only.
      if (c.WindowBits != 0 && std::strcmp(LFormName, "stream") != 0) continue;
      SCOPED_TRACE(testing::Message() << c.Name << ", " << LFormName);
      TMemoryStream LSource;
      SetBytes(LSource, "lead" + c.Data + LAfter);
      // The word lead takes 4 bytes, so the compressed data starts at position 4.
      LSource.SetPosition(4);
      std::string LGot;
      if (c.WindowBits == 0) {
        LGot = LForm(&LSource);
      } else {
        TMemoryStream LTarget;
        ZlDecompressStream(&LSource, &LTarget, c.WindowBits, false);
        LGot = GetBytes(LTarget);
      }
      // Allows for the odd last byte that the UTF-16 forms drop. A result longer than the payload
      // fails the first comparison, so the unsigned subtraction after it is not reached.
      EXPECT_TRUE(LGot == c.Payload.substr(0, LGot.size()) && c.Payload.size() - LGot.size() < 2);
      // The source has to stand exactly behind the compressed data, even if a block read from it
      // took in bytes that follow.
      EXPECT_EQ(LSource.Position(), static_cast<Int64>(4 + c.Data.size()));
      std::string LRest(LAfter.size(), '\0');
      EXPECT_EQ(LSource.Read(LRest.data(), static_cast<Int64>(LRest.size())), static_cast<Int64>(LAfter.size()));
      EXPECT_EQ(LRest, LAfter);
    }
}

// Every prefix of a stream is truncated; flipped bits after the header break
// the deflate data or its Adler-32 check; a preset dictionary is not ours to give.
TEST(ZLibDecompress, TruncatedAndCorruptDataRaise) {
  std::string LData = Compress(MixedBytes(5000, 9), clDefault);
  // Starts at 1, as an empty source has its own error, tested above. Each prefix is tried with the
  // format chosen by the header and with it given.
  for (size_t n = 1; n < LData.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(Decompress(LData.substr(0, n)), EZDecompressionError);
    EXPECT_THROW(Decompress(LData.substr(0, n), 15), EZDecompressionError);
  }
  try {
    Decompress(LData.substr(0, LData.size() / 2));
    ADD_FAILURE() << "truncated data accepted";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), u"unexpected end of compressed data");
    // Callers that catch the general zlib error class must receive this one too.
    EXPECT_TRUE(e.InheritsFrom(EZLibError::StaticClass()));
  }
  // The two header bytes are left alone, since a changed header could alter which format is
  // chosen. From there on the loop reaches the deflate data and the four trailer bytes.
  for (size_t i = 2; i < LData.size(); ++i) {
    for (int bit : {0, 5}) {
      std::string LBad = LData;
      LBad[i] = static_cast<char>(LBad[i] ^ (1 << bit));
      SCOPED_TRACE(testing::Message() << "byte " << i << " bit " << bit);
      EXPECT_THROW(Decompress(LBad), EZDecompressionError);
    }
  }
  std::string LTrailerBad = LData;
  // Changing only the last byte leaves the deflate data intact, so all of it inflates and the
  // failure comes from the Adler-32 comparison alone.
  LTrailerBad.back() = static_cast<char>(LTrailerBad.back() ^ 1);
  try {
    Decompress(LTrailerBad);
    ADD_FAILURE() << "bad check accepted";
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), u"incorrect data check");
  }
  // 0x78 0xBB: a valid header asking for a preset dictionary.
  EXPECT_THROW(Decompress(std::string("\x78\xBB\x00\x00\x00\x01\x03\x00", 8)), EZDecompressionError);
  // The explicit window bits say zlib format; raw data fails its header check.
  EXPECT_THROW(Decompress(std::string("\x03\x00", 2), 15), EZDecompressionError);
  // 100 is no window size zlib accepts, so inflating fails before the data matters, with the same
  // exception class.
  EXPECT_THROW(Decompress(LData, 100), EZDecompressionError);
}

TEST(ZLibDecompress, TargetWriteErrorPassesThrough) {
  // Accepts no bytes, like a full disk. The stream's own EWriteError must reach the caller and not
  // turn into a decompression error.
  class TFullStream : public TMemoryStream {
   public:
    Int64 Write(const void*, Int64) override { return 0; }
  };
  TMemoryStream LSource;
  TFullStream LTarget;
  SetBytes(LSource, Compress("abc", clDefault));
  EXPECT_THROW(ZlDecompressStream(&LSource, &LTarget, true), EWriteError);
}

TEST(ZLibStrings, TextRoundTripsThroughUtf16Bytes) {
  // Mixes Latin letters, Chinese characters and one character outside the basic plane, which takes
  // two UTF-16 units.
  const String LText = u"Grüße, 世界 \U0001F600 end";
  TMemoryStream LStream;
  ZlStringToCompressedStream(LText, &LStream, clMax);
  // The from-start flag rewinds the stream, so the same compressed data can be read again by the
  // calls that follow.
  EXPECT_EQ(ZlDecompressStreamToString(&LStream, true), LText);
  EXPECT_EQ(ZlDecompressStreamToWideString(&LStream, true), LText);

  AnsiString LBytes = ZlDecompressStreamToAnsiString(&LStream, true);
  // The Ansi form returns the inflated bytes without converting them, so each UTF-16 unit gives
  // two. The ü is the third unit and so sits in bytes 4 and 5.
  ASSERT_EQ(LBytes.size(), LText.size() * 2);
  EXPECT_EQ(static_cast<uint8_t>(LBytes[4]), 0xFC);  // ü, low byte first
  EXPECT_EQ(static_cast<uint8_t>(LBytes[5]), 0x00);
  EXPECT_EQ(LBytes.CodePage(), CP_ACP);
}

TEST(ZLibStrings, OddLastByteIsDropped) {
  TMemoryStream LStream;
  // The bytes 41 00 42 hold one whole UTF-16 unit, A; the last has no partner. The length is given
  // because the zero byte would otherwise end the literal. The Ansi form keeps all three.
  SetBytes(LStream, Compress(std::string("A\0B", 3), clDefault));
  EXPECT_EQ(ZlDecompressStreamToString(&LStream, true), u"A");
  EXPECT_EQ(ZlDecompressStreamToAnsiString(&LStream, true), AnsiString(std::string("A\0B", 3)));
  SetBytes(LStream, Compress(std::string(), clDefault));
  EXPECT_EQ(ZlDecompressStreamToString(&LStream, true), u"");
  EXPECT_TRUE(ZlDecompressStreamToAnsiString(&LStream, true).empty());
}

TEST(ZLibException, MessagesByCode) {
  // The last row stands for codes without a text of their own: the message then carries the
  // number.
  const std::pair<Integer, const char16_t*> kCases[] = {
      {2, u"Need dictionary"},
      {1, u"Stream end"},
      {0, u"OK"},
      {-1, u"File error"},
      {-2, u"Stream error"},
      {-3, u"Data error"},
      {-4, u"Insufficient memory"},
      {-5, u"Buffer error"},
      {-6, u"Incompatible version"},
      {-7, u"Unknown zlib error -7"},
  };
  for (const auto& [code, message] : kCases) {
    EKvZLibCompressionError e(code);
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.Message(), message);
    EXPECT_TRUE(e.InheritsFrom(EKvZLibException::StaticClass()));
  }
  try {
    // Raises through the class reference with a message of its own, which must not be replaced by
    // the standard text for -3.
    RaiseClass(EKvZLibDecompressionError::StaticClass(), u"by class", -3);
  } catch (const EKvZLibException& e) {
    EXPECT_EQ(e.ClassName(), u"EKvZLibDecompressionError");
    EXPECT_EQ(e.ErrorCode(), -3);
    EXPECT_EQ(e.Message(), u"by class");
  }
}
