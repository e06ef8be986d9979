#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <cstring>
#include <memory>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

std::string Str(const TKvBytes& B) { return std::string(reinterpret_cast<const char*>(B.GetBuffer()), B.GetSize()); }
std::string Str(const TBytes& B) { return std::string(B.begin(), B.end()); }
TBytes Bytes(const std::string& S) { return TBytes(S.begin(), S.end()); }

TOwned<TMemoryStream> StreamOf(const std::string& S) {
  TOwned<TMemoryStream> LStream(New<TMemoryStream>());
  LStream->WriteBuffer(S.data(), Int64(S.size()));
  LStream->SetPosition(0);
  return LStream;
}

std::string Content(TMemoryStream* AStream) {
  return std::string(static_cast<const char*>(AStream->Memory()), size_t(AStream->Size()));
}

}  // namespace

TEST(KvBytes, CopiesShareStorageUntilSetSize) {
  TKvBytes a = TKvBytes::FromBuffer("abcd", 4);
  TKvBytes b = a;
  b.SetByte(0, 'X');
  EXPECT_EQ(Str(a), "Xbcd");
  EXPECT_EQ(a.GetBuffer(), b.GetBuffer());

  b.SetSize(6);
  b.SetByte(1, 'Y');
  EXPECT_EQ(Str(a), "Xbcd");
  EXPECT_EQ(Str(b), std::string("XYcd\0\0", 6));

  // Made values have storage of their own.
  TKvBytes c;
  c.CopyFrom(a);
  TKvBytes d;
  a.CopyTo(d);
  TKvBytes e = a + TBytes();
  for (TKvBytes* p : {&c, &d, &e}) {
    EXPECT_NE(p->GetBuffer(), a.GetBuffer());
    EXPECT_EQ(*p, a);
  }
  // A value alone in its storage resizes it in place.
  TKvBytes f = TKvBytes::Create(2);
  EXPECT_EQ(Str(f), std::string(2, '\0'));
  f.SetSize(1);
  EXPECT_EQ(f.GetSize(), 1u);
  // A shared value cut shorter gets a copy of its own; the other keeps all.
  TKvBytes g = TKvBytes::FromBuffer("wxyz", 4);
  TKvBytes h = g;
  h.SetSize(2);
  EXPECT_EQ(Str(g), "wxyz");
  EXPECT_EQ(Str(h), "wx");
  EXPECT_NE(g.GetBuffer(), h.GetBuffer());
  h.SetByte(0, 'Q');
  EXPECT_EQ(Str(g), "wxyz");
}

// Copies made and dropped on several threads at once: the storage goes with
// the last of them, once.
TEST(KvBytes, CopiesOnSeveralThreadsShareOneCount) {
  TKvBytes LValue = TKvBytes::FromBuffer("shared", 6);
  std::vector<std::thread> LThreads;
  for (int t = 0; t < 8; ++t)
    LThreads.emplace_back([LValue] {
      for (int i = 0; i < 20000; ++i) {
        TKvBytes LCopy = LValue;
        TKvBytes LMoved = std::move(LCopy);
        if (LMoved.GetByte(0) != 's') std::abort();
      }
    });
  for (auto& t : LThreads) t.join();
  EXPECT_EQ(Str(LValue), "shared");
}

// New bytes read as zero also where the memory held other bytes before:
// freed values of the same size, and bytes cut off and grown again.
TEST(KvBytes, NewBytesAreZeroOnUsedMemory) {
  class TShortStream : public TMemoryStream {
   public:
    Int64 Read(void* ABuffer, Int64 ACount) override { return TMemoryStream::Read(ABuffer, ACount / 2); }
  };
  for (Cardinal size : {1u, 24u, 100u, 4096u, 200000u}) {
    SCOPED_TRACE(size);
    const std::string zeros(size, '\0');
    for (int round = 0; round < 2; ++round) {
      { TKvBytes used = TKvBytes::FromBuffer(std::string(size, '\xAA').data(), Integer(size)); }
      EXPECT_EQ(Str(TKvBytes::Create(size)), zeros);
      { TKvBytes used = TKvBytes::FromBuffer(std::string(size, '\xAA').data(), Integer(size)); }
      TKvBytes grown;
      grown.SetSize(size);
      EXPECT_EQ(Str(grown), zeros);
    }
    TKvBytes cut = TKvBytes::FromBuffer(std::string(size, '\x55').data(), Integer(size));
    cut.SetSize(size / 2);
    cut.SetSize(size);
    EXPECT_EQ(Str(cut), std::string(size / 2, '\x55') + std::string(size - size / 2, '\0'));
    TShortStream half;
    half.WriteBuffer(std::string(size, '\x33').data(), Int64(size));
    TKvBytes read;
    EXPECT_EQ(read.CopyFrom(&half, 0, 0), size);
    EXPECT_EQ(Str(read), std::string(size / 2, '\x33') + std::string(size - size / 2, '\0'));
  }
}

