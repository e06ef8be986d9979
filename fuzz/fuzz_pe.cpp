// Random bytes as a file given to KvGetExportedFunctionNames. The file is a
// memfd reached by its /proc path, so each input goes through the same
// open and map as a real file. Nothing outside the bytes may be read (the
// sanitizers watch), and no exception may come out.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvWindows.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const int fd = memfd_create("fuzz_pe", MFD_CLOEXEC);
  static const String path = Utf8ToString("/proc/self/fd/" + std::to_string(fd));
  if (fd < 0 || ftruncate(fd, 0) != 0) abort();
  for (size_t done = 0; done < ASize;) {
    const ssize_t n = pwrite(fd, AData + done, ASize - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  TStringList names;
  const bool found = KvGetExportedFunctionNames(path, &names);
  if (!found && names.Count() != 0) abort();
  return 0;
}
