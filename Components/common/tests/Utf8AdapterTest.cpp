/*
 * Exercises a stream adapter that shows UTF-8 bytes as UTF-16 units, first reading, then writing,
 * then positions, ownership and the whole-stream decoders. Reading tests wrap a memory stream that
 * the adapter frees. Writing tests keep their target outside the adapter, because a pending
 * surrogate is written only when the adapter goes, and the target is inspected after that.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

struct TFreer {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// Copies by explicit length, so the zero bytes in UTF-16 output do not cut the result short.
std::string Content(TKvMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Buffer()), static_cast<size_t>(AStream.Size()));
}

// The caller must free the result. Writing leaves the position at the end, so it is set back to 0;
// otherwise a reader would find nothing.
TKvMemoryStream* MemOf(const std::string& ABytes) {
  TKvMemoryStream* LStream = TKvMemoryStream::Create(64);
  if (!ABytes.empty()) LStream->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
  LStream->SetPosition(0);
  return LStream;
}

using TAdapterPtr = std::unique_ptr<TKvUTF8StreamAdapter, TFreer>;

TAdapterPtr Over(const std::string& ABytes) { return TAdapterPtr(TKvUTF8StreamAdapter::Create(MemOf(ABytes), true)); }

// Reads everything, one unit per call or in blocks of ABlock units.
String ReadAll(TKvUTF8StreamAdapter& AAdapter, size_t ABlock) {
  String LResult;
  // The extra byte makes room for starting at offset 1.
  std::string LBuf(ABlock * 2 + 1, '\0');
  for (;;) {
    // Odd offset: the adapter must not assume an aligned buffer.
    Int64 n = AAdapter.Read(LBuf.data() + 1, static_cast<Int64>(ABlock * 2));
    EXPECT_EQ(n % 2, 0);
    for (Int64 i = 0; i < n; i += 2) {
      Char c;
      // At an odd address a Char cannot be read through a pointer, so its two bytes are copied.
      std::memcpy(&c, LBuf.data() + 1 + i, 2);
      LResult += c;
    }
    // A short read means the end. "Az" in blocks of 2 units returns 4 bytes, then 0, and the loop
    // stops on the second call.
    if (n < static_cast<Int64>(ABlock * 2)) return LResult;
  }
}

const String kMsg = u"The stream does not contain valid UTF-8 code!";
const String kMsg1 = u"The stream does not contain valid UTF-8 code!\r\nThere are 1 or 2 bytes missing!";
const String kMsg2 = u"The stream does not contain valid UTF-8 code!\r\nThere is 1 byte missing!";

}  // namespace

TEST(Utf8Adapter, DecodesOneToFourByteSequences) {
  struct TCase {
    std::string Bytes;
    String Units;
  };
  const TCase cases[] = {
      {"", u""},
      {"Az", u"Az"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xEF\xBF\xBF\xC2\x80\xF0\x90\x80\x80", u"\uFFFF\u0080\U00010000"},
      {"a\xF0\x9F\x8E\x89\xC3\xA9\xF0\x9D\x90\x80z", u"a\U0001F389\u00E9\U0001D400z"},
  };
  for (const TCase& c : cases) {
    // A block of one unit cuts every surrogate pair, so the adapter has to keep the low half for
    // the next call.
    for (size_t block : {1, 2, 3, 64}) {
      SCOPED_TRACE(testing::Message() << c.Bytes << " block " << block);
      TAdapterPtr a = Over(c.Bytes);
      EXPECT_EQ(ReadAll(*a, block), c.Units);
    }
  }
}

TEST(Utf8Adapter, MalformedInputRaises) {
  struct TCase {
    std::string Bytes;
    const String* Message;
  };
  const TCase cases[] = {
      {"\xC3", &kMsg1},      // truncated two-byte sequence
      {"\xE2\x82", &kMsg2},  // truncated three-byte sequence
      {"\xE2", &kMsg1},
      {"\xF0\x9F\x98", &kMsg2},  // truncated four-byte sequence
      {"\xF0\x9F", &kMsg1},
      {"\x80", &kMsg},  // continuation byte as lead
      {"\xBF", &kMsg},
      {"\xC3\x41", &kMsg},  // not a continuation byte
      {"\xE2\x28\xA1", &kMsg},
      {"\xC0\x80", &kMsg},  // over-long forms
      {"\xC1\xBF", &kMsg},
      {"\xE0\x9F\xBF", &kMsg},
      {"\xF0\x8F\xBF\xBF", &kMsg},
      {"\xED\xA0\x80", &kMsg},  // an encoded surrogate
      {"\xED\xBF\xBF", &kMsg},
      {"\xF4\x90\x80\x80", &kMsg},      // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", &kMsg},  // five- and six-byte forms
      {"\xFE", &kMsg},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    TAdapterPtr a = Over(c.Bytes);
    Char buf[4];
    try {
      a->Read(buf, sizeof(buf));
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      // The class name is compared too, since the handler would also accept a derived exception.
      EXPECT_EQ(e.ClassName(), u"Exception");
      EXPECT_EQ(e.Message(), *c.Message);
    }
  }
  // What was decoded before the failure stays in the caller's buffer.
  TAdapterPtr a = Over("AB\xC3");
  Char buf[4] = {};
  EXPECT_THROW(a->Read(buf, sizeof(buf)), Exception);
  EXPECT_EQ(buf[0], u'A');
  EXPECT_EQ(buf[1], u'B');
}

TEST(Utf8Adapter, ReadCountsWholeUnits) {
  TAdapterPtr a = Over("\xF0\x9F\x98\x80xy");
  Char c = 0;
  EXPECT_EQ(a->Read(&c, 1), 0);  // less than one unit
  EXPECT_EQ(a->Read(&c, 0), 0);
  // Three bytes hold one whole unit, so 2 are written and the third is left alone.
  EXPECT_EQ(a->Read(&c, 3), 2);
  EXPECT_EQ(c, 0xD83D);
  // One unit was delivered, but all four source bytes are consumed: 4 * 2 = 8. The low half, DE00,
  // is still owed.
  EXPECT_EQ(a->Position(), 8);  // the wrapped stream stands after the sequence
  EXPECT_EQ(a->Read(&c, 2), 2);
  EXPECT_EQ(c, 0xDE00);
  // A move drops an owed unit.
  a->Seek(Int64(0), soBeginning);
  a->Read(&c, 2);
  a->Seek(Int64(8), soBeginning);
  EXPECT_EQ(a->Read(&c, 2), 2);
  EXPECT_EQ(c, u'x');
}

TEST(Utf8Adapter, WritesUtf8WithTheMarkOnce) {
  auto* dest = MemOf("");
  {
    TAdapterPtr a(TKvUTF8StreamAdapter::Create(dest, false));
    // The explicit mark counts for the later writes, so the target gets EF BB BF once. The second
    // adapter is created with a third argument of false and writes none.
    EXPECT_TRUE(a->WriteUTF8Prefix());
    const Char e = u'\u00E9';
    EXPECT_EQ(a->Write(&e, 2), 2);
    EXPECT_FALSE(a->WriteUTF8Prefix());
    const String more = u"\u20AC\U0001F600";
    EXPECT_EQ(a->Write(more.data(), 6), 6);
  }
  EXPECT_EQ(Content(*dest), "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  dest->Clear();
  {
    TAdapterPtr a(TKvUTF8StreamAdapter::Create(dest, false, false));
    const String text = u"ok";
    EXPECT_EQ(a->Write(text.data(), 4), 4);
  }
  EXPECT_EQ(Content(*dest), "ok");
  dest->Free();
}

TEST(Utf8Adapter, PairWrittenUnitByUnit) {
  auto* dest = MemOf("");
  const String text = u"a\U0001F600b\U0001D400";
  {
    TAdapterPtr a(TKvUTF8StreamAdapter::Create(dest, false, false));
    // Each call reports 2 bytes taken, even for a high surrogate that cannot be encoded yet.
    for (Char c : text) EXPECT_EQ(a->Write(&c, 2), 2);
  }
  EXPECT_EQ(Content(*dest), StringToUtf8(text));
  dest->Clear();
  {
    // Never completed: the replacement character, written at destruction.
    TAdapterPtr a(TKvUTF8StreamAdapter::Create(dest, false, false));
    const Char high = 0xD83D;
    a->Write(&high, 2);
    // This has to be checked inside the block, while the high surrogate is still held back.
    EXPECT_EQ(dest->Size(), 0);
  }
  EXPECT_EQ(Content(*dest), "\xEF\xBF\xBD");
  dest->Free();
}

TEST(Utf8Adapter, PositionsAndSizeAreTwiceTheBytes) {
  TAdapterPtr a = Over("abcdef");
  EXPECT_EQ(a->Size(), 12);
  // Position 4 is byte 2 of the source, the letter c.
  EXPECT_EQ(a->Seek(Int64(4), soBeginning), 4);
  Char c;
  a->Read(&c, 2);
  EXPECT_EQ(c, u'c');
  EXPECT_EQ(a->Position(), 6);
  EXPECT_EQ(a->Seek(Integer(-2), soFromEnd), 10);
  EXPECT_EQ(a->Seek(Integer(2), soFromCurrent), 12);
}

TEST(Utf8Adapter, OwnerFreesTheWrappedStream) {
  bool freed = false;
  struct TTracked : TKvMemoryStream {
    explicit TTracked(bool* AFreed) : TKvMemoryStream(16), FFreed(AFreed) {}
    ~TTracked() override { *FFreed = true; }
    bool* FFreed;
  };
  auto* kept = new TTracked(&freed);
  // The stream must survive this adapter, because the next one wraps the same object.
  TKvUTF8StreamAdapter::Create(kept, false)->Free();
  EXPECT_FALSE(freed);
  TKvUTF8StreamAdapter* a = TKvUTF8StreamAdapter::Create(kept, false);
  a->SetStreamOwner(true);
  a->Free();
  EXPECT_TRUE(freed);
}

// The decoding routine reads in pieces of 512 units; pairs across piece
// borders and a leading mark.
TEST(Utf8Adapter, DecodeStreamAcrossPieces) {
  // Counting text units from 0, a lead of 511 puts the high surrogate at 511 and the low one at
  // 512, in the next piece. A lead of 510 does the same if the mark takes up a unit.
  for (size_t lead : {510, 511, 512, 1023, 1024}) {
    SCOPED_TRACE(lead);
    String text(lead, u'x');
    text += u"\U0001F600\u00E9";
    text += String(600, u'y');
    std::string bytes = "\xEF\xBB\xBF" + StringToUtf8(text);
    std::unique_ptr<TKvMemoryStream, TFreer> src(MemOf(bytes)), dest(MemOf(""));
    KvUTF8DecodeStream(src.get(), dest.get());
    EXPECT_EQ(Content(*dest), std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    // The first decoding left the source at its end.
    src->SetPosition(0);
    EXPECT_EQ(KvUTF8Decode(src.get()), text);
  }
}
