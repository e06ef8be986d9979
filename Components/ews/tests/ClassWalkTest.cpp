// The class walk itself, on small classes written as the generator writes
// them: a sound class walks clean, and each kind of fault the walk is there
// to catch is reported.
#include <gtest/gtest.h>

#include "EwsClassWalk.h"
#include "uKvEWSTypes.h"

using namespace Korvane;

namespace {

class TEwsWalkPart : public TKvXMLSchemaElement {
 public:
  // The classes here name uEwsWalkTest as their unit, which keeps them out of GeneratedClasses()
  // below: it takes classes of uKvEWSTypes only, and its count is fixed.
  KV_DESCRIBED_CLASS(TEwsWalkPart, TKvXMLSchemaElement, u"uEwsWalkTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    AddSchemaInfo(0, ntElement, u"t:Name", 0, 1, false, -1);
  }
};

// Every kind: a required and an optional attribute, a MinOccurs-1 string,
// an enumeration, a set, a class child, an array, typed children.
class TEwsWalkSound : public TKvXMLSchemaElement {
 public:
  KV_DESCRIBED_CLASS(TEwsWalkSound, TKvXMLSchemaElement, u"uEwsWalkTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    // The numbers after the name are the minimum and maximum occurrence. Subject's minimum of 1
    // means that a read creates it, so it belongs to the expected creations in the report further
    // down, as do the required Id and the class child Part.
    AddSchemaInfo(1, ntElement, u"t:Subject", 1, 1, false, -1);
    AddSchemaInfo(2, ntElement, u"t:BodyType", 0, 1, false, -1);
    AddSchemaInfo(3, ntElement, u"t:Days", 0, 1, false, -1);
    AddSchemaInfo(4, ntElement, u"t:Part", 0, 1, false, -1);
    AddSchemaInfo(5, ntElement, u"t:Tag", 0, -1, false, -1);
    AddSchemaInfo(6, ntElement, u"t:Size", 0, 1, false, -1);
    AddSchemaInfo(7, ntElement, u"t:When", 0, 1, false, -1);
    AddSchemaInfo(8, ntElement, u"t:Flag", 0, 1, false, -1);
    AddSchemaInfo(9, ntElement, u"t:Uid", 0, 1, false, -1);
    AddSchemaInfo(10, ntElement, u"t:Start", 0, 1, false, -1);
    AddSchemaInfo(11, ntAttribute, u"Id", 0, 1, true, -1);
    AddSchemaInfo(12, ntAttribute, u"xml:lang", 0, 1, false, -1);
  }
  // Not described as a property below, so the walk's counts leave the array out.
  TKvXMLSchemaElementArray<String>* Tag() { return GetElementArray<String>(5); }
};

// Its Size setter writes the wrong child; its Part read creates a sibling.
class TEwsWalkBroken : public TEwsWalkSound {
 public:
  KV_DESCRIBED_CLASS(TEwsWalkBroken, TEwsWalkSound, u"uEwsWalkTest")
  using TEwsWalkSound::TEwsWalkSound;
  Integer GetSize(Integer AIndex) const { return GetIntValue(AIndex); }
  // Ignores the index it is given and writes to 1, which is Subject. Size then has no text and
  // reads as 0 after a write of -42.
  void SetWrong(Integer, Integer AValue) { SetIntValue(1, AValue); }
  TEwsWalkPart* GetPartAndMore(Integer AIndex) {
    // Writing Flag makes its element, so a read of Part leaves one child more than the walk
    // expects.
    SetBooleanValue(8, false);
    return GetTypedValue<TEwsWalkPart*>(AIndex);
  }
};

void KvDescribeType(TKvTypeTag<TEwsWalkPart>, TRttiBuilder<TEwsWalkPart>& B) {
  B.Property<&TEwsWalkPart::GetStringValue, &TEwsWalkPart::SetStringValue>(u"Name", 0);
}

void KvDescribeType(TKvTypeTag<TEwsWalkSound>, TRttiBuilder<TEwsWalkSound>& B) {
  using C = TEwsWalkSound;
  // An index must be the one AddSchemaInfo was given for that child, as name and child are tied
  // together by nothing else: Start_ reaches t:Start through 10. Part has no setter and so counts
  // as read but not as written.
  B.Property<&C::GetStringValue, &C::SetStringValue>(u"Subject", 1)
      .Property<&C::GetTypedValue<TBodyType>, &C::SetTypedValue<TBodyType>>(u"BodyType", 2)
      .Property<&C::GetTypedValue<TDaysOfWeek>, &C::SetTypedValue<TDaysOfWeek>>(u"Days", 3)
      .Property<&C::GetTypedValue<TEwsWalkPart*>>(u"Part", 4)
      .Property<&C::GetIntValue, &C::SetIntValue>(u"Size", 6)
      .Property<&C::GetDatetimeValue, &C::SetDatetimeValue>(u"When", 7)
      .Property<&C::GetBooleanValue, &C::SetBooleanValue>(u"Flag", 8)
      .Property<&C::GetGuidValue, &C::SetGuidValue>(u"Uid", 9)
      .Property<&C::GetStringValue, &C::SetStringValue>(u"Start_", 10)
      .Property<&C::GetStringValue, &C::SetStringValue>(u"Id", 11)
      .Property<&C::GetLanguageValue, &C::SetLanguageValue>(u"Lang", 12);
}

void KvDescribeType(TKvTypeTag<TEwsWalkBroken>, TRttiBuilder<TEwsWalkBroken>& B) {
  using C = TEwsWalkBroken;
  // Same names and indexes as in the parent, with other accessors; the nine remaining properties
  // come from the parent's description.
  B.Property<&C::GetSize, &C::SetWrong>(u"Size", 6).Property<&C::GetPartAndMore>(u"Part", 4);
}

}  // namespace

