// Response-message elements through the session's response check: a message
// written from random fields must give EEWSException by the rule (message
// text less one period, " (", code, ")."; HTTP code 0), return for
// "Success", or EKvDomNotFound without a code; random XML may give only
// those outcomes as well. Anything else aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "uKvEWS.h"

using namespace Korvane;

namespace {

TKvEWSCustomSession* Session() {
  static TKvEWSCustomSession* s = New<TKvEWSCustomSession>(nullptr);
  return s;
}

// Code points XML can carry unchanged in text and attributes: no CR, no
// tab or line feed (attribute values would turn them into blanks).
String TakeText(FuzzedDataProvider& AData) {
  String r;
  const size_t n = AData.ConsumeIntegralInRange<size_t>(0, 24);
  for (size_t i = 0; i < n && AData.remaining_bytes() > 0; ++i) {
    char32_t c;
    switch (AData.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: c = static_cast<char32_t>(AData.ConsumeIntegralInRange<int>(0x20, 0x7E)); break;
      case 1: c = AData.PickValueInArray({U'.', U'&', U'<', U'>', U'"', U'\'', U'%', U'(', U')', U' '}); break;
      case 2: c = static_cast<char32_t>(AData.ConsumeIntegralInRange<int>(0xA0, 0xD7FF)); break;
      default: c = static_cast<char32_t>(AData.ConsumeIntegralInRange<int>(0x10000, 0x10FFFF)); break;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      r += static_cast<Char>(0xD800 + (c >> 10));
      r += static_cast<Char>(0xDC00 + (c & 0x3FF));
    } else {
      r += static_cast<Char>(c);
    }
  }
  return r;
}

String Escaped(const String& AText) {
  String r;
  for (Char c : AText) {
    switch (c) {
      case u'&': r += u"&amp;"; break;
      case u'<': r += u"&lt;"; break;
      case u'>': r += u"&gt;"; break;
      case u'"': r += u"&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

// The loader keeps no text node of blanks only (no xml:space="preserve").
String AsLoaded(const String& AText) {
  return AText.find_first_not_of(u' ') == String::npos ? String() : AText;
}

String DropPeriod(const String& AText) {
  return !AText.empty() && AText.back() == u'.' ? AText.substr(0, AText.size() - 1) : AText;
}

enum class TOutcome { Returned,
                      EWS,
                      NotFound };

struct TResult {
  TOutcome Outcome;
  String Message, Code;
};

TResult Check(IKvDOMElement* AElement) {
  try {
    Session()->CheckResponseError(AElement);
    return {TOutcome::Returned, {}, {}};
  } catch (const EEWSException& e) {
    if (e.HTTPErrorCode() != 0) abort();
    return {TOutcome::EWS, e.Message(), e.EWSErrorCode()};
  } catch (const EKvDomNotFound&) {
    return {TOutcome::NotFound, {}, {}};
  }
  // Anything else escapes and the fuzzer reports it.
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider LData(AData, ASize);
  const bool LRaw = LData.ConsumeBool();
  if (LRaw) {
    const std::string LBytes = LData.ConsumeRemainingBytesAsString();
    TIntf<IKvDOMDocument> d;
    try {
      d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(LBytes)));
    } catch (const Exception&) {
      return 0;  // not XML: not this check's input
    }
    TIntf<IKvDOMElement> e = d->GetRootNode();
    if (!e) return 0;
    TIntf<IKvDOMAttribute> a = e->FindAttribute(u"ResponseClass", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
    const bool LSuccess = a && a->GetNodeValue() == u"Success";
    TResult r = Check(e.get());
    if ((r.Outcome == TOutcome::Returned) != LSuccess) abort();
    if (r.Outcome == TOutcome::EWS) {
      const String LTail = u" (" + r.Code + u").";
      if (r.Message.size() < LTail.size() || r.Message.compare(r.Message.size() - LTail.size(), LTail.size(), LTail))
        abort();
    }
    return 0;
  }

  // A message written from fields, its outcome known.
  const int LClassKind = LData.ConsumeIntegralInRange<int>(0, 4);  // Success, Warning, Error, random, none
  const String LClass = LClassKind == 0   ? String(u"Success")
                        : LClassKind == 1 ? String(u"Warning")
                        : LClassKind == 2 ? String(u"Error")
                                          : TakeText(LData);
  const bool LHasCode = LData.ConsumeBool(), LHasText = LData.ConsumeBool(), LTextFirst = LData.ConsumeBool();
  const bool LPrefixed = LData.ConsumeBool();
  const String LCode = TakeText(LData), LText = TakeText(LData), LOther = TakeText(LData);
  const String LCodeRead = AsLoaded(LCode), LTextRead = AsLoaded(LText);
  const String P = LPrefixed ? u"m:" : u"";
  String x = u"<" + P + u"ResponseMessage xmlns" + (LPrefixed ? u":m" : u"") +
             u"=\"http://schemas.microsoft.com/exchange/services/2006/messages\"";
  if (LClassKind != 4) x += u" ResponseClass=\"" + Escaped(LClass) + u"\"";
  x += u">";
  const String LCodeElm = LHasCode ? u"<" + P + u"ResponseCode>" + Escaped(LCode) + u"</" + P + u"ResponseCode>" : u"";
  const String LTextElm = LHasText ? u"<" + P + u"MessageText>" + Escaped(LText) + u"</" + P + u"MessageText>" : u"";
  x += LTextFirst ? LTextElm + LCodeElm : LCodeElm + LTextElm;
  x += u"<" + P + u"Other>" + Escaped(LOther) + u"</" + P + u"Other></" + P + u"ResponseMessage>";
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(x));
  TResult r = Check(d->GetRootNode().get());
  const bool LSuccess = LClassKind == 0 || (LClassKind == 3 && LClass == u"Success");
  if (LSuccess) {
    if (r.Outcome != TOutcome::Returned) abort();
  } else if (!LHasCode) {
    if (r.Outcome != TOutcome::NotFound) abort();
  } else {
    if (r.Outcome != TOutcome::EWS || r.Code != LCodeRead) abort();
    if (r.Message != DropPeriod(LHasText ? LTextRead : String()) + u" (" + LCodeRead + u").") abort();
  }
  return 0;
}
