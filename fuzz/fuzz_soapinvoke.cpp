// Random SOAP envelopes against a fixed module whose members take and give
// every kind the SOAP invoker handles: the first byte picks the member, the
// rest is the envelope. Only the library's exceptions come out, and what the
// call writes into the response element is well-formed XML (read back with
// libxml2). Objects made for arguments and results die with the invoker.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../Components/ipc/tests/KvInvokerTestModule.h"
#include "uKvSOAPInvoker.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {

[[noreturn]] void Fault() { std::abort(); }

const char16_t* const CMembers[] = {
    u"Add",
    u"GetTotal",
    u"Total",
    u"Echo",
    u"Say",
    u"TakeThing",
    u"Unbox",
    u"MakeThing",
    u"Things",
    u"Fail",
    u"Wrapped",
    u"Markup",
    u"Bump",
    u"Colour",
    u"Flag",
    u"Area",
    u"Data",
    u"WhoAmI",
    u"Session",
    u"Ticket",
    u"Describe",
    u"Defaults",
    u"Sum",
    u"SelfWriter",
    u"KeptIntf",
    u"AreaOf",
    u"Nothing",
    u"OwnedPart",
    u"KeptObject",
    u"Plain",
    u"JsonOnly",
    u"Missing",
};

bool WellFormed(const std::string& AXML) {
  xmlDocPtr d = xmlReadMemory(AXML.data(), int(AXML.size()), "r.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) return false;
  xmlFreeDoc(d);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static TOrders* LModule = [] {
    RegisterInvokerTestTypes();
    return New<TOrders>(nullptr);
  }();
  if (ASize < 1) return 0;
  const String LMember = CMembers[AData[0] % std::size(CMembers)];
  const std::string LEnvelope(reinterpret_cast<const char*>(AData) + 1, ASize - 1);

  TKvDOMDocument* LDoc = TKvDOMDocument::CreateFromXML(u"<Response/>");
  TKvStringStream* LRequest = TKvStringStream::CreateEx(UTF8String(LEnvelope));
  auto* LInvoker = New<TKvSOAPInvoker>(nullptr, LModule, u"Orders");
  try {
    LInvoker->Initialize(LMember, LRequest, LDoc->DocumentElement());
    LInvoker->Invoke();
  } catch (const Exception&) {
    // The documented failures: messages of the invoker, the reader and the members.
  } catch (...) {
    Fault();
  }
  const std::string LOut = "<r>" + StringToUtf8(LDoc->DocumentElement()->InnerXML()) + "</r>";
  LInvoker->Free();
  LRequest->Free();
  LDoc->Free();
  if (!WellFormed(LOut)) Fault();
  // The module's own objects are still its own.
  if (LModule->FPart->Owner() != LModule || LModule->FKept->FLabel != u"kept") Fault();
  return 0;
}
