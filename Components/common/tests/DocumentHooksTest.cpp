#include <gtest/gtest.h>

#include "uKvSysUtils.h"
#include "uKvWindows.h"

using namespace Korvane;

namespace {

// A stand-in document: the text it was made from, read back at path "$".
class TFakeDocument : public TInterfacedObject {
 public:
  explicit TFakeDocument(String AText) : Text(std::move(AText)) {}
  String Text;
};

TIntf<IInterface> MakeDoc(const String& AText) {
  if (AText == u"bad") throw EConvertError(u"parse error at 1");
  return TIntf<IInterface>(static_cast<IInterface*>(New<TFakeDocument>(AText)));
}
TIntf<IInterface> MakeOtherDoc(const String& AText) { return MakeDoc(u"other:" + AText); }
Variant ReadDoc(IInterface* ADoc, const String& APath) {
  auto* doc = dynamic_cast<TFakeDocument*>(ADoc);
  return doc && APath == u"$" ? Variant(doc->Text) : Variant();
}

struct THookSet {
  const char* Name;
  void (*SetCreate)(TKvCreateStructuredDocument);
  void (*SetGet)(TKvGetStructuredDocumentValue);
  TIntf<IInterface> (*Create)(const String&);
  Variant (*Get)(IInterface*, const String&);
};

const THookSet kHooks[] = {
    {"XML", SetCreateXMLDoc, SetGetXMLDocValue, KvCreateXMLDoc, KvGetXMLDocValue},
    {"JSON", SetCreateJSONDoc, SetGetJSONDocValue, KvCreateJSONDoc, KvGetJSONDocValue},
};

void ExpectRequired(const std::function<void()>& ACall) {
  try {
    ACall();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassType(), Exception::StaticClass());
    EXPECT_EQ(e.Message(), u"Zelto XML is required for this functionality!");
  }
}

TEST(DocumentHooks, EmptyHooksRaiseFilledHooksAreCalledAndTheLastFillWins) {
  for (const THookSet& h : kHooks) {
    SCOPED_TRACE(h.Name);
    h.SetCreate(nullptr);
    h.SetGet(nullptr);
    ExpectRequired([&] { h.Create(u"<a/>"); });
    ExpectRequired([&] { h.Get(nullptr, u"$"); });

    h.SetCreate(MakeDoc);
    h.SetGet(ReadDoc);
    TIntf<IInterface> doc = h.Create(u"text");
    EXPECT_EQ(h.Get(doc.get(), u"$").AsString(), u"text");
    EXPECT_TRUE(h.Get(doc.get(), u"$.missing").IsEmpty());
    // The routine's own errors pass through unchanged.
    EXPECT_THROW(h.Create(u"bad"), EConvertError);

    h.SetCreate(MakeOtherDoc);
    EXPECT_EQ(h.Get(h.Create(u"x").get(), u"$").AsString(), u"other:x");

    // Emptying a hook again brings the message back.
    h.SetCreate(nullptr);
    h.SetGet(nullptr);
    ExpectRequired([&] { h.Create(u"x"); });
  }
  // The two families are separate hooks.
  SetCreateXMLDoc(MakeDoc);
  ExpectRequired([] { KvCreateJSONDoc(u"{}"); });
  SetCreateXMLDoc(nullptr);
}

TKvModalResult AnswerYes(const String&, String) { return TKvModalResult(6); }
TKvModalResult AnswerNo(const String&, String) { return TKvModalResult(7); }

TEST(DocumentHooks, TheMessageBoxHookIsOnlyStored) {
  EXPECT_EQ(KvGetMsgBoxYesNo(), nullptr);
  SetKvMsgBoxYesNo(AnswerYes);
  EXPECT_EQ(KvGetMsgBoxYesNo(), &AnswerYes);
  SetKvMsgBoxYesNo(AnswerNo);  // replaces the earlier one
  EXPECT_EQ(KvGetMsgBoxYesNo(), &AnswerNo);
  SetKvMsgBoxYesNo(nullptr);
  EXPECT_EQ(KvGetMsgBoxYesNo(), nullptr);
}

}  // namespace
