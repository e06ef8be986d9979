// The description builder over test modules: whole documents compared with
// expected files through lxml's canonical form and validated with the
// document schema, the documentation conversions, the failure wrapper, the
// saved file, nested generics and builds beside a changing registry.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "RtlContnrs.h"
#include "uKvAppServer.h"
#include "uKvAppServerRtti.h"

using namespace Korvane;

namespace KvASRBuild {

// TOpenStatus below names this type as the one it is a sub-range of, so the first two names and
// their order must stay in step with it: osNew is 0 and osPaid is 1 in both.
enum class TOrderStatus { osNew, osPaid, osShipped, osClosed };
inline void KvDescribeType(TKvTypeTag<TOrderStatus>, TRttiBuilder<TOrderStatus>& B) {
  B.Name(u"uASRBuild", u"TOrderStatus").EnumNames({u"osNew", u"osPaid", u"osShipped", u"osClosed"});
}
// A sub-range of the status: its first two ordinals.
enum class TOpenStatus { osNew, osPaid };
inline void KvDescribeType(TKvTypeTag<TOpenStatus>, TRttiBuilder<TOpenStatus>& B) {
  // The two enumerations are unrelated types to C++. SubRangeOf alone ties them, and the check of
  // GetUnderlyingType further down reads that tie back as TOrderStatus.
  B.Name(u"uASRBuild", u"TOpenStatus").EnumNames({u"osNew", u"osPaid"}).SubRangeOf<TOrderStatus>();
}

struct TSpot {
  Integer X = 0;
  double Y = 0;
};
inline void KvDescribeType(TKvTypeTag<TSpot>, TRttiBuilder<TSpot>& B) {
  B.Name(u"uASRBuild", u"TSpot").Field<&TSpot::X>(u"X").Field<&TSpot::Y>(u"Y");
}

using TGrid = std::array<std::array<Integer, 3>, 2>;

// A base in a "System." unit: of its published properties only Name is described.
class TSysBase : public TObject {
 public:
  KV_DESCRIBED_CLASS(TSysBase, TObject, u"System.KvTest")
  String FName;
  // The counter-example to Name. Both are registered in the same way, so when Tag stays out of a
  // customer's property list, the builder has left it out and not this description.
  Integer FTag = 0;
};
inline void KvDescribeType(TKvTypeTag<TSysBase>, TRttiBuilder<TSysBase>& B) {
  B.Property<&TSysBase::FName, &TSysBase::FName>(u"Name").Property<&TSysBase::FTag, &TSysBase::FTag>(u"Tag");
}

// Shows own and inherited properties in one list: Email comes first, then Name from the base in
// the "System." unit.
class TCustomer : public TSysBase {
 public:
  KV_DESCRIBED_CLASS(TCustomer, TSysBase, u"uASRBuild")
  String FEmail;
};
inline void KvDescribeType(TKvTypeTag<TCustomer>, TRttiBuilder<TCustomer>& B) {
  B.Property<&TCustomer::FEmail, &TCustomer::FEmail>(u"Email");
}

class TOrderLine : public TObject {
 public:
  KV_DESCRIBED_CLASS(TOrderLine, TObject, u"uASRBuild")
  Integer FQty = 0;
};
inline void KvDescribeType(TKvTypeTag<TOrderLine>, TRttiBuilder<TOrderLine>& B) {
  B.Property<&TOrderLine::FQty, &TOrderLine::FQty>(u"Qty");
}

class TOrder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TOrder, TObject, u"uASRBuild")
  Integer FId = 0;
  // The type refers to itself here. A build has to end in spite of the cycle, list TOrder once and
  // still let the Parent property resolve to TOrder's own type information.
  TOrder* FParent = nullptr;
  TOrderStatus FStatus{};
  TOpenStatus FOpen{};
  TSpot FAt;
  TGrid FGrid{};
  std::vector<String> FTags;
  // This list and the object list below it are two generic classes whose described base must be
  // the plain list class, System.Classes.TList here and System.Contnrs.TObjectList for FItems.
  TList<Integer>* FLines = nullptr;
  TObjectList<TOrderLine>* FItems = nullptr;
  TCustomer* FCustomer = nullptr;
  Integer FSecret = 0;
};
inline void KvDescribeType(TKvTypeTag<TOrder>, TRttiBuilder<TOrder>& B) {
  // Ten properties take the default visibility and Secret alone asks for mvPublic, so the expected
  // files also fix how a property of another visibility is treated. No test creates an order; the
  // types of the fields are all that counts.
  B.Property<&TOrder::FId, &TOrder::FId>(u"Id")
      .Property<&TOrder::FParent, &TOrder::FParent>(u"Parent")
      .Property<&TOrder::FStatus, &TOrder::FStatus>(u"Status")
      .Property<&TOrder::FOpen, &TOrder::FOpen>(u"Open")
      .Property<&TOrder::FAt, &TOrder::FAt>(u"At")
      .Property<&TOrder::FGrid, &TOrder::FGrid>(u"Grid")
      .Property<&TOrder::FTags, &TOrder::FTags>(u"Tags")
      .Property<&TOrder::FLines, &TOrder::FLines>(u"Lines")
      .Property<&TOrder::FItems, &TOrder::FItems>(u"Items")
      .Property<&TOrder::FCustomer, &TOrder::FCustomer>(u"Customer")
      .Property<&TOrder::FSecret, &TOrder::FSecret>(u"Secret", mvPublic);
}

}  // namespace KvASRBuild

