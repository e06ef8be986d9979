// Loading UTF-8 text into a document: the direct load must give the tree, or
// the error, that the event reader and the handler give.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "JSONTestTools.h"
#include "KvTestStreams.h"
#include "KvUtf8Oracle.h"

using namespace Korvane;

namespace {

using TDoc = std::unique_ptr<TKvJSONDocument, TFree>;

// Kind, type, name and value of every node, depth first.
String Shape(TKvJSONBase* ANode) {
  String r = ANode->ClassName() + u"/" + IntToStr(static_cast<Integer>(ANode->JSONType()));
  if (auto* m = dynamic_cast<TKvJSONMember*>(ANode)) r += u"(" + m->GetName() + u")";
  if (auto* s = dynamic_cast<TKvJSONSimpleType*>(ANode))
    r += u"=" + IntToStr(static_cast<Integer>(s->Value().VarType())) + u":" + VarToStr(s->Value());
  r += u"{";
  if (auto* m = dynamic_cast<TKvJSONMember*>(ANode)) {
    if (TKvJSONBase* v = m->GetValueObj()) r += Shape(v) + u",";
  } else
    for (TKvJSONBase* c : ANode->Objects()) r += Shape(c) + u",";
  return r + u"}";
}

// The tree, or the error, of a load.
String Outcome(const std::function<void(TKvJSONDocument*)>& ALoad) {
  TDoc d(TKvJSONDocument::Create());
  try {
    ALoad(d.get());
  } catch (const Exception& E) {
    auto* j = dynamic_cast<const EKvJSONException*>(&E);
    return u"error " + E.ClassName() + u" " + IntToStr(j ? j->ErrorCode() : -1) + u" " + E.Message();
  }
  return Shape(d.get());
}

String ThroughReader(const std::string& AText) {
  return Outcome([&](TKvJSONDocument* d) {
    std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
    std::unique_ptr<TKvJSONHandler, TFree> h(TKvJSONHandler::Create(r.get(), d));
    r->SetContentHandler(h.get());
    r->SetErrorHandler(h.get());
    try {
      r->ParseBuffer(AText.data(), static_cast<Cardinal>(AText.size()), 65001, String());
    } catch (...) {
      r->SetContentHandler(nullptr);
      r->SetErrorHandler(nullptr);
      throw;
    }
    r->SetContentHandler(nullptr);
    r->SetErrorHandler(nullptr);
  });
}

String ThroughStream(const std::string& AText, Word ACodePage) {
  return Outcome([&](TKvJSONDocument* d) {
    std::unique_ptr<TKvMemoryStream, TFree> s(
        TKvMemoryStream::WrapBuffer(const_cast<char*>(AText.data()), AText.size()));
    d->LoadFromStream(s.get(), ACodePage, false);
  });
}

TEST(JSONLoad, DirectLoadMatchesTheReader) {
  const std::string cases[] = {
      // Shapes, numbers as written, literals, nesting, white space.
      "{\"a\":1,\"b\":[true,false,null,-0.5e+3,007,1.2.3],\"c\":{\"d\":{}},\"e\":[]}",
      " \t\r\n[ 1 , [ [ ] ] , { \"x\" : \"y\" } ] \n",
      "[1,]",
      "{\"dup\":1,\"dup\":2}",
      // Escapes, raw control characters and multi-byte text.
      "[\"q\\\" s\\/ b\\\\ \\b\\f\\n\\r\\t \\u00e9\\u20AC\\ud83d\\ude00 lone \\udc00\"]",
      "{\"\\u0041\\n\":\"tab\there\nnl\"}",
      "[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf\"]",
      "[\"\"]",
      // Errors: the reader's messages and codes.
      "[1 2]",
      "{'a':1}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":1,}",
      "[,]",
      "[1,,2]",
      "truex",
      "[truex]",
      "[nul]",
      "{\"a\"}",
      "{\"a\":}",
      "[\"\\x\"]",
      "[\"\\u12G4\"]",
      "[\"open",
      "[1",
      "{",
      "[]]",
      "[] []",
      "{} x",
      "[x]",
      "[\"\\",
      "[\"\\u12\"]",
      // Invalid UTF-8: truncated, overlong, surrogate, past U+10FFFF, stray.
      "[\"\xc3\"]",
      "[\"\xc0\xaf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\x80\"]",
      std::string("[\"a\0b\"]", 7),
      std::string("[1]\0", 4),
      // A byte-order mark, a top-level simple value, nothing but space.
      "\xef\xbb\xbf[1]",
      "1",
      "\"s\"",
      "  ",
  };
  for (const std::string& t : cases) {
    SCOPED_TRACE(t);
    String LExpected = ThroughReader(t);
    EXPECT_EQ(ThroughStream(t, 65001), LExpected);
    // Single-byte code pages read the text as UTF-8 as well.
    EXPECT_EQ(ThroughStream(t, 1252), LExpected);
  }
}

