// The class library's INI file reader, read only, reading a file as the
// system's profile functions do: "[section]" lines open a section; "key=value"
// lines give values, key and value trimmed and a value's one pair of
// enclosing quotes dropped; lines without "=" and lines starting with ";"
// are skipped; section and key names compare without regard to case; of two
// sections or keys of one name the first counts. UTF-8 text (a byte-order
// mark is dropped); UTF-16 with its byte-order mark.
#pragma once

#include <vector>

#include "RtlExceptions.h"
#include "RtlStrings.h"

namespace Korvane {

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EIniFileException, Exception)

class TIniFile : public TObject {
 public:
  KV_CLASS(TIniFile, TObject, u"System.IniFiles")
  // Reads the file at once. A missing file reads as empty, as the profile
  // functions read it; one that exists but cannot be read (no right, a
  // folder, a read error) raises EIniFileException.
  explicit TIniFile(const String& AFileName);
  const String& FileName() const { return FFileName; }

  String ReadString(const String& ASection, const String& AIdent, const String& ADefault) const;
  bool SectionExists(const String& ASection) const;
  bool ValueExists(const String& ASection, const String& AIdent) const;
  // The key names of the section, in file order.
  void ReadSection(const String& ASection, TStrings* AStrings) const;
  void ReadSections(TStrings* AStrings) const;

 private:
  struct TSection {
    String Name;
    std::vector<std::pair<String, String>> Values;
  };
  const TSection* Find(const String& ASection) const;
  void Parse(const String& AText);
  String FFileName;
  std::vector<TSection> FSections;
};

}  // namespace Korvane
