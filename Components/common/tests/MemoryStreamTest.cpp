/*
 * Pins down the exact behaviour of the in-memory stream and the raw-memory, pointer and
 * file-stream helpers declared in uKvClasses.h: allocation sizes, positions, error texts and who
 * frees what. The tests share no state; each builds its own stream or block on the spot.
 * TProbeStream makes the allocated size visible, Pattern supplies recognisable data, Content reads
 * a stream back through its buffer pointer, and ExpectMessage checks a failure by class and text.
 * Many of the expected numbers follow from one another within a test, so the order of the calls in
 * a test body matters.
 */
#include <gtest/gtest.h>

#include "KvTestStreams.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>

#include "uKvClasses.h"

using namespace Korvane;

namespace {

// Shows the allocated size, which growth is about.
class TProbeStream : public TKvMemoryStream {
 public:
  using TKvMemoryStream::TKvMemoryStream;
  NativeUInt BufferSize() const { return FBufferSize; }
};

// Copies straight from the buffer, from byte 0 up to Size(), so the position is neither used nor
// moved. A test can therefore check the content in the middle of a sequence and still assert the
// position afterwards.
std::string Content(TKvMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Buffer()), static_cast<size_t>(AStream.Size()));
}

// Repeats a to z, so index 26 is 'a' again. Neighbouring bytes always differ, which makes a
// shifted or partly copied block show up in a comparison.
std::string Pattern(size_t ACount) {
  std::string s(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Runs the action and demands an exception whose class name is exactly Exception, so a derived
// class with the same text fails too. The catch takes only Exception and its descendants; anything
// else leaves the helper and fails the calling test.
void ExpectMessage(const std::function<void()>& AAction, const char16_t* AMessage) {
  try {
    AAction();
    // ADD_FAILURE records the failure without throwing, so the catch below does not see it and the
    // calling test carries on.
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), u"Exception");
    EXPECT_EQ(e.Message(), AMessage);
  }
}

using TStringSource = TKvTestByteStream;

// ---------------------------------------------------------------------------
// Growth

TEST(KvMemoryStream, GrowsInWholeBlocksKeepingOneSpareByte) {
  struct Case {
    size_t Written;
    NativeUInt Buffer;
  };
  // The first block holds at most 15 bytes of content: 15 + 1 spare = 16 still fits, while 16 + 1
  // = 17 needs a second block and gives 32. For 100 bytes, 101 rounds up to 7 blocks of 16, which
  // is 112. An empty stream already reports one whole block.
  const Case cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 48}, {32, 48}, {100, 112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Written);
    TProbeStream s(16);
    std::string data = Pattern(c.Written);
    EXPECT_EQ(s.Write(data.data(), static_cast<Int64>(data.size())), static_cast<Int64>(c.Written));
    EXPECT_EQ(s.BufferSize(), c.Buffer);
    EXPECT_EQ(s.Size(), static_cast<Int64>(c.Written));
    EXPECT_EQ(s.Position(), static_cast<Int64>(c.Written));
    EXPECT_EQ(Content(s), data);
  }

  // Written in steps, the content survives every move of the buffer.
  TProbeStream s(16);
  std::string expected;
  // Fifteen single bytes, 'A' to 'O', leave just the spare byte free. The sixteenth, 'P', would
  // use it up, so that write is the one that has to grow the buffer.
  for (int i = 0; i < 15; ++i) s.WriteByte(static_cast<Byte>('A' + i));
  EXPECT_EQ(s.BufferSize(), 16u);
  s.WriteByte('P');
  EXPECT_EQ(s.BufferSize(), 32u);
  std::string more = Pattern(1000);
  s.WriteBuffer(more.data(), 1000);
  EXPECT_EQ(Content(s), "ABCDEFGHIJKLMNOP" + more);
  // The stream now holds 16 + 1000 = 1016 bytes. With the spare byte that is 1017, and the next
  // multiple of 16 is 1024.
  EXPECT_EQ(s.BufferSize(), 1024u);
}

