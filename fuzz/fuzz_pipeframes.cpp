// Random pipe messages into a named-pipe connection over an unnamed pair.
// Each message must be classified as the frame table says: data frames
// reach the handlers with exactly their payload, unframed and malformed
// messages arrive whole as binary data, network checks vanish, pings and
// commands are answered with their own date and number. Only a text payload
// that the UTF-8 decoder refuses may end the connection. ASan sees any read
// past a message: every received message lives in a block of its own size.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RtlThreads.h"
#include "WinMessages.h"
#include "uKvNamedPipes.h"

using namespace Korvane;

namespace {

class TFuzzPipe : public TKvNamedPipe {
 public:
  TFuzzPipe() : TKvNamedPipe(nullptr) {}
  bool GetActive() override { return FConn != nullptr; }
  void SetActive(bool AValue) override {
    if (!AValue && FConn) FreeConnection(std::exchange(FConn, nullptr));
  }
  HANDLE Open();
  TKvNamedPipeConnection* FConn = nullptr;

 protected:
  bool IsActiveConnection(TKvNamedPipeConnection* c) override { return c == FConn; }
  void DoConnDestroyed(TKvNamedPipeConnection* c) override {
    if (c == FConn) FConn = nullptr;
  }
};

class TFuzzConnection : public TKvNamedPipeConnection {
 public:
  TFuzzConnection(TKvNamedPipe* AOwner, HANDLE APipe) : TKvNamedPipeConnection(AOwner) {
    FPipeHandle.store(APipe);
    FConnected.store(true);
  }

 protected:
  void Execute() override {
    ReadLoop();
    WaitLock();
    NotifyEnded();
  }
};

HANDLE TFuzzPipe::Open() {
  HANDLE a, b;
  if (!WinCreatePipePair(&a, &b)) abort();
  FConn = New<TFuzzConnection>(this, a);
  Adopt(FConn);
  return b;
}

struct TWorld {
  TFuzzPipe* Pipe = nullptr;
  HANDLE Raw = INVALID_PIPE_HANDLE;
  std::mutex Lock;
  std::vector<std::string> Events;
  std::string Failure, FailureText;
  bool Failed = false;
};

TWorld& World() {
  static TWorld* w = new TWorld;
  return *w;
}

void Open() {
  TWorld& w = World();
  if (!w.Pipe) {
    w.Pipe = New<TFuzzPipe>();
    w.Pipe->DisableNetworkCheck = true;
    w.Pipe->ReceiveSyncType = rsThreaded;
    auto Push = [](std::string e) {
      std::lock_guard g(World().Lock);
      World().Events.push_back(std::move(e));
    };
    w.Pipe->OnDataReceivedB = [Push](TKvNamedPipeConnectionID, PKvMemoryBuffer b) {
      Push("B" + std::string(reinterpret_cast<const char*>(b->Data()), b->Size));
    };
    w.Pipe->OnDataReceivedS = [Push](TKvNamedPipeConnectionID, const String&) { Push("S"); };
    w.Pipe->OnCmdReceivedB = [Push](TKvNamedPipeConnectionID, PKvMemoryBuffer b) {
      Push("C");
      return KvCloneMem(b);
    };
    w.Pipe->OnCmdReceivedS = [Push](TKvNamedPipeConnectionID, const String& s) {
      Push("C");
      return s;
    };
    w.Pipe->OnNamedPipeException = [](TKvNamedPipeConnectionID, const Exception& E, bool&) {
      std::lock_guard g(World().Lock);
      World().Failed = true;
      World().Failure = StringToUtf8(E.ClassName());
      World().FailureText = StringToUtf8(E.Message());
    };
  }
  if (w.Raw != INVALID_PIPE_HANDLE) CloseHandle(w.Raw);
  w.Pipe->SetActive(false);
  w.Raw = w.Pipe->Open();
}

bool WriteMessage(HANDLE h, const std::vector<uint8_t>& m) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, 1, 0, nullptr);
  DWORD n = 0;
  BOOL r = WriteFile(h, m.data(), DWORD(m.size()), &n, &ov);
  CloseHandle(ov.hEvent);
  return r;
}

// Reads one reply the connection wrote; the reply must already be there.
std::vector<uint8_t> ReadReply(HANDLE h) {
  std::vector<uint8_t> out(1 << 17);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, 1, 0, nullptr);
  DWORD n = 0;
  BOOL r = ReadFile(h, out.data(), DWORD(out.size()), &n, &ov);
  if (!r && GetLastError() == ERROR_IO_PENDING) {
    // Not there: the connection answered less than it should have.
    SetEvent(ov.hEvent);
    r = GetOverlappedResult(h, &ov, &n, 1);
    if (!r) {
      std::fprintf(stderr, "a reply is missing\n");
      abort();
    }
  }
  CloseHandle(ov.hEvent);
  out.resize(n);
  return out;
}

enum class TKind { Nothing, Raw, Check, Ping, Pong, Cmd, Answer, Data };

uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The table, written again.
TKind Reference(const std::vector<uint8_t>& m) {
  const size_t n = m.size();
  if (n == 0) return TKind::Nothing;
  if (n <= 9 || !(m[0] == 0 && m[1] == 0xFF && m[2] == 0xFF && m[3] == 0)) return TKind::Raw;
  switch (m[4]) {
    case 0: return n == 13 ? TKind::Check : TKind::Raw;
    case 1: return n == 21 ? TKind::Ping : TKind::Raw;
    case 2: return n == 21 ? TKind::Pong : TKind::Raw;
    case 3: return n >= 22 && Le32(&m[14]) <= n - 18 ? TKind::Cmd : TKind::Raw;
    case 4: return n >= 22 && Le32(&m[14]) <= n - 18 ? TKind::Answer : TKind::Raw;
    case 5: return n >= 14 && Le32(&m[6]) <= n - 10 ? TKind::Data : TKind::Raw;
    default: return TKind::Raw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 16384) return 0;
  TWorld& w = World();
  if (!w.Pipe || !w.Pipe->FConn) Open();
  {
    std::lock_guard g(w.Lock);
    w.Events.clear();
    w.Failed = false;
  }
  // The input: messages, each behind a 2-byte little-endian length.
  std::vector<std::vector<uint8_t>> LMessages;
  for (size_t i = 0; i + 2 <= ASize && LMessages.size() < 32;) {
    size_t n = AData[i] | size_t(AData[i + 1]) << 8;
    i += 2;
    if (n > ASize - i) n = ASize - i;
    LMessages.emplace_back(AData + i, AData + i + n);
    i += n;
  }
  static uint32_t LRound = 0;
  ++LRound;
  std::vector<uint8_t> LSentinel = {0x00, 0xFF, 0xFF, 0x00, 5, 0, 6, 0, 0, 0, 'e', 'n', 'd'};
  LSentinel.push_back(uint8_t(LRound));
  LSentinel.push_back(uint8_t(LRound >> 8));
  LSentinel.push_back(uint8_t(LRound >> 16));
  LSentinel.insert(LSentinel.end(), 4, 0);
  std::vector<std::string> LExpected;
  std::vector<std::pair<TKind, std::vector<uint8_t>>> LReplies;
  for (const auto& m : LMessages) {
    TKind k = Reference(m);
    switch (k) {
      case TKind::Raw: LExpected.push_back("B" + std::string(m.begin(), m.end())); break;
      case TKind::Data: {
        uint8_t t = m[5];
        uint32_t s = Le32(&m[6]);
        if (t == 0)
          LExpected.push_back("B" + std::string(m.begin() + 10, m.begin() + 10 + s));
        else if (t == 1 || t == 2)
          LExpected.push_back("S");
        break;
      }
      case TKind::Cmd:
        if (m[13] <= 2) LExpected.push_back("C");
        LReplies.emplace_back(k, m);
        break;
      case TKind::Ping: LReplies.emplace_back(k, m); break;
      default: break;
    }
    if (!WriteMessage(w.Raw, m)) break;
  }
  WriteMessage(w.Raw, LSentinel);
  const std::string LEnd = "B" + std::string(LSentinel.begin() + 10, LSentinel.begin() + 16);
  LExpected.push_back(LEnd);
  // Until the sentinel arrives, or the connection ended on refused text.
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    CheckSynchronize(0);
    WinPumpMessages();
    {
      std::lock_guard g(w.Lock);
      if (w.Failed || (!w.Events.empty() && w.Events.back() == LEnd)) break;
    }
    if (std::chrono::steady_clock::now() > LDeadline) {
      std::fprintf(stderr, "the connection stalled\n");
      abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::lock_guard g(w.Lock);
  if (w.Failed) {
    // The UTF-8 decoder's two refusals: another encoding's mark, or no UTF-8 at all.
    if (w.Failure != "EConvertError" &&
        !(w.Failure == "Exception" && w.FailureText.starts_with("The stream does not contain valid UTF-8 code!"))) {
      std::fprintf(stderr, "unexpected failure %s: %s\n", w.Failure.c_str(), w.FailureText.c_str());
      abort();
    }
    // What came before the refused text came in order.
    if (w.Events.size() > LExpected.size() || !std::equal(w.Events.begin(), w.Events.end(), LExpected.begin())) abort();
    CloseHandle(std::exchange(w.Raw, INVALID_PIPE_HANDLE));
    w.Pipe->SetActive(false);
    return 0;
  }
  if (w.Events != LExpected) {
    std::fprintf(stderr, "delivered %zu events, expected %zu\n", w.Events.size(), LExpected.size());
    abort();
  }
  for (const auto& [k, m] : LReplies) {
    std::vector<uint8_t> r = ReadReply(w.Raw);
    if (k == TKind::Ping) {
      if (r.size() != 21 || r[4] != 2 || std::memcmp(r.data() + 5, m.data() + 5, 8) != 0) abort();
    } else {
      if (r.size() < 22 || r[4] != 4 || std::memcmp(r.data() + 5, m.data() + 5, 8) != 0) abort();
      uint32_t s = Le32(&m[14]);
      // Bytes come back as bytes; a payload of no known type gets an empty binary answer.
      if (m[13] == 0 && (r[13] != 0 || Le32(&r[14]) != s || std::memcmp(r.data() + 18, m.data() + 18, s) != 0))
        abort();
      if (m[13] > 2 && (r[13] != 0 || Le32(&r[14]) != 0)) abort();
      if ((m[13] == 1 || m[13] == 2) && r[13] != 2) abort();
    }
  }
  return 0;
}
