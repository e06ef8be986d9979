/*
 * Implements the byte streams: TStream builds whole-buffer transfers, copying and size queries on
 * the virtual Read, Write and Seek, which TMemoryStream supplies over a growing heap block and
 * THandleStream over a descriptor. TFileStream adds only opening, locking and closing the
 * descriptor. Read and Write may move fewer bytes than asked and report failure by a result of
 * zero or less; ReadBuffer and WriteBuffer loop over them and turn such a result into an
 * exception. In the memory stream FSize is the content and FCapacity the allocated block, and
 * FSize must not exceed FCapacity.
 */
#include "RtlStreams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TStream, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TMemoryStream, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(THandleStream, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TFileStream, u"System.Classes")

namespace {

String ErrnoText(int AErrno) { return Utf8ToString(std::generic_category().message(AErrno)); }

// The largest transfer one read(2)/write(2) takes on Linux.
constexpr Int64 kMaxTransfer = 0x7FFFF000;

}  // namespace

// ---------------------------------------------------------------------------
// TStream

Integer TStream::Seek(Integer AOffset, Word AOrigin) {
  // The position may be too large for Integer, so the 64-bit result is range-checked on its way
  // back.
  return RangeChecked<Integer>(Seek(static_cast<Int64>(AOffset), static_cast<TSeekOrigin>(AOrigin)));
}