TEST(ClassWalk, ASoundClassWalksClean) {
  const TEwsWalkReport r = EwsWalkClass(TEwsWalkSound::StaticClass());
  for (const std::string& f : r.Faults) ADD_FAILURE() << f;
  // Eleven properties are described above; all are read, and all but Part, which has no setter,
  // are written.
  EXPECT_EQ(r.Read, 11);
  EXPECT_EQ(r.Written, 10);
  EXPECT_NE(r.XML.find("<t:Subject>Walk"), std::string::npos) << r.XML;
  // The search text is unbroken, so it also shows that no t:Tag was made, which would stand
  // between Part and Size.
  EXPECT_NE(r.XML.find("<t:BodyType>Text</t:BodyType><t:Days>Sunday Monday</t:Days><t:Part /><t:Size>-42</t:Size>"),
            std::string::npos)
      << r.XML;
}

TEST(ClassWalk, FaultsAreReportedByProperty) {
  const TEwsWalkReport r = EwsWalkClass(TEwsWalkBroken::StaticClass());
  std::string all;
  for (const std::string& f : r.Faults) all += f + "\n";
  // The names are in order of their text, and t:Flag is the one too many, made by GetPartAndMore.
  EXPECT_NE(all.find("reads created { @Id t:Flag t:Part t:Subject }, expected { @Id t:Part t:Subject }"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("TEwsWalkBroken.Size: wrote -42, read 0"), std::string::npos) << all;
  // The inherited properties of the sound class are walked too.
  EXPECT_GE(r.Read, 11);
}

namespace {

// Every generated class: the schema classes the EWS unit describes.
std::vector<TClass> GeneratedClasses() {
  std::vector<TClass> r;
  for (const TRttiType* t : TRttiContext().GetTypes()) {
    // Must come before the cast, which is valid for class types only.
    if (t->TypeKind() != tkClass) continue;
    const auto* it = static_cast<const TRttiInstanceType*>(t);
    if (it->DeclaringUnitName() != u"uKvEWSTypes") continue;
    TClass c = it->MetaclassType();
    if (c && c->InheritsFrom(TKvXMLSchemaElement::StaticClass())) r.push_back(c);
  }
  return r;
}

}  // namespace

TEST(ClassWalk, EveryGeneratedClassWalksClean) {
  const std::vector<TClass> LClasses = GeneratedClasses();
  // The exact count keeps the loop from passing over an empty or shortened list.
  EXPECT_EQ(LClasses.size(), 298u);
  int LRead = 0, LWritten = 0;
  size_t LOwn = 0;
  for (TClass c : LClasses) {
    // The complete name's setters write the contact that holds it.
    const TEwsWalkReport r = EwsWalkClass(c, {"TEwsCompleteName.Title", "TEwsCompleteName.FirstName",
                                              "TEwsCompleteName.MiddleName", "TEwsCompleteName.LastName",
                                              "TEwsCompleteName.Suffix", "TEwsCompleteName.Initials"});
    for (const std::string& f : r.Faults) ADD_FAILURE() << f << "\n"
                                                        << r.XML;
    LRead += r.Read;
    LWritten += r.Written;
    // The class's own declarations: its table beyond its parent's.
    TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<x/>"));
    TKvXMLSchemaElement* v = KvCreate<TKvXMLSchemaElement>(c, d->GetRootNode().get());
    // Both views stand on the same throwaway root, since only their tables are read. A class's
    // table includes its parent's, so the difference is what the class adds: TEwsWalkBroken over
    // TEwsWalkSound would give 12 - 12 = 0.
    TKvXMLSchemaElement* p = KvCreate<TKvXMLSchemaElement>(c->ClassParent(), d->GetRootNode().get());
    LOwn += v->SchemaInfos().size() - p->SchemaInfos().size();
    v->Free();
    p->Free();
  }
  // The catalogue's counts: 1,224 declared children.
  EXPECT_EQ(LOwn, 1224u);
  // Above the count of declarations because inherited properties are walked again in the derived
  // classes.
  EXPECT_GT(LRead, 1224);
  EXPECT_GT(LWritten, 600);
}
