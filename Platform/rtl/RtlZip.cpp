/*
 * Reads zip archives through libzip, from a file or from a caller's stream that a callback
 * presents to libzip as a source. Both ways of opening end in Opened, which takes over the archive
 * handle and copies entry names and sizes into tables, so lookups by name or index need no further
 * libzip call. Entry contents are unpacked block by block under a size limit given by the caller.
 * A stream passed in is borrowed and must stay alive until Close.
 */
#include "RtlZip.h"

#include <zip.h>

#include <algorithm>

namespace Korvane {

namespace {

// 1048576 bytes, the upper limit of the buffer used to unpack an entry.
constexpr Int64 CBlockSize = Int64(1) << 20;

String ZipErrorText(int ACode) {
  zip_error_t LError;
  zip_error_init_with_code(&LError, ACode);
  // The text is turned into a String before zip_error_fini, which may release the memory behind
  // it.
  String R = Utf8ToString(zip_error_strerror(&LError));
  zip_error_fini(&LError);
  return R;
}

// A libzip source over a TStream of the caller: reads and seeks only.
struct TStreamSource {
  TStream* Stream;
  Int64 Size = 0;
  // The source keeps its own position, apart from that of the stream.
  Int64 Pos = 0;
  zip_error_t Error;
};

// Runs inside libzip's C code, so no exception may leave it: failures are stored in Error and
// reported as -1, and libzip fetches the details with ZIP_SOURCE_ERROR.
zip_int64_t StreamSourceCallback(void* AState, void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand) {
  auto* S = static_cast<TStreamSource*>(AState);
  try {
    switch (ACommand) {
      case ZIP_SOURCE_OPEN:
        S->Pos = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // Clamps to what is left: with Size 100, Pos 90 and ALength 64 it asks for 10. The inner
        // min keeps the unsigned difference from wrapping when Pos is past the end; 0 then means
        // end of data.
        const Int64 LWant = Int64(std::min<zip_uint64_t>(ALength, zip_uint64_t(S->Size - std::min(S->Pos, S->Size))));
        if (LWant <= 0) return 0;
        // Seeks before each read, since the stream's owner may have moved it in between.
        if (S->Stream->Seek(S->Pos, soBeginning) != S->Pos) {
          zip_error_set(&S->Error, ZIP_ER_SEEK, 0);
          return -1;
        }
        const Int64 LGot = S->Stream->Read(AData, LWant);
        if (LGot < 0) {
          zip_error_set(&S->Error, ZIP_ER_READ, 0);
          return -1;
        }
        S->Pos += LGot;
        return LGot;
      }
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* St = static_cast<zip_stat_t*>(AData);
        zip_stat_init(St);
        St->size = zip_uint64_t(S->Size);
        St->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&S->Error, AData, ALength);
      case ZIP_SOURCE_FREE: return 0;
      case ZIP_SOURCE_SEEK: {
        // Resolves the offset and its origin and rejects targets outside 0..Size, filling in Error
        // itself.
        const zip_int64_t LNew = zip_source_seek_compute_offset(zip_uint64_t(S->Pos), zip_uint64_t(S->Size), AData,
                                                                ALength, &S->Error);
        if (LNew < 0) return -1;
        S->Pos = LNew;
        return 0;
      }
      case ZIP_SOURCE_TELL: return S->Pos;
      case ZIP_SOURCE_SUPPORTS:
        // The list ends with -1. It holds no write commands, which makes the source read-only.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default: zip_error_set(&S->Error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  } catch (...) {
    // The exception's own message is lost here; the caller sees a general read error.
    zip_error_set(&S->Error, ZIP_ER_READ, 0);
    return -1;
  }
}

}  // namespace

struct TZipFile::TImpl {
  zip_t* Archive = nullptr;
  std::unique_ptr<TStreamSource> Source;
  ~TImpl() {
    // The destructor body runs before the members go, so the callback still finds Source while
    // libzip closes and frees its source. Discarding never writes to the archive.
    if (Archive) zip_discard(Archive);
  }
};

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() { Close(); }

// Applied to stored names and to lookups alike, so "a\b.txt" finds "a/b.txt".
String TZipFile::NormalizedName(const String& AName) {
  String R = AName;
  std::replace(R.begin(), R.end(), u'\\', u'/');
  return R;
}

void TZipFile::Open(const String& AFileName, TZipMode AMode) {
  if (AMode != zmRead) throw EZipException(u"Only reading is supported");
  // Comes after the mode check: a wrong mode leaves an open archive alone, while a later failure
  // leaves the object closed.
  Close();
  int LCode = 0;
  zip_t* Z = zip_open(StringToUtf8(AFileName).c_str(), ZIP_RDONLY, &LCode);
  if (!Z) throw EZipException(u"Cannot open the archive " + AFileName + u": " + ZipErrorText(LCode));
  auto* I = new TImpl;
  I->Archive = Z;
  Opened(I);
}

