// A random header block set as the Text of a header list, then every
// accessor on every line. Nothing may crash and names and values must be
// cut from their lines.
#include <cstdint>
#include <cstdlib>

#include "uKvHTTPClient_Headers.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 8192) return 0;
  const String LText = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  TKvHTTPHeaderList* l = TKvHTTPHeaderList::Create();
  l->SetText(LText);
  for (Integer i = 0; i < l->Count(); ++i) {
    const String LLine = l->GetLine(i);
    const String LName = l->GetName(i), LValue = l->GetValue(i);
    if (LName.size() > LLine.size() || LValue.size() > LLine.size()) abort();
    const Integer LFound = l->IndexOfName(LName);
    // A line with a colon is found by its name, here or earlier.
    if (LLine.find(u':') != String::npos && (LFound < 0 || LFound > i)) abort();
    if (LFound >= 0) l->ValueOfName(LName);
    try {
      KvCheckHTTPHeader(LName, LValue);
    } catch (const EKvHTTPInvalidArgument&) {
    }
  }
  const String LJoined = l->Text();
  TKvHTTPHeaderList* m = TKvHTTPHeaderList::Create();
  m->Assign(l);
  if (m->Text() != LJoined) abort();
  if (l->Count() > 0) {
    l->SetValue(0, u"v");
    l->Add(u"N", u"V");
    l->Delete(l->Count() - 1);
    l->Delete(0);
  }
  try {
    l->GetLine(l->Count());
    abort();
  } catch (const EListError&) {
  }
  m->Free();
  l->Free();
  return 0;
}
