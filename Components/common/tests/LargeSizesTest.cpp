// Sizes and counts past 32 bits: each routine refuses what it cannot hold
// with ERangeError before it takes memory or reads, instead of working on a
// size cut to 32 bits. The streams only claim to be huge.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "KvTestStreams.h"
#include "uKvClasses.h"
#include "uKvMD5.h"
#include "uKvNetEncoding.h"

using namespace Korvane;

namespace {

constexpr Int64 KGiB = Int64(1) << 30;

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

void ExpectRangeError(const std::function<void()>& ACall) {
  try {
    ACall();
    ADD_FAILURE() << "no exception";
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), u"Range check error");
  }
}

TEST(LargeSizes, MemoryBufferAndBytesFromAHugeStream) {
  struct TCase {
    const char* Name;
    Int64 Size;
    std::function<void(TStream*)> Call;
  };
  const TCase LCases[] = {
      // The rest of the stream: 4 GiB + 16 would be cut to 16.
      {"buffer, the rest", 4 * KGiB + 16, [](TStream* s) { KvCreateMemoryBuffer(s, 0, -1); }},
      {"buffer, 2^32 left", 4 * KGiB + 16, [](TStream* s) { KvCreateMemoryBuffer(s, 16, -1); }},
      {"buffer, count past 32 bits", 8 * KGiB, [](TStream* s) { KvCreateMemoryBuffer(s, 0, 5 * KGiB); }},
      {"bytes, the rest", 4 * KGiB + 16, [](TStream* s) { TKvBytes b; b.CopyFrom(s, 0, 0); }},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TKvTestHugeStream LStream(c.Size);
    ExpectRangeError([&] { c.Call(&LStream); });
    EXPECT_EQ(LStream.FRead, 0);
  }
  // A count that fits is read as before, wherever it starts.
  TKvTestHugeStream LStream(5 * KGiB);
  EXPECT_EQ(KvCreateMemoryBuffer(&LStream, 4 * KGiB + 1, 10)->GetSize(), 10u);
  EXPECT_EQ(LStream.Position(), 4 * KGiB + 11);
  TKvBytes LBytes;
  EXPECT_EQ(LBytes.CopyFrom(&LStream, 0, 7), 7u);
  EXPECT_EQ(LBytes.GetSize(), 7u);
}

// The stream pairs answer the count they wrote as an Integer; an output that
// could pass that range is refused before anything is read or written.
TEST(LargeSizes, StreamPairsRefuseCountsTheirResultCannotHold) {
  struct TCase {
    const char* Name;
    Int64 InputSize;
    std::function<Integer(TStream*, TStream*)> Call;
  };
  const TCase LCases[] = {
      {"base64 encode", 3 * KGiB + KGiB / 2,
       [](TStream* i, TStream* o) { return TKvNetEncoding::GetBase64ExEncoding()->Encode(i, o); }},
      {"base64url encode", 2 * KGiB,
       [](TStream* i, TStream* o) { return TKvNetEncoding::GetBase64UrlEncoding()->Encode(i, o); }},
      {"base64 decode", 3 * KGiB + KGiB / 2,
       [](TStream* i, TStream* o) { return TKvNetEncoding::GetBase64ExEncoding()->Decode(i, o); }},
      {"hex encode", KGiB + KGiB / 2,
       [](TStream* i, TStream* o) { return TKvNetEncoding::GetHexEncoding()->Encode(i, o); }},
      {"hex decode", 5 * KGiB, [](TStream* i, TStream* o) { return TKvNetEncoding::GetHexEncoding()->Decode(i, o); }},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    // Into a TKvMemoryStream (written in place at its position) and into another stream.
    TOwned<TKvMemoryStream> LKvOut(TKvMemoryStream::Create(4096));
    TOwned<TMemoryStream> LOut(New<TMemoryStream>());
    for (TStream* LOutput : {static_cast<TStream*>(LKvOut.get()), static_cast<TStream*>(LOut.get())}) {
      LOutput->WriteBuffer("kept", 4);
      TKvTestHugeStream LInput(c.InputSize);
      ExpectRangeError([&] { c.Call(&LInput, LOutput); });
      EXPECT_EQ(LInput.FRead, 0);
      EXPECT_EQ(LOutput->Size(), 4);
    }
  }
  // Just inside the range the hex coder still works from a position near the end.
  TKvTestHugeStream LInput(4 * KGiB);
  LInput.SetPosition(4 * KGiB - 3);
  TOwned<TKvMemoryStream> LOut(TKvMemoryStream::Create(4096));
  EXPECT_EQ(TKvNetEncoding::GetHexEncoding()->Encode(&LInput, LOut.get()), 6);
}

TEST(LargeSizes, CountsAndPositionsOfTheRunTimeLibrary) {
  // A negative count would be taken as nearly 4 GiB of input.
  const char LByte = 'a';
  ExpectRangeError([&] { MD5Hash(&LByte, -1); });
  // The 32-bit seek cannot tell a position past 2 GiB.
  TKvTestHugeStream LStream(3 * KGiB);
  ExpectRangeError([&] { LStream.Seek(Integer(0), soFromEnd); });
  EXPECT_EQ(LStream.Position(), 3 * KGiB) << "the position is set, only the answer is refused";
  EXPECT_EQ(LStream.Seek(Integer(100), soFromBeginning), 100);
}

}  // namespace