namespace Korvane {
// The event type: its parameters' documentation is read from it.
using TOrderChanged = std::function<void(TObject*, Integer, Integer&)>;
// The overload stands in Korvane because TOrderChanged is only an alias of a std::function. An
// alias adds no namespace to argument-dependent lookup, so an overload placed in KvASRBuild would
// not be found through it.
inline void KvDescribeType(TKvTypeTag<TOrderChanged>, TRttiBuilder<TOrderChanged>& B) {
  // The "out" in front of ACount is part of the parameter text. The event in the document then has
  // two parameters, ASender at index 0 and AId at index 1, and the documentation given here must
  // appear at index 1.
  B.Name(u"uASRBuild", u"TOrderChanged")
      .Params({u"ASender", u"AId", u"out ACount"})
      .Attribute(New<KvDocumentation>(u"Argument:AId", u"the changed order"));
}
}  // namespace Korvane

namespace KvASRBuild {

// The bodies are stubs that no test calls. The builder works from the signatures and attributes
// registered below, so a change of a parameter type here changes the expected documents.
class TOrdersModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TOrdersModule, TComponent, u"uASRBuild")
  TOrdersModule() : TComponent(nullptr) {}
  TOrder* GetOrder(Integer) { return nullptr; }
  // One parameter for each way a default can be documented: a Boolean word, a quoted text, a
  // negative number, an empty default and, for AOpen, no documentation at all.
  String Find(bool, String, Integer, double, TOpenStatus) { return String(); }
  // Registered under the name Find as well, which gives the module two methods of one name. The
  // document must list both.
  String FindByCustomer(TCustomer*) { return String(); }
  // Published, but its attribute carries an empty set of invocation kinds, and that takes it out
  // of the document.
  void Hidden() {}
  // Only public, yet listed, because its attribute names invREST. It is the fourth listed method,
  // index 3 in the tests.
  void Opened() {}
  // Public and without an invocation attribute, so it does not reach the document.
  void Internal() {}
  void SetOnChanged(TOrderChanged) {}
};
// The order of the chain carries meaning. An Attribute call belongs to the member registered just
// before it, and one that comes before the first member belongs to the class. Moving a line moves
// its documentation to another method.
inline void KvDescribeType(TKvTypeTag<TOrdersModule>, TRttiBuilder<TOrdersModule>& B) {
  B.Attribute(New<KvDocumentation>(u"Summary", u"The orders of the shop."))
      .Method<&TOrdersModule::GetOrder>(u"GetOrder", {u"AId"}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Summary", u"Reads an order."))
      .Attribute(New<KvDocumentation>(u"summary", u"By its number."))
      .Attribute(New<KvDocumentation>(u"Description", u"Any order of the shop."))
      .Attribute(New<KvDocumentation>(u"Result", u"The order."))
      .Attribute(New<KvDocumentation>(u"Argument:AId", u"The number."))
      .Attribute(New<KvDocumentation>(u"exception:404", u"No such order."))
      .Attribute(New<KvDocumentation>(u"Exception:500", u"Broken."))
      .Attribute(New<KvDocumentation>(u"exception:404", u"Not found at all."))
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invSOAP, invJSON}, false))
      .Method<&TOrdersModule::Find>(u"Find", {u"AFlag", u"ATitle", u"ACount", u"AX", u"AOpen"}, mvPublished)
      .Attribute(New<KvDocumentation>(u"Argument:AFlag:true", u"A flag."))
      .Attribute(New<KvDocumentation>(u"Argument:ATitle:'abc'", u"A title."))
      .Attribute(New<KvDocumentation>(u"Argument:ACount:-1", u"A count."))
      .Attribute(New<KvDocumentation>(u"Argument:AX:", u"An x."))
      .Method<&TOrdersModule::FindByCustomer>(u"Find", {u"ACustomer"}, mvPublished)
      .Method<&TOrdersModule::Hidden>(u"Hidden", {}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{}, false))
      .Method<&TOrdersModule::Opened>(u"Opened", {}, mvPublic)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invREST}, true))
      .Method<&TOrdersModule::Internal>(u"Internal", {}, mvPublic)
      .Property<nullptr, &TOrdersModule::SetOnChanged>(u"OnChanged")
      .Attribute(New<KvDocumentation>(u"Summary", u"After a change."));
}

