/*
 * Opens ZIP archives from an RCDATA resource or a file, hands out their entries as copies in
 * memory, remembers one current archive and folder per thread, and looks up text resources in up
 * to three modules. Both constructors set up the data stream first and then share Open, which puts
 * the ZIP reader on top of it. The object owns stream, reader and lock, while the thread's current
 * archive is a borrowed pointer that setting or clearing does not free.
 */
#include "uKvAppServer_Resources.h"

#include <memory>

namespace Korvane {

namespace {

thread_local TKvAppServerResource* GCurrentResource = nullptr;
thread_local String GCurrentResourceFolder;

// AModule comes first, so its own resource hides one of the same name in the library or the
// program. The caller frees the stream.
TResourceStream* FindInModules(TKvResourceModule AModule, const String& AName) {
  for (TKvResourceModule M : {AModule, TKvResourceModule::rmLibrary, TKvResourceModule::rmProgram})
    if (TResourceStream* S = KvFindResource(M, AName, RT_RCDATA)) return S;
  return nullptr;
}

}  // namespace

TKvAppServerResource::TKvAppServerResource(const String& AName) : FName(AName), FLock(New<TKvCriticalSection>()) {
  try {
    FResourceData = KvGetResource(AName, RT_RCDATA);
    Open();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the handler frees what exists by then;
    // the stream is still null when opening it was what failed.
    if (FResourceData) FResourceData->Free();
    FLock->Free();
    throw;
  }
}

TKvAppServerResource::TKvAppServerResource(const String& AName, const String& AFileName)
    : FName(AName), FLock(New<TKvCriticalSection>()) {
  try {
    FResourceData = New<TFileStream>(AFileName, fmOpenRead | fmShareDenyNone);
    Open();
  } catch (...) {
    if (FResourceData) FResourceData->Free();
    FLock->Free();
    throw;
  }
}

void TKvAppServerResource::Open() {
  FZipFile = New<TZipFile>();
  try {
    FZipFile->Open(FResourceData, zmRead);
  } catch (...) {
    FreeAndNil(FZipFile);
    throw;
  }
}

TKvAppServerResource::~TKvAppServerResource() {
  // The reader works on FResourceData, so it is closed and freed before that stream.
  if (FZipFile) FZipFile->Close();
  FreeAndNil(FZipFile);
  FreeAndNil(FResourceData);
  FreeAndNil(FLock);
}

Integer TKvAppServerResource::IndexOf(const String& AEntryName) const { return FZipFile->IndexOf(AEntryName); }

TStream* TKvAppServerResource::Read(Integer AIndex, UInt64 AMaxSize) {
  TMemoryStream* M = New<TMemoryStream>();
  try {
    FZipFile->Read(AIndex, M, AMaxSize);
    M->SetPosition(0);
  } catch (...) {
    M->Free();
    throw;
  }
  return M;
}

TKvAppServerResource* KvCurrentResource() { return GCurrentResource; }
const String& KvCurrentResourceFolder() { return GCurrentResourceFolder; }

void KvSetCurrentResource(TKvAppServerResource* AResource, const String& AFolder) {
  GCurrentResource = AResource;
  GCurrentResourceFolder = AResource ? AFolder : String();
}

String GetStringResource(TKvResourceModule AModule, const String& AName, Word ACodePage) {
  std::unique_ptr<TResourceStream, void (*)(TResourceStream*)> S(FindInModules(AModule, AName),
                                                                 [](TResourceStream* R) {
                                                                   if (R) R->Free();
                                                                 });
  if (!S) return String();
  return RtlDecodeBytes(static_cast<const char*>(S->Memory()), size_t(S->Size()), ACodePage);
}

bool HasStringResource(TKvResourceModule AModule, const String& AName) {
  TResourceStream* S = FindInModules(AModule, AName);
  if (!S) return false;
  S->Free();
  return true;
}

}  // namespace Korvane