// Measures by seeking to the end and then returning to the saved position, so it needs a stream
// that can seek.
Int64 TStream::GetSize() {
  Int64 pos = Seek(Int64(0), soCurrent);
  Int64 size = Seek(Int64(0), soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(Int64) { throw EStreamError(u"Stream size cannot be changed"); }

// Loops because one Read may deliver only part. The bytes read before a failure stay in the buffer
// and the stream has moved past them. A count of zero does nothing; a negative one raises.
void TStream::ReadBuffer(void* ABuffer, Int64 ACount) {
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (ACount > 0) {
    Int64 n = Read(p, ACount);
    if (n <= 0) throw EReadError(u"Stream read error");
    p += n;
    ACount -= n;
  }
  if (ACount < 0) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, Int64 ACount) {
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    Int64 n = Write(p, ACount);
    if (n <= 0) throw EWriteError(u"Stream write error");
    p += n;
    ACount -= n;
  }
  if (ACount < 0) throw EWriteError(u"Stream write error");
}

// A count of zero or less copies the whole source from its start; a positive one copies from the
// source's current position. 150000 bytes go as chunks of 65536, 65536 and 18928. If the source
// ends early, ReadBuffer raises after the earlier chunks were already written.
Int64 TStream::CopyFrom(TStream* ASource, Int64 ACount) {
  if (ACount <= 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
    if (ACount <= 0) return 0;
  }
  constexpr Int64 kChunk = 64 * 1024;
  std::vector<uint8_t> buf(static_cast<size_t>(ACount < kChunk ? ACount : kChunk));
  Int64 done = 0;
  while (done < ACount) {
    Int64 n = ACount - done < kChunk ? ACount - done : kChunk;
    ASource->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

// ---------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::~TMemoryStream() { FreeMem(FMemory); }

Int64 TMemoryStream::Read(void* ABuffer, Int64 ACount) {
  // Seek does not clamp, so the position can be negative or past the end; both read as nothing.
  // With size 10 and position 7, a request for 8 bytes gives 3.
  if (ACount <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  Int64 n = FSize - FPosition;
  if (n > ACount) n = ACount;
  std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

Int64 TMemoryStream::Write(const void* ABuffer, Int64 ACount) {
  // The last test keeps the end position below from overflowing. WriteBuffer turns the 0 into
  // EWriteError.
  if (ACount <= 0 || FPosition < 0 || ACount > INT64_MAX - FPosition) return 0;
  Int64 end = FPosition + ACount;
  if (end > FSize) {
    // Growing comes first: it may move FMemory, and if it throws, size and position are still
    // unchanged. With size 10 and position 15, writing 4 bytes zeroes bytes 10 to 14 and makes the
    // size 19.
    if (end > FCapacity) SetCapacity(CalcCapacity(end));
    // A gap left by seeking past the end reads as zeros.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

Int64 TMemoryStream::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case soBeginning: FPosition = AOffset; break;
    case soCurrent: FPosition += AOffset; break;
    case soEnd: FPosition = FSize + AOffset; break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(Int64 ANewSize) {
  if (ANewSize < 0) ANewSize = 0;
  Int64 old = FSize;
  SetCapacity(CalcCapacity(ANewSize));
  // realloc leaves added memory uninitialised, so the new part is cleared before it becomes
  // content.
  if (ANewSize > old) std::memset(FMemory + old, 0, static_cast<size_t>(ANewSize - old));
  FSize = ANewSize;
  if (FPosition > ANewSize) FPosition = ANewSize;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

// Replaces the content with all of the source, whatever its position was. This stream's own
// position is not rewound, only cut back by SetSize if it lies past the new end.
void TMemoryStream::LoadFromStream(TStream* AStream) {
  AStream->SetPosition(0);
  Int64 count = AStream->Size();
  SetSize(count);
  if (count > 0) AStream->ReadBuffer(FMemory, count);
}

// Writes from the first byte regardless of FPosition, and leaves FPosition alone.
void TMemoryStream::SaveToStream(TStream* AStream) {
  if (FSize > 0) AStream->WriteBuffer(FMemory, FSize);
}

void TMemoryStream::LoadFromFile(const String& AFileName) {
  TFileStream LFile(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&LFile);
}

// Opening with fmCreate empties an existing file before the content is written.
void TMemoryStream::SaveToFile(const String& AFileName) {
  TFileStream LFile(AFileName, fmCreate);
  SaveToStream(&LFile);
}

Int64 TMemoryStream::CalcCapacity(Int64 ANewSize) {
  constexpr Int64 kDelta = 8192;
  if (ANewSize <= 0) return 0;
  // An unchanged size keeps the present capacity, so SetSize with the same size does not
  // reallocate.
  if (ANewSize == FSize) return FCapacity;
  if (ANewSize > INT64_MAX - kDelta) throw EOutOfMemory(u"Out of memory while expanding memory stream");
  // Rounds up to a multiple of 8192, so that small appends seldom reallocate: 1 gives 8192, 8192
  // stays, 8193 gives 16384. The mask works only while kDelta is a power of two.
  return (ANewSize + (kDelta - 1)) & ~(kDelta - 1);
}

void TMemoryStream::SetCapacity(Int64 ANewCapacity) {
  if (ANewCapacity == FCapacity) return;
  if (ANewCapacity <= 0) {
    FreeMem(FMemory);
    FMemory = nullptr;
    ANewCapacity = 0;
  } else {
    if (static_cast<UInt64>(ANewCapacity) > SIZE_MAX)
      throw EOutOfMemory(u"Out of memory while expanding memory stream");
    void* p = std::realloc(FMemory, static_cast<size_t>(ANewCapacity));
    // FMemory is replaced only after this test, since a failed realloc leaves the old block valid
    // and still owned here.
    if (!p) throw EOutOfMemory(u"Out of memory while expanding memory stream");
    FMemory = static_cast<uint8_t*>(p);
  }
  FCapacity = ANewCapacity;
}

// ---------------------------------------------------------------------------
// THandleStream

Int64 THandleStream::Read(void* ABuffer, Int64 ACount) {
  if (ACount <= 0) return 0;
  if (ACount > kMaxTransfer) ACount = kMaxTransfer;
  ssize_t n;
  do n = ::read(FHandle, ABuffer, static_cast<size_t>(ACount));
  while (n < 0 && errno == EINTR);
  // May be short, 0 at the end of the file, or -1 with errno set.
  return n;
}

Int64 THandleStream::Write(const void* ABuffer, Int64 ACount) {
  if (ACount <= 0) return 0;
  if (ACount > kMaxTransfer) ACount = kMaxTransfer;
  ssize_t n;
  do n = ::write(FHandle, ABuffer, static_cast<size_t>(ACount));
  while (n < 0 && errno == EINTR);
  return n;
}

Int64 THandleStream::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  int whence;
  switch (AOrigin) {
    case soBeginning: whence = SEEK_SET; break;
    case soCurrent: whence = SEEK_CUR; break;
    case soEnd: whence = SEEK_END; break;
    default: errno = EINVAL; return -1;
  }
  // Descriptors that cannot seek, such as pipes, give -1 here.
  return ::lseek(FHandle, static_cast<off_t>(AOffset), whence);
}

void THandleStream::SetSize(Int64 ANewSize) {
  int rc;
  do rc = ::ftruncate(FHandle, static_cast<off_t>(ANewSize));
  while (rc < 0 && errno == EINTR);
  // Resizing also moves the position to the new end, whereas the memory stream moves it only when
  // it lies beyond.
  if (rc < 0 || ::lseek(FHandle, static_cast<off_t>(ANewSize), SEEK_SET) < 0) {
    int err = errno;
    throw EOSError(Format(u"System Error.  Code: %d.\n%s", {err, ErrnoText(err)}), err);
  }
}

// ---------------------------------------------------------------------------
// TFileStream

namespace {

// Opens the file as TFileStream's mode says; answers the descriptor, or -1
// with errno set.
int OpenFile(const std::string& APath, Word AMode, Cardinal ARights) {
  const bool create = (AMode & fmCreate) == fmCreate;
  const Word share = AMode & 0x00F0;
  int flags = O_CLOEXEC;
  if (create) {
    // No O_TRUNC: the lock decides first whether the content may go.
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (AMode & 0x0003) {
      case fmOpenRead: flags |= O_RDONLY; break;
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: errno = EINVAL; return -1;
    }
  }
  // 0xFF0C covers the bits outside the access mode (0x0003) and the share mode (0x00F0), so a mode
  // with stray bits is refused rather than partly obeyed.
  if (share > fmShareDenyNone || (!create && (AMode & 0xFF0C) != 0)) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do fd = ::open(APath.c_str(), flags, static_cast<mode_t>(ARights));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;

  // Takes the error as a value because close may overwrite errno before the caller reads it.
  auto fail = [fd](int AErr) {
    ::close(fd);
    errno = AErr;
    return -1;
  };
  struct stat st;
  if (::fstat(fd, &st) < 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  int lock = share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH
                                                                             : 0;
  if (lock) {
    int rc;
    // LOCK_NB makes a conflicting lock fail at once instead of waiting. flock is advisory: it
    // holds back only programs that also use flock. The lock goes when the descriptor is closed.
    do rc = ::flock(fd, lock | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(errno);
  }
  // Only regular files are emptied; ftruncate would fail on a device or pipe.
  if (create && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) < 0) return fail(errno);
  return fd;
}

}  // namespace

TFileStream::TFileStream(const String& AFileName, Word AMode, Cardinal ARights)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(AFileName) {
  std::string path = StringToUtf8(AFileName);
  // A NUL would cut the name short and open another file.
  int fd = path.find('\0') == std::string::npos ? OpenFile(path, AMode, ARights) : (errno = EINVAL, -1);
  if (fd < 0) {
    String text = ErrnoText(errno);
    if ((AMode & fmCreate) == fmCreate)
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, text}));
    throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {AFileName, text}));
  }
  // Set only on success. If the constructor throws, the destructor does not run, and OpenFile has
  // already closed any descriptor it opened.
  FHandle = fd;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// Follows symbolic links, so a dangling link counts as missing. Directories, and paths stat cannot
// reach, also give false.
bool FileExists(const String& AFileName) {
  struct stat LStat;
  return ::stat(StringToUtf8(AFileName).c_str(), &LStat) == 0 && !S_ISDIR(LStat.st_mode);
}

}  // namespace Korvane
