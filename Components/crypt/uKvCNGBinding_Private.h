// Binding on first call for the two CNG units: one module handle and one
// slot per function; an empty slot is looked up by its export name. Used by
// uKvBCryptH and uKvNCryptH only.
#pragma once

#include <atomic>

#include "Rtl.h"
#include "WinLibLoader.h"

namespace Korvane {

template <size_t N>
class TKvCNGLibrary {
 public:
  // ALibraryWord is "BCrypt" or "NCrypt", for the missing-function message.
  constexpr TKvCNGLibrary(const Char* AModuleName, const Char* ALibraryWord, const char* const (&ANames)[N])
      : FModuleName(AModuleName), FLibraryWord(ALibraryWord), FNames(ANames) {}

  // The function of slot AIndex; the run-time library's assertion failure
  // "There is no function X in the BCrypt library." when it is missing.
  template <class F>
  F Get(size_t AIndex, TSourceLocation ALocation = TSourceLocation::current()) {
    if (void* p = FSlots[AIndex].load(std::memory_order_acquire)) return reinterpret_cast<F>(p);
    HMODULE lib = FModule.load(std::memory_order_acquire);
    if (!lib) {
      if (HMODULE loaded = LoadLibraryW(FModuleName)) {
        HMODULE expected = nullptr;
        if (FModule.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel))
          lib = loaded;
        else {
          FreeLibrary(loaded);  // another thread was first
          lib = expected;
        }
      }
    }
    void* address = lib ? GetProcAddress(lib, FNames[AIndex]) : nullptr;
    if (!address)
      AssertFail(u"There is no function " + AsciiToString(FNames[AIndex]) + u" in the " + FLibraryWord +
                     u" library.",
                 ALocation);
    FSlots[AIndex].store(address, std::memory_order_release);
    return reinterpret_cast<F>(address);
  }

  const char* Name(size_t AIndex) const { return FNames[AIndex]; }

  // Clears the table and frees the library.
  void Unbind() {
    for (auto& s : FSlots) s.store(nullptr, std::memory_order_release);
    if (HMODULE lib = FModule.exchange(nullptr, std::memory_order_acq_rel)) FreeLibrary(lib);
  }

 private:
  const Char* FModuleName;
  const Char* FLibraryWord;
  const char* const (&FNames)[N];
  std::atomic<HMODULE> FModule{nullptr};
  std::atomic<void*> FSlots[N] = {};
};

// "0x" and 8 upper-case hex digits.
String KvStatusCodeText(int32_t AStatus);

}  // namespace Korvane
