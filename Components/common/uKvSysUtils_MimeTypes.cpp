#include <unordered_map>

#include "WinRegistry.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

struct TMimePair {
  const char16_t* Extension;
  const char16_t* MimeType;
};

constexpr TMimePair cMimeTable[] = {
#include "uKvSysUtils_MimeTable.inc"
};

// The first pair of each extension.
const std::unordered_map<String, String>& MimeTable() {
  static const std::unordered_map<String, String> LTable = [] {
    std::unordered_map<String, String> r;
    for (const TMimePair& p : cMimeTable) r.emplace(p.Extension, p.MimeType);
    return r;
  }();
  return LTable;
}

// A name without an extension has no registration: a database entry without
// an "Extension" value would otherwise match it.
String RegisteredMimeType(const String& AExt) {
  if (AExt.empty()) return String();
  TRegistry* LReg = New<TRegistry>(KEY_READ);
  try {
    LReg->SetRootKey(HKEY_CLASSES_ROOT);
    String LResult;
    if (LReg->OpenKeyReadOnly(AExt)) LResult = LReg->ReadString(u"Content Type");
    if (LResult.empty() && LReg->OpenKeyReadOnly(u"\\MIME\\Database\\Content Type")) {
      std::vector<String> LNames;
      LReg->GetKeyNames(LNames);
      for (const String& LName : LNames) {
        if (!LReg->OpenKeyReadOnly(u"\\MIME\\Database\\Content Type\\" + LName)) continue;
        if (AnsiSameText(LReg->ReadString(u"Extension"), AExt)) {
          LResult = LName;
          break;
        }
      }
    }
    LReg->Free();
    return LResult;
  } catch (...) {
    LReg->Free();
    throw;
  }
}

}  // namespace

String KvGetFileMimeTypeByName(const String& AFileName) {
  String LExt;
  if (size_t p = AFileName.rfind(u'.'); p != String::npos) LExt = LowerCase(StringView(AFileName).substr(p));
  String LResult = RegisteredMimeType(LExt);
  if (!LResult.empty()) return LResult;
  auto& LTable = MimeTable();
  if (auto it = LTable.find(LExt); it != LTable.end()) return it->second;
  return u"application/" + (LExt.empty() ? String() : LExt.substr(1));
}

}  // namespace Korvane
