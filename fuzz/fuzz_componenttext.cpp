// Random component texts read into the folder dialog component: only the
// filer's errors come out (EFilerError and its kin); a text that reads
// writes a text that reads back into a new component and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uKvEWSFolderDialog.h"

using namespace Korvane;

namespace {

[[noreturn]] void Fail(const char* AWhat, const std::string& AText) {
  fprintf(stderr, "%s\n%s\n", AWhat, AText.c_str());
  abort();
}

std::string Write(TComponent* C) {
  TMemoryStream* M = New<TMemoryStream>();
  TWriter* W = New<TWriter>(M);
  W->WriteRootComponent(C);
  std::string R(static_cast<const char*>(M->Memory()), static_cast<size_t>(M->Size()));
  W->Free();
  M->Free();
  return R;
}

// True when the text was read; raises what the reader raises.
void Read(TComponent* C, const std::string& AText) {
  TMemoryStream* M = New<TMemoryStream>();
  TReader* R = New<TReader>(M);
  try {
    if (!AText.empty()) M->WriteBuffer(AText.data(), static_cast<Int64>(AText.size()));
    M->SetPosition(0);
    R->ReadRootComponent(C);
  } catch (...) {
    R->Free();
    M->Free();
    throw;
  }
  R->Free();
  M->Free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  TKvEWSFolderDialog* A = New<TKvEWSFolderDialog>(nullptr);
  bool LRead = false;
  try {
    Read(A, LText);
    LRead = true;
  } catch (const EFilerError&) {
  } catch (const EConvertError&) {
    // A number beyond its type.
  } catch (const Exception& E) {
    Fail("an error that is not the filer's", StringToUtf8(E.ClassName() + u": " + E.Message()));
  }
  if (LRead) {
    const std::string LFirst = Write(A);
    TKvEWSFolderDialog* B = New<TKvEWSFolderDialog>(nullptr);
    try {
      Read(B, LFirst);
    } catch (const Exception& E) {
      Fail("a written text does not read back", LFirst + StringToUtf8(E.Message()));
    }
    if (Write(B) != LFirst) Fail("the second writing differs", LFirst);
    KvFree(B);
  }
  KvFree(A);
  return 0;
}