TEST(KvBytes, EmptyValuesAndEquality) {
  EXPECT_EQ(TKvBytes::Decode(String(), beBase64).GetSize(), 0u);
  EXPECT_EQ(TKvBytes::Decode(AnsiString(), beHexEncoded).GetSize(), 0u);
  EXPECT_EQ(TKvBytes::FromBuffer("x", 0).GetBuffer(), nullptr);
  EXPECT_EQ(TKvBytes::GetEmpty().Encode(beBase64), u"");
  EXPECT_EQ(TKvBytes::FromString(u"", true).GetSize(), 0u);
  EXPECT_TRUE(TKvBytes() == TKvBytes::GetEmpty());
  EXPECT_TRUE(TKvBytes::FromBuffer("ab", 2) != TKvBytes::FromBuffer("abc", 3));
  EXPECT_TRUE(TKvBytes::FromBuffer("abc", 3) != TKvBytes::FromBuffer("abd", 3));
  EXPECT_TRUE(TKvBytes::FromBuffer("abc", 3) == TKvBytes(Bytes("abc")));
  EXPECT_EQ(Str(TKvBytes::FromBuffer("ab", 2) + Bytes("cd")), "abcd");
}

TEST(KvBytes, TextForms) {
  TKvBytes v = TKvBytes::FromBuffer("\xFB\xEF\xBE\x01", 4);
  EXPECT_EQ(v.Encode(beBase64), u"++++AQ==");
  EXPECT_EQ(v.Encode(beBase64Url), u"----AQ");
  EXPECT_EQ(v.Encode(beHexEncoded), u"FBEFBE01");
  EXPECT_EQ(TKvBytes::Decode(u"----AQ", beBase64), v);
  EXPECT_EQ(TKvBytes::Decode(AnsiString("fbefbe01"), beHexEncoded), v);
  EXPECT_THROW(TKvBytes::Decode(u"Zm9vY", beBase64), Exception);
  EXPECT_THROW(TKvBytes::Decode(AnsiString("0x"), beHexEncoded), EConvertError);

  const String LText = u"Grüße \U0001F600";
  TKvBytes LUtf8 = TKvBytes::FromString(LText, true);
  EXPECT_EQ(Str(LUtf8), StringToUtf8(LText));
  EXPECT_EQ(LUtf8.ToString(true), LText);
  TKvBytes LUtf16 = TKvBytes::FromString(u"Aé", false);
  EXPECT_EQ(Str(LUtf16), std::string("A\0\xE9\0", 4));
  EXPECT_EQ(LUtf16.ToString(false), u"Aé");
  LUtf16.SetSize(3);
  EXPECT_EQ(LUtf16.ToString(false), u"A");

  RawByteString LRaw = TKvBytes::FromBuffer("hi", 2);
  EXPECT_EQ(LRaw.Bytes(), "hi");
  EXPECT_EQ(LRaw.CodePage(), CP_ACP);
  EXPECT_EQ(Str(TKvBytes(AnsiString("yo"))), "yo");
  EXPECT_EQ(Str(TBytes(TKvBytes::FromBuffer("z", 1))), "z");
}

TEST(KvBytes, StreamsAndBuffers) {
  auto LStream = StreamOf("0123456789");
  TKvBytes v;
  EXPECT_EQ(v.CopyFrom(LStream.get(), 0, 3), 3u);
  EXPECT_EQ(Str(v), "012");
  EXPECT_EQ(v.CopyFrom(LStream.get(), -1, 0), 7u);  // from the position
  EXPECT_EQ(Str(v), "3456789");
  EXPECT_EQ(v.CopyFrom(LStream.get(), 8, 100), 2u);
  EXPECT_EQ(Str(v), "89");
  EXPECT_EQ(v.CopyFrom(LStream.get(), -1, 0), 0u);
  EXPECT_EQ(v.GetSize(), 0u);

  v = TKvBytes::FromBuffer("abcdef", 6);
  char LBuf[8] = "-------";
  v.CopyTo(LBuf, 0, 0);
  EXPECT_STREQ(LBuf, "abcdef-");
  std::memcpy(LBuf, "-------", 8);
  v.CopyTo(LBuf, 2, 3);
  EXPECT_STREQ(LBuf, "cde----");
  // Never past the value's end.
  std::memcpy(LBuf, "-------", 8);
  v.CopyTo(LBuf, 4, 0);
  EXPECT_STREQ(LBuf, "ef-----");
  std::memcpy(LBuf, "-------", 8);
  v.CopyTo(LBuf, 5, 7);
  v.CopyTo(LBuf + 1, 9, 7);
  EXPECT_STREQ(LBuf, "f------");

  TOwned<TMemoryStream> LOut(New<TMemoryStream>());
  LOut->WriteBuffer("<", 1);
  v.CopyTo(LOut.get());
  EXPECT_EQ(Content(LOut.get()), "<abcdef");
  TBytes LArray;
  v.CopyTo(LArray);
  EXPECT_EQ(Str(LArray), "abcdef");
}