// Shares TOrder with the orders module.
class TStockModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TStockModule, TComponent, u"uASRBuild")
  TStockModule() : TComponent(nullptr) {}
  // The only use of an order in this module. It makes TOrder reachable from two modules, so its
  // single entry must name both Orders and Stock.
  void Reserve(TOrder*) {}
};
inline void KvDescribeType(TKvTypeTag<TStockModule>, TRttiBuilder<TStockModule>& B) {
  B.Method<&TStockModule::Reserve>(u"Reserve", {u"AOrder"}, mvPublished);
}

// Nothing a client may call.
class TQuietModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TQuietModule, TComponent, u"uASRBuild")
  TQuietModule() : TComponent(nullptr) {}
  // Public without an invocation attribute, so the module has no method to offer and its entry
  // comes down to the description.
  void Work() {}
  Integer FLevel = 0;
};
inline void KvDescribeType(TKvTypeTag<TQuietModule>, TRttiBuilder<TQuietModule>& B) {
  B.Attribute(New<KvDocumentation>(u"Summary", u"Quiet."))
      .Method<&TQuietModule::Work>(u"Work", {}, mvPublic)
      .Property<&TQuietModule::FLevel, &TQuietModule::FLevel>(u"Level");
}

class TMapsModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TMapsModule, TComponent, u"uASRBuild")
  TMapsModule() : TComponent(nullptr) {}
  // A generic argument that is itself generic: the builder has to describe the dictionary and also
  // the TList<Integer> inside its argument list.
  void Put(TDictionary<String, TList<Integer>*>*) {}
};
inline void KvDescribeType(TKvTypeTag<TMapsModule>, TRttiBuilder<TMapsModule>& B) {
  B.Method<&TMapsModule::Put>(u"Put", {u"AMap"}, mvPublished);
}

// A generic class whose argument names no registered type.
class TLostBox : public TObject {
 public:
  KV_GENERIC_CLASS(TLostBox, TObject, u"uASRBuild", String(u"TLostBox<uNowhere.TMissing>"))
};

class TBrokenModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TBrokenModule, TComponent, u"uASRBuild")
  TBrokenModule() : TComponent(nullptr) {}
  // Can be described without trouble and is registered before GetX, so the build has already begun
  // on this module when the failure comes.
  Integer GetCount() { return 0; }
  // The return type makes the build fail, since the type named inside TLostBox's generic name
  // cannot be found. The error must name this method and that inner type.
  TLostBox* GetX(TOrder*) { return nullptr; }
};
inline void KvDescribeType(TKvTypeTag<TBrokenModule>, TRttiBuilder<TBrokenModule>& B) {
  B.Method<&TBrokenModule::GetCount>(u"GetCount", {}, mvPublished)
      .Method<&TBrokenModule::GetX>(u"GetX", {u"AOrder"}, mvPublished);
}

}  // namespace KvASRBuild