void TZipFile::Open(TStream* AStream, TZipMode AMode) {
  if (AMode != zmRead) throw EZipException(u"Only reading is supported");
  if (!AStream) throw EZipException(u"No stream to open");
  Close();
  std::unique_ptr<TImpl> I(new TImpl);
  I->Source = std::make_unique<TStreamSource>();
  I->Source->Stream = AStream;
  // Taken once; the stream must not change its length while the archive is open.
  I->Source->Size = AStream->Size();
  zip_error_init(&I->Source->Error);
  zip_error_t LError;
  zip_error_init(&LError);
  zip_source_t* Src = zip_source_function_create(StreamSourceCallback, I->Source.get(), &LError);
  if (!Src) {
    const String M = Utf8ToString(zip_error_strerror(&LError));
    zip_error_fini(&LError);
    throw EZipException(u"Cannot read the archive: " + M);
  }
  zip_t* Z = zip_open_from_source(Src, ZIP_RDONLY, &LError);
  if (!Z) {
    zip_source_free(Src);
    const String M = Utf8ToString(zip_error_strerror(&LError));
    zip_error_fini(&LError);
    throw EZipException(u"Cannot read the archive: " + M);
  }
  zip_error_fini(&LError);
  I->Archive = Z;
  Opened(I.release());
}

void TZipFile::Opened(TImpl* AImpl) {
  // Takes ownership first, so that Close in the handler below releases the archive if building the
  // tables fails.
  FImpl.reset(AImpl);
  try {
    const zip_int64_t N = zip_get_num_entries(FImpl->Archive, 0);
    for (zip_int64_t K = 0; K < N; ++K) {
      zip_stat_t St;
      zip_stat_init(&St);
      String LName;
      UInt64 LSize = 0;
      if (zip_stat_index(FImpl->Archive, zip_uint64_t(K), 0, &St) == 0) {
        if (St.valid & ZIP_STAT_NAME) LName = NormalizedName(Utf8ToString(St.name));
        if (St.valid & ZIP_STAT_SIZE) LSize = St.size;
      }
      // An entry whose details cannot be read is still added, with "" and 0, so that table
      // positions stay equal to libzip's entry indices.
      FNames.push_back(LName);
      FSizes.push_back(LSize);
      if (!LName.empty()) FIndex.emplace(LName, Integer(K));
    }
  } catch (...) {
    Close();
    throw;
  }
  FMode = zmRead;
}

void TZipFile::Close() {
  FImpl.reset();
  FNames.clear();
  FSizes.clear();
  FIndex.clear();
  FMode = zmClosed;
}

void TZipFile::CheckIndex(Integer AIndex) const {
  // After Close the tables are empty, so every index raises; this also keeps Read from using a
  // null FImpl.
  if (AIndex < 0 || size_t(AIndex) >= FNames.size())
    throw EZipException(u"Index " + IntToStr(AIndex) + u" out of bounds");
}

const String& TZipFile::FileName(Integer AIndex) const {
  CheckIndex(AIndex);
  return FNames[size_t(AIndex)];
}

Integer TZipFile::IndexOf(const String& AFileName) const {
  const auto It = FIndex.find(NormalizedName(AFileName));
  return It == FIndex.end() ? -1 : It->second;
}

UInt64 TZipFile::UncompressedSize(Integer AIndex) const {
  CheckIndex(AIndex);
  return FSizes[size_t(AIndex)];
}

void TZipFile::Read(Integer AIndex, TStream* ATarget, UInt64 AMaxSize) {
  CheckIndex(AIndex);
  const String& LName = FNames[size_t(AIndex)];
  if (FSizes[size_t(AIndex)] > AMaxSize)
    throw EZipException(u"The entry " + LName + u" is larger than " + IntToStr(Int64(AMaxSize)) + u" bytes");
  zip_file_t* F = zip_fopen_index(FImpl->Archive, zip_uint64_t(AIndex), 0);
  if (!F)
    throw EZipException(u"Cannot read the entry " + LName + u": " + Utf8ToString(zip_strerror(FImpl->Archive)));
  // Between 1 byte and CBlockSize: a size of 300 gives 300, 0 gives 1. An empty buffer would make
  // the first read return 0 and pass for the end of the entry.
  std::vector<char> LBlock(size_t(std::min<UInt64>(UInt64(CBlockSize), std::max<UInt64>(FSizes[size_t(AIndex)], 1))));
  UInt64 LTotal = 0;
  try {
    for (;;) {
      const zip_int64_t N = zip_fread(F, LBlock.data(), LBlock.size());
      if (N < 0)
        throw EZipException(u"Cannot read the entry " + LName + u": " + Utf8ToString(zip_file_strerror(F)));
      if (N == 0) break;
      // The stored size may lie: the count is what decides.
      LTotal += UInt64(N);
      // Checked before writing, so ATarget never gets more than AMaxSize bytes; blocks written
      // earlier remain there on failure.
      if (LTotal > AMaxSize)
        throw EZipException(u"The entry " + LName + u" is larger than " + IntToStr(Int64(AMaxSize)) + u" bytes");
      ATarget->WriteBuffer(LBlock.data(), N);
    }
  } catch (...) {
    zip_fclose(F);
    throw;
  }
  // Closing can still report an error, so the data counts as complete only after this.
  if (const int R = zip_fclose(F); R != 0)
    throw EZipException(u"Cannot read the entry " + LName + u": " + ZipErrorText(R));
}

void TZipFile::Read(Integer AIndex, TBytes& ABytes, UInt64 AMaxSize) {
  TMemoryStream* M = New<TMemoryStream>();
  try {
    // Unpacks into a temporary stream first, so a failed read leaves ABytes as it was.
    Read(AIndex, M, AMaxSize);
    ABytes.assign(static_cast<const uint8_t*>(M->Memory()), static_cast<const uint8_t*>(M->Memory()) + M->Size());
  } catch (...) {
    M->Free();
    throw;
  }
  M->Free();
}

KV_EXCEPTION_DEFINITION(EZipException, u"System.Zip")

}  // namespace Korvane