// Text is scanned in blocks: a stop (an escape, a multi-byte character, a
// raw control character, a zero byte, the end of the text) at every place
// of names and strings of every length up to past two blocks. The text is
// copied to a buffer of its exact size, so a read past its end is seen.
TEST(JSONLoad, StringsOfEveryLengthAndStopMatchTheReader) {
  // Escaped quotes and backslashes must not end a string early, and an
  // escaped backslash before a quote must.
  const std::string stops[] = {"\\n", "\\u00e9", "\xc3\xa9", "\xe2\x82\xac", "\t", std::string(1, '\0'), "\xc3",
                               "\\\"", "\\\\", "\\\\\"", "\xf0\x9f\x98\x80", "\\\"\\u0041\\/\xc3\xa9\\\\"};
  auto Check = [](const std::string& t) {
    SCOPED_TRACE(t);
    std::unique_ptr<char[]> b(new char[t.size()]);
    std::copy(t.begin(), t.end(), b.get());
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(b.get(), t.size()));
    String LDirect = Outcome([&](TKvJSONDocument* d) { d->LoadFromStream(s.get(), 65001, false); });
    EXPECT_EQ(LDirect, ThroughReader(t));
  };
  for (size_t n = 0; n <= 40; ++n) {
    std::string plain;
    for (size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    Check("[\"" + plain + "\"]");
    Check("{\"" + plain + "\":\"" + plain + "\"}");
    // Unterminated at the very end of the text.
    Check("[\"" + plain);
    Check("[\"" + plain + "\\");
    for (size_t k = 0; k <= n; ++k)
      for (const std::string& stop : stops) {
        std::string v = plain.substr(0, k) + stop + plain.substr(k);
        Check("[\"" + v + "\"]");
        Check("{\"" + v + "\":1}");
        // Nodes and text made after a decoded string keep their own room.
        Check("{\"" + v + "\":[\"" + v + "\",\"" + plain + "\",{\"" + plain + "\":null}]}");
      }
  }
}

// Every typed read of a loaded value, as one line.
String Reads(TKvJSONBase* AValue) {
  auto Try = [](auto&& AFn) -> String {
    try {
      return AFn();
    } catch (const Exception& E) {
      return u"<" + E.ClassName() + u">";
    }
  };
  String r = AValue->GetAsString();
  r += u"|" + Try([&] { return AValue->GetAsBoolean() ? String(u"T") : String(u"F"); });
  r += u"|" + Try([&] { return IntToStr(AValue->GetAsInteger()); });
  r += u"|" + Try([&] { return IntToStr(AValue->GetAsLargeInt()); });
  r += u"|" + Try([&] { return FloatToStr(AValue->GetAsDouble()); });
  Variant v = AValue->GetAsVariant();
  r += u"|" + IntToStr(static_cast<Integer>(v.VarType())) + u":" + VarToStr(v);
  return r + u"|" + AValue->GetAsJSON();
}

