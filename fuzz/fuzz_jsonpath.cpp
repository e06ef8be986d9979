// Random JSONPath and filter text, selected from several nodes of a fixed
// document under every set of select options. Only the library's own errors
// may come out; anything else, a crash or a hang is a fault.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "uKvJSON.h"
#include "uKvSysUtils.h"

using namespace Korvane;

namespace {

// Near misses are built in for filters to compare: a price as the number 8.95 and as the string
// "8.95", "Fiction" beside "fiction", and books lacking a title, isbn or tags. The empty key and
// the keys with a space or a quote can only be told apart by exact quoting.
constexpr char16_t cDocument[] =
    u"{\"store\":{\"book\":[{\"category\":\"reference\",\"title\":\"Sayings\",\"price\":8.95},"
    u"{\"category\":\"Fiction\",\"title\":\"Sword\",\"price\":12.99,\"tags\":[\"a\",\"b\"]},"
    u"{\"category\":\"fiction\",\"isbn\":\"0-553\",\"price\":\"8.95\",\"ok\":true,\"z\":null}],"
    u"\"bicycle\":{\"color\":\"red\",\"price\":399}},\"arr\":[1,[2,[3]],{\"a\":{\"b\":1}}],"
    u"\"\":\"empty\",\"a b\":\"sp\",\"q'\":1,\"n\":-0.5e3,\"t\":false}";

// Whole fragments reach deeper into the path grammar than random bytes do. One input byte picks
// one entry, modulo the table size: 0, 3, 41 spell $..price. Inserting an entry shifts the later
// ones and changes what saved inputs mean.
const std::vector<String> cTokens = {
    u"$",
    u"@",
    u".",
    u"..",
    u"[",
    u"]",
    u"*",
    u",",
    u":",
    u"'",
    u"\"",
    u"(",
    u")",
    u"?(",
    u"?",
    u"!",
    u"&&",
    u"||",
    u"&",
    u"|",
    u" | ",
    u"==",
    u"!=",
    u"<>",
    u"<",
    u"<=",
    u">",
    u">=",
    u"=",
    u" ",
    u"0",
    u"1",
    u"-1",
    u"2",
    u"-",
    u"10",
    u"99999999999999999999",
    u"@.length",
    u"(@.length-1)",
    u"store",
    u"book",
    u"price",
    u"category",
    u"title",
    u"isbn",
    u"tags",
    u"arr",
    u"a",
    u"b",
    u"ok",
    u"z",
    u"n",
    u"t",
    u"'fiction'",
    u"'Fiction'",
    u"8.95",
    u"true",
    u"false",
    u"null",
    u"'x'",
    u"\"y\"",
    u"$.store",
    u"@.price",
    u"@.isbn",
    u"@[0]",
    u"[*]",
    u"[0]",
    u"[-1]",
    u"[::-1]",
    u"[1:3]",
    u"'a b'",
    u"''",
    u"@.a.b",
};

// All eight subsets of the three options.
const TKvJDOCSelectOptions cOptions[] = {
    {},
    {jsoRaise},
    {jsoCreate},
    {jsoCaseInsensitive},
    {jsoRaise, jsoCreate},
    {jsoRaise, jsoCaseInsensitive},
    {jsoCreate, jsoCaseInsensitive},
    {jsoRaise, jsoCreate, jsoCaseInsensitive},
};

// The base class must match exactly, while the other three also admit their descendants. Any other
// subclass of Exception is therefore reported.
bool Expected(const Exception& e) {
  return e.ClassType() == Exception::StaticClass() || e.InheritsFrom(EKvJSONException::StaticClass()) ||
         e.InheritsFrom(EConvertError::StaticClass()) || e.InheritsFrom(EAssertionFailed::StaticClass());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Longer paths only multiply the same work.
  if (ASize < 2 || ASize > 256) return 0;
  // Built anew for each input, because a path selected with jsoCreate may change the tree.
  TKvJSONDocument* LDoc = TKvJSONDocument::CreateFromJSON(cDocument);
  TKvJSONBase* LRoot = LDoc->RootValue();
  TKvJSONBase* LStore = LRoot->FindMember(u"store");
  TKvJSONBase* LArr = LRoot->FindMember(u"arr")->GetValueObj();
  // Holds the document, its root, a member as well as that member's value, and an outer and inner
  // array, so relative paths start at different kinds of node.
  TKvJSONBase* LNodes[] = {LDoc, LRoot, LStore, LStore->GetValueObj(), LArr, LArr->Item(1)};

  TKvJDOCSelectOptions LOptions = cOptions[AData[0] % std::size(cOptions)];
  // With eight option sets, the low three bits choose the options and the rest the node: 27 gives
  // jsoCaseInsensitive and, from 27 >> 3 = 3, the value of store.
  TKvJSONBase* LNode = LNodes[(AData[0] >> 3) % std::size(LNodes)];
  String LPath;
  // Bit 7 picks tokens or raw UTF-8, and bit 6 separately picks a single node or a list. Two input
  // bytes alone give an empty path.
  if (AData[1] & 0x80) {
    for (size_t i = 2; i < ASize; ++i) LPath += cTokens[AData[i] % cTokens.size()];
  } else {
    LPath = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData + 2), ASize - 2));
  }
  try {
    if (AData[1] & 0x40) {
      if (TKvJSONBase* n = LNode->SelectSingleNode(LPath, LOptions)) (void)n->GetJSONType();
    } else {
      TKvJSONArray* LList = LNode->CreateNodeList(LPath, LOptions);
      // Reading the type touches each selected node, so a dangling pointer can show up here.
      for (TKvJSONBase* n : LList->Objects()) (void)n->GetJSONType();
      LList->Free();
    }
  } catch (const Exception& e) {
    if (!Expected(e)) {
      fprintf(stderr, "unexpected %s: %s\n", StringToUtf8(e.ClassName()).c_str(), StringToUtf8(e.Message()).c_str());
      __builtin_trap();
    }
  }
  // The tree is whole after whatever the path made.
  (void)LDoc->GetAsJSON();
  LDoc->Free();
  return 0;
}
