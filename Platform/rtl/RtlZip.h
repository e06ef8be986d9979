// The class library's ZIP reader, read only, over libzip: stored and
// deflated entries (and whatever else libzip decodes), ZIP64, and the
// CRC of every entry checked as it is read.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "RtlExceptions.h"
#include "RtlStreams.h"

namespace Korvane {

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EZipException, Exception)

enum class TZipMode : uint8_t { zmClosed,
                                zmRead };
using enum TZipMode;

class TZipFile : public TObject {
 public:
  KV_CLASS(TZipFile, TObject, u"System.Zip")
  TZipFile();
  ~TZipFile() override;

  // Opens the archive of a file (read-only) or of a seekable stream the
  // caller keeps alive and unchanged until Close. Only zmRead is supported;
  // an archive libzip cannot read raises EZipException.
  void Open(const String& AFileName, TZipMode AMode);
  void Open(TStream* AStream, TZipMode AMode);
  void Close();
  TZipMode Mode() const { return FMode; }

  Integer FileCount() const { return Integer(FNames.size()); }
  // Entry names with "/" between folders ("\" in a stored name reads as
  // "/"); folders end with "/".
  const String& FileName(Integer AIndex) const;
  // The index of the entry of exactly this name ("\" read as "/"), or -1;
  // of two entries of one name the first.
  Integer IndexOf(const String& AFileName) const;
  UInt64 UncompressedSize(Integer AIndex) const;
  // Appends the entry's content to ATarget in blocks; raises EZipException
  // when it is larger than AMaxSize, damaged or fails its CRC (ATarget then
  // holds part of it).
  void Read(Integer AIndex, TStream* ATarget, UInt64 AMaxSize = ~UInt64(0));
  // The same into bytes.
  void Read(Integer AIndex, TBytes& ABytes, UInt64 AMaxSize = ~UInt64(0));

  // The folder separator of ZIP names is "/": "\" becomes "/".
  static String NormalizedName(const String& AName);

 private:
  struct TImpl;
  void Opened(TImpl* AImpl);
  void CheckIndex(Integer AIndex) const;
  std::unique_ptr<TImpl> FImpl;
  TZipMode FMode = zmClosed;
  std::vector<String> FNames;
  std::vector<UInt64> FSizes;
  std::unordered_map<String, Integer> FIndex;
};

}  // namespace Korvane
