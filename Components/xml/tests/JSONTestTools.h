// Helpers of the JSON tests: an event recorder and small file utilities.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "uKvJSON.h"

namespace Korvane {

// Deleter for std::unique_ptr: the library's objects are released through Free and not through
// delete.
struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

inline std::string ToUTF8(const String& AText) { return StringToUtf8(AText); }

// Records the events as a short text: SD SO SM(name) V(type,text) EM EO SA
// EA ED, one space apart.
class TEventLog : public TObject, public virtual IKvJSONContentHandler, public virtual IKvJSONErrorHandler {
 public:
  // Only the two handler interfaces are answered; for others the result is set to null, so no
  // stale pointer is left.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  // The recorder is not reference counted. Interface references never free it, so a test can keep
  // it on the stack, but it must outlive its use by the reader.
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  void SetDocumentLocator(IKvJSONLocator*) override { Add(u"SL"); }
  void StartDocument() override { Add(u"SD"); }
  void StartObject() override { Add(u"SO"); }
  void StartMember(const KvJSONString& AName) override { Add(u"SM(" + AName + u")"); }
  void StartArray() override { Add(u"SA"); }
  void Value(TKvJSONDataType ADataType, const KvJSONString& AValue) override {
    Add(u"V(" + IntToStr(static_cast<Integer>(ADataType)) + u"," + AValue + u")");
  }
  void EndArray() override { Add(u"EA"); }
  void EndMember() override { Add(u"EM"); }
  void EndObject() override { Add(u"EO"); }
  void EndDocument() override { Add(u"ED"); }
  void Warning(IKvJSONLocator*, const String&) override { Add(u"W"); }
  void Error(IKvJSONLocator*, const String&) override { Add(u"E"); }
  // Count and message are stored before OnFatal runs, so the callback sees them up to date. Fatal
  // keeps the last message, while FatalCount adds up.
  void FatalError(IKvJSONLocator* ALocator, const String& AMessage) override {
    ++FatalCount;
    Fatal = AMessage;
    if (OnFatal) OnFatal(ALocator);
  }

  // Parses with a reader of the given class; answers the message of the
  // failure, empty when none.
  template <class R = TKvJSONReader>
  String Parse(const String& AText) {
    // Every call makes a new reader, but Log is not cleared: events of a second call are appended
    // to those of the first.
    std::unique_ptr<R, TFree> r(R::Create());
    r->SetContentHandler(this);
    r->SetErrorHandler(this);
    try {
      r->Parse(AText);
    } catch (const Exception& E) {
      return E.Message();
    }
    return String();
  }

  String Log;
  String Fatal;
  int FatalCount = 0;
  // The recorder does not fill these itself; they are room for an OnFatal callback to store a
  // position.
  Integer Line = 0, Col = 0;
  std::function<void(IKvJSONLocator*)> OnFatal;

 private:
  void Add(const String& AEvent) {
    if (!Log.empty()) Log += u' ';
    Log += AEvent;
  }
};

// A folder of files for one test.
class TTempDir {
 public:
  // mkdtemp replaces the six X in place, which is why it gets the string's own buffer.
  TTempDir() {
    std::string t = ::testing::TempDir() + "kvjsonXXXXXX";
    FPath = mkdtemp(t.data()) ? t : std::string();
  }
  // rmdir removes only an empty folder, so the listed files go first.
  ~TTempDir() {
    for (auto& f : FFiles) std::remove(f.c_str());
    rmdir(FPath.c_str());
  }
  // The stream is a temporary and closes at the end of its statement, so the bytes are in the file
  // before the name is answered.
  String Write(const String& AName, const std::string& ABytes) {
    std::string p = FPath + "/" + ToUTF8(AName);
    std::ofstream(p, std::ios::binary) << ABytes;
    FFiles.push_back(p);
    return Utf8ToString(p);
  }
  // Creates nothing, but lists the name so that a file the test makes there is deleted too.
  String Path(const String& AName) {
    std::string p = FPath + "/" + ToUTF8(AName);
    FFiles.push_back(p);
    return Utf8ToString(p);
  }
  const std::string& Dir() const { return FPath; }

 private:
  std::string FPath;
  std::vector<std::string> FFiles;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadFileBytes(const String& AFile) {
  std::ifstream f(ToUTF8(AFile), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace Korvane
