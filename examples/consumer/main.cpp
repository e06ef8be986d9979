// kvconsumer INPUT CODEPAGE: decodes a text file from its code page, reports
// the SHA-1 digest of its UTF-8 form, and checks that zlib gives those bytes
// back.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "RtlStreams.h"
#include "uKvSha1.h"
#include "uKvTypes.h"
#include "uKvZLib.h"

// Exits with 2 on a wrong argument count, 1 if the file can't be opened, a library exception
// arrives or the round trip differs, and 0 only when the bytes match.
int main(int argc, char** argv) {
  using namespace Korvane;
  if (argc != 3) {
    std::cerr << "usage: kvconsumer INPUT CODEPAGE\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "kvconsumer: cannot open " << argv[1] << "\n";
      return 1;
    }
    // The parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Word page = KvCodePage(Utf8ToString(argv[2]));
    String text = TKvEncoding::ConvertB(bytes.data(), bytes.size(), page);
    RawByteString utf8 = TKvEncoding::ConvertW(text, CP_UTF8);

    // Hashing the UTF-8 form makes the digest independent of the input's code page: é stored as E9
    // in 1252 or as C3 A9 in UTF-8 is hashed as C3 A9 both times.
    String digest = KvHashBuffer(utf8.data(), static_cast<Integer>(utf8.size()), beHexEncoded);

    TMemoryStream plain, packed, unpacked;
    plain.WriteBuffer(utf8.data(), static_cast<Int64>(utf8.size()));
    ZlCompressStream(&plain, &packed, clLevel9, true);
    ZlDecompressStream(&packed, &unpacked, true);
    // Unequal sizes end the test before the copy is built. The copy takes an explicit length, so
    // zero bytes in the text are compared too.
    bool same = unpacked.Size() == plain.Size() &&
                std::string(static_cast<const char*>(unpacked.Memory()), unpacked.Size()) == utf8.Bytes();

    std::cout << "characters " << text.size() << "\n"
              << "utf8-sha1 " << StringToUtf8(LowerCase(digest)) << "\n"
              << "zlib " << plain.Size() << " -> " << packed.Size() << " bytes, round trip "
              << (same ? "ok" : "FAILED") << "\n";
    return same ? 0 : 1;
  } catch (const Exception& e) {
    std::cerr << "kvconsumer: " << StringToUtf8(e.ClassName()) << ": " << e.what() << "\n";
    return 1;
  }
}
