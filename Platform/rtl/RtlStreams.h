// Streams of the class library.
#pragma once

#include <cstdint>

#include "RtlClasses.h"
#include "RtlRtti.h"  // class references answer their descriptions
#include "RtlExceptions.h"
#include "RtlMemory.h"

namespace Korvane {

enum class TSeekOrigin { soBeginning = 0,
                         soCurrent = 1,
                         soEnd = 2 };
using enum TSeekOrigin;

// Origins of the 32-bit Seek.
constexpr Word soFromBeginning = 0;
constexpr Word soFromCurrent = 1;
constexpr Word soFromEnd = 2;

class TStream : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TStream, TObject)

  // Returns the number of bytes transferred: fewer than ACount at the end (or
  // whatever a pipe delivered), -1 when the system reports an error.
  virtual Int64 Read(void* ABuffer, Int64 ACount) = 0;
  virtual Int64 Write(const void* ABuffer, Int64 ACount) = 0;
  // Returns the new position (-1 when the system cannot seek).
  virtual Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) = 0;
  // The 32-bit form, origins soFromBeginning, soFromCurrent and soFromEnd.
  // Derived streams that override the 64-bit form add `using TStream::Seek;`.
  virtual Integer Seek(Integer AOffset, Word AOrigin);

  Int64 Position() { return Seek(Int64(0), soCurrent); }
  void SetPosition(Int64 APosition) { Seek(APosition, soBeginning); }
  Int64 Size() { return GetSize(); }
  // Raises EStreamError for streams whose size cannot be set.
  virtual void SetSize(Int64 ANewSize);

  // Transfer exactly ACount bytes, calling Read/Write again after a partial
  // transfer; raise EReadError "Stream read error" / EWriteError "Stream
  // write error" when a call brings nothing.
  void ReadBuffer(void* ABuffer, Int64 ACount);
  void WriteBuffer(const void* ABuffer, Int64 ACount);
  // Copies ACount bytes from the source's position; 0 (or less) copies the
  // whole source from its start. Returns the number copied.
  Int64 CopyFrom(TStream* ASource, Int64 ACount);

 protected:
  // By default: seeks to the end and back.
  virtual Int64 GetSize();
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  KV_CLASS_OUT_OF_LINE(TMemoryStream, TStream)
  ~TMemoryStream() override;

  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override;
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  // Any position may be set, also past the end: a write there fills the gap
  // with zeros, a read there gives nothing.
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  // New bytes read as zeros; the position is kept, or moved back to the new end.
  void SetSize(Int64 ANewSize) override;
  void Clear();

  // The source's whole content, read from its start, replaces this content;
  // the position is kept (within the new size).
  void LoadFromStream(TStream* AStream);
  // Writes the whole content at the destination's position.
  void SaveToStream(TStream* AStream);
  // Opens with fmOpenRead | fmShareDenyWrite.
  void LoadFromFile(const String& AFileName);
  // Creates (or replaces) the file.
  void SaveToFile(const String& AFileName);

  void* Memory() const { return FMemory; }
  Int64 Capacity() const { return FCapacity; }

 protected:
  Int64 GetSize() override { return FSize; }
  // Grows or shrinks the block; derived streams choose their own growth.
  virtual void SetCapacity(Int64 ANewCapacity);
  // Returns the capacity to allocate for ANewSize (8 KiB steps).
  virtual Int64 CalcCapacity(Int64 ANewSize);

  uint8_t* FMemory = nullptr;
  Int64 FSize = 0;
  Int64 FPosition = 0;
  Int64 FCapacity = 0;
};

// ---------------------------------------------------------------------------
// File streams over POSIX file descriptors.

// A file descriptor.
using THandle = int;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// Open modes: one access mode, or fmCreate, combined with one share mode.
constexpr Word fmCreate = 0xFF00;
constexpr Word fmOpenRead = 0x0000;
constexpr Word fmOpenWrite = 0x0001;
constexpr Word fmOpenReadWrite = 0x0002;
constexpr Word fmShareCompat = 0x0000;
constexpr Word fmShareExclusive = 0x0010;
constexpr Word fmShareDenyWrite = 0x0020;
constexpr Word fmShareDenyRead = 0x0030;
constexpr Word fmShareDenyNone = 0x0040;

// A stream over a descriptor of the caller, which stays open when the
// stream is destroyed. Read, Write and Seek answer -1 on a system error
// (ReadBuffer and WriteBuffer then raise).
class THandleStream : public TStream {
 public:
  KV_CLASS_OUT_OF_LINE(THandleStream, TStream)
  explicit THandleStream(THandle AHandle) : FHandle(AHandle) {}

  using TStream::Seek;
  Int64 Read(void* ABuffer, Int64 ACount) override;
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  // Truncates or extends (with zeros) and leaves the position at the new end;
  // raises EOSError with the system's error when the file refuses.
  void SetSize(Int64 ANewSize) override;

  THandle Handle() const { return FHandle; }

 protected:
  THandle FHandle;
};

// True when AFileName names an existing file that is not a folder.
bool FileExists(const String& AFileName);

// A stream over a file that it opens and closes.
//
// Mode: fmCreate creates the file, or empties an existing one, and opens it
// for reading and writing; otherwise fmOpenRead, fmOpenWrite or
// fmOpenReadWrite open an existing file. A directory is refused.
//
// Sharing is mapped onto flock(2) advisory locks, taken without waiting:
// fmShareExclusive takes an exclusive lock, fmShareDenyWrite a shared lock;
// a conflicting lock refuses the open with the error of EWOULDBLOCK
// ("Resource temporarily unavailable"). With fmCreate the lock is taken
// before the content is emptied, so a refused create leaves the file alone.
// What Linux cannot enforce:
// - the locks are advisory: they bind only opens that lock too, i.e. the
//   file streams of this and of other processes, not other programs;
// - fmShareDenyWrite keeps out exclusive opens only: an open for writing
//   with fmShareCompat or fmShareDenyNone takes no lock and is let in;
// - fmShareDenyRead takes no lock (flock has no lock that bars readers only),
//   and fmShareCompat and fmShareDenyNone take none.
// Locks belong to the open file, so two streams in one process conflict as
// two processes do. The file name goes to the system as UTF-8.
//
// A failed open raises EFOpenError "Cannot open file \"%s\". %s", a failed
// create EFCreateError "Cannot create file \"%s\". %s", with the system's
// error text.
class TFileStream : public THandleStream {
 public:
  KV_CLASS_OUT_OF_LINE(TFileStream, THandleStream)
  // ARights are the permission bits of a created file (before the umask).
  TFileStream(const String& AFileName, Word AMode, Cardinal ARights = 0666);
  ~TFileStream() override;

  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
};

}  // namespace Korvane
