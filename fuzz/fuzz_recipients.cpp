// Recipient lines: random texts through Add and SetAsString, where the only
// error is the empty recipient's, and random name and address pairs printed
// with AsString and read back, which gives the same recipients whenever
// every address passes the address check.
//
// Input: a mode byte, then for modes 0 and 1 a UTF-16LE text; for mode 2 up
// to four records of a name (a length byte, then that many UTF-16LE units;
// characters that XML cannot hold become "?")
// and an address (a length byte, then that many bytes, each an ASCII
// character or above 0x7F an "ä").
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "uKvEWSRecipients.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

TIntf<IKvDOMElement> NewParent(TIntf<IKvDOMDocument>& ADoc) {
  ADoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      u"<t:ToRecipients xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
  return KvQueryIntf<IKvDOMElement>(ADoc->GetRootNode());
}

String Utf16(const uint8_t* AData, size_t ASize) {
  String s;
  for (size_t i = 0; i + 1 < ASize; i += 2) s += static_cast<Char>(AData[i] | (AData[i + 1] << 8));
  return s;
}

// Only the empty recipient's error may come out, and the list and the XML
// always agree.
template <class F>
void Checked(TKvEWSRecipients* AList, IKvDOMElement* AParent, F AFunc, bool AMayBeEmpty) {
  try {
    AFunc();
  } catch (const Exception& E) {
    if (!AMayBeEmpty || E.Message() != _cKvEWSEmptyRecipient) abort();
  }
  if (AList->Count() != AParent->ElementCount()) abort();
}

void Texts(const String& S, bool ALine) {
  TIntf<IKvDOMDocument> LDoc;
  TIntf<IKvDOMElement> P = NewParent(LDoc);
  TKvEWSRecipients* L = New<TKvEWSRecipients>(P.get(), u"Mailbox", TServerVersion::Exchange2016);
  if (ALine) {
    Checked(
        L, P.get(), [&] { L->SetAsString(S); }, true);
    // What it printed reads back as itself.
    const String LLine = L->GetAsString();
    bool LRead = true;
    for (Integer i = 0; i < L->Count(); ++i) {
      const String n = L->GetItem(i)->GetName(), a = L->GetItem(i)->GetEmailAddress();
      if (!KvEWSIsValidEmailAddress(a) || Trim(n).empty()) LRead = false;
    }
    if (LRead && L->Count() > 0) {
      Checked(
          L, P.get(), [&] { L->SetAsString(LLine); }, false);
      if (L->GetAsString() != LLine) abort();
    }
  } else {
    const bool LBlank = Trim(S).empty();
    Checked(
        L, P.get(), [&] { L->Add(S); }, LBlank);
    if (L->Count() != (LBlank ? 0 : 1)) abort();
  }
  KvFree(L);
}

void Pairs(const uint8_t* AData, size_t ASize) {
  std::vector<std::pair<String, String>> LPairs;
  size_t i = 0;
  while (i < ASize && LPairs.size() < 4) {
    const size_t n = AData[i++];
    if (i + 2 * n > ASize) break;
    // A name is element text: characters XML cannot hold become "?".
    String LName = Utf16(AData + i, 2 * n);
    for (size_t k = 0; k < LName.size(); ++k) {
      const Char c = LName[k];
      const bool LHigh = c >= 0xD800 && c <= 0xDBFF, LLow = c >= 0xDC00 && c <= 0xDFFF;
      if (LHigh && k + 1 < LName.size() && LName[k + 1] >= 0xDC00 && LName[k + 1] <= 0xDFFF) {
        ++k;
        continue;
      }
      if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || LHigh || LLow || c == 0xFFFE || c == 0xFFFF)
        LName[k] = u'?';
    }
    i += 2 * n;
    if (i >= ASize) break;
    const size_t m = AData[i++];
    if (i + m > ASize) break;
    String LAddress;
    for (size_t k = 0; k < m; ++k) LAddress += AData[i + k] < 0x80 ? static_cast<Char>(AData[i + k]) : u'\u00E4';
    i += m;
    LPairs.emplace_back(std::move(LName), std::move(LAddress));
  }
  if (LPairs.empty()) return;
  TIntf<IKvDOMDocument> LDoc;
  TIntf<IKvDOMElement> P = NewParent(LDoc);
  TKvEWSRecipients* L = New<TKvEWSRecipients>(P.get(), u"Mailbox", TServerVersion::Exchange2016);
  bool LValid = true;
  for (auto& [n, a] : LPairs) {
    TKvEWSRecipient* r = L->Add(u"x");
    r->SetName(n);
    r->SetEmailAddress(a);
    LValid = LValid && KvEWSIsValidEmailAddress(a);
  }
  const String LLine = L->GetAsString();
  TIntf<IKvDOMDocument> LDoc2;
  TIntf<IKvDOMElement> P2 = NewParent(LDoc2);
  TKvEWSRecipients* R = New<TKvEWSRecipients>(P2.get(), u"Mailbox", TServerVersion::Exchange2016);
  Checked(
      R, P2.get(), [&] { R->SetAsString(LLine); }, !LValid);
  if (LValid) {
    if (R->Count() != static_cast<Integer>(LPairs.size())) abort();
    for (size_t k = 0; k < LPairs.size(); ++k) {
      const auto& [n, a] = LPairs[k];
      // An empty name prints as the address alone, which names itself.
      if (R->GetItem(static_cast<Integer>(k))->GetName() != (n.empty() ? a : n)) abort();
      if (R->GetItem(static_cast<Integer>(k))->GetEmailAddress() != a) abort();
      if (R->GetItem(static_cast<Integer>(k))->GetRoutingType() != u"SMTP") abort();
    }
  }
  KvFree(R);
  KvFree(L);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  switch (AData[0] % 3) {
    case 0: Texts(Utf16(AData + 1, ASize - 1), false); break;
    case 1: Texts(Utf16(AData + 1, ASize - 1), true); break;
    default: Pairs(AData + 1, ASize - 1); break;
  }
  return 0;
}