// Growth depends on where a write ends, not on how much is written in total. Here 10 + 4 + 2 bytes
// go in, but the furthest end is 12, so the single 16-byte block is enough throughout.
TEST(KvMemoryStream, WritesInsideTheContentOverwriteWithoutGrowing) {
  TProbeStream s(16);
  s.WriteBuffer("0123456789", 10);
  s.SetPosition(8);
  s.WriteBuffer("ABCD", 4);  // passes the end: extends
  EXPECT_EQ(Content(s), "01234567ABCD");
  s.SetPosition(2);
  s.WriteBuffer("xy", 2);
  EXPECT_EQ(Content(s), "01xy4567ABCD");
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(s.BufferSize(), 16u);
  // A count of zero or below is answered with 0 and changes nothing; it is not an error.
  EXPECT_EQ(s.Write("z", 0), 0);
  EXPECT_EQ(s.Write("z", -1), 0);
  EXPECT_EQ(s.Size(), 12);
}

// One stream goes through shrinking, growing and clearing, so each step starts from the size and
// position the step before it left behind.
TEST(KvMemoryStream, SetSizeAndClearReallocateAndClampThePosition) {
  TProbeStream s(16);
  std::string data = Pattern(20);
  s.WriteBuffer(data.data(), 20);

  // The position was 20, after the last byte written. Cutting the size to 5 pulls it back to 5,
  // and the allocation falls back to one block.
  s.SetSize(5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.BufferSize(), 16u);
  s.SetPosition(0);
  char buf[32];
  // Asks for 32 bytes where 5 exist. Read returns the number it delivered instead of raising,
  // unlike the typed reads.
  EXPECT_EQ(s.Read(buf, 32), 5);
  EXPECT_EQ(std::string(buf, 5), data.substr(0, 5));

  s.SetPosition(2);
  s.SetSize(40);  // grows; the position stays, the new bytes are zeros
  EXPECT_EQ(s.BufferSize(), 48u);
  EXPECT_EQ(s.Position(), 2);
  // Only the first 5 bytes survive. The bytes cut off by SetSize(5) must not reappear when the
  // stream grows over the same offsets again.
  EXPECT_EQ(Content(s), data.substr(0, 5) + std::string(35, '\0'));
  s.SetSize(32);  // a multiple of the block still gets its spare block
  EXPECT_EQ(s.BufferSize(), 48u);

  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  // Clear goes back to one block rather than to no buffer, and the stream stays usable, as the
  // next write shows.
  EXPECT_EQ(s.BufferSize(), 16u);
  s.WriteBuffer("again", 5);
  EXPECT_EQ(Content(s), "again");
}

// ---------------------------------------------------------------------------
// Seek

TEST(KvMemoryStream, SeekStaysBetweenStartAndEnd) {
  TKvMemoryStream s(16);
  s.WriteBuffer("0123456789", 10);
  struct Case {
    Int64 From;
    Int64 Offset;
    TSeekOrigin Origin;
    Int64 Result;
  };
  // Every target is limited to the range 0 to 10 and no seek fails. From soEnd the distance counts
  // backwards whatever its sign: 3 and -3 both give 10 - 3 = 7. The INT64_MAX and INT64_MIN rows
  // demand that the limit holds even where adding the offset to the position, or negating it,
  // would overflow 64 bits.
  const Case cases[] = {
      {0, 3, soBeginning, 3},
      {0, 10, soBeginning, 10},
      {4, 100, soBeginning, 10},
      {4, -5, soBeginning, 0},
      {7, 2, soCurrent, 9},
      {7, 3, soCurrent, 10},
      {7, 4, soCurrent, 10},
      {7, -7, soCurrent, 0},
      {7, -100, soCurrent, 0},
      {7, INT64_MAX, soCurrent, 10},
      {7, INT64_MIN, soCurrent, 0},
      {2, 0, soEnd, 10},
      {2, 3, soEnd, 7},
      {2, 10, soEnd, 0},
      {2, 100, soEnd, 0},
      {2, -3, soEnd, 7},
      {2, INT64_MIN, soEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " " + std::to_string(c.Offset) + " " +
                 std::to_string(static_cast<int>(c.Origin)));
    // Each case sets its own starting point, since the seek of the case before has moved the
    // stream.
    s.SetPosition(c.From);
    EXPECT_EQ(s.Seek(c.Offset, c.Origin), c.Result);
    EXPECT_EQ(s.Position(), c.Result);
  }
  // The 32-bit form seeks the same way.
  EXPECT_EQ(s.Seek(3, soFromEnd), 7);
  EXPECT_EQ(s.ReadByte(), '7');  // the byte at size - 3
  EXPECT_EQ(s.Seek(100, soFromBeginning), 10);
  EXPECT_EQ(s.Seek(-2, soFromCurrent), 8);
}

