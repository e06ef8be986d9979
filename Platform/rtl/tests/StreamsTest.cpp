/*
 * Checks the stream classes from the shared base upward. TTrickleStream forces short transfers, so
 * the loops, copying and seeking that TStream builds on the virtual Read, Write and Seek are
 * tested without files; then come memory streams, file streams and a handle stream on a pipe. The
 * file tests share a fixture that gives each test its own temporary folder, and they often check
 * results with the standard library or system calls, not only through the stream being tested.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Passes the length explicitly so that zero bytes inside the content are compared too.
std::string Bytes(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// A stream over a string that hands out at most FStep bytes per call, like a
// pipe or a socket does, and takes at most FStep bytes per write.
class TTrickleStream : public TStream {
 public:
  TTrickleStream(std::string AData, Int64 AStep) : FData(std::move(AData)), FStep(AStep) {}
  using TStream::Seek;
  // Hands out the smallest of the request, the step and what is left: 7 bytes of ten at step 3
  // arrive as 3, 3 and 1. A position at or past the end makes the remainder zero or negative,
  // which reads as 0.
  Int64 Read(void* ABuffer, Int64 ACount) override {
    Int64 n = std::min<Int64>({ACount, FStep, static_cast<Int64>(FData.size()) - FPos});
    if (n <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  // Overwrites from FPos and grows the string when the write runs past its end. If FPos already
  // lies beyond the end, replace throws std::out_of_range. A step of 0 makes the stream refuse
  // every write.
  Int64 Write(const void* ABuffer, Int64 ACount) override {
    Int64 n = std::min(ACount, FStep);
    if (n <= 0) return 0;
    FData.replace(static_cast<size_t>(FPos), static_cast<size_t>(n), static_cast<const char*>(ABuffer),
                  static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  // Sets the position without clamping it. This override hides the base's other Seek overloads,
  // which the using declaration above brings back.
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    Int64 base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos
                                                                   : static_cast<Int64>(FData.size());
    FPos = base + AOffset;
    return FPos;
  }
  std::string FData;
  Int64 FStep;
  Int64 FPos = 0;
};

// ---------------------------------------------------------------------------
// TStream transfers

TEST(RtlStreams, BufferTransfersLoopOverPartialCallsAndRaiseWhenNothingComes) {
  TTrickleStream src("abcdefghij", 3);
  char buf[8] = {};
  src.ReadBuffer(buf, 7);
  EXPECT_EQ(std::string(buf, 7), "abcdefg");
  try {
    // The first read call returns the last 3 bytes and the next returns 0, which must raise
    // instead of looping for ever.
    src.ReadBuffer(buf, 4);  // 3 left
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), u"Stream read error");
  }

  TTrickleStream dst(std::string(10, '.'), 2);
  dst.WriteBuffer("12345", 5);
  EXPECT_EQ(dst.FData, "12345.....");
  TTrickleStream full("", 0);  // takes nothing
  try {
    full.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), u"Stream write error");
  }
  // Zero bytes always succeed.
  full.ReadBuffer(buf, 0);
  full.WriteBuffer(buf, 0);
}

TEST(RtlStreams, CopyFromTakesTheWholeSourceForCountZeroOrTheRestFromThePosition) {
  std::string big(200000, '\0');
  // The pattern repeats every 256 bytes and 5000 is not a multiple of 256, so a lost or repeated
  // chunk would shift the bytes and show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  TTrickleStream src(big, 5000);
  // Count 0 must rewind the source first: copying from 1234 would give only 198766 bytes.
  src.SetPosition(1234);

  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(&src, 0), 200000);
  EXPECT_EQ(Bytes(dst), big);

  src.SetPosition(10);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(&src, 100), 100);
  EXPECT_EQ(Bytes(part), big.substr(10, 100));
  EXPECT_EQ(src.Position(), 110);

  src.SetPosition(199990);
  EXPECT_THROW(part.CopyFrom(&src, 11), EReadError);
}

TEST(RtlStreams, SizeAndThe32BitSeekWorkThroughTheVirtualSeek) {
  TTrickleStream s("0123456789", 100);
  s.SetPosition(4);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Position(), 4);  // Size leaves the position
  // These constants select the 32-bit overload, which has to end in the override above: 10 - 3 =
  // 7, then 7 + 1 = 8.
  EXPECT_EQ(s.Seek(-3, soFromEnd), 7);
  EXPECT_EQ(s.Seek(1, soFromCurrent), 8);
  EXPECT_EQ(s.Seek(2, soFromBeginning), 2);
  EXPECT_THROW(s.SetSize(3), EStreamError);
}

// ---------------------------------------------------------------------------
// TMemoryStream

TEST(RtlStreams, MemoryStreamReadsWritesAndFillsGapsWithZeros) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  // Seeking past the end is allowed: 5 + 2 = 7. The write there fills bytes 5 and 6 with zeros and
  // brings the size to 8.
  EXPECT_EQ(s.Seek(Int64(2), soEnd), 7);
  s.WriteBuffer("!", 1);
  EXPECT_EQ(Bytes(s), std::string("hello\0\0!", 8));
  EXPECT_EQ(s.Seek(Int64(1), soBeginning), 1);
  s.WriteBuffer("EL", 2);  // overwrite inside keeps the size
  EXPECT_EQ(s.Size(), 8);

  char buf[16];
  s.SetPosition(0);
  EXPECT_EQ(s.Read(buf, 16), 8);
  EXPECT_EQ(std::string(buf, 8), std::string("hELlo\0\0!", 8));
  EXPECT_EQ(s.Read(buf, 16), 0);
  // Positions past the end or before the start read nothing.
  s.SetPosition(100);
  EXPECT_EQ(s.Read(buf, 4), 0);
  s.SetPosition(-3);
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_EQ(s.Size(), 8);
}

TEST(RtlStreams, MemoryStreamSetSizeZeroesNewBytesAndPullsThePositionBack) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  // Shrinking moves the position from 6 to the new end, 3; growing afterwards leaves it at 3.
  s.SetSize(3);
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(s.Position(), 3);
  s.SetSize(20000);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_GE(s.Capacity(), 20000);
  std::string content = Bytes(s);
  EXPECT_EQ(content.substr(0, 3), "abc");
  EXPECT_EQ(content.substr(3), std::string(19997, '\0'));
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
}

// ---------------------------------------------------------------------------
// Files

class RtlFileStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the name is
    // read back from tmpl. If it fails, FDir stays empty and TearDown has nothing to remove.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvstreams-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  String PathOf(const std::string& AName) const { return Utf8ToString((FDir / AName).string()); }
  std::string Utf8PathOf(const std::string& AName) const { return (FDir / AName).string(); }
  std::string FileBytes(const std::string& AName) const {
    std::ifstream f(FDir / AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // test opens the file.
  void MakeFile(const std::string& AName, const std::string& ABytes) const {
    std::ofstream(FDir / AName, std::ios::binary) << ABytes;
  }

  std::filesystem::path FDir;
};

TEST_F(RtlFileStreams, CreateWritesSeeksAndResizes) {
  auto f = std::unique_ptr<TFileStream>(New<TFileStream>(PathOf("a.bin"), fmCreate));
  f->WriteBuffer("0123456789", 10);
  EXPECT_EQ(f->Size(), 10);
  EXPECT_EQ(f->Seek(Int64(-4), soEnd), 6);
  char buf[4];
  f->ReadBuffer(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(f->Seek(Int64(-8), soCurrent), 2);
  EXPECT_EQ(f->Seek(3, soFromBeginning), 3);

  // Unlike a memory stream, a file stream ends up at the new size after SetSize, even when it
  // grows: 3 becomes 4, then 6.
  f->SetSize(4);
  EXPECT_EQ(f->Size(), 4);
  EXPECT_EQ(f->Position(), 4);
  f->SetSize(6);
  EXPECT_EQ(f->Position(), 6);
  f.reset();
  EXPECT_EQ(FileBytes("a.bin"), std::string("0123\0\0", 6));

  // fmCreate empties an existing file.
  TFileStream again(PathOf("a.bin"), fmCreate);
  EXPECT_EQ(again.Size(), 0);
  EXPECT_EQ(again.FileName(), PathOf("a.bin"));
}

TEST_F(RtlFileStreams, AccessModesLimitWhatTheStreamMayDo) {
  MakeFile("r.txt", "abc");
  {
    TFileStream r(PathOf("r.txt"), fmOpenRead);
    char buf[3];
    r.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The raw call reports a refused access as -1; the buffer call turns that into an exception.
    EXPECT_EQ(r.Write("x", 1), -1);
    EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
  }
  {
    TFileStream w(PathOf("r.txt"), fmOpenWrite | fmShareDenyNone);
    char buf[1];
    EXPECT_EQ(w.Read(buf, 1), -1);
    // The failed reads must not move the position, or the X below would not replace the first
    // byte.
    EXPECT_THROW(w.ReadBuffer(buf, 1), EReadError);
    w.WriteBuffer("X", 1);  // opening for writing keeps the content
  }
  EXPECT_EQ(FileBytes("r.txt"), "Xbc");
  {
    TFileStream rw(PathOf("r.txt"), fmOpenReadWrite);
    rw.Seek(Int64(0), soEnd);
    rw.WriteBuffer("d", 1);
    rw.SetPosition(0);
    char buf[4];
    rw.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "Xbcd");
  }
}

TEST_F(RtlFileStreams, OpenAndCreateFailuresCarryTheFileNameAndTheSystemText) {
  MakeFile("f", "");
  std::filesystem::create_directory(FDir / "dir");
  struct Case {
    std::string Name;
    Word Mode;
    bool Create;
    int Errno;
  };
  // Each row gives the expected system error. Linux lets a directory be opened for reading, so the
  // EISDIR row for fmOpenRead needs a check beyond the open call.
  const Case cases[] = {
      {"missing", fmOpenRead, false, ENOENT},
      {"missing", fmOpenReadWrite | fmShareExclusive, false, ENOENT},
      {"dir", fmOpenRead, false, EISDIR},
      {"f", 3, false, EINVAL},                  // no such access mode
      {"f", fmOpenRead | 0x50, false, EINVAL},  // no such share mode
      {"no/such/folder", fmCreate, true, ENOENT},
      {"dir", fmCreate, true, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + " mode " + std::to_string(c.Mode));
    String name = PathOf(c.Name);
    String text = Utf8ToString(std::strerror(c.Errno));
    try {
      TFileStream f(name, c.Mode);
      ADD_FAILURE() << "opened";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.Create);
      EXPECT_EQ(e.Message(), u"Cannot create file \"" + name + u"\". " + text);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.Create);
      EXPECT_EQ(e.Message(), u"Cannot open file \"" + name + u"\". " + text);
    }
  }
  // A NUL would cut the name short: "f" exists, "f\0x" must not open it.
  String cut = PathOf("f") + u'\0' + u"x";
  EXPECT_THROW(TFileStream(cut, fmOpenRead), EFOpenError);
}

TEST_F(RtlFileStreams, ShareModesMapToAdvisoryLocks) {
  MakeFile("s", "data");
  struct Case {
    Word First;
    Word Second;
    bool SecondOpens;
  };
  // fmShareExclusive takes an exclusive lock and fmShareDenyWrite a shared one; the other two
  // modes take none. So two fmShareDenyWrite streams coexist, while either kind blocks a later
  // exclusive open. Both streams live in one process, so the lock must belong to the open file,
  // not to the process.
  const Case cases[] = {
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyWrite, false},
      {fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareExclusive, false},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareExclusive, true},
      // Advisory only: opens that take no lock are not kept out.
      {fmOpenRead | fmShareExclusive, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyRead, fmOpenRead | fmShareExclusive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.First) + " then " + std::to_string(c.Second));
    TFileStream first(PathOf("s"), c.First);
    if (c.SecondOpens) {
      EXPECT_NO_THROW(TFileStream(PathOf("s"), c.Second));
    } else {
      try {
        TFileStream second(PathOf("s"), c.Second);
        ADD_FAILURE() << "second open succeeded";
      } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(),
                  u"Cannot open file \"" + PathOf("s") + u"\". " + Utf8ToString(std::strerror(EWOULDBLOCK)));
      }
    }
  }
  // The lock goes with the stream.
  { TFileStream first(PathOf("s"), fmOpenRead | fmShareExclusive); }
  EXPECT_NO_THROW(TFileStream(PathOf("s"), fmOpenRead | fmShareExclusive));
}

TEST_F(RtlFileStreams, RefusedCreateLeavesTheLockedFileAlone) {
  MakeFile("keep", "precious");
  TFileStream holder(PathOf("keep"), fmOpenRead | fmShareExclusive);
  // The lock must be gained before the file is emptied; truncating while opening would lose the
  // content even though the create fails.
  EXPECT_THROW(TFileStream(PathOf("keep"), fmCreate | fmShareExclusive), EFCreateError);
  EXPECT_EQ(FileBytes("keep"), "precious");
}

TEST_F(RtlFileStreams, FileNamesGoToTheSystemAsUtf8) {
  // The literal is split because a hex escape takes as many hex digits as follow: \x9F would
  // swallow the e.
  const String name = PathOf(
      "Gr\xC3\xB6\xC3\x9F"
      "e-\xE6\x97\xA5.bin");
  {
    TFileStream f(name, fmCreate, 0600);
    f.WriteBuffer("z", 1);
  }
  struct stat st;
  ASSERT_EQ(::stat(Utf8PathOf("Gr\xC3\xB6\xC3\x9F"
                              "e-\xE6\x97\xA5.bin")
                       .c_str(),
                   &st),
            0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RtlFileStreams, MemoryStreamLoadsAndSavesWholeContents) {
  TMemoryStream s;
  s.WriteBuffer("content", 7);
  s.SetPosition(3);
  s.SaveToFile(PathOf("m"));
  EXPECT_EQ(FileBytes("m"), "content");

  // SaveToStream writes everything at the destination's position.
  TMemoryStream dst;
  dst.WriteBuffer(">>", 2);
  s.SaveToStream(&dst);
  EXPECT_EQ(Bytes(dst), ">>content");

  TMemoryStream loaded;
  loaded.WriteBuffer("old and longer", 14);
  loaded.LoadFromFile(PathOf("m"));
  EXPECT_EQ(Bytes(loaded), "content");
  EXPECT_EQ(loaded.Position(), 7);  // kept within the new size

  dst.SetPosition(5);
  loaded.LoadFromStream(&dst);  // from the source's start, whatever its position
  EXPECT_EQ(Bytes(loaded), ">>content");

  // The file has to be opened before the old content is dropped, or this failure would empty the
  // stream.
  EXPECT_THROW(loaded.LoadFromFile(PathOf("missing")), EFOpenError);
  EXPECT_EQ(Bytes(loaded), ">>content");
}

TEST(RtlHandleStreams, AHandleStreamNeitherSeeksAPipeNorClosesIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    THandleStream w(fds[1]);
    w.WriteBuffer("abc", 3);
    EXPECT_EQ(w.Seek(Int64(0), soCurrent), -1);
  }
  {
    THandleStream r(fds[0]);
    char buf[10];
    // The write end is still open, so a read that waited for all 10 bytes would never return.
    EXPECT_EQ(r.Read(buf, 10), 3);  // what the pipe holds, no waiting for more
    EXPECT_EQ(std::string(buf, 3), "abc");
  }
  // Both ends must have survived the streams: writing needs fds[1], and with fds[0] closed the
  // write would end in SIGPIPE or EPIPE.
  EXPECT_EQ(::write(fds[1], "d", 1), 1);  // still open
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