TEST(JSONLoad, LoadedValuesReadAsTheReadersDo) {
  const std::string t =
      "{\"n\":null,\"t\":true,\"f\":false,\"i\":42,\"big\":12345678901234567890,\"x\":1.50,"
      "\"e\":-2.5e3,\"s\":\"a\\\"b\\u00e9\",\"empty\":\"\",\"num\":\"7\",\"\":\"unnamed\"}";
  TDoc LDirect(TKvJSONDocument::Create());
  std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<char*>(t.data()), t.size()));
  LDirect->LoadFromStream(s.get(), 65001, false);
  // The reader's tree: a form it does not load directly (a leading space
  // would not do; UTF-16 does).
  TDoc LRead(TKvJSONDocument::CreateFromJSON(Utf8ToString(t)));
  TKvJSONBase* a = LDirect->RootValue();
  TKvJSONBase* b = LRead->RootValue();
  ASSERT_EQ(a->Count(), b->Count());
  for (Integer i = 0; i < a->Count(); ++i) {
    TKvJSONBase* ma = a->Item(i);
    TKvJSONBase* mb = b->Item(i);
    SCOPED_TRACE(StringToUtf8(mb->GetName()));
    EXPECT_EQ(ma->GetName(), mb->GetName());
    EXPECT_EQ(Reads(ma->GetValueObj()), Reads(mb->GetValueObj()));
    EXPECT_EQ(a->FindMember(mb->GetName()), ma);
  }
  TKvJSONMember* x = a->FindMember(u"x");
  EXPECT_EQ(x->GetAsString(), u"1.50");
  EXPECT_EQ(x->GetAsDouble(), 1.5);
  EXPECT_EQ(x->GetAsInteger(), 0);
  EXPECT_EQ(a->FindMember(u"n")->GetAsString(), u"null");

  // Set values and names replace the loaded text, and outlive the load.
  TKvJSONMember* m = a->FindMember(u"s");
  m->SetName(u"renamed");
  m->SetAsInteger(5);
  a->FindMember(u"n")->SetAsString(u"now text");
  TIntf<IKvJSONMember> LHeld(m);
  TIntf<IKvJSONMember> LEmpty = LDirect->DocFindMemberIntf(u"empty", false);
  LDirect.reset();
  EXPECT_EQ(LHeld->GetName(), u"renamed");
  EXPECT_EQ(LHeld->GetValue()->GetAsJSON(), u"5");
  EXPECT_EQ(LEmpty->GetName(), u"empty");
  EXPECT_EQ(LEmpty->GetValue()->GetAsJSON(), u"\"\"");
  EXPECT_EQ(LEmpty->GetValue()->GetJSONType(), jsString);
}

TEST(JSONLoad, DepthLimitAndFailedLoadLeaveTheReadersResult) {
  std::string deep(cKvJSONMaxDepth, '[');
  deep += std::string(cKvJSONMaxDepth, ']');
  EXPECT_EQ(ThroughStream(deep, 65001), ThroughReader(deep));
  std::string tooDeep = "[" + deep + "]";
  String r = ThroughStream(tooDeep, 65001);
  EXPECT_EQ(r.rfind(u"error ", 0), 0u) << StringToUtf8(r);
  EXPECT_EQ(r, ThroughReader(tooDeep));

  // A load that fails replaces the old content as the reader does.
  TDoc d(TKvJSONDocument::CreateFromJSON(u"{\"old\":1}"));
  const std::string bad = "[1,2,x]";
  std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<char*>(bad.data()), bad.size()));
  EXPECT_THROW(d->LoadFromStream(s.get(), 65001, false), EKvJSONParseError);
  EXPECT_EQ(d->GetAsJSON(), u"[1, 2]");
}