namespace {

using namespace KvASRBuild;

// Goes into the root's xmlns and so into the canonical text too. Changing it means changing the
// expected files along with it.
const char16_t cNS[] = u"urn:kvtest:appserver-api";
std::string U8(const String& s) { return StringToUtf8(s); }

// A registry of its own: count and index under a lock, as the server's.
class TTestRegistry : public IKvASRModuleRegistry {
 public:
  // Appends without looking for the name, so two entries may share one. The order of the calls is
  // the order of the indexes.
  void Add(const String& AName, TClass AClass) {
    std::lock_guard<std::mutex> L(FLock);
    FItems.push_back({AName, AClass});
  }
  void Remove(const String& AName) {
    std::lock_guard<std::mutex> L(FLock);
    // Takes out every entry of the name, also when it was added twice, and does nothing when there
    // is none.
    std::erase_if(FItems, [&](const TKvASRModuleEntry& e) { return e.ModuleName == AName; });
  }
  // Count and GetModule each take the lock for themselves, so the list may change between two
  // calls. A count is no promise that the last index still exists.
  Integer Count() const override {
    std::lock_guard<std::mutex> L(FLock);
    return static_cast<Integer>(FItems.size());
  }
  bool GetModule(Integer AIndex, TKvASRModuleEntry& AEntry) const override {
    std::lock_guard<std::mutex> L(FLock);
    // An index that has gone stale answers false and leaves AEntry as it was. A builder that
    // counted five entries and asks for index 4 after a removal lands here.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FItems.size()) return false;
    // Copied while the lock is held, so the caller keeps no reference into a vector that another
    // thread may reallocate.
    AEntry = FItems[static_cast<size_t>(AIndex)];
    return true;
  }