// ---------------------------------------------------------------------------
// Wrapped buffers

TEST(KvMemoryStream, AWrappedBufferIsReadAndOverwrittenInPlaceButNeverResized) {
  char memory[] = "wrapped!";
  TProbeStream s(memory, 8);
  EXPECT_EQ(s.Buffer(), memory);
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.BlockSize(), 0u);
  EXPECT_EQ(s.BufferSize(), 8u);
  EXPECT_EQ(s.ReadLongWord(), 0x70617277u);  // "wrap"

  s.SetPosition(4);
  s.WriteBuffer("PED!", 4);  // ends exactly at the end: fits
  EXPECT_STREQ(memory, "wrapPED!");
  EXPECT_EQ(s.Position(), 8);

  // From 6, three bytes would end at 9, one past the 8 available. The write is refused as a whole;
  // the two bytes that would have fitted are not stored either.
  s.SetPosition(6);
  ExpectMessage([&] { s.Write("xyz", 3); }, u"It is not possible to resize the buffer!");
  // Unchanged, and nothing written beyond the caller's memory.
  EXPECT_EQ(s.Position(), 6);
  EXPECT_EQ(s.Size(), 8);
  EXPECT_STREQ(memory, "wrapPED!");
  // Any change of size is refused, even a smaller one that the existing memory could hold.
  ExpectMessage([&] { s.SetSize(4); }, u"It is not possible to resize the buffer!");
  ExpectMessage([&] { s.Clear(); }, u"It is not possible to resize the buffer!");
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Position(), 6);

  // The stream does not own the memory: freeing it leaves the memory alone
  // (ASan would report a bad free).
  TKvMemoryStream* w = TKvMemoryStream::WrapBuffer(memory, 8);
  w->Free();
  EXPECT_STREQ(memory, "wrapPED!");
}

// Block size 0 means no resizing for a stream that owns its buffer as well, and the error is the
// same as for a wrapped one. It is not permanent: once SetBlockSize gives a real block size, the
// same write succeeds.
TEST(KvMemoryStream, BlockSizeZeroCannotGrow) {
  TKvMemoryStream s(0);
  ExpectMessage([&] { s.WriteByte(1); }, u"It is not possible to resize the buffer!");
  ExpectMessage([&] { s.SetSize(1); }, u"It is not possible to resize the buffer!");
  s.SetBlockSize(4);
  s.WriteByte(1);
  EXPECT_EQ(s.Size(), 1);
}

// ---------------------------------------------------------------------------
// Typed reads and writes

TEST(KvMemoryStream, TypedWritesAndReadsAreLittleEndian) {
  std::unique_ptr<TKvMemoryStream, void (*)(TKvMemoryStream*)> s(TKvMemoryStream::Create(16),
                                                                 [](TKvMemoryStream* p) { p->Free(); });
  // The values are chosen so that the bytes in memory count up from 0x01 to 0x11 across all the
  // field widths. Any swapped byte order or wrong width breaks the run. The empty WriteBytes must
  // add nothing.
  s->WriteByte(0x01);
  s->WriteWord(0x0302);
  s->WriteLongWord(0x07060504);
  s->WriteInt64(0x0F0E0D0C0B0A0908);
  s->WriteBytes({0x10, 0x11});
  s->WriteBytes({});
  s->WriteInt64(-2);
  std::string expected;
  for (int i = 1; i <= 0x11; ++i) expected += static_cast<char>(i);
  // -2 in two's complement is FE followed by seven FF bytes when stored lowest byte first.
  expected += std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  EXPECT_EQ(Content(*s), expected);

  s->SetPosition(0);
  EXPECT_EQ(s->ReadByte(), 0x01);
  EXPECT_EQ(s->ReadWord(), 0x0302);
  EXPECT_EQ(s->ReadLongWord(), 0x07060504u);
  EXPECT_EQ(s->ReadInt64(), 0x0F0E0D0C0B0A0908);
  EXPECT_EQ(s->ReadBytes(2), (TBytes{0x10, 0x11}));
  Byte tail[8];
  s->ReadBytes(tail, 8);
  EXPECT_EQ(tail[0], 0xFE);
  // Seeks to 8 bytes before the end, where the last Int64 begins; the positive distance is right
  // for this stream's soEnd.
  s->Seek(Int64(8), soEnd);
  EXPECT_EQ(s->ReadInt64(), -2);
}