// Megabytes of nodes, a text longer than a page and nodes held by
// interfaces from the first, a middle and the last page: the loaded tree is
// the reader's, and the held nodes outlive the document.
TEST(JSONLoad, LargeLoadsKeepEveryPageUntilItsLastNode) {
  std::string t = "{\"long\":\"" + std::string(100000, 'x') + "\",\"items\":[";
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    if (i) t += ",";
    t += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) + "\",\"tags\":[true,null]}";
  }
  t += "]}";
  std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(t.data(), t.size()));
  TDoc d(TKvJSONDocument::CreateFromStream(s.get(), 65001, false));
  TDoc r(TKvJSONDocument::Create());
  {
    std::unique_ptr<TKvJSONReader, TFree> rd(TKvJSONReader::Create());
    std::unique_ptr<TKvJSONHandler, TFree> h(TKvJSONHandler::Create(rd.get(), r.get()));
    rd->SetContentHandler(h.get());
    rd->SetErrorHandler(h.get());
    rd->ParseBuffer(t.data(), static_cast<Cardinal>(t.size()), 65001, String());
    rd->SetContentHandler(nullptr);
    rd->SetErrorHandler(nullptr);
  }
  ASSERT_EQ(Shape(d.get()), Shape(r.get()));
  TKvJSONArray* items = d->FindMember(u"items")->GetAsArray();
  TIntf<IKvJSONMember> LLong = d->DocFindMemberIntf(u"long", false);
  TIntf<IKvJSONBase> LFirst = items->GetItemIntf(0);
  TIntf<IKvJSONBase> LMiddle = items->GetItemIntf(n / 2);
  TIntf<IKvJSONBase> LLast = items->GetItemIntf(n - 1);
  d.reset();
  EXPECT_EQ(LLong->GetAsString(), String(100000, u'x'));
  EXPECT_EQ(LFirst->GetAsJSON(), u"{\"id\": 0, \"name\": \"item 0\", \"tags\": [true, null]}");
  LFirst = nullptr;
  EXPECT_EQ(LMiddle->GetMemberIntf(u"name", {})->GetAsString(), u"item " + IntToStr(n / 2));
  LMiddle = nullptr;
  LLong = nullptr;
  EXPECT_EQ(LLast->GetMemberIntf(u"id", {})->GetAsInteger(), n - 1);
}

TEST(JSONLoad, FileAndStreamLoadsKeepNodesAliveWhileReferenced) {
  const std::string t = "{\"a\":{\"b\":[1,\"zwei\"]},\"c\":3}";
  TTempDir dir;
  TDoc d(TKvJSONDocument::CreateFromFile(dir.Write(u"t.json", t), fmOpenRead));
  EXPECT_EQ(d->GetAsJSON(), u"{\"a\": {\"b\": [1, \"zwei\"]}, \"c\": 3}");
  TIntf<IKvJSONBase> arr = d->FindMember(u"a")->GetValueObj()->GetMember(u"b", {})->GetValueIntf();
  TIntf<IKvJSONMember> c = d->DocFindMemberIntf(u"c", false);
  d->RootValue()->GetAsObject()->DeleteMember(0);
  // The nodes of one load outlive the document while an interface holds one.
  d.reset();
  EXPECT_EQ(arr->GetAsJSON(), u"[1, \"zwei\"]");
  EXPECT_EQ(c->GetAsInteger(), 3);
  arr = nullptr;
  EXPECT_EQ(c->GetAsString(), u"3");
}

}  // namespace

