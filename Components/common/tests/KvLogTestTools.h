// Test helpers of the logger: an appender that records what it receives, a
// capture of everything logged, a configurator answering from a table, and a
// fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "uKvLogger.h"

namespace KvLogTest {

using namespace Korvane;

struct TLogEvent {
  String Sender, LoggerName;
  TKvLogLevel Level;
  String Message, Value;
  TKvLogIndent Indent;
};

// Records every Write; raises on Write when told to.
class TRecordingAppender : public TKvLogBase, public virtual IKvLogAppender {
 public:
  KV_LOG_CLASS(TRecordingAppender, TKvLogBase, u"KvLogTest")
  TRecordingAppender(TKvLogger* ALogger, const String& AName) : TKvLogBase(ALogger, AName) {}
  void Write(const String& ASender, const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
             PKvDataRec AValue, TKvLogIndent ALogIndent) override {
    if (Raise || (!RaiseOn.empty() && ALogMessage.starts_with(RaiseOn))) throw EInOutError(u"disk gone");
    std::lock_guard<std::mutex> guard(Lock);
    Events.push_back({ASender, ALoggerName, ALogLevel, ALogMessage, AValue ? KvDataRecToString(AValue) : String(),
                      ALogIndent});
  }
  void Close() override {}
  // Found by name for configuration, as the file appenders are.
  void AfterConstruction() override {
    KvLiveAppenderAdd(this);
    TKvLogBase::AfterConstruction();
  }
  void BeforeDestruction() override {
    TKvLogBase::BeforeDestruction();
    KvLiveAppenderRemove(this);
  }
  String GetName() override { return Name(); }
  TComponent* Component() override { return this; }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvLogAppender>(this, AIID, AObj)) return S_OK;
    return TKvLogBase::QueryInterface(AIID, AObj);
  }
  std::vector<String> Messages() {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<String> r;
    for (auto& e : Events) r.push_back(e.Message);
    return r;
  }
  std::mutex Lock;
  std::vector<TLogEvent> Events;
  bool Raise = false;
  // Raises for the messages that begin with this text too.
  String RaiseOn;
};

inline TIntf<IKvLogAppender> NewRecorder(TRecordingAppender*& AObject, const String& AName = u"rec") {
  AObject = New<TRecordingAppender>(nullptr, AName);
  return KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(AObject));
}

// Records every level of every logger while it lives.
struct TLogCapture {
  TRecordingAppender* Recorder = nullptr;
  TIntf<IKvLogAppender> Appender = NewRecorder(Recorder);
  TKvLogger* Root = Logger();
  TKvLogLevel OldLevel = Root->GetLevel();
  TLogCapture() {
    Root->SetLevel(llAll);
    Root->AddAppender(Appender.get());
  }
  ~TLogCapture() {
    Root->RemoveAppender(Appender.get());
    Root->SetLevel(OldLevel);
  }
  // No event's message or value holds any of ASecrets (UTF-8).
  void ExpectNone(const std::vector<std::string>& ASecrets) {
    for (const auto& e : Recorder->Events) {
      const std::string LLine = StringToUtf8(e.Message) + " " + StringToUtf8(e.Value);
      for (const std::string& LSecret : ASecrets) EXPECT_EQ(LLine.find(LSecret), std::string::npos) << LLine;
    }
  }
};

// Answers from a table keyed by "section/key"; logs every read.
class TTableConfig : public TInterfacedObject, public virtual IKvLogConfigurator {
 public:
  std::map<String, Variant> Values;
  std::vector<String> Reads;
  Variant ReadLoggerValue(const String& ASection, const String& AKey, TKvMainTypeKind, const Variant& ADefault) override {
    return Read(ASection, AKey, ADefault);
  }
  Variant ReadAppenderValue(const String& ASection, const String& AKey, TKvMainTypeKind,
                            const Variant& ADefault) override {
    return Read(ASection, AKey, ADefault);
  }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvLogConfigurator>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }

 private:
  Variant Read(const String& ASection, const String& AKey, const Variant& ADefault) {
    Reads.push_back(ASection + u"/" + AKey);
    auto it = Values.find(ASection + u"/" + AKey);
    return it == Values.end() ? ADefault : it->second;
  }
};

inline TIntf<TTableConfig> NewConfig() { return TIntf<TTableConfig>(New<TTableConfig>()); }

// 2024-03-05 14:07:09.045 local time.
inline TDateTime FixedTime() { return TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45)); }

// Sets a fixed clock for the life of the object.
struct TFixedClock {
  explicit TFixedClock(TDateTime AValue = FixedTime()) {
    KvSetLogClock([AValue] { return AValue; });
  }
  ~TFixedClock() { KvSetLogClock(nullptr); }
};

}  // namespace KvLogTest
