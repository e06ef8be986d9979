// The listener's cutting of a streamed GetStreamingEvents answer: the input
// picks a sequence of well-formed, malformed and fault envelopes with junk
// between them (bytes without "<"), and then the sizes of the blocks the
// whole is fed in. Each well-formed envelope must reach the owner exactly
// once and in order, whatever the blocks; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Components/ews/tests/EWSNotificationsFixture.h"

using namespace Korvane;

namespace {

struct TListenerSetup {
  TTestLogonSession* Session;
  TKvTestFolderEvents* Owner;
  TKvEWSGetEvents* Listener;
  TListenerSetup() {
    Session = New<TTestLogonSession>(nullptr);
    Session->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
    Session->FakeLogon(TServerVersion::Exchange2016);
    Owner = New<TKvTestFolderEvents>(nullptr);
    Owner->UseSession(Session);
    Listener = New<TKvEWSGetEvents>(Owner, Owner->EventGroups()->GetGroup(u"Default"));
  }
};

TListenerSetup& Setup() {
  static TListenerSetup* S = new TListenerSetup();
  return *S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TListenerSetup& S = Setup();
  size_t at = 0;
  auto Next = [&]() -> uint8_t { return at < ASize ? AData[at++] : 0; };
  // The stream: up to 24 pieces, the first byte of the input their count.
  std::string LStream, LExpected;
  const int LPieces = Next() % 25;
  for (int i = 0; i < LPieces; ++i) {
    const uint8_t k = Next();
    switch (k % 4) {
      case 0: {
        const std::string LId = "I-" + std::to_string(i);
        // Text beyond ASCII, so that blocks end inside its sequences.
        LStream += KvTestEventEnvelope(LId, (k & 4) ? "\xC3\xBC\xF0\x9F\x98\x80" : "ck", (k & 8) ? "" : "soap");
        LExpected += (LExpected.empty() ? "" : " ") + LId;
        break;
      }
      case 1: LStream += KvTestMalformedEnvelope(); break;
      case 2: LStream += KvTestFaultEnvelope(); break;
      default: {
        const size_t n = Next() % 16;
        for (size_t j = 0; j < n; ++j) {
          const uint8_t c = Next();
          LStream += static_cast<char>(c == '<' ? 'x' : c);
        }
      }
    }
  }
  TKvStringStream* LData = TKvStringStream::Create(CP_UTF8, 4096);
  S.Owner->ClearIds();
  for (size_t LPos = 0; LPos < LStream.size();) {
    // Blocks of 1 to 64 bytes, or the rest when the input has run out.
    size_t n = at < ASize ? 1 + Next() % 64 : LStream.size() - LPos;
    if (n > LStream.size() - LPos) n = LStream.size() - LPos;
    LData->WriteBuffer(LStream.data() + LPos, static_cast<Int64>(n));
    LPos += n;
    S.Listener->OnDataReceived(nullptr, LData, static_cast<Integer>(n), 0);
  }
  const bool LOk = S.Owner->Ids() == LExpected;
  LData->Free();
  if (!LOk) abort();
  return 0;
}