TEST(KvMemoryStream, ShortTypedReadsRaiseUnexpectedEOFAfterTakingWhatWasThere) {
  TKvMemoryStream s(16);
  s.WriteBuffer("abcdefg", 7);
  struct Case {
    const char* Name;
    Int64 From;
    std::function<void()> Read;
  };
  // Each start leaves the read at least one byte short of the 7 stored: ReadLongWord from 4 finds
  // 3 of its 4 bytes, ReadInt64 from 0 finds 7 of 8. The position ends at 7 every time, so a
  // failed typed read is not undone, and a caller that wants to retry has to restore the position
  // itself.
  const Case cases[] = {
      {"ReadByte", 7, [&] { s.ReadByte(); }},
      {"ReadWord", 6, [&] { s.ReadWord(); }},
      {"ReadLongWord", 4, [&] { s.ReadLongWord(); }},
      {"ReadInt64", 0, [&] { s.ReadInt64(); }},
      {"ReadBytes", 5, [&] { s.ReadBytes(3); }},
      {"ReadBytes into memory", 5, [&] {
         Byte buf[3];
         s.ReadBytes(buf, 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    s.SetPosition(c.From);
    ExpectMessage(c.Read, u"Unexpected EOF");
    EXPECT_EQ(s.Position(), 7);
  }
  s.SetPosition(0);
  // Counts below 1 break a precondition and raise EAssertionFailed, not the EOF error, and the
  // position stays at 0.
  EXPECT_THROW(s.ReadBytes(0), EAssertionFailed);
  Byte one;
  EXPECT_THROW(s.ReadBytes(&one, -1), EAssertionFailed);
  EXPECT_EQ(s.Position(), 0);
}

// ---------------------------------------------------------------------------
// Memory blocks

TEST(KvMemoryBuffer, BlocksCarryTheirSizeAndCloneTheirData) {
  PKvMemoryBuffer empty = KvGetMem(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Size, 0u);
  PKvMemoryBuffer emptyClone = KvCloneMem(empty);
  ASSERT_NE(emptyClone, nullptr);
  EXPECT_NE(emptyClone, empty);
  EXPECT_EQ(emptyClone->Size, 0u);
  KvFreeMem(empty);
  KvFreeMem(emptyClone);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(emptyClone, nullptr);
  KvFreeMem(empty);  // nil is fine

  PKvMemoryBuffer b = KvGetMem(64);
  EXPECT_EQ(b->Size, 64u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Data()), 64), std::string(64, '\0'));
  // The data follows the size field directly: the layout crosses libraries.
  EXPECT_EQ(reinterpret_cast<Byte*>(b) + sizeof(NativeUInt), b->Data());
  std::memcpy(b->Data(), "block", 5);

  // The block may move, so KvReallocateMem updates the variable passed in; other copies of the old
  // pointer must not be used afterwards. Content is kept up to the smaller of the two sizes:
  // "block" survives growing, and "blo" survives the cut to 3.
  KvReallocateMem(b, 100000);
  EXPECT_EQ(b->Size, 100000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Data()), 5), "block");
  KvReallocateMem(b, 3);
  EXPECT_EQ(b->Size, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->Data()), 3), "blo");

  PKvMemoryBuffer c = KvCloneMem(b);
  EXPECT_NE(c, b);
  EXPECT_EQ(c->Size, 3u);
  b->Data()[0] = 'X';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c->Data()), 3), "blo");
  KvFreeMem(b);
  KvFreeMem(c);
  EXPECT_EQ(KvCloneMem(nullptr), nullptr);

  PKvMemoryBuffer fresh = nullptr;
  // Starting from null, reallocation acts as a plain allocation.
  KvReallocateMem(fresh, 4);
  EXPECT_EQ(fresh->Size, 4u);
  KvFreeMem(fresh);
}