 private:
  mutable std::mutex FLock;
  std::vector<TKvASRModuleEntry> FItems;
};

// Built on the first call and kept until the process ends; the static pointer keeps it reachable.
// The tests rely on the order of the adds: Orders is 0, Stock is 1 and Quiet is 2.
const TTestRegistry& Shop() {
  static TTestRegistry* r = [] {
    auto* t = new TTestRegistry;
    t->Add(u"Orders", TOrdersModule::StaticClass());
    t->Add(u"Stock", TStockModule::StaticClass());
    t->Add(u"Quiet", TQuietModule::StaticClass());
    return t;
  }();
  return *r;
}

std::string Xml(const TKvAppServerRtti& A) { return U8(A.FDocument->GetRootNode()->GetXML()); }

// A file that cannot be opened reads as an empty string, which the caller has to check. Binary
// mode keeps a byte order mark and the line ends as they are on disk.
std::string ReadFile(const std::filesystem::path& AFile) {
  std::ifstream f(AFile, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// lxml's canonical form (C14N 1.0) of each text, in order.
std::vector<std::string> Canonical(const std::vector<std::string>& ATexts) {
  // A zero byte cannot occur in XML text, so it can end each text. The split on the Python side
  // leaves one empty piece after the last zero byte, and the [:-1] there drops it.
  std::string LInput;
  for (const std::string& t : ATexts) LInput += t + std::string(1, '\0');
  // Blank text between elements is dropped while parsing, so an indented file equals an unindented
  // document. Error output joins the normal output, which puts a Python traceback into LOut for
  // the message below.
  const std::string LOut = KvAppServerTest::RunCommand(
      "/usr/bin/python3 -c 'import sys, lxml.etree as e\n"
      "p = e.XMLParser(remove_blank_text=True)\n"
      "for t in sys.stdin.buffer.read().split(b\"\\0\")[:-1]:\n"
      "  sys.stdout.buffer.write(e.tostring(e.fromstring(t, p), method=\"c14n\") + b\"\\0\")' 2>&1",
      nullptr, LInput);
  std::vector<std::string> r;
  size_t p = 0;
  // Each piece must be closed by a zero byte: "a\0b\0" gives two texts, and anything after the
  // last zero byte, such as a traceback, is not counted.
  for (size_t q; (q = LOut.find('\0', p)) != std::string::npos; p = q + 1) r.push_back(LOut.substr(p, q - p));
  // The failure is recorded but the short vector is still returned, so callers compare the sizes
  // before they index into it.
  if (r.size() != ATexts.size()) ADD_FAILURE() << "lxml: " << LOut;
  return r;
}

// xmllint against the document schema; empty when valid.
std::string SchemaErrors(const std::vector<std::string>& ADocs) {
  namespace fs = std::filesystem;
  // The process and thread ids keep test programs that run side by side from writing into one
  // another's directory.
  const fs::path LDir = fs::temp_directory_path() / ("kvasrb_" + std::to_string(getpid()) + "_" +
                                                     std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));
  fs::create_directories(LDir);
  std::string LFiles;
  for (size_t i = 0; i < ADocs.size(); ++i) {
    const fs::path f = LDir / ("doc" + std::to_string(i) + ".xml");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(f, std::ios::binary) << ADocs[i];
    LFiles += " '" + f.string() + "'";
  }
  // Starts as a failure, so the documents pass only if the command reports an exit status of 0.
  int LStatus = -1;
  const std::string LOut = KvAppServerTest::RunCommand(
      std::string("xmllint --noout --schema '") + KV_IPC_TEST_DATA + "/AppServerRtti.xsd'" + LFiles + " 2>&1",
      &LStatus, std::string());
  fs::remove_all(LDir);
  return LStatus == 0 ? std::string() : LOut;
}

// ---------------------------------------------------------------------------
// Whole documents

struct TDocCase {
  const char* Name;      // the expected file in data/, without ".xml"
  const char16_t* Module;  // empty: every module
};

// Builds each case, compares it with its file in canonical form and then validates the built texts
// themselves. The first case asks for "orders" while the registry holds "Orders", so a filter that
// ignored letter case would fail it.
TEST(ASRBuilder, WholeDocumentsMatchTheirExpectedFiles) {
  const TDocCase cCases[] = {
      {"asr_none", u"orders"},   // no module of that exact case
      {"asr_quiet", u"Quiet"},   // description only
      {"asr_orders", u"Orders"},
      {"asr_all", u""},          // TOrder listed once, for two modules
  };
  std::vector<std::string> LActual, LExpected;
  for (const TDocCase& c : cCases) {
    const TKvAppServerRtti A(String(cNS), c.Module, Shop());
    LActual.push_back(Xml(A));
    const std::filesystem::path f = std::filesystem::path(KV_IPC_TEST_DATA) / (std::string(c.Name) + ".xml");
    // With this variable set, the expected file is overwritten and then read back, so the
    // comparison is of a document with itself. Such a run still checks the schema, but the new
    // files have to be read by a person.
    if (getenv("KV_ASR_WRITE_EXPECTED")) std::ofstream(f, std::ios::binary) << LActual.back();
    LExpected.push_back(ReadFile(f));
    ASSERT_FALSE(LExpected.back().empty()) << f;
  }
  const std::vector<std::string> a = Canonical(LActual), e = Canonical(LExpected);
  ASSERT_EQ(a.size(), e.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], e[i]) << cCases[i].Name;
  EXPECT_EQ(SchemaErrors(LActual), "");
}

TEST(ASRBuilder, PointsOfTheWholeDocumentReadThroughTheViews) {
  const TKvAppServerRtti A(String(cNS), u"", Shop());
  EXPECT_EQ(U8(A.FDocument->GetRootNode()->GetAttrib(u"xmlns")), U8(cNS));
  const TKvASRModule LOrders = A.GetModules().GetModule(0);
  const TKvASRMethods LMethods = LOrders.GetMethods();
  std::vector<std::string> LNames;
  for (const TKvASRMethod m : LMethods) LNames.push_back(U8(m.GetName()));
  // Hidden is absent for its empty set of kinds and Internal for being public without an
  // attribute. The later tests index into this order.
  EXPECT_EQ(LNames, (std::vector<std::string>{"GetOrder", "Find", "Find", "Opened"}));
  EXPECT_EQ(LOrders.GetEvents().Count(), 1);
  EXPECT_EQ(A.GetModules().GetModule(2).GetDescription(), u"Quiet.");

  TKvASRType LOrder;
  ASSERT_TRUE(A.GetTypes().FindType(TKvTypes::GetTypeInfo<TOrder>()->FullName(), LOrder));
  // The modules of a shared type follow the registry's order, and Quiet, which never mentions
  // TOrder, is not among them.
  EXPECT_EQ(LOrder.GetModules(), (std::vector<String>{u"Orders", u"Stock"}));
  Integer LOrderTypes = 0;
  // A comparison adds 0 or 1, so the sum is the number of entries with this name. Two would mean
  // that Orders and Stock each listed their own copy.
  for (const TKvASRType t : A.GetTypes()) LOrderTypes += t.GetName() == LOrder.GetName();
  EXPECT_EQ(LOrderTypes, 1);
  const TKvASRProperties LProps = LOrder.GetClassTypeInfo().GetProperties();
  TKvASRProperty LParent;
  for (const TKvASRProperty p : LProps)
    if (p.GetName() == u"Parent") LParent = p;
  // The view stays unbound if the loop finds no Parent, and reading its type would then raise
  // instead of giving a clear failure.
  ASSERT_TRUE(LParent.FElement);
  EXPECT_EQ(LParent.GetType(), TKvTypes::GetTypeInfo<TOrder>());

  TKvASRType LOpen;
  ASSERT_TRUE(A.GetTypes().FindType(TKvTypes::GetTypeInfo<TOpenStatus>()->FullName(), LOpen));
  EXPECT_EQ(LOpen.GetEnumTypeInfo().GetUnderlyingType(), TKvTypes::GetTypeInfo<TOrderStatus>());
  std::vector<std::string> LEnum;
  for (const TKvASREnumName& n : LOpen.GetEnumTypeInfo().GetNames()) LEnum.push_back(U8(n.GetName()));
  EXPECT_EQ(LEnum, (std::vector<std::string>{"osNew", "osPaid"}));

  TKvASRType LCustomer;
  ASSERT_TRUE(A.GetTypes().FindType(TKvTypes::GetTypeInfo<TCustomer>()->FullName(), LCustomer));
  std::vector<std::string> LCustomerProps;
  for (const TKvASRProperty p : LCustomer.GetClassTypeInfo().GetProperties()) LCustomerProps.push_back(U8(p.GetName()));
  EXPECT_EQ(LCustomerProps, (std::vector<std::string>{"Email", "Name"}));

  TKvASRType LLines, LItems;
  ASSERT_TRUE(A.GetTypes().FindType(TKvTypes::GetTypeInfo<TList<Integer>>()->FullName(), LLines));
  ASSERT_TRUE(A.GetTypes().FindType(TKvTypes::GetTypeInfo<TObjectList<TOrderLine>>()->FullName(), LItems));
  EXPECT_EQ(U8(LLines.GetClassTypeInfo().GetBaseType()->FullName()), "System.Classes.TList");
  EXPECT_EQ(U8(LItems.GetClassTypeInfo().GetBaseType()->FullName()), "System.Contnrs.TObjectList");
}

// ---------------------------------------------------------------------------
// Documentation

struct TParamDoc {
  const char* Method;
  Integer Index;
  const char16_t* Description;
  const char* Default;  // the default's text; nullptr: none
};

TEST(ASRBuilder, DocumentationAndDefaults) {
  const TKvAppServerRtti A(String(cNS), u"Orders", Shop());
  const TKvASRMethods LMethods = A.GetModules().GetModule(0).GetMethods();
  const TKvASRMethod LGet = LMethods.GetMethod(0);
  // The keys "Summary" and "summary" are taken as one, and their texts are joined by a line break
  // in the order of registration.
  EXPECT_EQ(LGet.GetSummary(), u"Reads an order.\r\nBy its number.");
  EXPECT_EQ(LGet.GetDescription(), u"Any order of the shop.");
  EXPECT_EQ(LGet.GetReturnTypeDescription(), u"The order.");
  EXPECT_EQ(LMethods.GetMethod(3).GetReturnType(), nullptr);
  EXPECT_EQ(LMethods.GetMethod(3).GetReturnTypeDescription(), u"");

  std::vector<std::pair<std::string, std::string>> LExceptions;
  for (const TKvASRException e : LGet.GetExceptions()) LExceptions.emplace_back(U8(e.GetCode()), U8(e.GetDescription()));
  // Code 404 was documented twice. The later text wins, but the entry keeps its first place, ahead
  // of 500.
  EXPECT_EQ(LExceptions, (std::vector<std::pair<std::string, std::string>>{{"404", "Not found at all."}, {"500", "Broken."}}));

  const TParamDoc cCases[] = {
      {"GetOrder", 0, u"The number.", nullptr},
      {"Find", 0, u"A flag.", "True"},  // a Boolean
      {"Find", 1, u"A title.", "abc"},
      {"Find", 2, u"A count.", "-1"},
      {"Find", 3, u"An x.", nullptr},
      {"Find", 4, u"", nullptr},
  };
  for (const TParamDoc& c : cCases) {
    // Find occurs twice in the list; index 1 is the documented one with five parameters.
    const TKvASRMethod m = std::string(c.Method) == "Find" ? LMethods.GetMethod(1) : LGet;
    const TKvASRParameter p = m.GetAllParameters().GetParameter(c.Index);
    SCOPED_TRACE(std::string(c.Method) + " " + U8(p.GetName()));
    EXPECT_EQ(p.GetDescription(), c.Description);
    EXPECT_EQ(p.GetHasDefaultValue(), c.Default != nullptr);
    if (c.Default) {
      EXPECT_EQ(U8(VarToStr(p.GetDefaultValue())), c.Default);
    }
  }
  // The kinds of the defaults, read directly.
  const TRttiMethod* LFind = TRttiContext().GetType(TOrdersModule::StaticClass())->GetMethod(u"Find");
  // Both variables are reused by the calls below, so every call has to set the Variant anew. The
  // last check would otherwise still see the Null of the call before it.
  String d;
  Variant v;
  GetArgumentDocumentation(LFind, LFind->GetParameters()[0], d, v);
  EXPECT_EQ(v.VarType(), varBoolean);
  GetArgumentDocumentation(LFind, LFind->GetParameters()[2], d, v);
  EXPECT_EQ(v.VarType(), varUString);  // "-1" does not begin with a digit
  GetArgumentDocumentation(LFind, LFind->GetParameters()[3], d, v);
  // The key "Argument:AX:" ends in a colon with nothing after it and yields Null, whereas the
  // undocumented AOpen yields an unassigned Variant. Both come out as no default in the document.
  EXPECT_TRUE(v.IsNull());
  GetArgumentDocumentation(LFind, LFind->GetParameters()[4], d, v);
  EXPECT_TRUE(v.IsEmpty());

  // The event: its parameters, without the out one, documented by the event type.
  const TKvASREvent LEvent = A.GetModules().GetModule(0).GetEvents().GetEvent(0);
  EXPECT_EQ(LEvent.GetDescription(), u"After a change.");
  ASSERT_EQ(LEvent.GetParameters().Count(), 2);
  EXPECT_EQ(LEvent.GetParameters().GetParameter(1).GetDescription(), u"the changed order");
}

// ---------------------------------------------------------------------------
// Failures, the file, nested generics, threads

TEST(ASRBuilder, AMethodWhoseTypeCannotBeDescribedFailsTheWholeBuild) {
  TTestRegistry LRegistry;
  LRegistry.Add(u"Stock", TStockModule::StaticClass());
  LRegistry.Add(u"Orders", TBrokenModule::StaticClass());
  try {
    const TKvAppServerRtti A(String(cNS), u"", LRegistry);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    // The first line is the context added around the inner error on the second. It uses the
    // registered name, Orders, and not the class name TBrokenModule.
    EXPECT_EQ(U8(E.Message()),
              "Failed to add method \"Orders.GetX\"\r\n"
              "KvFindQType: Failed to get the KvTypeInfo for uNowhere.TMissing!");
  }
  // Under LeakSanitizer the half-built document is checked at exit; the
  // same registry without the broken module still builds.
  LRegistry.Remove(u"Orders");
  const TKvAppServerRtti A(String(cNS), u"", LRegistry);
  EXPECT_EQ(A.GetModules().Count(), 1);
}

TEST(ASRBuilder, SaveToFileWritesTheDocumentsOwnFormattedTextWithoutBOM) {
  namespace fs = std::filesystem;
  const fs::path LDir = fs::temp_directory_path() / ("kvasr_save_" + std::to_string(getpid()));
  fs::create_directories(LDir);
  const TKvAppServerRtti A(String(cNS), u"Orders", Shop());
  const fs::path LOwn = LDir / "own.xml", LSaved = LDir / "saved.xml";
  // The reference file is written by the DOM document itself; SaveToFile of the description must
  // then give the same bytes.
  A.FDocument->SaveToFile(String(LOwn.u16string()), true, false);
  A.SaveToFile(String(LSaved.u16string()));
  const std::string LText = ReadFile(LSaved);
  EXPECT_EQ(LText, ReadFile(LOwn));
  ASSERT_GE(LText.size(), 3u);
  EXPECT_NE(LText.substr(0, 3), "\xEF\xBB\xBF");
  // A line break and two spaces in front of the first section show that the saved text is
  // indented.
  EXPECT_NE(LText.find("\n  <modules>"), std::string::npos) << "formatted";
  // Read back, the document is the one built.
  const std::vector<std::string> c = Canonical({LText, Xml(A)});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], c[1]);
  EXPECT_EQ(SchemaErrors({LText}), "");
  fs::remove_all(LDir);
}

