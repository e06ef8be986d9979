// Helpers shared by the DOM tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "uKvXMLDOM.h"

namespace KvDOMTest {

using namespace Korvane;

// Counts destructions, so that a test sees what was freed and when.
inline int GFreed = 0;

class TCountedElement : public TKvDOMElement {
 public:
  KV_CLASS(TCountedElement, TKvDOMElement, u"DOMTestTools")
  ~TCountedElement() override { ++GFreed; }
};

class TCountedDocument : public TKvDOMDocument {
 public:
  KV_CLASS(TCountedDocument, TKvDOMDocument, u"DOMTestTools")
  ~TCountedDocument() override { ++GFreed; }
};

inline TIntf<IKvObject> Ref(TKvDOMObject* AObject) { return KvQueryIntf<IKvObject>(AObject); }

// An element with the qualified name, made the way an application does.
inline TKvDOMElement* NewElement(const String& AName) {
  auto* r = New<TKvDOMElement>();
  r->SetQualifiedName(AName);
  return r;
}

// Frees a tree that the test owns by pointer at the end of the scope.
template <class T>
struct TOwned {
  T* Obj;
  explicit TOwned(T* AObj) : Obj(AObj) {}
  ~TOwned() {
    if (Obj) Obj->Free();
  }
  T* operator->() const { return Obj; }
  T* get() const { return Obj; }
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
};

// A document holding one document element.
struct TDocFixture {
  TOwned<TKvDOMDocument> Doc{New<TKvDOMDocument>()};
  TKvDOMElement* Root;
  explicit TDocFixture(const String& ARootName = u"root") {
    Root = NewElement(ARootName);
    Doc->AppendChild(Root);
  }
};

// The content of a string stream as bytes.
inline std::string Bytes(TKvStringStream* AStream) {
  AStream->SetPosition(0);
  std::string r(static_cast<size_t>(AStream->Size()), '\0');
  if (!r.empty()) AStream->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  return r;
}

inline std::string Utf16LE(const String& AText) {
  return std::string(reinterpret_cast<const char*>(AText.data()), AText.size() * 2);
}

// Whether Python's json module reads the text as JSON: the constants NaN
// and Infinity, which it takes by default, are refused.
inline bool PythonParses(const std::string& AText) {
  char LName[] = "/tmp/kvdomjsonXXXXXX";
  const int fd = mkstemp(LName);
  if (fd < 0) return false;
  {
    std::ofstream f(LName, std::ios::binary);
    f << AText;
  }
  const std::string LCmd = std::string(KV_PYTHON3) +
                           " -c \"import json,sys\n"
                           "def refuse(c): raise ValueError(c)\n"
                           "json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\" " +
                           LName +
                           " 2>/dev/null";
  const int r = std::system(LCmd.c_str());
  ::close(fd);
  std::remove(LName);
  return r == 0;
}

}  // namespace KvDOMTest