namespace {

// The child lists of a loaded tree are edited like any other: grown past
// their loaded size, shortened, reordered, cleared and refilled, and a
// held container keeps its list after the document is gone.
TEST(JSONLoad, LoadedChildListsEditAndOutliveTheirTree) {
  const std::string t = "{\"a\":[1,2,3],\"o\":{\"x\":1},\"e\":[],\"n\":[[1],[2]]}";
  std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<char*>(t.data()), t.size()));
  TDoc d(TKvJSONDocument::CreateFromStream(s.get(), 65001, false));
  TKvJSONArray* a = d->FindMember(u"a")->GetAsArray();
  for (int i = 4; i <= 40; ++i) a->AddValue(Variant(i));
  a->DeleteValue(0);
  a->Exchange(0, 1);
  ASSERT_EQ(a->Count(), 39);
  EXPECT_EQ(a->Item(0)->GetAsInteger(), 3);
  EXPECT_EQ(a->Item(1)->GetAsInteger(), 2);
  EXPECT_EQ(a->Item(38)->GetAsInteger(), 40);

  TKvJSONObject* o = d->FindMember(u"o")->GetAsObject();
  o->AddMember(u"y", Variant(2));
  o->AddMember(u"z", Variant(3));
  o->DeleteMember(0);
  EXPECT_EQ(o->GetAsJSON(), u"{\"y\": 2, \"z\": 3}");
  d->FindMember(u"e")->GetAsArray()->AddValue(Variant(String(u"v")));

  // Cleared, then filled again.
  TKvJSONArray* n = d->FindMember(u"n")->GetAsArray();
  n->SetAsJSON(u"");
  for (int i = 7; i <= 10; ++i) n->AddValue(Variant(i));
  EXPECT_EQ(
      d->GetAsJSON(), u"{\"a\": [3, 2, " + [] {
        String r;
        for (int i = 4; i <= 40; ++i) r += IntToStr(i) + (i < 40 ? u", " : u"");
        return r;
      }() + u"], \"o\": {\"y\": 2, \"z\": 3}, \"e\": [\"v\"], \"n\": [7, 8, 9, 10]}");

  TIntf<IKvJSONBase> LHeld = d->FindMember(u"a")->GetValueIntf();
  TIntf<IKvJSONBase> LObj = d->FindMember(u"o")->GetValueIntf();
  d.reset();
  EXPECT_EQ(LHeld->GetItemIntf(38)->GetAsInteger(), 40);
  LHeld = nullptr;
  EXPECT_EQ(LObj->GetAsJSON(), u"{\"y\": 2, \"z\": 3}");

  // A document loaded twice drops the first tree's lists with it.
  s->SetPosition(0);
  TDoc d2(TKvJSONDocument::CreateFromStream(s.get(), 65001, false));
  s->SetPosition(0);
  d2->LoadFromStream(s.get(), 65001, false);
  EXPECT_EQ(d2->GetAsJSON(), u"{\"a\": [1, 2, 3], \"o\": {\"x\": 1}, \"e\": [], \"n\": [[1], [2]]}");
}

// Bad UTF-8 inside strings and names: a JSON text reads as the same text
// with Python's decoding in its place (the bytes re-encoded well formed), in
// the direct load, through the reader from memory and from a stream that
// is read in pieces. A cut sequence never takes the quote, comma or bracket
// after it. Errors are compared by class and code (their positions count
// bytes, which the replacement changes).
TEST(JSONLoad, BadUtf8ReadsAsPythonDecodesIt) {
  const std::vector<std::string> LCases = KvUtf8Oracle::EdgeCases(true);
  std::vector<std::string> LDocs;
  for (const std::string& c : LCases) {
    LDocs.push_back("[\"" + c + "\",1]");
    LDocs.push_back("{\"" + c + "\":\"x" + c + "\",\"b\":[]}");
  }
  const std::vector<String> LTexts = KvUtf8Oracle::PythonDecode(LDocs);
  ASSERT_EQ(LTexts.size(), LDocs.size());
  auto Kind = [](const String& AOutcome) {
    if (AOutcome.rfind(u"error ", 0) != 0) return AOutcome;
    return AOutcome.substr(0, AOutcome.find(u' ', AOutcome.find(u' ', 6) + 1));
  };
  for (size_t i = 0; i < LDocs.size(); ++i) {
    SCOPED_TRACE(KvUtf8Oracle::Hex(LDocs[i]));
    const String LExpected = Kind(ThroughReader(StringToUtf8(LTexts[i])));
    EXPECT_EQ(Kind(ThroughStream(LDocs[i], 65001)), LExpected);
    EXPECT_EQ(Kind(ThroughReader(LDocs[i])), LExpected);
    EXPECT_EQ(Kind(Outcome([&](TKvJSONDocument* d) {
                std::unique_ptr<TStream, TFree> s(new TKvTestByteStream(LDocs[i]));
                d->LoadFromStream(s.get(), 65001, false);
              })),
              LExpected);
  }
}

}  // namespace
