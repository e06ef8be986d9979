// Helpers of the zlib and digest tests: temporary files, running the
// system's tools as oracles, bytes in memory streams.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Rtl.h"

using namespace Korvane;

namespace kvtest {

// A fresh folder under the system's temporary folder, removed at the end.
class TTempDir {
 public:
  // mkdtemp fills in the X's and creates the folder in one step, so parallel runs get different
  // folders. If it fails, the constructor throws and the destructor does not run.
  TTempDir() {
    std::string LTemplate = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
    if (!mkdtemp(LTemplate.data())) throw std::runtime_error("mkdtemp failed");
    FPath = LTemplate;
  }
  ~TTempDir() {
    // The overload with an error code reports failures without throwing them, which a destructor
    // must not do. A folder that can't be removed is left behind silently.
    std::error_code LError;
    std::filesystem::remove_all(FPath, LError);
  }
  // A copy would remove the folder while the other object still uses it.
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::string File(const std::string& AName) const { return (FPath / AName).string(); }

 private:
  std::filesystem::path FPath;
};

inline std::string ReadFileBytes(const std::string& APath) {
  std::ifstream LFile(APath, std::ios::binary);
  EXPECT_TRUE(LFile.good()) << APath;
  return std::string(std::istreambuf_iterator<char>(LFile), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& APath, const std::string& ABytes) {
  std::ofstream LFile(APath, std::ios::binary | std::ios::trunc);
  LFile.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
  // ASSERT_TRUE needs a void function and leaves only this one; the calling test goes on.
  ASSERT_TRUE(LFile.good()) << APath;
}

// Runs a shell command and returns what it wrote to standard output; the
// command must succeed.
inline std::string RunCommand(const std::string& ACommand) {
  FILE* LPipe = popen(ACommand.c_str(), "r");
  if (!LPipe) {
    ADD_FAILURE() << "popen failed: " << ACommand;
    return std::string();
  }
  std::string LOutput;
  char LBuffer[4096];
  size_t LRead;
  while ((LRead = fread(LBuffer, 1, sizeof(LBuffer), LPipe)) > 0) LOutput.append(LBuffer, LRead);
  int LStatus = pclose(LPipe);
  // Standard error is not captured, so the message shows only what the command printed to standard
  // output.
  EXPECT_TRUE(WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0) << ACommand << "\n"
                                                               << LOutput;
  return LOutput;
}

// The cast to uint8_t comes before the shift, since a negative char would give a negative index.
// The byte 0x9C gives 9c.
template <class TBytesLike>
std::string HexLower(const TBytesLike& ABytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string LText;
  for (auto b : ABytes) {
    LText += kDigits[static_cast<uint8_t>(b) >> 4];
    LText += kDigits[static_cast<uint8_t>(b) & 0x0F];
  }
  return LText;
}

// Replaces the content and rewinds, so the next read starts at the first byte.
inline void SetBytes(TMemoryStream& AStream, const std::string& ABytes) {
  AStream.Clear();
  AStream.WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
  AStream.SetPosition(0);
}

// Takes the whole content without regard to the position and without moving it.
inline std::string GetBytes(TMemoryStream& AStream) {
  if (AStream.Size() == 0) return std::string();
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// Bytes that compress somewhat: text with pseudo-random runs.
inline std::string MixedBytes(size_t ACount, uint32_t ASeed = 1) {
  std::string LBytes;
  LBytes.reserve(ACount);
  uint32_t LState = ASeed;
  while (LBytes.size() < ACount) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each run. The upper
    // bits are used because the low ones of such a generator repeat quickly.
    LState = LState * 1103515245u + 12345u;
    if ((LState >> 16) % 3 == 0) {
      LBytes += "lorem ipsum dolor sit amet ";
    } else {
      for (int i = 0; i < 16; ++i) {
        LState = LState * 1103515245u + 12345u;
        LBytes += static_cast<char>(LState >> 24);
      }
    }
  }
  // The last round may overshoot, as it adds 27 or 16 bytes at once; this cuts to the exact count.
  LBytes.resize(ACount);
  return LBytes;
}

}  // namespace kvtest
