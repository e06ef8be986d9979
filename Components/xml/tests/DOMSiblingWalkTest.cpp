// Sibling steps through the DOM interfaces: each step finds the node among
// its parent's children in a bounded number of comparisons, so a walk over
// n children costs n steps, not n * n / 2. Counted, not timed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "uKvXMLDOMIntf.h"
#include "uKvXMLDOM_Private.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return StringToUtf8(AText); }

// A root of ACount elements "e" with attribute i, a text node after every
// second one.
TIntf<IKvDOMElement> Children(Integer ACount, TIntf<IKvDOMDocument>& ADocument) {
  String x = u"<r>";
  for (Integer i = 0; i < ACount; ++i) {
    x += u"<e i=\"" + IntToStr(i) + u"\"/>";
    if (i % 2) x += u"t";
  }
  x += u"</r>";
  ADocument = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(x));
  return KvQueryIntf<IKvDOMElement>(ADocument->GetRootNode());
}

TEST(DOMSiblingWalk, EachStepCostsBoundedComparisonsWhateverTheWalk) {
  const Integer n = 20000;
  TIntf<IKvDOMDocument> LDoc;
  TIntf<IKvDOMElement> LRoot = Children(n, LDoc);
  const Integer LNodes = n + n / 2;
  struct TWalk {
    const char* Name;
    std::function<void()> Before;  // a change to the list first, or nothing
    std::function<std::string(Integer&)> Walk;
    Integer Steps;
    const char* Ends;  // the attributes i of the first and last element met
  };
  auto Forward = [&](Integer& ASteps) {
    std::string r;
    TIntf<IKvDOMElement> LLast;
    for (TIntf<IKvDOMElement> e = LRoot->FirstElement(); e; e = e->NextElement()) {
      if (!ASteps++) r = N(e->GetAttrib(u"i"));
      LLast = e;
    }
    return r + "-" + N(LLast->GetAttrib(u"i"));
  };
  auto Backward = [&](Integer& ASteps) {
    std::string r;
    TIntf<IKvDOMElement> LLast;
    for (TIntf<IKvDOMElement> e = LRoot->LastElement(); e; e = e->PreviousElement()) {
      if (!ASteps++) r = N(e->GetAttrib(u"i"));
      LLast = e;
    }
    return r + "-" + N(LLast->GetAttrib(u"i"));
  };
  auto NodesForward = [&](Integer& ASteps) {
    for (TIntf<IKvDOMNode> x = LRoot->FirstElement(); x; x = x->NextSibling()) ++ASteps;
    return std::string();
  };
  auto NodesBackward = [&](Integer& ASteps) {
    for (TIntf<IKvDOMNode> x = LRoot->GetChildNodes()->GetItem(LRoot->NodeCount() - 1); x; x = x->PreviousSibling())
      ++ASteps;
    return std::string();
  };
  // Every node after the front moves one place on.
  auto InsertFirst = [&] {
    TIntf<IKvDOMElement> e = KvQueryIntf<IKvDOMElement>(LRoot->FirstElement()->CloneNode(false));
    e->SetAttrib(u"i", u"front");
    LRoot->InsertBefore(e.get(), LRoot->FirstElement().get());
  };
  auto RemoveFirst = [&] { LRoot->RemoveChild(LRoot->FirstElement().get()); };
  const TWalk cases[] = {
      {"elements forward", nullptr, Forward, n, "0-19999"},
      {"elements backward", nullptr, Backward, n, "19999-0"},
      {"nodes forward", nullptr, NodesForward, LNodes, ""},
      {"nodes backward", nullptr, NodesBackward, LNodes, ""},
      {"elements forward after an insert at the front", InsertFirst, Forward, n + 1, "front-19999"},
      {"elements backward after it", nullptr, Backward, n + 1, "19999-front"},
      {"elements forward after a removal at the front", RemoveFirst, Forward, n, "0-19999"},
      {"elements forward again", nullptr, Forward, n, "0-19999"},
  };
  for (const TWalk& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before) c.Before();
    Integer LSteps = 0;
    const uint64_t LProbes = KvDOMSiblingProbes();
    EXPECT_EQ(c.Walk(LSteps), c.Ends);
    const uint64_t LSpent = KvDOMSiblingProbes() - LProbes;
    EXPECT_EQ(LSteps, c.Steps);
    // A few comparisons a step; a search from either end would spend
    // thousands on average here.
    EXPECT_LE(LSpent, 4u * static_cast<uint64_t>(LNodes + 1)) << LSpent << " comparisons";
  }
}

}  // namespace
