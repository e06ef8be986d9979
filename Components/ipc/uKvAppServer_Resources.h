// Resource archives of the application server: ZIP archives stored as
// RCDATA resources or in files "*.rsc", the text resources that name them,
// and the archive and folder the calling worker thread's request is served
// from.
#pragma once

#include "Rtl.h"
#include "RtlZip.h"
#include "uKvSysUtils.h"
#include "uKvThreads.h"

namespace Korvane {

// Entries are copied into memory: larger ones are refused.
constexpr UInt64 CKvDefaultMaxResourceEntrySize = UInt64(256) << 20;

class TKvAppServerResource : public TObject {
 public:
  KV_CLASS(TKvAppServerResource, TObject, u"uKvAppServer")
  // The archive stored as the RCDATA resource AName; a missing resource
  // raises, and so does an archive the ZIP reader cannot read.
  explicit TKvAppServerResource(const String& AName);
  // The archive file AFileName, opened read-only with sharing for all.
  TKvAppServerResource(const String& AName, const String& AFileName);
  ~TKvAppServerResource() override;

  const String& Name() const { return FName; }
  // Held across IndexOf and Read: readers of one archive take turns.
  void Lock() { FLock->Enter(); }
  void Unlock() { FLock->Leave(); }
  // The entry of exactly this name ("/" between folders, "\" read as "/"), or -1.
  Integer IndexOf(const String& AEntryName) const;
  // A new memory stream at position 0 with the entry's content, which the
  // caller frees; EZipException for an entry larger than AMaxSize, damaged
  // or failing its CRC.
  TStream* Read(Integer AIndex, UInt64 AMaxSize = CKvDefaultMaxResourceEntrySize);

 private:
  void Open();
  String FName;
  TKvCriticalSection* FLock;
  TStream* FResourceData = nullptr;
  TZipFile* FZipFile = nullptr;
};

// The calling thread's current archive and its folder ("" or names ending
// with "/"), which the dispatcher clears before every request; the archive
// stays owned by the server's table.
TKvAppServerResource* KvCurrentResource();
const String& KvCurrentResourceFolder();
void KvSetCurrentResource(TKvAppServerResource* AResource, const String& AFolder);

// The text of the RCDATA resource AName, looked up in AModule, then in this
// library, then in the program, decoded from ACodePage; empty when none.
String GetStringResource(TKvResourceModule AModule, const String& AName, Word ACodePage);
// Whether one of the same three lookups finds it.
bool HasStringResource(TKvResourceModule AModule, const String& AName);

}  // namespace Korvane