TEST(KvMemoryBufferIntf, FromStreamsAndTextForms) {
  auto LStream = StreamOf("0123456789");
  for (Int64 LCount : {Int64(-1), Int64(100)}) {
    TIntf<IKvMemoryBuffer> b = KvCreateMemoryBuffer(LStream.get(), 2, LCount);
    ASSERT_EQ(b->GetSize(), 8u);
    EXPECT_EQ(Str(b->GetAsByteArray()), "23456789");
  }
  TIntf<IKvMemoryBuffer> b = KvCreateMemoryBuffer(LStream.get(), 1, 3);
  EXPECT_EQ(Str(b->GetAsByteArray()), "123");
  EXPECT_EQ(b->GetAsString(beHexEncoded).Bytes(), "313233");
  EXPECT_EQ(b->GetAsString(beBase64).Bytes(), "MTIz");

  b->SetSize(2);
  EXPECT_EQ(Str(b->GetAsByteArray()), "12");
  b->SetSize(0);
  EXPECT_EQ(b->GetBuffer(), nullptr);
  EXPECT_EQ(b->GetAsString(beBase64).Bytes(), "");

  b->SetAsString(beBase64Url, AnsiString("Zm9vYmE"));
  EXPECT_EQ(Str(b->GetAsByteArray()), "fooba");
  // Bad text leaves the block as it was.
  EXPECT_THROW(b->SetAsString(beHexEncoded, AnsiString("XX")), EConvertError);
  EXPECT_EQ(Str(b->GetAsByteArray()), "fooba");
  b->SetAsByteArray(TBytes());
  EXPECT_EQ(b->GetSize(), 0u);

  void* LBlock = GetMem(3);
  std::memcpy(LBlock, "own", 3);
  TIntf<IKvMemoryBuffer> LTaken = KvCreateMemoryBuffer(LBlock, 3);
  EXPECT_EQ(LTaken->GetBuffer(), LBlock);
  EXPECT_EQ(KvCreateMemoryBuffer(Cardinal(0))->GetBuffer(), nullptr);
  EXPECT_EQ(KvCreateMemoryBuffer(Cardinal(5))->GetSize(), 5u);
  EXPECT_TRUE(Supports<IKvMemoryBuffer>(LTaken.get()));
}

TEST(KvBytes, HexAndBase64BufferRoutines) {
  const std::string LBytes("\x00\xAB\xFF", 3);
  EXPECT_EQ(KvBufToHex(LBytes.data(), 3).Bytes(), "00ABFF");
  EXPECT_EQ(KvBufToHex(Bytes(LBytes)).Bytes(), "00ABFF");
  auto LIn = StreamOf("x" + LBytes);
  LIn->SetPosition(1);
  EXPECT_EQ(KvBufToHex(LIn.get()).Bytes(), "00ABFF");

  EXPECT_EQ(Str(KvHexToBuf(AnsiString("00abff"))), LBytes);
  Cardinal LSize = 99;
  void* LBlock = KvHexToBuf(AnsiString("00abff"), LSize);
  EXPECT_EQ(LSize, 3u);
  EXPECT_EQ(std::string(static_cast<char*>(LBlock), LSize), LBytes);
  FreeMem(LBlock);
  EXPECT_EQ(KvHexToBuf(AnsiString(""), LSize), nullptr);
  EXPECT_EQ(LSize, 0u);

  auto LOut = StreamOf("old content");
  EXPECT_EQ(KvHexToBuf(AnsiString("6869"), LOut.get()), LOut.get());
  EXPECT_EQ(Content(LOut.get()), "hi");
  EXPECT_THROW(KvHexToBuf(AnsiString("00"), static_cast<TStream*>(nullptr)), EAssertionFailed);

  EXPECT_EQ(KvBufToString(Bytes("foob"), beBase64).Bytes(), "Zm9vYg==");
  EXPECT_EQ(KvBufToString("foob", 4, beBase64Url).Bytes(), "Zm9vYg");
  auto LText = StreamOf("foob");
  EXPECT_EQ(KvBufToString(LText.get(), beHexEncoded).Bytes(), "666F6F62");
  EXPECT_EQ(Str(KvStringToBuf(AnsiString("Zm9vYg"), beBase64)), "foob");
  LBlock = KvStringToBuf(AnsiString("Zm9vYg=="), beBase64Url, LSize);
  EXPECT_EQ(std::string(static_cast<char*>(LBlock), LSize), "foob");
  FreeMem(LBlock);

  // Written at the position, nothing cut.
  auto LTarget = StreamOf("0123456789");
  LTarget->SetPosition(2);
  KvStringToBuf(AnsiString("Zm9v"), beBase64, LTarget.get());
  EXPECT_EQ(Content(LTarget.get()), "01foo56789");
  EXPECT_THROW(KvStringToBuf(AnsiString("Zm9vY"), beBase64), Exception);
}
