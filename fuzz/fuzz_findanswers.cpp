// Random FindItem and FindFolder answers read through the lists' cursor and
// field reads over the canned transport. Only the errors of an answer may
// come out (EWS errors, the DOM's not-found error, conversion errors, "There
// is no data!" and the row lookup's), never an assertion, and every read
// loop ends: it cannot run longer than the answers have rows and pages.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Components/network/tests/KvTestTransport.h"
#include "uKvEWS.h"
#include "uKvEWSFolder_Lists.h"
#include "uKvSOAPClient.h"

using namespace Korvane;

namespace {

const std::vector<String> cNamespaces = {
    u"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
    u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
    u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""};

// A logged-on session whose requests go to the canned transport.
class TFuzzSession : public TKvEWSCustomSession {
 public:
  KV_CLASS(TFuzzSession, TKvEWSCustomSession, u"fuzz_findanswers")
  TFuzzSession(TServerVersion AVersion, KvNetTest::TKvTestHTTPClient* AHTTP) : TKvEWSCustomSession(nullptr) {
    // The session is marked active directly instead of through a logon, so no logon request uses
    // up one of the canned answers.
    FActive = true;
    FServerVersion = AVersion;
    FRequestVersion = AVersion;
    FSoap = New<TKvSOAPClient>(nullptr);
    FSoap->SetHTTPClient(AHTTP);
    FSoap->InitSOAPEnv(u"http://127.0.0.1/EWS/Exchange.asmx", u"soap", cNamespaces, encNone);
  }
  void Close() {
    FActive = false;
    KvFree(FSoap);
    FSoap = nullptr;
  }
  // Ignores the client it is given and builds the request on FSoap, whose HTTP client is the
  // canned one.
  TIntf<IKvSOAPRequest> CreateRequest(TKvSOAPClient*, const String& AName, const String& AResponse) override {
    return TKvEWSCustomSession::CreateRequest(FSoap, AName, AResponse);
  }

 private:
  // Owned by the session, created in the constructor and freed in Close, which therefore has to
  // run before the session is freed.
  TKvSOAPClient* FSoap = nullptr;
};

class TFuzzCalendar : public TKvEWSObject, public IKvEWSCalendarViewRange {
 public:
  KV_CLASS(TFuzzCalendar, TKvEWSObject, u"fuzz_findanswers")
  using TKvEWSObject::TKvEWSObject;
  Integer Max = 0;
  TDateTime CalendarViewStartDate() override { return TDateTime(46000.0); }
  TDateTime CalendarViewEndDate() override { return TDateTime(46031.5); }
  Integer CalendarViewMaxItemsReturned() override { return Max; }
};

// AInner goes in unescaped, so the input can add elements, close them early or break the XML.
// AOperation names both levels: FindItem gives m:FindItemResponse around
// m:FindItemResponseMessage.
std::string Wrap(const std::string& AOperation, const std::string& AInner) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:" + AOperation +
         "Response xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages><m:" +
         AOperation +
         "ResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>" + AInner + "</m:" +
         AOperation + "ResponseMessage></m:ResponseMessages></m:" + AOperation + "Response></s:Body></s:Envelope>";
}