TEST(KvMemoryBuffer, ByteArraysAndReversal) {
  // Starts at a wrong value on purpose, so the test sees that an empty array sets the size to 0
  // rather than leaving it untouched.
  Cardinal size = 99;
  EXPECT_EQ(KvByteArrToBuf(TBytes(), size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KvBufToByteArr(nullptr, 0), TBytes());

  TBytes bytes{1, 2, 3, 4, 5};
  void* buf = KvByteArrToBuf(bytes, size);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(KvBufToByteArr(buf, size), bytes);
  KvReverseBuffer(buf, size);
  EXPECT_EQ(KvBufToByteArr(buf, size), (TBytes{5, 4, 3, 2, 1}));
  // Reverses only the first 4 of the 5 bytes: 5 4 3 2 becomes 2 3 4 5 and the final 1 stays put.
  KvReverseBuffer(buf, 4);
  EXPECT_EQ(KvBufToByteArr(buf, size), (TBytes{2, 3, 4, 5, 1}));
  KvReverseBuffer(buf, 0);
  KvReverseBuffer(nullptr, 0);
  EXPECT_EQ(KvBufToByteArr(buf, size), (TBytes{2, 3, 4, 5, 1}));
  FreeMem(buf);
}

// ---------------------------------------------------------------------------
// Stream buffers

TEST(KvStreamBuffers, MemoryStreamsAreHandedOutInPlaceOthersAreCopied) {
  TKvMemoryStream kv(16);
  kv.WriteBuffer("0123456789", 10);
  kv.SetPosition(3);
  void* buf = nullptr;
  Cardinal size = 0;
  EXPECT_FALSE(KvStreamToReadBuf(&kv, buf, size));
  EXPECT_EQ(buf, static_cast<Byte*>(kv.Buffer()) + 3);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(kv.Position(), 3);

  TMemoryStream rtl;
  rtl.WriteBuffer("abcdef", 6);
  rtl.SetPosition(2);
  EXPECT_FALSE(KvStreamToReadBuf(&rtl, buf, size));
  EXPECT_EQ(buf, static_cast<Byte*>(rtl.Memory()) + 2);
  EXPECT_EQ(size, 4u);
  rtl.SetPosition(50);  // past its end: nothing left
  EXPECT_FALSE(KvStreamToReadBuf(&rtl, buf, size));
  EXPECT_EQ(size, 0u);

  TStringSource other("other stream");
  other.SetPosition(6);
  EXPECT_TRUE(KvStreamToReadBuf(&other, buf, size));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(static_cast<char*>(buf), size), "stream");
  EXPECT_EQ(other.Position(), 12);
  FreeMem(buf);
}

// Unlike KvStreamToReadBuf, nothing has to be freed: a copy lands in store, so the pointer is good
// only while store is alive and unchanged. The position is put back even when the bytes had to be
// read.
TEST(KvStreamBuffers, RestBytesLeaveThePositionWhereItWas) {
  TBytes store;
  size_t count = 0;
  TKvMemoryStream kv(16);
  kv.WriteBuffer("0123456789", 10);
  kv.SetPosition(3);
  EXPECT_EQ(KvStreamRestBytes(&kv, count, store), static_cast<Byte*>(kv.Buffer()) + 3);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(kv.Position(), 3);

  TMemoryStream rtl;
  rtl.WriteBuffer("abcdef", 6);
  rtl.SetPosition(50);  // past its end: nothing left, nothing read beyond it
  EXPECT_EQ(KvStreamRestBytes(&rtl, count, store), static_cast<Byte*>(rtl.Memory()) + 6);
  EXPECT_EQ(count, 0u);

  TStringSource other("other stream");
  other.SetPosition(6);
  const Byte* p = KvStreamRestBytes(&other, count, store);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), count), "stream");
  EXPECT_EQ(p, store.data());
  EXPECT_EQ(other.Position(), 6);
}

TEST(KvStreamBuffers, WriteBuffersExtendMemoryStreamsInPlaceAndKeepWhatFollows) {
  TKvMemoryStream kv(16);
  kv.WriteBuffer("0123456789", 10);

  // In the middle: the content stays as long as it was.
  kv.SetPosition(2);
  void* buf = nullptr;
  EXPECT_FALSE(KvStreamToWriteBuf(&kv, buf, 3));
  EXPECT_EQ(buf, static_cast<Byte*>(kv.Buffer()) + 2);
  std::memcpy(buf, "abc", 3);
  EXPECT_EQ(Content(kv), "01abc56789");

  // Over the end: extended to position + size.
  kv.SetPosition(8);
  // Position 8 plus 40 gives a size of 48, more than the first 16-byte block can hold. The buffer
  // may move, so the pointer from the earlier call is stale and only the one set here may be
  // written through.
  EXPECT_FALSE(KvStreamToWriteBuf(&kv, buf, 40));
  EXPECT_EQ(kv.Size(), 48);
  std::memcpy(buf, Pattern(40).data(), 40);
  EXPECT_EQ(Content(kv), "01abc567" + Pattern(40));

  // A wrapped buffer is written in place while the block fits.
  char memory[] = "fixed";
  TKvMemoryStream wrapped(memory, 5);
  wrapped.SetPosition(1);
  EXPECT_FALSE(KvStreamToWriteBuf(&wrapped, buf, 4));
  std::memcpy(buf, "IXED", 4);
  EXPECT_STREQ(memory, "fIXED");
  // From position 1, four bytes end exactly at 5 and fit, but five would end at 6, and wrapped
  // memory cannot grow.
  EXPECT_THROW(KvStreamToWriteBuf(&wrapped, buf, 5), Exception);

  TStringSource other("");
  EXPECT_TRUE(KvStreamToWriteBuf(&other, buf, 8));
  ASSERT_NE(buf, nullptr);
  std::memset(buf, 0, 8);  // ASan checks that the block has the room
  FreeMem(buf);
}

