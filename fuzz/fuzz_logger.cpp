// The logger driven by the input: a configurator that answers every read
// from the input (any value kind, arrays of appender names, class, layout
// and file names inside a temporary folder), dotted logger names, events of
// random text and values, rollovers and the rolling set's name parser. Only
// the library's own exceptions may come out of configuration, none out of
// logging, and every XML item line must parse as XML (libxml2).
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "WinEventLog.h"
#include "uKvLogAppenders.h"
#include "uKvLogLayouts.h"
#include "uKvWindows.h"

using namespace Korvane;

namespace {

// A temporary folder, removed when the program ends.
struct TFolder {
  TFolder() {
    char tmpl[] = "/tmp/kvfuzzlog-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    Path = tmpl;
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

const std::string& Folder() {
  static const TFolder LFolder;
  return LFolder.Path;
}

class TDiscardSink : public IWinEventLogSink {
 public:
  bool Report(const TWinEventRecord&) override { return true; }
};

// Short names the input picks from, so that configuration meets itself.
const char16_t* const KNames[] = {u"a", u"b", u"file", u"roll", u"daily", u"ev", u"", u"9x"};
const char16_t* const KClasses[] = {u"TKvFileAppender", u"TKvRollingFileAppender", u"TKvDailyRollingFileAppender",
                                    u"TKvEventLogAppender", u"TKvSimpleLayout", u"TKvNone", u""};
const char16_t* const KLayouts[] = {u"TKvSimpleLayout", u"TKvXmlLayout", u"tkvxmllayout", u"TKvFileAppender", u"X"};

String Text(FuzzedDataProvider& AInput, size_t AMax) {
  const size_t n = AInput.ConsumeIntegralInRange<size_t>(0, AMax);
  String r;
  for (size_t i = 0; i < n && AInput.remaining_bytes(); ++i) r += static_cast<Char>(AInput.ConsumeIntegral<uint16_t>());
  return r;
}

// A file name inside the folder: letters, digits, dots and dashes only.
String SafeName(FuzzedDataProvider& AInput) {
  std::string n = AInput.ConsumeRandomLengthString(12);
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  if (n.find("..") != std::string::npos) n = "x";
  return Utf8ToString(n);
}

class TFuzzConfig : public TInterfacedObject, public virtual IKvLogConfigurator {
 public:
  explicit TFuzzConfig(FuzzedDataProvider& AInput) : FInput(AInput) {}
  Variant ReadLoggerValue(const String&, const String& AKey, TKvMainTypeKind, const Variant& ADefault) override {
    return Answer(AKey, ADefault);
  }
  Variant ReadAppenderValue(const String&, const String& AKey, TKvMainTypeKind, const Variant& ADefault) override {
    return Answer(AKey, ADefault);
  }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvLogConfigurator>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }

 private:
  Variant Answer(const String& AKey, const Variant& ADefault) {
    if (++FReads > 200 || !FInput.remaining_bytes()) return ADefault;
    // File names stay inside the folder, whatever else the input says.
    if (AKey == u"FileName") return Variant(Utf8ToString(Folder()) + u"/" + SafeName(FInput));
    if (AKey == u"FileExt") return Variant(SafeName(FInput));
    switch (FInput.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: return ADefault;
      case 1: return Variant(FInput.ConsumeIntegralInRange<Integer>(-2, 9));
      case 2: return Variant(FInput.ConsumeBool());
      case 3: return Variant::Null();
      case 4: return Variant(Text(FInput, 8));
      case 5: {
        const size_t n = FInput.ConsumeIntegralInRange<size_t>(0, 3);
        Variant a = VarArrayCreate({0, static_cast<Integer>(n) - 1}, varVariant);
        for (size_t i = 0; i < n; ++i) a.SetElement({static_cast<Integer>(i)}, Variant(FInput.PickValueInArray(KNames)));
        return a;
      }
      case 6: return Variant(FInput.PickValueInArray(KClasses));
      case 7: return Variant(FInput.PickValueInArray(KLayouts));
      case 8:
        return Variant(FInput.ConsumeIntegral<Integer>());
      default:
        return Variant(FInput.ConsumeFloatingPoint<double>());
    }
  }
  FuzzedDataProvider& FInput;
  int FReads = 0;
};

TValue Value(FuzzedDataProvider& AInput) {
  switch (AInput.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return TValue::From<String>(Text(AInput, 40));
    case 1: return TValue::FromVariant(Variant(Text(AInput, 20)));
    case 2: return TValue::FromVariant(Variant(AInput.ConsumeIntegral<Int64>()));
    default: return TValue::From<double>(AInput.ConsumeFloatingPoint<double>());
  }
}

void CheckXml(const String& AText) {
  const std::string LBytes = StringToUtf8(AText);
  xmlDocPtr d = xmlReadMemory(LBytes.data(), static_cast<int>(LBytes.size()), "item.xml", "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) {
    fprintf(stderr, "not XML: %s\n", LBytes.c_str());
    abort();
  }
  xmlFreeDoc(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WinEventLogSetSink(std::make_shared<TDiscardSink>());
  KvSetCommonDocumentsFolder(Utf8ToString(Folder()) + u"/docs");
  KvSetLogClock([] { return TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45)); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider LInput(AData, ASize);

  // Every XML item of random text and values parses, alone and in a document.
  {
    auto* LXml = New<TKvXmlLayout>(nullptr, u"x");
    TIntf<IKvLogLayout> LLayout = KvQueryIntf<IKvLogLayout>(static_cast<TComponent*>(LXml));
    const String LName = Text(LInput, 10), LMessage = Text(LInput, 60);
    const TValue LValue = Value(LInput);
    const auto LLevel = static_cast<TKvLogLevel>(LInput.ConsumeIntegralInRange<int>(0, 7));
    const String LItem = LLayout->FormatLine(LName, LLevel, LMessage, &LValue, liIndentNone);
    CheckXml(LItem);
    CheckXml(LLayout->GetHeader() + LItem + LLayout->GetFooter());
  }

  TIntf<TFuzzConfig> LConfig(New<TFuzzConfig>(LInput));
  try {
    Logger()->SetConfig(LConfig.get());
  } catch (const Exception&) {
  }
  for (int step = 0; step < 16 && LInput.remaining_bytes(); ++step) {
    const String LName = Text(LInput, 12);
    try {
      TIntf<IKvLogger> l = Logger()->GetLogger(LName);
      switch (LInput.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
          l->SetConfig(LConfig.get());
          break;
        case 1: {
          const TValue v = Value(LInput);
          l->LogValue(static_cast<TKvLogLevel>(LInput.ConsumeIntegralInRange<int>(0, 7)), Text(LInput, 30), v,
                      static_cast<TKvLogIndent>(LInput.ConsumeIntegralInRange<int>(0, 2)));
          break;
        }
        case 2:
          l->EnterMethod(Text(LInput, 10));
          l->ExitMethod(Text(LInput, 10));
          break;
        case 3: {
          TKvLogAppenderList* LList = l->LockAppenders();
          std::vector<TIntf<IKvLogAppender>> LAppenders;
          for (Integer i = 0; i < LList->Count(); ++i) LAppenders.push_back(LList->GetAppender(i));
          l->UnLockAppenders();
          // The shared identity answers a plain file appender too: tell
          // the kinds apart by the object.
          for (auto& a : LAppenders)
            if (auto* LRolling = dynamic_cast<TKvRollingFileAppender*>(a->Component())) {
              TKvFileInfo* LInfo = LRolling->CreateFileInfo(Text(LInput, 20));
              LInfo->Free();
              if (LInput.ConsumeBool()) LRolling->RollOver();
            }
          break;
        }
        case 4:
          l->SetLevel(static_cast<TKvLogLevel>(LInput.ConsumeIntegralInRange<int>(0, 7)));
          l->SetAdditive(LInput.ConsumeBool());
          break;
        default:
          l->Info(Text(LInput, 30));
      }
    } catch (const Exception&) {
    }
  }
  CloseRootLogger();
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(Folder(), ec)) std::filesystem::remove_all(e.path(), ec);
  return 0;
}