// Handlers are tried in order, so the assertion clause has to stand before the general one, which
// would otherwise swallow it. Anything not derived from Exception passes through and ends the run.
template <class F>
void Quietly(F&& AFn) {
  try {
    AFn();
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const uint8_t LMode = AData[0];
  // Bits 0-1 choose the kind, 2-4 the page size, 5 raw or wrapped answers and 6 the server
  // version. For example, 0x4D reads folders (1), page size 5 (index 3), wrapped, Exchange2013.
  const int LKind = LMode & 3;  // items, folders, calendar view, items with a restriction
  static const Integer cPageSizes[] = {1, 2, 3, 5, 50, 0, -1, 1000};
  const Integer LPageSize = cPageSizes[(LMode >> 2) & 7];
  const bool LRaw = (LMode & 0x20) != 0;
  const TServerVersion LVersion = (LMode & 0x40) ? TServerVersion::Exchange2013 : TServerVersion::Exchange2016;
  const std::string LOperation = LKind == 1 ? "FindFolder" : "FindItem";

  auto* LHTTP = New<KvNetTest::TKvTestHTTPClient>(nullptr);
  const std::string LRest(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  size_t LAnswers = 0;
  // Cuts the rest at each 0x01 byte into at most 16 answers. The test is <= so that an empty last
  // piece counts too: "A" followed by 0x01 gives "A" and an empty answer.
  for (size_t b = 0; b <= LRest.size() && LAnswers < 16; ++LAnswers) {
    size_t e = LRest.find('\x01', b);
    if (e == std::string::npos) e = LRest.size();
    KvNetTest::TCannedAnswer a;
    a.Status = 200;
    a.StatusText = u"OK";
    a.Headers = u"Content-Type: text/xml; charset=utf-8\r\n";
    a.Body = LRaw ? LRest.substr(b, e - b) : Wrap(LOperation, LRest.substr(b, e - b));
    LHTTP->Answers.push_back(a);
    b = e + 1;
  }
  auto* LSession = New<TFuzzSession>(LVersion, LHTTP);
  {
    // Declared before LTable so that it is released after it: the calendar has to outlive the view
    // that was built on it. The block closes before LSession->Close(), so both references are gone
    // by then.
    TIntf<IKvEWSObject> LHoldCalendar;
    TIntf<IKvEWSTableBase> LTable;
    TKvEWSFolders* LFolders = nullptr;
    TKvEWSItems* LItems = nullptr;
    if (LKind == 1) {
      LFolders = New<TKvEWSFolders>(LSession, TItemId::Create(u"root", u"ck"));
      LTable = TIntf<IKvEWSTableBase>(static_cast<IKvEWSFolders*>(LFolders));
    } else if (LKind == 2) {
      auto* LCal = New<TFuzzCalendar>(LSession, false);
      LCal->Max = LPageSize;
      LHoldCalendar = TIntf<IKvEWSObject>(static_cast<IKvEWSObject*>(LCal));
      LItems = New<TKvEWSCalendarView>(LCal, TItemId::Create(u"cal", u""));
      LTable = TIntf<IKvEWSTableBase>(static_cast<IKvEWSItems*>(LItems));
    } else {
      LItems = New<TKvEWSItems>(LSession, TItemId::Create(u"inbox", u""));
      LTable = TIntf<IKvEWSTableBase>(static_cast<IKvEWSItems*>(LItems));
    }
    auto* LBase = LFolders ? static_cast<TKvEWSTable*>(LFolders) : static_cast<TKvEWSTable*>(LItems);
    LBase->SetMaxEntriesPerPage(LPageSize);
    LTable->GetFields()->Add(LFolders ? FLD_FOLDER_DISPLAYNAME : FLD_ITEM_SUBJECT);
    if (!LFolders) {
      LTable->GetFields()->Add(FLD_MESSAGE_ISREAD);
      LTable->GetFields()->Add(MFLD_MESSAGE_FLAGS);
      LTable->GetFields()->Add(FLD_CONTACTS_PHONENUMBER_PAGER);
    }
    if (LKind == 3) {
      TIntf<IKvEWSRestriction> R = LTable->CreateRestriction(TKvEWSRestrictionType::rtContent);
      dynamic_cast<IKvEWSRestrictionContent*>(R.get())->SetFieldDef(FLD_ITEM_SUBJECT);
      dynamic_cast<IKvEWSRestrictionContent*>(R.get())->SetValue(u"x");
      LTable->Filter(R.get());
    }
    // Each Next moves one row or reads one page; the canned answers run out.
    const size_t LLimit = LRest.size() + 2 * LAnswers + 8;
    // An exception from Open, Next or First ends the whole reading and skips what follows in this
    // block, while the inner Quietly calls let one failed field read pass and the row loop go on.
    Quietly([&] {
      LTable->Open();
      for (size_t n = 0; !LTable->Eof(); ++n) {
        // With three input bytes in two answers the limit is 3 + 4 + 8 = 15, so a seventeenth pass
        // aborts.
        if (n > LLimit) std::abort();
        Quietly([&] { (void)LTable->HasField(FLD_ITEM_SUBJECT); });
        for (Integer i = 0; i < LTable->GetFields()->Count(); ++i)
          Quietly([&] { (void)LTable->GetFields()->FindItem(TValue::From<Integer>(i))->AsString(); });
        if (LFolders) {
          Quietly([&] { (void)LFolders->FolderFieldType(); });
          Quietly([&] { (void)LFolders->GetItemId(); });
        } else {
          Quietly([&] { (void)LItems->GetItemId(); });
        }
        LTable->Next();
      }
      // Past the end nothing moves and nothing is asked.
      const size_t LLeft = LHTTP->Answers.size();
      LTable->Next();
      if (!LTable->Eof() || LHTTP->Answers.size() != LLeft) std::abort();
      LTable->First();
    });
  }
  // The order matters: Close frees the SOAP client while the HTTP client it was given still
  // exists, and the HTTP client goes last.
  LSession->Close();
  LSession->Free();
  LHTTP->Free();
  return 0;
}