// ---------------------------------------------------------------------------
// Pointer arithmetic

TEST(KvPointers, ArithmeticIsInBytesWhateverThePointerType) {
  uint32_t words[8] = {};
  uint32_t* p = words;
  // Eight bytes are two uint32_t elements, so the result is words[2], not words[8] as ordinary
  // pointer arithmetic would give.
  EXPECT_EQ(KvPtrAdd(p, 8), &words[2]);
  EXPECT_EQ(KvPtrAdd(&words[4], -4), &words[3]);
  KvIncPtr(p, 12u);
  EXPECT_EQ(p, &words[3]);
  KvIncPtr(p, Int64(-8));
  EXPECT_EQ(p, &words[1]);
  KvIncPtr(p, size_t(4));
  EXPECT_EQ(p, &words[2]);

  // KvPtrDiff gives an unsigned distance and KvPtrDiffS a signed one, so a lower first pointer
  // belongs with the signed form.
  EXPECT_EQ(KvPtrDiff(&words[5], &words[1]), 16u);
  EXPECT_EQ(KvPtrDiffS(&words[1], &words[5]), -16);

  EXPECT_EQ(KvPtr2UInt(KvUInt2Ptr(0x1234)), 0x1234u);
  EXPECT_EQ(KvPtr2Int(KvInt2Ptr(-16)), -16);
  // Widening follows the argument's type: the signed -16 is sign-extended, whereas the unsigned
  // 0xFFFFFFF0 is zero-extended. On a 64-bit platform these two give different pointers although
  // their low 32 bits are equal.
  EXPECT_EQ(KvOrdinal2Ptr(-16), KvInt2Ptr(-16));
  EXPECT_EQ(KvOrdinal2Ptr(0xFFFFFFF0u), KvUInt2Ptr(0xFFFFFFF0u));

  Cardinal lo = 0, hi = 0;
  KvSplitPtr(words, lo, hi);
  EXPECT_EQ(KvCombinePtr(lo, hi), static_cast<void*>(words));
  KvSplitPtr(KvUInt2Ptr(static_cast<NativeUInt>(0x89ABCDEF01234567ull)), lo, hi);
  EXPECT_EQ(lo, 0x01234567u);
  EXPECT_EQ(hi, 0x89ABCDEFu);
}

// ---------------------------------------------------------------------------
// TKvFileStream

TEST(KvFileStream, WritesAnsiBytesAndUtf16CodeUnits) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvfile-XXXXXX").string();
  // mkdtemp replaces the X characters in place and creates the directory, so tmpl holds the real
  // name only after this call.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path dir = tmpl;
  {
    // The inner block ends the stream's life, and with it the open file, before the file is read
    // back below.
    TKvFileStream f(Utf8ToString((dir / "s.bin").string()), fmCreate);
    f.WriteString(AnsiString("caf\xE9"));
    f.WriteString(AnsiString());
    f.WriteString(String(u"\u00E9\u20AC\U0001F600"));
    f.WriteString(String());
    // Four ANSI bytes plus four UTF-16 units of two bytes: one each for the first two characters
    // and a surrogate pair for the third. The empty strings add neither a length nor a terminator.
    EXPECT_EQ(f.Size(), 4 + 8);
  }
  std::ifstream in(dir / "s.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The explicit length of 12 is needed because the data contains zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(bytes, std::string("caf\xE9"
                               "\xE9\x00\xAC\x20\x3D\xD8\x00\xDE",
                               12));
  std::filesystem::remove_all(dir);
}

}  // namespace
