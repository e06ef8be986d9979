/*
 * Loads a whole INI file into memory in the constructor and answers later queries from that copy,
 * so changes on disk are not seen afterwards. The bytes are read to the end, decoded by their
 * byte-order mark and split into lines, which fill an ordered list of sections with ordered key
 * and value pairs. Queries search these lists from the front without an index.
 */
#include "RtlIniFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Korvane {

namespace {

// Blanks and tabs, as the profile functions trim.
String TrimBlanks(StringView S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == u' ' || S[B] == u'\t')) ++B;
  while (E > B && (S[E - 1] == u' ' || S[E - 1] == u'\t')) --E;
  return String(S.substr(B, E - B));
}

// The length test keeps a lone quote character from serving as both its opening and closing quote.
// Ends that differ leave the value whole.
String Unquoted(const String& AValue) {
  if (AValue.size() >= 2 && (AValue.front() == u'"' || AValue.front() == u'\'') && AValue.back() == AValue.front())
    return AValue.substr(1, AValue.size() - 2);
  return AValue;
}

String DecodeText(const std::string& ABytes) {
  if (ABytes.size() >= 2 && Byte(ABytes[0]) == 0xFF && Byte(ABytes[1]) == 0xFE) {
    String R;
    // Byte() stops a negative char from spreading its sign: bytes 41 00 give 0x0041. An odd last
    // byte is dropped by the I + 1 test.
    for (size_t I = 2; I + 1 < ABytes.size(); I += 2) R += Char(Byte(ABytes[I]) | (Byte(ABytes[I + 1]) << 8));
    return R;
  }
  if (ABytes.size() >= 2 && Byte(ABytes[0]) == 0xFE && Byte(ABytes[1]) == 0xFF) {
    String R;
    for (size_t I = 2; I + 1 < ABytes.size(); I += 2) R += Char((Byte(ABytes[I]) << 8) | Byte(ABytes[I + 1]));
    return R;
  }
  if (ABytes.size() >= 3 && ABytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return Utf8ToString(ABytes.substr(3));
  return Utf8ToString(ABytes);
}

[[noreturn]] void CannotRead(const String& AFileName, int AErrno) {
  throw EIniFileException(u"Cannot read the file " + AFileName + u": " + Utf8ToString(std::strerror(AErrno)));
}

}  // namespace

TIniFile::TIniFile(const String& AFileName) : FFileName(AFileName) {
  const std::string LPath = StringToUtf8(AFileName);
  const int Fd = ::open(LPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either;
    // FSections stays empty.
    if (errno == ENOENT || errno == ENOTDIR) return;
    CannotRead(AFileName, errno);
  }
  std::string LBytes;
  struct stat St;
  if (::fstat(Fd, &St) != 0 || S_ISDIR(St.st_mode)) {
    const int E = S_ISDIR(St.st_mode) ? EISDIR : errno;
    ::close(Fd);
    CannotRead(AFileName, E);
  }
  char LBuf[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, LBuf, sizeof LBuf);
    if (N < 0) {
      // A signal broke in before any byte arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int E = errno;
      ::close(Fd);
      CannotRead(AFileName, E);
    }
    if (N == 0) break;
    LBytes.append(LBuf, size_t(N));
  }
  ::close(Fd);
  Parse(DecodeText(LBytes));
}

void TIniFile::Parse(const String& AText) {
  TSection* LCurrent = nullptr;
  size_t LStart = 0;
  while (LStart < AText.size()) {
    size_t LEnd = AText.find(u'\n', LStart);
    if (LEnd == String::npos) LEnd = AText.size();
    String LLine = AText.substr(LStart, LEnd - LStart);
    // A last line without a line feed ends at the text size, so this steps past the end and stops
    // the loop.
    LStart = LEnd + 1;
    if (!LLine.empty() && LLine.back() == u'\r') LLine.pop_back();
    LLine = TrimBlanks(LLine);
    if (LLine.empty() || LLine[0] == u';') continue;
    if (LLine[0] == u'[') {
      const size_t LClose = LLine.find(u']');
      // In "[ab]" the bracket is at 3, so 3 - 1 = 2 characters are taken from index 1. Without a
      // closing bracket the rest of the line is the name.
      const String LName = TrimBlanks(StringView(LLine).substr(1, LClose == String::npos ? String::npos : LClose - 1));
      LCurrent = nullptr;
      // A repeated section name continues the earlier section: new keys join it, known keys keep
      // their first value.
      for (TSection& S : FSections)
        if (AnsiSameText(S.Name, LName)) LCurrent = &S;
      if (!LCurrent) {
        FSections.push_back(TSection{LName, {}});
        // Taken afresh, because push_back may move the sections and leave older pointers dangling.
        LCurrent = &FSections.back();
      }
      continue;
    }
    const size_t LEq = LLine.find(u'=');
    // Keys ahead of the first section have no owner and are dropped.
    if (LEq == String::npos || !LCurrent) continue;
    const String LKey = TrimBlanks(StringView(LLine).substr(0, LEq));
    bool LKnown = false;
    for (const auto& V : LCurrent->Values)
      if (AnsiSameText(V.first, LKey)) LKnown = true;
    // Trimming comes before unquoting, so blanks inside the quotes survive.
    if (!LKnown) LCurrent->Values.emplace_back(LKey, Unquoted(TrimBlanks(StringView(LLine).substr(LEq + 1))));
  }
}

const TIniFile::TSection* TIniFile::Find(const String& ASection) const {
  for (const TSection& S : FSections)
    if (AnsiSameText(S.Name, ASection)) return &S;
  return nullptr;
}

String TIniFile::ReadString(const String& ASection, const String& AIdent, const String& ADefault) const {
  if (const TSection* S = Find(ASection))
    for (const auto& V : S->Values)
      if (AnsiSameText(V.first, AIdent)) return V.second;
  return ADefault;
}

bool TIniFile::SectionExists(const String& ASection) const { return Find(ASection) != nullptr; }

bool TIniFile::ValueExists(const String& ASection, const String& AIdent) const {
  if (const TSection* S = Find(ASection))
    for (const auto& V : S->Values)
      if (AnsiSameText(V.first, AIdent)) return true;
  return false;
}

void TIniFile::ReadSection(const String& ASection, TStrings* AStrings) const {
  AStrings->Clear();
  if (const TSection* S = Find(ASection))
    for (const auto& V : S->Values) AStrings->Add(V.first);
}

void TIniFile::ReadSections(TStrings* AStrings) const {
  AStrings->Clear();
  for (const TSection& S : FSections) AStrings->Add(S.Name);
}

KV_EXCEPTION_DEFINITION(EIniFileException, u"System.IniFiles")

}  // namespace Korvane
