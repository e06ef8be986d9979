// Helpers of the named-pipe tests: pumping the component's thread, unique
// pipe names, a raw peer over a socket pair, and frame builders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RtlThreads.h"
#include "WinMessages.h"
#include "uKvNamedPipes.h"

namespace Korvane::PipeTest {

// Handles the component thread's messages and synchronized calls until APred holds.
inline bool PumpUntil(const std::function<bool()>& APred, int ATimeoutMs = 10000) {
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    WinPumpMessages();
    CheckSynchronize(0);
    if (APred()) return true;
    if (std::chrono::steady_clock::now() >= LEnd) return false;
    WinWaitAndPumpMessages(2);
    CheckSynchronize(0);
    if (APred()) return true;
  }
}

inline void PumpFor(int AMs) {
  PumpUntil([] { return false; }, AMs);
}

inline String UniquePipe(const std::string& ATag) {
  static std::atomic<int> LCounter{0};
  return Utf8ToString("kvnp-" + ATag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++LCounter));
}

inline String FullName(const String& APipe) { return u"\\\\.\\pipe\\" + APipe; }

struct TComponentDeleter {
  void operator()(TComponent* C) const { C->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TComponentDeleter>;

// One whole pipe message of a raw handle (the record layer's bounds); empty with AError set at the end.
inline std::vector<uint8_t> ReadRaw(HANDLE APipe, DWORD& AError, DWORD ATimeoutMs = 10000) {
  std::vector<uint8_t> LData;
  OVERLAPPED LOv{};
  LOv.hEvent = CreateEventW(nullptr, 1, 0, nullptr);
  AError = 0;
  for (;;) {
    size_t LAt = LData.size();
    LData.resize(LAt + 65536);
    DWORD LRead = 0;
    BOOL r = ReadFile(APipe, LData.data() + LAt, 65536, &LRead, &LOv);
    DWORD LErr = r ? 0 : GetLastError();
    if (!r && LErr == ERROR_IO_PENDING) {
      // A bounded wait: a watchdog sets the event when the time is up.
      std::atomic<bool> LDone{false};
      std::thread LWatch([&] {
        const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        while (!LDone.load() && std::chrono::steady_clock::now() < LEnd)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!LDone.load()) SetEvent(LOv.hEvent);
      });
      r = GetOverlappedResult(APipe, &LOv, &LRead, 1);
      LErr = r ? 0 : GetLastError();
      LDone = true;
      LWatch.join();
      if (LErr == ERROR_IO_INCOMPLETE) {
        CancelIo(APipe);
        GetOverlappedResult(APipe, &LOv, &LRead, 1);
        LErr = WAIT_TIMEOUT;
      }
    } else if (!r && LErr == ERROR_MORE_DATA) {
      r = GetOverlappedResult(APipe, &LOv, &LRead, 1);
      LErr = r ? 0 : GetLastError();
    }
    LData.resize(LAt + LRead);
    if (LErr == ERROR_MORE_DATA) continue;
    CloseHandle(LOv.hEvent);
    AError = LErr;
    if (LErr) LData.clear();
    return LData;
  }
}

inline bool WriteRaw(HANDLE APipe, const std::vector<uint8_t>& AData) {
  OVERLAPPED LOv{};
  LOv.hEvent = CreateEventW(nullptr, 1, 0, nullptr);
  DWORD LWritten = 0;
  BOOL r = WriteFile(APipe, AData.data(), DWORD(AData.size()), &LWritten, &LOv);
  CloseHandle(LOv.hEvent);
  return r && LWritten == AData.size();
}

inline std::vector<uint8_t> Frame(uint8_t AType, const std::vector<uint8_t>& ARest) {
  std::vector<uint8_t> LFrame = {0x00, 0xFF, 0xFF, 0x00, AType};
  LFrame.insert(LFrame.end(), ARest.begin(), ARest.end());
  return LFrame;
}

inline std::vector<uint8_t> Le64(int64_t AValue) {
  std::vector<uint8_t> L(8);
  std::memcpy(L.data(), &AValue, 8);
  return L;
}

inline std::vector<uint8_t> LeDouble(double AValue) {
  std::vector<uint8_t> L(8);
  std::memcpy(L.data(), &AValue, 8);
  return L;
}

inline int64_t ReadLe64(const std::vector<uint8_t>& AData, size_t AAt) {
  int64_t v;
  std::memcpy(&v, AData.data() + AAt, 8);
  return v;
}

inline double ReadDouble(const std::vector<uint8_t>& AData, size_t AAt) {
  double v;
  std::memcpy(&v, AData.data() + AAt, 8);
  return v;
}

// A buffer (type, size, payload, four zero bytes).
inline std::vector<uint8_t> Buffer(uint8_t AType, const std::string& APayload) {
  std::vector<uint8_t> L = {AType};
  uint32_t LSize = uint32_t(APayload.size());
  for (int i = 0; i < 4; ++i) L.push_back(uint8_t(LSize >> (8 * i)));
  L.insert(L.end(), APayload.begin(), APayload.end());
  L.insert(L.end(), 4, 0);
  return L;
}

// A component whose one connection runs over an unnamed pair: the test holds the other end raw.
class TPairPipe : public TKvNamedPipe {
 public:
  explicit TPairPipe() : TKvNamedPipe(nullptr) {}
  bool GetActive() override { return FConnection != nullptr; }
  void SetActive(bool AValue) override {
    if (!AValue && FConnection) {
      FreeConnection(FConnection);
      FConnection = nullptr;
    }
  }
  // Starts the connection; answers the raw end.
  HANDLE Open();
  TKvNamedPipeConnection* Connection() { return FConnection; }
  std::atomic<int> Destroyed{0};

 protected:
  bool IsActiveConnection(TKvNamedPipeConnection* AConnection) override {
    return AConnection == FConnection && AConnection->Connected();
  }
  void DoConnDestroyed(TKvNamedPipeConnection* AConnection) override {
    if (AConnection == FConnection) FConnection = nullptr;
    ++Destroyed;
  }

 private:
  TKvNamedPipeConnection* FConnection = nullptr;
};

class TPairConnection : public TKvNamedPipeConnection {
 public:
  TPairConnection(TKvNamedPipe* AOwner, HANDLE APipe) : TKvNamedPipeConnection(AOwner), FGiven(APipe) {
    FPipeHandle.store(APipe);
    FConnected.store(true);
  }
  // Made by the connection's thread once it reads; nil before, or with the checks disabled.
  TKvNamedPipeNetworkCheck* NetworkCheck() { return FNetworkCheck.load(); }

 protected:
  void Execute() override {
    ReadLoop();
    WaitLock();
    NotifyEnded();
  }
  HANDLE FGiven;
};

inline HANDLE TPairPipe::Open() {
  HANDLE LOurs, LTheirs;
  if (!WinCreatePipePair(&LOurs, &LTheirs)) return INVALID_PIPE_HANDLE;
  FConnection = New<TPairConnection>(this, LOurs);
  Adopt(FConnection);
  return LTheirs;
}

}  // namespace Korvane::PipeTest