TEST(ASRBuilder, NestedGenericArgumentsAreEachDescribed) {
  TTestRegistry LRegistry;
  LRegistry.Add(u"Maps", TMapsModule::StaticClass());
  const TKvAppServerRtti A(String(cNS), u"", LRegistry);
  const TKvASRTypes LTypes = A.GetTypes();
  using TMap = TDictionary<String, TList<Integer>*>;
  TKvTypeInfo* LMap = TKvTypes::GetTypeInfo<TMap>();
  const String LDict = LMap->FullName();
  TKvASRType t;
  EXPECT_TRUE(LTypes.FindType(LDict, t)) << U8(LDict);
  EXPECT_TRUE(LTypes.FindType(TKvTypes::GetTypeInfo<TList<Integer>>()->FullName(), t));
  // The parameter stores the type by name. Reading it must resolve the whole nested name back to
  // the very same type information object.
  EXPECT_EQ(A.GetModules().GetModule(0).GetMethods().GetMethod(0).GetAllParameters().GetParameter(0).GetType(), LMap);
  EXPECT_EQ(SchemaErrors({Xml(A)}), "");
}

TEST(ASRBuilder, BuildsBesideModulesRegisteringAndUnregistering) {
  TTestRegistry LRegistry;
  LRegistry.Add(u"Orders", TOrdersModule::StaticClass());
  LRegistry.Add(u"Quiet", TQuietModule::StaticClass());
  std::atomic<bool> LStop{false};
  std::thread LChanger([&] {
    // Even rounds take Orders out and add it again at the end, odd rounds take out Maps. Starting
    // from Orders and Quiet, round 0 leaves Quiet, Maps, Orders, and round 1 leaves Quiet, Orders.
    // The list keeps changing but does not grow, and for a moment it holds Maps twice.
    for (Integer i = 0; !LStop.load(); ++i) {
      LRegistry.Add(u"Stock", TStockModule::StaticClass());
      LRegistry.Add(u"Maps", TMapsModule::StaticClass());
      std::this_thread::yield();
      LRegistry.Remove(u"Stock");
      LRegistry.Remove(i % 2 ? u"Maps" : u"Orders");
      if (i % 2 == 0) LRegistry.Add(u"Orders", TOrdersModule::StaticClass());
    }
  });
  // Sized before the threads start and never resized, so each builder can append to its own
  // element without a lock.
  std::vector<std::vector<std::string>> LDocs(8);
  std::vector<std::thread> LBuilders;
  for (size_t t = 0; t < LDocs.size(); ++t)
    LBuilders.emplace_back([&, t] {
      for (Integer n = 0; n < 4; ++n) {
        const TKvAppServerRtti A(String(cNS), u"", LRegistry);
        LDocs[t].push_back(Xml(A));
      }
    });
  // The builders are joined first and the changer is stopped only afterwards, so the registry
  // keeps moving for as long as any build runs.
  for (std::thread& t : LBuilders) t.join();
  LStop = true;
  LChanger.join();
  std::vector<std::string> LAll;
  for (const auto& d : LDocs) LAll.insert(LAll.end(), d.begin(), d.end());
  // Which modules a build saw depends on timing, so the 32 documents are not compared with fixed
  // texts. Each must be valid whatever it caught.
  EXPECT_EQ(SchemaErrors(LAll), "");
}

// The plain object list that stands as the generic object lists' base.
TEST(ASRBuilder, PlainObjectListFreesItsItemsOnlyWhileOwning) {
  TPointerObjectList* LOwning = New<TPointerObjectList>();
  LOwning->Add(New<TOrderLine>());
  LOwning->Add(New<TOrderLine>());
  LOwning->Free();  // LeakSanitizer reports the lines if they stay
  TOrderLine* LLine = New<TOrderLine>();
  // The false makes the list a borrower: freeing it must leave LLine alone, so the test frees the
  // line itself.
  TPointerObjectList* LBorrowing = New<TPointerObjectList>(false);
  LBorrowing->Add(LLine);
  LBorrowing->Free();
  // A write to the object after the list is gone; AddressSanitizer would report it if the list had
  // freed the line.
  LLine->FQty = 1;  // still alive
  LLine->Free();
  EXPECT_EQ(U8(TRttiContext().GetType(TPointerObjectList::StaticClass())->QualifiedName()), "System.Contnrs.TObjectList");
}

}  // namespace
