// Path helpers the file responder and the permission check share.
#pragma once

#include <string>

#include "Rtl.h"

namespace Korvane::AppServerFiles {

// The folder part with its "/" (empty when there is none).
inline String FolderOf(const String& APath) {
  const size_t P = APath.rfind(u'/');
  return P == String::npos ? String() : APath.substr(0, P + 1);
}

inline String FileNameOf(const String& APath) {
  const size_t P = APath.rfind(u'/');
  return P == String::npos ? APath : APath.substr(P + 1);
}

// The path with every link and dot segment resolved, or empty when it does not exist.
std::string RealPath(const String& APath);

// Whether the existing path resolves to a place below the root folder.
bool IsBelow(const String& APath, const String& ARoot);

// Whether the folder is below the root, created with its missing parents
// when it is not there yet. Each folder is checked as it is made, so that a
// link inside the root cannot lead the creation out of it.
bool MakeFolderBelow(const String& AFolder, const String& ARoot);

// Whether a file exists there (not a folder) and lies below the root.
bool FileBelow(const String& AFileName, const String& ARoot);

}  // namespace Korvane::AppServerFiles
