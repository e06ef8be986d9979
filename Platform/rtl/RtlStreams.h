// Streams of the class library.
#pragma once

#include <cstdint>

#include "RtlClasses.h"
#include "RtlExceptions.h"

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
using enum TSeekOrigin;

class TStream : public TObject {
 public:
  KV_CLASS(TStream, TObject, u"System.Classes")

  // Returns the number of bytes transferred; fewer than ACount at the end.
  virtual Int64 Read(void* ABuffer, Int64 ACount) = 0;
  virtual Int64 Write(const void* ABuffer, Int64 ACount) = 0;
  // Returns the new position.
  virtual Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) = 0;

  Int64 Position() { return Seek(0, soCurrent); }
  void SetPosition(Int64 APosition) { Seek(APosition, soBeginning); }
  virtual Int64 Size();
  virtual void SetSize(Int64 ANewSize);

  // Raise EReadError "Stream read error" / EWriteError "Stream write error"
  // on a short transfer.
  void ReadBuffer(void* ABuffer, Int64 ACount);
  void WriteBuffer(const void* ABuffer, Int64 ACount);
  // Copies ACount bytes from the source's position; 0 copies the whole source
  // from its start. Returns the number copied.
  Int64 CopyFrom(TStream* ASource, Int64 ACount);
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  KV_CLASS(TMemoryStream, TStream, u"System.Classes")
  ~TMemoryStream() override;

  Int64 Read(void* ABuffer, Int64 ACount) override;
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  Int64 Size() override { return FSize; }
  void SetSize(Int64 ANewSize) override;
  void Clear();

  void* Memory() const { return FMemory; }
  Int64 Capacity() const { return FCapacity; }

 protected:
  // Grows or shrinks the block; derived streams choose their own growth.
  virtual void SetCapacity(Int64 ANewCapacity);
  // Returns the capacity to allocate for ANewSize (class library: 8 KiB steps).
  virtual Int64 CalcCapacity(Int64 ANewSize);

  uint8_t* FMemory = nullptr;
  Int64 FSize = 0;
  Int64 FPosition = 0;
  Int64 FCapacity = 0;
};
