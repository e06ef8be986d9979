// kvrecode: reads a text file in one code page and writes it in another.
//
//   kvrecode INPUT FROM OUTPUT TO
//
// FROM and TO are code-page names ("windows-1252", "utf-8", "ibm850") or
// numbers (1252, 65001, 850). A byte-order mark at the start of the input
// decides the input's code page when FROM is "auto".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

Word ParseCodePage(const std::string& AArg) {
  bool numeric = !AArg.empty() && AArg.find_first_not_of("0123456789") == std::string::npos;
  if (numeric) return static_cast<Word>(std::stoul(AArg));
  return KvCodePage(Utf8ToString(AArg));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: kvrecode INPUT FROM OUTPUT TO\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "kvrecode: cannot open " << argv[1] << "\n";
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    size_t skip = 0;
    Word from;
    if (std::string(argv[2]) == "auto") {
      from = KvGetCodePage(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<Integer>(bytes.size()));
      if (from == 12000 || from == 12001)
        skip = 4;
      else if (from == CP_UTF8)
        skip = 3;
      else if ((from == 1200 || from == 1201) && bytes.size() >= 2 &&
               static_cast<uint8_t>(bytes[0]) + static_cast<uint8_t>(bytes[1]) == 0xFF + 0xFE)
        skip = 2;
      if (from == 0) from = CP_ACP;
    } else {
      from = ParseCodePage(argv[2]);
    }
    Word to = ParseCodePage(argv[4]);

    // Decode into the system's UTF-16 text, then encode into the target page.
    String text = TKvEncoding::ConvertB(bytes.data() + skip, bytes.size() - skip, from);
    // The system's text is UTF-16 already: code page 1200 is its bytes as they are.
    RawByteString out = to == CP_UTF16LE
                            ? RawByteString(reinterpret_cast<const char*>(text.data()), text.size() * 2, CP_UTF16LE)
                            : TKvEncoding::ConvertW(text, to);

    std::ofstream os(argv[3], std::ios::binary);
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!os) {
      std::cerr << "kvrecode: cannot write " << argv[3] << "\n";
      return 1;
    }
    std::cout << "kvrecode: " << bytes.size() << " bytes in " << StringToUtf8(KvCodePage(from)) << ", "
              << text.size() << " characters, " << out.size() << " bytes in " << StringToUtf8(KvCodePage(to))
              << "\n";
    return 0;
  } catch (const Exception& e) {
    std::cerr << "kvrecode: " << StringToUtf8(e.ClassName()) << ": " << e.what() << "\n";
    return 1;
  }
}
