// An item's attachments against the EWS stand-in server: positions, marks,
// added attachments, content read and fetched, the kind of an attached item,
// wrappers held across a reload, and the item's MIME export.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "EWSItemStandIn.h"
#include "uKvBase64.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem_Attachments.h"
#include "uKvEWSItem_BinResponse.h"
#include "uKvEWSMessage.h"
#include "uKvSOAPClient.h"

// The sanitizers' allocator hooks, when a sanitizer runtime is linked.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
// Both hooks are declared weak, so the binary links without a sanitizer runtime. Their addresses
// are then null, and TPeakMemory must test them before it calls either.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

namespace {

using namespace Korvane;
using nlohmann::json;
namespace fs = std::filesystem;

// The peak of the bytes allocated while it is measuring, above where it
// started: counted by the sanitizers' hooks, else sampled from mallinfo2.
class TPeakMemory {
 public:
  // Picks the way to measure once per object: FHooked stays fixed afterwards, and Phase and Stop
  // branch on it. The hooked way counts in static members, so two hooked measures must not
  // overlap: the second would reset the counters of the first.
  TPeakMemory() {
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size) {
      // The function-local static installs the pair once per process, however many measures run.
      // The hooks stay in place afterwards, and SOn decides whether they count. A result of 0
      // means the installation failed, and the measure falls back to sampling.
      static bool SInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
      FHooked = SInstalled;
    }
    if (FHooked) {
      // The counters are reset before SOn opens the gate, because the hooks may run on other
      // threads at once. Counting starts at 0, so a block allocated earlier and freed during the
      // measure takes SCurrent below 0: the figure is net growth since the start.
      SCurrent = 0;
      SPeak = 0;
      SOn = true;
    } else {
      // The base must be taken before the sampler starts, since the thread subtracts it from its
      // readings.
      FBase = Used();
      FPeakSampled = 0;
      // The thread works on this object's members, so the object has to stay where it is and
      // outlive the thread. It reads the heap about every 200 microseconds and keeps the highest
      // value above FBase.
      FSampler = std::thread([this] {
        while (!FStop) {
          const Int64 n = Used() - FBase;
          if (n > FPeakSampled) FPeakSampled = n;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
  }
  // Covers the case where the measured work throws before Stop is called: destroying a std::thread
  // that is still joinable ends the process.
  ~TPeakMemory() { Stop(); }
  // The peak so far; the next one counts from what is held now, still
  // above where the measure started.
  Int64 Phase() {
    // Returns the old peak and starts the next phase at the bytes held now. With a peak of 50 MB
    // and 30 MB still held, this phase gives 50 and the next one begins at 30, not at 0.
    if (FHooked) return SPeak.exchange(SCurrent.load());
    const Int64 n = Used() - FBase;
    // The fresh reading n becomes the start of the next phase. It also counts for the phase that
    // ends, in case memory has grown since the sampler last looked.
    const Int64 p = std::max<Int64>(FPeakSampled.exchange(n), n);
    return p;
  }
  // Gives the peak of the last phase, or of the whole measure if Phase was not called. It can be
  // called twice: the destructor calls it again after an explicit Stop, and then finds the gate
  // closed or the thread already joined.
  Int64 Stop() {
    if (FHooked) {
      SOn = false;
      return SPeak;
    }
    if (FSampler.joinable()) {
      // The flag is set first, otherwise join would wait for a loop that does not end. After the
      // join no sampler can change the value returned below.
      FStop = true;
      FSampler.join();
    }
    return FPeakSampled;
  }

 private:
  static Int64 Used() {
    const struct mallinfo2 m = mallinfo2();
    // glibc reports blocks it maps separately in hblkhd and not in uordblks. Large buffers are
    // usually mapped that way, so without the second term the big tests would miss most of what
    // they measure.
    return static_cast<Int64>(m.uordblks + m.hblkhd);
  }
  // The runtime takes plain function pointers without a context argument, which is why this is
  // static and counts in static members. It runs inside the allocation of whichever thread
  // allocates, so it has to manage with atomics and must not allocate itself.
  static void OnMalloc(const volatile void*, size_t ASize) {
    if (!SOn) return;
    // The atomic += returns the new total, so n is the value this very allocation produced, even
    // when other threads count at the same time.
    const Int64 n = SCurrent += static_cast<Int64>(ASize);
    Int64 p = SPeak;
    // Raises the peak without a lock. A failed exchange loads the current peak into p, and the
    // loop ends as soon as another thread has stored a value at least as high as n.
    while (n > p && !SPeak.compare_exchange_weak(p, n)) {
    }
  }
  static void OnFree(const volatile void* APtr) {
    // The hook is given no size, so the runtime is asked for the size of the block. Freeing null
    // is legal and has nothing to subtract.
    if (SOn && APtr) SCurrent -= static_cast<Int64>(__sanitizer_get_allocated_size(APtr));
  }
  static inline std::atomic<bool> SOn{false};
  static inline std::atomic<Int64> SCurrent{0}, SPeak{0};
  bool FHooked = false;
  Int64 FBase = 0;
  // Shared between the sampler and the measuring thread, hence atomic. Both have their initial
  // values before the constructor body starts the thread.
  std::atomic<Int64> FPeakSampled{0};
  std::atomic<bool> FStop{false};
  std::thread FSampler;
};

std::string N(const String& AText) { return KvTestN(AText); }
String U(const std::string& AText) { return Utf8ToString(AText); }

// Turns the outcome of a call into one text, so a single comparison checks class, message and, for
// EWS errors, the code. A call that returns gives "nothing", which lets one table hold successes
// and failures. An exception of another kind passes through and fails the test. The EEWSException
// handler stands first so that the code gets into the text.
template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const EEWSException& E) {
    return N(E.ClassName()) + ": " + N(E.Message()) + " [" + N(E.EWSErrorCode()) + "]";
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

// Takes the expected text from EwsCheckVersion itself. The tests thus check that a method refuses
// with exactly that function's error for the given feature name, without repeating its wording
// here.
std::string VersionError(TServerVersion ARequired, TServerVersion ACurrent, const char16_t* AFeature) {
  return Raised([&] { EwsCheckVersion(ARequired, ACurrent, AFeature); });
}

// Reads in binary mode, so line ends and zero bytes come back unchanged. A file that cannot be
// opened reads as "", so a test that must tell a missing file from an empty one has to check that
// separately.
std::string ReadFile(const fs::path& APath) {
  std::ifstream f(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void WriteFile(const fs::path& APath, const std::string& AText) {
  std::ofstream f(APath, std::ios::binary);
  f << AText;
}

json Answer(const std::string& ATemplate, const json& AParts, const json& AVars) {
  json a = {{"status", 200}, {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}}, {"template", ATemplate}, {"vars", AVars}};
  // The key is left out when there are no parts, as for the error answer, which passes an empty
  // object.
  if (!AParts.empty()) a["parts"] = AParts;
  return a;
}
// AContent is put into the answer as it stands, without encoding. The tests can therefore send
// damaged Base64, or a placeholder that the server fills from a file.
json FileAnswer(const std::string& AId, const std::string& AContent) {
  return Answer("attachments/GetAttachmentResponse.xml", {{"Attachments", "attachments/FileAttachment.xml"}},
                {{"Id", AId}, {"Content", AContent}});
}
json KindAnswer(const std::string& AId, const std::string& AKind) {
  return Answer("attachments/GetAttachmentResponse.xml", {{"Attachments", "attachments/ItemAttachment.xml"}},
                {{"Id", AId}, {"Kind", AKind}});
}
json ErrorAnswer() { return Answer("attachments/GetAttachmentError.xml", json::object(), json::object()); }
// Applies to a GetAttachment that names this id. The answers are used in order: the SaveToFile
// test lists an error before the content and gets them in that order. A list with a single answer
// serves repeated requests too, as the damaged-content test shows.
json AttachmentRule(const std::string& AId, const json& AAnswers) {
  return {{"operation", "GetAttachment"},
          {"when", "//m:AttachmentIds/t:AttachmentId[@Id='" + AId + "']"},
          {"answers", AAnswers}};
}

// Gives each test an empty folder of its own, and helpers that load the fixture item and take the
// server's log. Requests checks the validity of everything it takes, so a test that counts
// requests also proves they were well formed.
class EWSAttachmentStandIn : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/kvewsattXXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    Dir = t;
  }
  void TearDown() override {
    fs::remove_all(Dir);
    TKvEwsStandInTest::TearDown();
  }
  // The requests of one operation the server saw (the log is taken); each
  // must have been valid.
  json Requests(const std::string& AOperation) {
    // Taking the log empties it, so a call counts what was sent since the log was last taken.
    // Requests of other operations are checked and dropped too: asking for GetAttachment loses a
    // GetItem that lies between.
    json r = json::array();
    for (auto& e : Server().Log(true)) {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
      if (e["operation"] == AOperation) r.push_back(e);
    }
    return r;
  }
  // The item of the fixture with two item attachments before two file
  // attachments, and more answers for the path (rules before it).
  TKvEWSItem* LoadWithAttachments(TIntf<IKvEWSItemEx>& AItem, const json& AMoreRules = json::array()) {
    json rules = json::array({KvGetItemRule("AAMkItem1", json::array({KvItemAnswer("MessageWithAttachments")}))});
    for (auto& r : AMoreRules) rules.push_back(r);
    // Rules add up: each load starts from none.
    Server().Reset();
    Server().Rules(cKvEwsStandInPath, rules);
    // The constructor loads the item with this id, so the rules have to be in place before it
    // runs.
    auto* o = New<TKvEWSItem>(S.get(), TItemId{u"AAMkItem1", u"CK1"});
    // AItem holds the reference. The plain pointer returned does not own the item and is good only
    // while something else holds it.
    AItem = TIntf<IKvEWSItemEx>(o);
    // Drops the GetItem of the load, so the tests count only the requests they cause themselves.
    Server().Log(true);
    return o;
  }
  TKvEwsStandInSession S;
  // Several tests count the entries in this folder to prove that no extra file was left. A helper
  // that put files here would change those counts.
  fs::path Dir;
};

// A missing attachment becomes "nil", so a search without a hit is compared like one with a hit.
std::string Name(const TIntf<IKvEWSAttachment>& A) { return A ? N(A->GetName()) : "nil"; }

// ---------------------------------------------------------------------------
// The list

TEST_F(EWSAttachmentStandIn, PositionsCountFileAttachmentsFirstAndFindIgnoresCase) {
  TIntf<IKvEWSItemEx> I;
  LoadWithAttachments(I);
  TKvEWSAttachments* L = I->GetAttachments();
  // The item hands out the same list each time, so marks made through one call are seen through
  // the next.
  EXPECT_EQ(L, I->GetAttachments());
  ASSERT_EQ(L->Count(), 4);
  // The fixture has the two item attachments first in its XML. The list turns this round:
  // positions 0 and 1 are the files, 2 and 3 the items, each group in its own order.
  const char* names[] = {"Grüße.txt", "logo.png", "Fwd: Plan 𝄞", "Inline item"};
  const TKvEWSAttachmentType kinds[] = {TKvEWSAttachmentType::attFile, TKvEWSAttachmentType::attFile,
                                        TKvEWSAttachmentType::attItem, TKvEWSAttachmentType::attItem};
  for (Integer i = 0; i < 4; ++i) {
    EXPECT_EQ(Name(L->GetAttachment(i)), names[i]);
    EXPECT_EQ(L->GetAttachment(i)->GetAttachmentType(), kinds[i]);
  }
  EXPECT_TRUE(KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0)));
  EXPECT_FALSE(KvQueryIntf<IKvEWSItemAttachment>(L->GetAttachment(0)));
  EXPECT_TRUE(KvQueryIntf<IKvEWSItemAttachment>(L->GetAttachment(2)));
  // With four attachments the valid positions are 0 to 3. The first one past the end and a
  // negative one raise the same error.
  EXPECT_THROW(L->GetAttachment(4), EListError);
  EXPECT_THROW(L->GetAttachment(-1), EListError);
  // The fields of a loaded file attachment.
  TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0));
  EXPECT_EQ(N(F->GetContentType()), "text/plain");
  EXPECT_EQ(N(F->GetContentId()), "c1");
  EXPECT_EQ(F->GetSize(), 5);
  EXPECT_FALSE(F->GetIsInline());
  EXPECT_FALSE(F->GetIsContactPhoto());
  EXPECT_EQ(N(F->GetAttachmentId()->Id()), "AAMkFA1");
  // The stored id is AAMkFA2: the case differs, and the attachment is still found. An unknown id
  // and an empty one give nil and raise nothing.
  EXPECT_EQ(Name(L->FindAttachment(u"aamkfa2")), "logo.png");
  EXPECT_EQ(Name(L->FindAttachment(u"AAMKIA1")), "Fwd: Plan 𝄞");
  EXPECT_EQ(Name(L->FindAttachment(u"AAMkNone")), "nil");
  EXPECT_EQ(Name(L->FindAttachment(u"")), "nil");
  // A new wrapper per call; two wrappers see one element.
  TIntf<IKvEWSAttachment> a = L->GetAttachment(1), b = L->GetAttachment(1);
  EXPECT_NE(a.get(), b.get());
  a->SetContentLocation(u"https://x.test/ü");
  EXPECT_EQ(N(b->GetContentLocation()), "https://x.test/ü");
  EXPECT_EQ(a->AsElement().get(), b->AsElement().get());
  // Names, types, sizes and ids come from the loaded item, so none of the reads above asked the
  // server.
  EXPECT_TRUE(Requests("GetAttachment").empty());
}

TEST_F(EWSAttachmentStandIn, SettersMarkAndDeletionsTouchTheWorkingCopyOnly) {
  TIntf<IKvEWSItemEx> I;
  LoadWithAttachments(I);
  TKvEWSAttachments* L = I->GetAttachments();
  // Marks tells whether the setter puts the attachment on the list of modified ones.
  // SetLastModifiedTime is the one row that changes the element without marking it.
  struct TCase {
    const char* Name;
    std::function<void(IKvEWSFileAttachment*)> Set;
    bool Marks;
  } cases[] = {
      {"SetName", [](IKvEWSFileAttachment* A) { A->SetName(u"n 𝄞"); }, true},
      {"SetContentType", [](IKvEWSFileAttachment* A) { A->SetContentType(u"text/html"); }, true},
      {"SetContentId", [](IKvEWSFileAttachment* A) { A->SetContentId(u"c2"); }, true},
      {"SetContentLocation", [](IKvEWSFileAttachment* A) { A->SetContentLocation(u"l"); }, true},
      {"SetSize", [](IKvEWSFileAttachment* A) { A->SetSize(7); }, true},
      {"SetIsInline", [](IKvEWSFileAttachment* A) { A->SetIsInline(true); }, true},
      {"SetIsContactPhoto", [](IKvEWSFileAttachment* A) { A->SetIsContactPhoto(true); }, true},
      {"LoadFromStream", [](IKvEWSFileAttachment* A) {
         TKvMemoryStream* s = TKvMemoryStream::Create(16);
         s->WriteBuffer("abc", 3);
         // Writing leaves the position at 3, behind the data, so the stream is set back to its
         // start before it is handed over.
         s->SetPosition(0);
         A->LoadFromStream(s);
         s->Free();
       },
       true},
      {"SetLastModifiedTime", [](IKvEWSFileAttachment* A) { A->SetLastModifiedTime(TDateTime(46000.5)); }, false},
  };
  // All rows work on the same attachment, so the marks are cleared before each. The changes
  // themselves add up: after the loop the attachment is called "n 𝄞" and is inline, which the
  // Clear check further down relies on.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    L->Modified()->Clear();
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0));
    EXPECT_FALSE(F->GetModified());
    c.Set(F.get());
    EXPECT_EQ(F->GetModified(), c.Marks);
    // The marks are a string list of ids, whose text ends each entry with CR LF.
    EXPECT_EQ(N(L->Modified()->Text()), c.Marks ? "AAMkFA1\r\n" : "");
    // Marked once only.
    c.Set(F.get());
    EXPECT_EQ(L->Modified()->Count(), c.Marks ? 1 : 0);
    // A mark belongs to one attachment: its neighbour in the list stays unmarked.
    EXPECT_FALSE(L->GetAttachment(1)->GetModified());
  }
  // An attachment without id lists "".
  L->Modified()->Clear();
  TKvMemoryStream* s = TKvMemoryStream::Create(16);
  TIntf<IKvEWSFileAttachment> New = L->AddAttachment(u"new.bin", u"application/octet-stream", s);
  // Adding is not a modification. Only the setter call that follows puts the new attachment on the
  // list.
  EXPECT_FALSE(New->GetModified());
  EXPECT_EQ(L->Modified()->Count(), 0);
  New->SetName(u"renamed.bin");
  EXPECT_TRUE(New->GetModified());
  EXPECT_EQ(L->Modified()->Count(), 1);
  EXPECT_EQ(N(L->Modified()->Strings(0)), "");
  // An empty stream marks and leaves t:Content and t:Size.
  TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0));
  // The snapshot is taken after the setters have run, so t:Content and t:Size are those of the
  // three bytes "abc", and the comparison shows that they stay.
  const std::string LBefore = N(F->AsElement()->GetXML());
  L->Modified()->Clear();
  F->LoadFromStream(s);
  // A null stream is accepted and, like the empty one, leaves the XML as it is.
  F->LoadFromStream(nullptr);
  EXPECT_TRUE(F->GetModified());
  EXPECT_EQ(N(F->AsElement()->GetXML()), LBefore);
  s->Free();

  // Deletions change the working copy only and send nothing.
  L->Clear(false);
  std::vector<std::string> kept;
  for (Integer i = 0; i < L->Count(); ++i) kept.push_back(Name(L->GetAttachment(i)));
  // The first was made inline above; the new one was not.
  EXPECT_EQ(kept, (std::vector<std::string>{"n 𝄞", "logo.png", "Inline item"}));
  L->DeleteAttachment(1);
  // The positions close up after a deletion: "Inline item" moves from 2 to 1, and 2 is then out of
  // range.
  EXPECT_EQ(Name(L->GetAttachment(1)), "Inline item");
  EXPECT_EQ(L->Count(), 2);
  EXPECT_THROW(L->DeleteAttachment(2), EListError);
  L->Clear(true);
  EXPECT_EQ(L->Count(), 0);
  EXPECT_TRUE(Requests("DeleteAttachment").empty());
}

TEST_F(EWSAttachmentStandIn, FlagsNeedExchange2010AndRefuseBeforeAnyChange) {
  // The tests compare versions with <, so they depend on the order of the enumerators. The list
  // has values on both sides of Exchange2010 and that value itself.
  const TServerVersion versions[] = {TServerVersion::Exchange2007, TServerVersion::Exchange2007_SP1,
                                     TServerVersion::Exchange2009, TServerVersion::Exchange2010,
                                     TServerVersion::Exchange2016};
  for (TServerVersion v : versions) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    S.Logon(v);
    TIntf<IKvEWSItemEx> I;
    LoadWithAttachments(I);
    TKvEWSAttachments* L = I->GetAttachments();
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0));
    const std::string LBefore = N(F->AsElement()->GetXML());
    const bool LOld = v < TServerVersion::Exchange2010;
    EXPECT_EQ(Raised([&] { F->SetIsInline(true); }),
              LOld ? VersionError(TServerVersion::Exchange2010, v, u"SetIsInline") : "nothing");
    EXPECT_EQ(Raised([&] { F->SetIsContactPhoto(true); }),
              LOld ? VersionError(TServerVersion::Exchange2010, v, u"SetIsContactPhoto") : "nothing");
    // On an older server both setters were refused, so no mark may be there. From Exchange2010 on
    // both went through and left one.
    EXPECT_EQ(F->GetModified(), !LOld);
    if (LOld) {
      // The version is checked before the element is touched: a refused setter leaves the XML as
      // it was, character for character.
      EXPECT_EQ(N(F->AsElement()->GetXML()), LBefore);
    }
    // Adding writes both flags false from Exchange2010 on, neither before.
    TKvMemoryStream* s = TKvMemoryStream::Create(16);
    TIntf<IKvEWSFileAttachment> A = L->AddAttachment(u"a.txt", u"text/plain", s);
    s->Free();
    const std::string x = N(A->AsElement()->GetXML());
    // Compares two truth values: the element has to be absent exactly when the server is older
    // than Exchange2010.
    EXPECT_EQ(x.find("IsInline") == std::string::npos, LOld) << x;
    EXPECT_EQ(x.find("IsContactPhoto") == std::string::npos, LOld) << x;
    if (!LOld) {
      EXPECT_NE(x.find("<t:IsInline>false</t:IsInline>"), std::string::npos) << x;
      EXPECT_NE(x.find("<t:IsContactPhoto>false</t:IsContactPhoto>"), std::string::npos) << x;
    }
  }
}

// The bytes go in and come out unchanged; the text is Python's.
TEST_F(EWSAttachmentStandIn, ContentRoundTripsAsPythonEncodesIt) {
  // With an empty id nothing is loaded. The whole test runs without a request, as its last line
  // checks.
  auto* o = New<TKvEWSItem>(S.get(), TItemId());
  TIntf<IKvEWSItemEx> I(o);
  TKvEWSAttachments* L = I->GetAttachments();
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 LRandom(11);
  std::vector<std::string> contents;
  // The sizes reach every remainder of a division by 3, and with it each form of Base64 padding.
  // 1048577 leaves a remainder of 2 and encodes to 349526 groups, or 1398104 characters, ending in
  // one padding sign.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 1048577u}) {
    std::string b(n, '\0');
    for (char& c : b) c = static_cast<char>(LRandom());
    contents.push_back(b);
  }
  std::string all;
  // One content with each of the 256 byte values, including zero, so that none is lost or changed
  // on the way.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  contents.push_back(all);
  for (const std::string& c : contents) {
    SCOPED_TRACE(c.size());
    WriteFile(Dir / "in.bin", c);
    // Python serves as the independent reference. sys.stdout.write adds no line end, so the file
    // holds exactly the encoded text.
    const std::string cmd = std::string(
                                "/usr/bin/python3 -c \"import base64,sys; sys.stdout.write(base64.b64encode("
                                "open(sys.argv[1],'rb').read()).decode())\" ") +
                            (Dir / "in.bin").string() + " > " + (Dir / "py.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string LPython = ReadFile(Dir / "py.txt");
    // The content gets in by two ways, with the add itself or loaded into an attachment added
    // empty. Both have to give the same text and the same bytes.
    for (int LWay = 0; LWay < 2; ++LWay) {
      SCOPED_TRACE(LWay ? "LoadFromStream" : "AddAttachment");
      TKvMemoryStream* s = TKvMemoryStream::Create(4096);
      if (!c.empty()) s->WriteBuffer(c.data(), static_cast<Int64>(c.size()));
      s->SetPosition(0);
      TIntf<IKvEWSFileAttachment> A;
      if (LWay == 0) {
        A = L->AddAttachment(u"a.bin", u"application/octet-stream", s);
      } else {
        TKvMemoryStream* e = TKvMemoryStream::Create(16);
        A = L->AddAttachment(u"b.bin", u"application/octet-stream", e);
        e->Free();
        A->LoadFromStream(s);
      }
      s->Free();
      // A second view on the same element shows the Base64 text as it is stored, which the
      // attachment's own interface returns only decoded. It is freed by hand.
      TEwsFileAttachment* v = New<TEwsFileAttachment>(A->AsElement().get());
      // The texts are compared inside EXPECT_TRUE, so a mismatch does not print more than a
      // megabyte.
      EXPECT_TRUE(v->Content().Bytes() == LPython);
      v->Free();
      EXPECT_EQ(A->GetSize(), static_cast<Integer>(c.size()));
      TKvMemoryStream* out = TKvMemoryStream::Create(4096);
      A->SaveToStream(out);
      EXPECT_EQ(out->Size(), static_cast<Int64>(c.size()));
      EXPECT_TRUE(std::string(static_cast<const char*>(out->Buffer()), static_cast<size_t>(out->Size())) == c);
      out->Free();
      // A file goes the same way.
      A->SaveToFile(U((Dir / "out.bin").string()));
      EXPECT_TRUE(ReadFile(Dir / "out.bin") == c);
    }
  }
  // Reading back asked nothing of the server, not even for the content of zero bytes: without an
  // id an empty content is a result and not a reason to fetch.
  EXPECT_TRUE(Server().Log(true).empty());
}

TEST_F(EWSAttachmentStandIn, FromAFileTakesItsNameAndTypeByExtension) {
  auto* o = New<TKvEWSItem>(S.get(), TItemId());
  TIntf<IKvEWSItemEx> I(o);
  TKvEWSAttachments* L = I->GetAttachments();
  // The 8 bytes of the PNG signature contain CR, LF and a byte above 0x7F, so a conversion as text
  // would show. With "rest" the content is 12 bytes long, the size checked below.
  const std::string LBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  WriteFile(Dir / "Bild 𝄞.png", LBytes);
  TIntf<IKvEWSFileAttachment> A = L->AddAttachment(U((Dir / "Bild 𝄞.png").string()));
  EXPECT_EQ(N(A->GetName()), "Bild 𝄞.png");
  EXPECT_EQ(N(A->GetContentType()), "image/png");
  EXPECT_EQ(A->GetSize(), 12);
  TKvMemoryStream* out = TKvMemoryStream::Create(64);
  A->SaveToStream(out);
  EXPECT_EQ(std::string(static_cast<const char*>(out->Buffer()), 12), LBytes);
  out->Free();
  // LoadFromFile replaces the content.
  WriteFile(Dir / "two.txt", "zwei");
  // The attachment is changed in place: the size becomes that of "zwei", 4, and the list still has
  // one entry.
  A->LoadFromFile(U((Dir / "two.txt").string()));
  EXPECT_EQ(A->GetSize(), 4);
  EXPECT_EQ(L->Count(), 1);
  // The stream's errors come out unchanged and add nothing.
  EXPECT_THROW(L->AddAttachment(U((Dir / "missing.png").string())), EFOpenError);
  EXPECT_THROW(A->LoadFromFile(U((Dir / "missing.png").string())), EFOpenError);
  EXPECT_THROW(A->SaveToFile(U((Dir / "no folder" / "x").string())), EFCreateError);
  // The file is opened before anything is changed, so the failed add leaves no half-made entry and
  // the failed load keeps the four bytes.
  EXPECT_EQ(L->Count(), 1);
  EXPECT_EQ(A->GetSize(), 4);
}

TEST_F(EWSAttachmentStandIn, AnItemAttachmentCopiesTheWholeItemAndValidates) {
  TIntf<IKvEWSItemEx> Loaded;
  LoadWithAttachments(Loaded);
  auto* o = New<TKvEWSItem>(S.get(), TItemId());
  TIntf<IKvEWSItemEx> I(o);
  TKvEWSAttachments* L = I->GetAttachments();
  TIntf<IKvEWSItemAttachment> A = L->AddAttachment(u"Anhang 𝄞", Loaded.get());
  EXPECT_EQ(L->Count(), 1);
  EXPECT_EQ(N(A->GetName()), "Anhang 𝄞");
  TIntf<IKvDOMElement> e = A->AsElement();
  // An item attachment consists of its name and the copied item, in this order.
  ASSERT_EQ(e->ElementCount(), 2);
  EXPECT_EQ(N(e->FirstElement()->GetQualifiedName()), "t:Name");
  EXPECT_EQ(N(e->LastElement()->GetXML()), N(Loaded->AsElement()->GetXML()));
  EXPECT_FALSE(A->GetModified());
  // A missing item is refused with an exception. The list has no way here to make an attachment
  // without content.
  EXPECT_THROW(L->AddAttachment(u"x", nullptr), EArgumentNilException);
  // The attachment, sent as a CreateAttachment sends it, validates.
  TIntf<IKvSOAPRequest> r = S->CreateRequest(nullptr, u"m:CreateAttachment", u"m:CreateAttachmentResponse");
  r->GetRequest()->AddElement(u"m:ParentItemId")->SetAttribute(u"Id", u"AAMkParent");
  // The element is built under its own qualified name, and its content is then carried over as
  // text, so what the server validates is what the attachment holds.
  TKvDOMElement* LAtt = r->GetRequest()->AddElement(u"m:Attachments")->AddElement(e->GetQualifiedName());
  LAtt->SetInnerXML(e->GetInnerXML());
  std::string body = N(KvQueryIntf<IKvDOMDocument>(r)->GetXML());
  // rfind from position 0 tests whether the text starts with the declaration. It is cut off
  // together with its "?>", so the body handed to Validate starts at the root element.
  if (body.rfind("<?xml", 0) == 0) body.erase(0, body.find("?>") + 2);
  json v = Server().Validate(body);
  EXPECT_TRUE(v["valid"].get<bool>()) << v.dump(1) << "\n"
                                      << body;
  // A file attachment added next to it, the same way.
  TKvMemoryStream* s = TKvMemoryStream::Create(16);
  s->WriteBuffer("abc", 3);
  s->SetPosition(0);
  TIntf<IKvEWSFileAttachment> F = L->AddAttachment(u"a.txt", u"text/plain", s);
  s->Free();
  TIntf<IKvSOAPRequest> r2 = S->CreateRequest(nullptr, u"m:CreateAttachment", u"m:CreateAttachmentResponse");
  r2->GetRequest()->AddElement(u"m:ParentItemId")->SetAttribute(u"Id", u"AAMkParent");
  r2->GetRequest()->AddElement(u"m:Attachments")->AddElement(u"t:FileAttachment")->SetInnerXML(F->AsElement()->GetInnerXML());
  body = N(KvQueryIntf<IKvDOMDocument>(r2)->GetXML());
  if (body.rfind("<?xml", 0) == 0) body.erase(0, body.find("?>") + 2);
  v = Server().Validate(body);
  EXPECT_TRUE(v["valid"].get<bool>()) << v.dump(1) << "\n"
                                      << body;
}

// ---------------------------------------------------------------------------
// Content on demand

TEST_F(EWSAttachmentStandIn, MissingContentIsFetchedOnceAndNotMarked) {
  TIntf<IKvEWSItemEx> I;
  // The first file gets content, "SGFsbG8=", which decodes to the five bytes of "Hallo". The
  // second gets an error, so one load serves both halves of the test.
  LoadWithAttachments(I, json::array({AttachmentRule("AAMkFA1", json::array({FileAnswer("AAMkFA1", "SGFsbG8=")})),
                                      AttachmentRule("AAMkFA2", json::array({ErrorAnswer()}))}));
  TKvEWSAttachments* L = I->GetAttachments();
  TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0));
  TKvMemoryStream* out = TKvMemoryStream::Create(64);
  F->SaveToStream(out);
  EXPECT_EQ(std::string(static_cast<const char*>(out->Buffer()), static_cast<size_t>(out->Size())), "Hallo");
  json r = Requests("GetAttachment");
  ASSERT_EQ(r.size(), 1u);
  const std::string b = r[0]["body"];
  // A file attachment is fetched with an empty shape. An item attachment asks for its MIME content
  // as well, which the test of the kinds checks.
  EXPECT_NE(b.find("<m:AttachmentShape />"), std::string::npos) << b;
  EXPECT_NE(b.find("<m:AttachmentIds><t:AttachmentId Id=\"AAMkFA1\" /></m:AttachmentIds>"), std::string::npos) << b;
  // Storing fetched content in the element is not a change by the user, so the attachment must not
  // count as modified.
  EXPECT_FALSE(F->GetModified());
  EXPECT_EQ(L->Modified()->Count(), 0);
  // Kept: a second read, and another wrapper, ask nothing.
  for (int i = 0; i < 2; ++i) {
    // Emptied first, otherwise bytes of the earlier read could satisfy the check. The first pass
    // reads through the same wrapper, the second through a new one: the content is kept in the
    // element both share.
    out->SetSize(0);
    (i ? KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(0)) : F)->SaveToStream(out);
    EXPECT_EQ(std::string(static_cast<const char*>(out->Buffer()), static_cast<size_t>(out->Size())), "Hallo");
  }
  EXPECT_TRUE(Requests("GetAttachment").empty());
  // An error answer raises and changes nothing.
  TIntf<IKvEWSFileAttachment> G = KvQueryIntf<IKvEWSFileAttachment>(L->GetAttachment(1));
  const std::string LBefore = N(G->AsElement()->GetXML());
  out->SetSize(0);
  EXPECT_EQ(Raised([&] { G->SaveToStream(out); }),
            "EEWSException: The attachment id is not valid (ErrorInvalidAttachmentId). [ErrorInvalidAttachmentId]");
  // The error is raised before the first byte is written to the caller's stream.
  EXPECT_EQ(out->Size(), 0);
  EXPECT_EQ(N(G->AsElement()->GetXML()), LBefore);
  EXPECT_FALSE(G->GetModified());
  // The failed attempt did reach the server, and was made once.
  EXPECT_EQ(Requests("GetAttachment").size(), 1u);
  out->Free();
}

// Fetched content that is not whole Base64 raises, names the attachment,
// writes nothing, replaces no file and is not kept (the next read asks
// again); content that is whole Base64 with line breaks reads as the bytes.
TEST_F(EWSAttachmentStandIn, DamagedContentRaisesWritesNothingAndIsNotKept) {
  const std::string cPrefix = "Exception: The content of the attachment \"Grüße.txt\" is not valid Base64: ";
  // Positions count from 0 and include line breaks: in "SGFsbA==", line feed, "bG8=" the text
  // after the padding starts at 9. CR and LF are accepted, as is padding left out at the end:
  // "SGFsbG8" has a last group of 3 characters, enough for 2 bytes. A last group of one character,
  // as in "SGFsb", holds just 6 bits and is refused. Spaces, tabs and the URL alphabet's "-" and
  // "_" are refused.
  const struct {
    const char* Content;
    std::string Error;  // "" when it reads as "Hallo"
  } cases[] = {
      {"SGFsbG8=", ""},
      {"SGFs\nbG8=\r\n", ""},
      {"SGFsbG8", ""},
      {"SGFs bG8=", cPrefix + "a character outside the alphabet at character 4!"},
      {"SGFs*bG8=", cPrefix + "a character outside the alphabet at character 4!"},
      {"SGFs\tbG8=", cPrefix + "a character outside the alphabet at character 4!"},
      {"SGF-bG8_", cPrefix + "a character outside the alphabet at character 3!"},
      {"SGFs&#233;bG8=", cPrefix + "a character outside the alphabet at character 4!"},
      {"SG=FsbG8=", cPrefix + "text after the padding at character 3!"},
      {"S=GFsbG8=", cPrefix + "padding inside the text at character 1!"},
      {"=SGFsbG8=", cPrefix + "padding inside the text at character 0!"},
      {"SGFsbG8==", cPrefix + "padding inside the text at character 8!"},
      {"SGFsbG8=QQ==", cPrefix + "text after the padding at character 8!"},
      {"SGFsbA==\nbG8=", cPrefix + "text after the padding at character 9!"},
      {"SGFsb", cPrefix + "an incomplete group at character 5!"},
      {"SGFsbG=", cPrefix + "an incomplete group at character 7!"},
  };
  const fs::path f = Dir / "a.txt";
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    S.Logon(v);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Content);
      TIntf<IKvEWSItemEx> I;
      LoadWithAttachments(I, json::array({AttachmentRule("AAMkFA1", json::array({FileAnswer("AAMkFA1", c.Content)}))}));
      TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
      const std::string LBefore = N(F->AsElement()->GetXML());
      // The target exists before each save, so the test sees both a replacement and a file left
      // alone.
      WriteFile(f, "old content");
      TKvMemoryStream* out = TKvMemoryStream::Create(64);
      // Both ways out are tried on the same wrapper: first the stream, then the file. They have to
      // report the same error.
      const std::string LStream = Raised([&] { F->SaveToStream(out); });
      const std::string LFile = Raised([&] { F->SaveToFile(U(f.string())); });
      const std::string LBytes(static_cast<const char*>(out->Buffer()), static_cast<size_t>(out->Size()));
      out->Free();
      // Only the target in the folder: no file left beside it.
      EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
      if (c.Error.empty()) {
        EXPECT_EQ(LStream, "nothing");
        EXPECT_EQ(LFile, "nothing");
        EXPECT_EQ(LBytes, "Hallo");
        EXPECT_EQ(ReadFile(f), "Hallo");
        // The stream read kept the text, and the file save used it. In the error cases below both
        // attempts ask, which makes two requests.
        EXPECT_EQ(Requests("GetAttachment").size(), 1u);
        continue;
      }
      EXPECT_EQ(LStream, c.Error);
      EXPECT_EQ(LFile, c.Error);
      EXPECT_EQ(LBytes, "");
      EXPECT_EQ(ReadFile(f), "old content");
      // The damaged text is checked before it is stored, so the element still lacks its content
      // and the next read fetches again.
      EXPECT_EQ(N(F->AsElement()->GetXML()), LBefore);
      EXPECT_FALSE(F->GetModified());
      // Not kept: each read asked the server.
      EXPECT_EQ(Requests("GetAttachment").size(), 2u);
    }
    // Content that came with the item is checked as well, and stays.
    TIntf<IKvEWSItemEx> I;
    LoadWithAttachments(I);
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(1));
    // Content set directly in the element stands for content that arrived with the item. The "!"
    // sits at position 4, behind one whole group. As the element has content, no request is made,
    // even though it cannot be decoded.
    F->AsElement()->AddElement(u"t:Content")->SetNodeValue(u"AAEC!");
    TKvMemoryStream* out = TKvMemoryStream::Create(64);
    EXPECT_EQ(Raised([&] { F->SaveToStream(out); }),
              "Exception: The content of the attachment \"logo.png\" is not valid Base64: a character outside the "
              "alphabet at character 4!");
    EXPECT_EQ(out->Size(), 0);
    out->Free();
    EXPECT_TRUE(Requests("GetAttachment").empty());
  }
  // The coder itself stays lenient for its other callers.
  const TBytes LLenient = KvDecodeBase64(RawByteString("SGFs bG8=*", CP_UTF8));
  EXPECT_EQ(std::string(LLenient.begin(), LLenient.end()), "Hallo");
}

// A failed fetch leaves an existing file as it was and no file beside it;
// a good one replaces it.
TEST_F(EWSAttachmentStandIn, SaveToFileReplacesTheFileOnlyOnceTheContentIsWhole) {
  for (TServerVersion v : {TServerVersion::Exchange2010_SP2, TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    S.Logon(v);
    TIntf<IKvEWSItemEx> I;
    // The server fails the first request and answers the second, so one wrapper goes through a
    // failed save and a good one.
    LoadWithAttachments(I, json::array({AttachmentRule("AAMkFA1", json::array({ErrorAnswer(), FileAnswer("AAMkFA1", "SGFsbG8=")}))}));
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
    const fs::path f = Dir / "Grüße.txt";
    WriteFile(f, "kept as it was");
    EXPECT_EQ(Raised([&] { F->SaveToFile(U(f.string())); }),
              "EEWSException: The attachment id is not valid (ErrorInvalidAttachmentId). [ErrorInvalidAttachmentId]");
    EXPECT_EQ(ReadFile(f), "kept as it was");
    // One entry means the target alone: a failed save leaves no partial file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
    F->SaveToFile(U(f.string()));
    EXPECT_EQ(ReadFile(f), "Hallo");
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
    // A folder that is not there: the file system's error, nothing made.
    const String LMissing = U((Dir / "no folder" / "x.txt").string());
    EXPECT_EQ(Raised([&] { F->SaveToFile(LMissing); }),
              "EFCreateError: Cannot create file \"" + N(LMissing) + "\". No such file or directory");
    // One request for the failed save and one for the good save. The save into the missing folder
    // sent none.
    EXPECT_EQ(Requests("GetAttachment").size(), 2u);
    // The next version starts with an empty folder, as its count of entries expects.
    fs::remove(f);
  }
}

// ---------------------------------------------------------------------------
// The kind of an attached item

TEST_F(EWSAttachmentStandIn, TheKindIsAskedOncePerWrapperAndEachGetterChecksIt) {
  struct TGetter {
    const char* Kind;
    TItemAttachmentType Type;
    const char* Message;
    std::function<TEwsItem*(IKvEWSItemAttachment*)> Get;
  };
  // Each row pairs a kind with the one getter that accepts it and the text the getter raises for
  // the others. Every row plays both parts below: ten kinds against ten getters give 10 accepted
  // calls and 90 refused ones.
  const TGetter getters[] = {
      {"Item", TItemAttachmentType::iaItem, "This attachment is not an item!",
       [](IKvEWSItemAttachment* A) { return A->GetItem(); }},
      {"Message", TItemAttachmentType::iaMessage, "This attachment is not an email message!",
       [](IKvEWSItemAttachment* A) { return A->GetMessage(); }},
      {"CalendarItem", TItemAttachmentType::iaCalendarItem, "This attachment is not a calendaritem!",
       [](IKvEWSItemAttachment* A) { return A->GetCalendarItem(); }},
      {"Contact", TItemAttachmentType::iaContact, "This attachment is not a contact!",
       [](IKvEWSItemAttachment* A) { return A->GetContact(); }},
      {"MeetingMessage", TItemAttachmentType::iaMeetingMessage, "This attachment is not a meeting message!",
       [](IKvEWSItemAttachment* A) { return A->GetMeetingMessage(); }},
      {"MeetingRequest", TItemAttachmentType::iaMeetingRequest, "This attachment is not a meeting request!",
       [](IKvEWSItemAttachment* A) { return A->GetMeetingRequest(); }},
      {"MeetingResponse", TItemAttachmentType::iaMeetingResponse, "This attachment is not a meeting response!",
       [](IKvEWSItemAttachment* A) { return A->GetMeetingResponse(); }},
      {"MeetingCancellation", TItemAttachmentType::iaMeetingCancellation,
       "This attachment is not a meeting cancellation!",
       [](IKvEWSItemAttachment* A) { return A->GetMeetingCancellation(); }},
      {"Task", TItemAttachmentType::iaTask, "This attachment is not a task!",
       [](IKvEWSItemAttachment* A) { return A->GetTask(); }},
      {"PostItem", TItemAttachmentType::iaPostItem, "This attachment is not a postitem!",
       [](IKvEWSItemAttachment* A) { return A->GetPostItem(); }},
  };
  for (const TGetter& k : getters) {
    SCOPED_TRACE(k.Kind);
    TIntf<IKvEWSItemEx> I;
    LoadWithAttachments(I, json::array({AttachmentRule("AAMkIA1", json::array({KindAnswer("AAMkIA1", k.Kind)}))}));
    TIntf<IKvEWSItemAttachment> A = KvQueryIntf<IKvEWSItemAttachment>(I->GetAttachments()->GetAttachment(2));
    // This call sends the request. The getters below work from the answer it left in the wrapper.
    EXPECT_EQ(A->GetItemAttachmentType(), k.Type);
    json r = Requests("GetAttachment");
    ASSERT_EQ(r.size(), 1u);
    const std::string b = r[0]["body"];
    EXPECT_NE(b.find("<m:AttachmentShape><t:IncludeMimeContent>true</t:IncludeMimeContent></m:AttachmentShape>"),
              std::string::npos)
        << b;
    for (const TGetter& g : getters) {
      SCOPED_TRACE(g.Kind);
      // The rows are elements of one array, so comparing addresses tells whether the getter
      // belongs to the kind just loaded.
      if (&g == &k) {
        TEwsItem* v = g.Get(A.get());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(N(v->Subject()), std::string("Attached ") + k.Kind + " 𝄞");
        EXPECT_EQ(N(v->MimeContent()->CharacterSet()), "UTF-8");
        EXPECT_EQ(N(v->ItemId()->Id()), "AAMkInner");
      } else {
        // The match is exact, with no regard to kinds that share a base: GetItem refuses a
        // message, and GetMeetingMessage refuses a meeting request.
        EXPECT_EQ(Raised([&] { g.Get(A.get()); }), std::string("Exception: ") + g.Message);
      }
    }
    EXPECT_TRUE(Requests("GetAttachment").empty());
    // A new wrapper asks again.
    KvQueryIntf<IKvEWSItemAttachment>(I->GetAttachments()->GetAttachment(2))->GetItemAttachmentType();
    // The answer is kept in the wrapper and not in the item, so a second wrapper for the same
    // attachment costs one more request.
    EXPECT_EQ(Requests("GetAttachment").size(), 1u);
  }
}

TEST_F(EWSAttachmentStandIn, UnsupportedKindsErrorsAndTheExchange2016Getters) {
  TIntf<IKvEWSItemEx> I;
  LoadWithAttachments(I, json::array({AttachmentRule("AAMkIA1", json::array({KindAnswer("AAMkIA1", "RoleMember")})),
                                      AttachmentRule("AAMkIA2", json::array({ErrorAnswer()}))}));
  TIntf<IKvEWSItemAttachment> A = KvQueryIntf<IKvEWSItemAttachment>(I->GetAttachments()->GetAttachment(2));
  EXPECT_EQ(Raised([&] { A->GetItemAttachmentType(); }), "Exception: Unsupported Attachment Type!");
  EXPECT_EQ(Raised([&] { A->GetMessage(); }), "Exception: Unsupported Attachment Type!");
  // A kind that cannot be handled is not remembered: each of the two calls asked the server again.
  EXPECT_EQ(Requests("GetAttachment").size(), 2u);
  TIntf<IKvEWSItemAttachment> B = KvQueryIntf<IKvEWSItemAttachment>(I->GetAttachments()->GetAttachment(3));
  const std::string LBefore = N(B->AsElement()->GetXML());
  EXPECT_EQ(Raised([&] { B->GetItemAttachmentType(); }),
            "EEWSException: The attachment id is not valid (ErrorInvalidAttachmentId). [ErrorInvalidAttachmentId]");
  EXPECT_EQ(N(B->AsElement()->GetXML()), LBefore);
  // The result is not needed. The call checks that the failed request was valid and empties the
  // log.
  Requests("GetAttachment");
  for (TServerVersion v : {TServerVersion::Exchange2013_SP1, TServerVersion::Exchange2015, TServerVersion::Exchange2016,
                           TServerVersion::V2016_01_06}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    S.Logon(v);
    TIntf<IKvEWSItemEx> J;
    LoadWithAttachments(J);
    TIntf<IKvEWSItemAttachment> C = KvQueryIntf<IKvEWSItemAttachment>(J->GetAttachments()->GetAttachment(2));
    // Exchange2013_SP1 and Exchange2015 lie below the limit. Exchange2016 and V2016_01_06 pass it.
    const bool LOld = v < TServerVersion::Exchange2016;
    EXPECT_EQ(Raised([&] { C->GetRoleMember(); }),
              LOld ? VersionError(TServerVersion::Exchange2016, v, u"GetRoleMember") : "nothing");
    EXPECT_EQ(Raised([&] { C->GetNetwork(); }),
              LOld ? VersionError(TServerVersion::Exchange2016, v, u"GetNetwork") : "nothing");
    EXPECT_EQ(Raised([&] { C->GetPerson(); }),
              LOld ? VersionError(TServerVersion::Exchange2016, v, u"GetPerson") : "nothing");
    // No request in either case: the older servers are refused by the version check, and from
    // Exchange2016 on these getters return without asking.
    EXPECT_TRUE(Server().Log(true).empty());
  }
}

// ---------------------------------------------------------------------------
// Lifetime

TEST_F(EWSAttachmentStandIn, AWrapperOutlivesItsListAndItsItem) {
  TIntf<IKvEWSItemEx> I;
  TKvEWSItem* o = LoadWithAttachments(I);
  TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
  TIntf<IKvEWSItemAttachment> A = KvQueryIntf<IKvEWSItemAttachment>(I->GetAttachments()->GetAttachment(2));
  // The reload gives the item a new list. The two wrappers keep their old elements: they can still
  // be read, but every setter tried below refuses.
  o->ReloadItem(TItemId{u"AAMkItem1", u"CK1"});
  Server().Log(true);
  const std::string cReloaded = "Exception: The attachment belongs to an item that has been reloaded!";
  EXPECT_EQ(N(F->GetName()), "Grüße.txt");
  EXPECT_EQ(N(F->GetAttachmentId()->Id()), "AAMkFA1");
  EXPECT_FALSE(F->GetModified());
  EXPECT_EQ(Raised([&] { F->SetName(u"x"); }), cReloaded);
  // This setter does not mark the attachment, yet it is refused as well. The refusal therefore
  // does not depend on the mark.
  EXPECT_EQ(Raised([&] { F->SetLastModifiedTime(TDateTime(1.0)); }), cReloaded);
  EXPECT_EQ(Raised([&] { F->SetIsInline(true); }), cReloaded);
  // The null stream, accepted while the list exists, is refused here: the check for the reload
  // comes before the look at the stream.
  EXPECT_EQ(Raised([&] { F->LoadFromStream(nullptr); }), cReloaded);
  EXPECT_EQ(N(F->GetName()), "Grüße.txt");
  // The new list is another one; the old wrapper does not reach it.
  EXPECT_EQ(I->GetAttachments()->Count(), 4);
  EXPECT_EQ(I->GetAttachments()->Modified()->Count(), 0);
  // The item goes too.
  I = nullptr;
  EXPECT_EQ(N(A->GetName()), "Fwd: Plan 𝄞");
  EXPECT_EQ(A->GetSize(), 2048);
  EXPECT_EQ(Raised([&] { A->SetSize(1); }), cReloaded);
  EXPECT_EQ(N(F->AsElement()->GetAttrib(u"x")), "");
}

// ---------------------------------------------------------------------------
// The item's MIME export

class EWSMimeExportStandIn : public EWSAttachmentStandIn {
 protected:
  // A GetItem answer of the id whose MIME content is the file AFile's.
  static json MimeAnswer(const std::string& AMime, const std::string& AFile, int AChunk, const std::string& AMore = "") {
    // AMime is the markup around the content, and "{{MimeContent}}" in it is where the server puts
    // the Base64 of the file AFile. AMore follows the item, which lets a test add a second one.
    json a = Answer("attachments/GetItemMime.xml", json::object(), {{"Mime", AMime}, {"More", AMore}});
    a["mime"] = AFile;
    // 0 leaves the key out, and the answer is sent whole.
    if (AChunk) a["chunked"] = AChunk;
    return a;
  }
  TKvEWSItem* LoadMessage(TIntf<IKvEWSItemEx>& AItem, const json& AExportAnswer) {
    Server().Reset();
    // Two GetItem rules: the one for the export applies only when the request asks for
    // item:MimeContent, and the load in the constructor gets the plain message.
    Server().Rules(cKvEwsStandInPath,
                   json::array({{{"operation", "GetItem"},
                                 {"when", "//t:FieldURI[@FieldURI='item:MimeContent']"},
                                 {"answers", json::array({AExportAnswer})}},
                                KvGetItemRule("AAMkItem1", json::array({KvItemAnswer("Message")}))}));
    auto* o = New<TKvEWSItem>(S.get(), TItemId{u"AAMkItem1", u"CK1"});
    AItem = TIntf<IKvEWSItemEx>(o);
    Server().Log(true);
    return o;
  }
};

TEST_F(EWSMimeExportStandIn, TheAnswerGoesToTheFileAsItWasEncoded) {
  std::mt19937 LRandom(5);
  // The literal is split after \x9F because the "e" that follows is a hexadecimal digit and would
  // be read as part of the escape.
  std::string LMime =
      "From: a@x.test\r\nSubject: Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80\r\n\r\n";
  // With the 70000 random bytes the mail has 70046 bytes and encodes to 93396 characters, so even
  // chunks of 65536 split the text.
  for (int i = 0; i < 70000; ++i) LMime += static_cast<char>(LRandom());
  // Ends with a line holding a single dot, the end mark of a mail in SMTP. The export has to treat
  // it as data.
  LMime += "\r\n.\r\n";
  const fs::path LSource = Dir / "source.eml";
  WriteFile(LSource, LMime);
  // The same mail goes through different framings. Chunks of 7 cut across tags and across Base64
  // groups of four, so the reader must carry its state from one chunk to the next. In the last row
  // an attached message has a MimeContent too, "QUJD" for "ABC", which must not replace that of
  // the item.
  struct TCase {
    const char* Name;
    std::string Mime;  // around {{MimeContent}}
    int Chunk;
    std::string More;
    std::string Want;
  } cases[] = {
      {"CharacterSet, whole", "<t:MimeContent CharacterSet=\"UTF-8\">{{MimeContent}}</t:MimeContent>", 0, "", LMime},
      {"no attribute, chunks of 1000", "<t:MimeContent>{{MimeContent}}</t:MimeContent>", 1000, "", LMime},
      {"chunks of 7", "<t:MimeContent CharacterSet=\"UTF-8\">{{MimeContent}}</t:MimeContent>", 7, "", LMime},
      {"no prefix",
       "<MimeContent xmlns=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
       "{{MimeContent}}</MimeContent>",
       4096, "", LMime},
      {"empty", "<t:MimeContent CharacterSet=\"UTF-8\"></t:MimeContent>", 0, "", ""},
      {"two elements: the first",
       "<t:MimeContent>{{MimeContent}}</t:MimeContent><t:Attachments><t:ItemAttachment>"
       "<t:Message><t:MimeContent>QUJD</t:MimeContent></t:Message></t:ItemAttachment>"
       "</t:Attachments>",
       65536, "", LMime},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSItemEx> I;
    TKvEWSItem* o = LoadMessage(I, MimeAnswer(c.Mime, LSource.string(), c.Chunk, c.More));
    const std::string LBefore = N(I->AsElement()->GetXML());
    // The address of the document is compared later: equal text alone would not show that the item
    // had been loaded again.
    IInterface* LDoc = o->ItemDocument();
    const fs::path f = Dir / "out.eml";
    ASSERT_EQ(Raised([&] { I->SaveToFile(U(f.string())); }), "nothing");
    // On a mismatch the size is printed and not the 70 KB of binary data.
    EXPECT_TRUE(ReadFile(f) == c.Want) << ReadFile(f).size();
    json r = Requests("GetItem");
    ASSERT_EQ(r.size(), 1u);
    // The request asks for the id and the MIME content alone, so nothing else of the item travels
    // with the export.
    const std::string b = r[0]["body"];
    EXPECT_NE(b.find("<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties><t:FieldURI "
                     "FieldURI=\"item:MimeContent\" /></t:AdditionalProperties></m:ItemShape>"),
              std::string::npos)
        << b;
    // The item is as it was: neither copy nor its document changed.
    EXPECT_EQ(N(I->AsElement()->GetXML()), LBefore);
    EXPECT_EQ(o->ItemDocument(), LDoc);
    EXPECT_EQ(N(I->GetSubject()), "Subject");
    // Removed so that the next row cannot pass on the file of this one.
    fs::remove(f);
  }
}

TEST_F(EWSMimeExportStandIn, TheIdCarriesItsChangeKeyFromExchange2013SP1) {
  const fs::path LSource = Dir / "s.eml";
  WriteFile(LSource, "x");
  for (TServerVersion v : {TServerVersion::Exchange2007_SP1, TServerVersion::Exchange2010_SP2,
                           TServerVersion::Exchange2013, TServerVersion::Exchange2013_SP1,
                           TServerVersion::Exchange2016}) {
    SCOPED_TRACE(N(KvEWSValueToText(v)));
    S.Logon(v);
    TIntf<IKvEWSItemEx> I;
    LoadMessage(I, MimeAnswer("<t:MimeContent>{{MimeContent}}</t:MimeContent>", LSource.string(), 0));
    I->SaveToFile(U((Dir / "o.eml").string()));
    json r = Requests("GetItem");
    ASSERT_EQ(r.size(), 1u);
    const std::string b = r[0]["body"];
    // The limit is the service pack: Exchange2013 itself still gets the id without the change key.
    const std::string LId = v >= TServerVersion::Exchange2013_SP1
                                ? "<t:ItemId Id=\"AAMkItem1\" ChangeKey=\"CK1\" />"
                                : "<t:ItemId Id=\"AAMkItem1\" />";
    EXPECT_NE(b.find("<m:ItemIds>" + LId + "</m:ItemIds>"), std::string::npos) << b;
  }
}

TEST_F(EWSMimeExportStandIn, FailuresMakeNoFile) {
  const fs::path LSource = Dir / "s.eml";
  WriteFile(LSource, "Hello");
  const fs::path f = Dir / "out.eml";
  // The first row answers with two items where one was asked for, and that counts as no item
  // found. In the second the server's text ends in a full stop, which the exception moves behind
  // the code: "store." becomes "store (ErrorItemNotFound)."
  struct TCase {
    const char* Name;
    json Answer;
    std::string Error;
  } cases[] = {
      {"two items",
       MimeAnswer("<t:MimeContent>{{MimeContent}}</t:MimeContent>", LSource.string(), 0,
                  "<t:Message><t:ItemId Id=\"B\" ChangeKey=\"C\"/></t:Message>"),
       "EEWSException: There was no ItemId in the SOAP Response! (ErrorItemNotFound). [ErrorItemNotFound]"},
      {"error answer", KvItemErrorAnswer("ErrorItemNotFound", "The specified object was not found in the store."),
       "EEWSException: The specified object was not found in the store (ErrorItemNotFound). [ErrorItemNotFound]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIntf<IKvEWSItemEx> I;
    LoadMessage(I, c.Answer);
    EXPECT_EQ(Raised([&] { I->SaveToFile(U(f.string())); }), c.Error);
    EXPECT_FALSE(fs::exists(f));
    // The one entry is the source file, so no partial output lies beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
  }
  TIntf<IKvEWSItemEx> I;
  LoadMessage(I, MimeAnswer("<t:MimeContent>{{MimeContent}}</t:MimeContent>", LSource.string(), 0));
  const String LMissing = U((Dir / "no folder" / "x.eml").string());
  EXPECT_EQ(Raised([&] { I->SaveToFile(LMissing); }),
            "EFCreateError: Cannot create file \"" + N(LMissing) + "\". No such file or directory");
}

// The Base64 text never enters the document, and is held once beside the
// raw answer while it is decoded.
TEST_F(EWSMimeExportStandIn, A64MBItemExportsWithASmallDocumentAndBoundedMemory) {
  constexpr size_t cSize = 64u << 20;
  const fs::path LSource = Dir / "big.eml";
  {
    std::mt19937_64 LRandom(3);
    std::string LBlock(1u << 20, '\0');
    std::ofstream f(LSource, std::ios::binary);
    // 64 blocks of 1 MB, each made of 131072 draws of 8 bytes. The braces around it close the file
    // before the server reads it.
    for (size_t i = 0; i < cSize / LBlock.size(); ++i) {
      for (size_t j = 0; j < LBlock.size(); j += 8) {
        const uint64_t v = LRandom();
        std::memcpy(&LBlock[j], &v, 8);
      }
      f.write(LBlock.data(), static_cast<std::streamsize>(LBlock.size()));
    }
  }
  // Three bytes make four characters, with the last group filled up: 67108864 bytes give 22369622
  // groups, or 89478488 characters.
  const Int64 LBase64 = static_cast<Int64>((cSize + 2) / 3 * 4);
  TIntf<IKvEWSItemEx> I;
  LoadMessage(I, MimeAnswer("<t:MimeContent CharacterSet=\"UTF-8\">{{MimeContent}}</t:MimeContent>",
                            LSource.string(), 65536));
  size_t LDocument = 0;
  Int64 LCut = 0;
  // Looks at the answer while the export is running, when the cut-out text still exists. It
  // captures locals by reference, so the handler is taken off again below.
  S->SOAPClient()->SetOnResponse([&](TComponent*, IKvSOAPResponse* AResponse) {
    LDocument = N(AResponse->GetEnvelope()->GetXML()).size();
    // If the response is of another class, LCut stays 0 and the comparison with LBase64 fails.
    if (auto* b = dynamic_cast<TKvBinResponse*>(KvQueryIntf<IKvObject>(AResponse)->Implementor()))
      LCut = b->MimeContent()->Size();
  });
  const fs::path f = Dir / "big.out";
  Int64 LPeak;
  {
    TPeakMemory LMeasure;
    I->SaveToFile(U(f.string()));
    LPeak = LMeasure.Stop();
  }
  S->SOAPClient()->SetOnResponse(nullptr);
  // The whole text was cut out, and the document without it stays below 64 KB.
  EXPECT_EQ(LCut, LBase64);
  EXPECT_LT(LDocument, 64u * 1024u);
  // The limit is about 268 million bytes. The raw answer and the text cut from it already take
  // about twice LBase64, so one more full copy of the text would break it.
  EXPECT_LT(LPeak, 3 * LBase64) << "peak " << LPeak << " for " << LBase64 << " characters";
  std::cout << "[ measure  ] document " << LDocument << " bytes, peak " << LPeak << " bytes for " << LBase64
            << " Base64 characters (" << static_cast<double>(LPeak) / static_cast<double>(LBase64) << "x)\n";
  ASSERT_EQ(fs::file_size(f), cSize);
  std::ifstream a(LSource, std::ios::binary), b(f, std::ios::binary);
  std::string ba(1u << 20, '\0'), bb(1u << 20, '\0');
  bool LSame = true;
  // Reads whole blocks only, which covers everything here: the size was checked just before and is
  // a multiple of 1 MB.
  while (LSame && a.read(ba.data(), static_cast<std::streamsize>(ba.size()))) {
    b.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    LSame = ba == bb;
  }
  EXPECT_TRUE(LSame);
}

}  // namespace

namespace {

using namespace Korvane;

// A file of ASize random bytes.
void WriteRandomFile(const fs::path& APath, size_t ASize, unsigned ASeed) {
  std::mt19937_64 LRandom(ASeed);
  std::string LBlock(1u << 20, '\0');
  std::ofstream f(APath, std::ios::binary);
  for (size_t LDone = 0; LDone < ASize;) {
    for (size_t j = 0; j < LBlock.size(); j += 8) {
      const uint64_t v = LRandom();
      std::memcpy(&LBlock[j], &v, 8);
    }
    // The last block is cut to what is left, so the file has exactly ASize bytes. For 0 the loop
    // does not run and the file is empty.
    const size_t n = std::min(LBlock.size(), ASize - LDone);
    f.write(LBlock.data(), static_cast<std::streamsize>(n));
    LDone += n;
  }
}

bool SameFiles(const fs::path& A, const fs::path& B) {
  // With equal sizes established, a difference can only lie in the bytes. file_size throws if
  // either file is missing.
  if (fs::file_size(A) != fs::file_size(B)) return false;
  std::ifstream a(A, std::ios::binary), b(B, std::ios::binary);
  std::string ba(1u << 20, '\0'), bb(1u << 20, '\0');
  // A short last read sets the fail state although it delivered bytes, so gcount keeps the loop
  // going for them. A file of 2.5 MB takes two full reads, one of half a block and one of nothing,
  // which ends the loop.
  while (a.read(ba.data(), static_cast<std::streamsize>(ba.size())) || a.gcount()) {
    b.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // Compares just the bytes read: after a short read the rest of the buffers still holds the
    // block before.
    if (a.gcount() != b.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(a.gcount())) != 0)
      return false;
  }
  return true;
}

// The peak as a multiple of the content's size: 30 MB for a content of 10 MB gives 3.0. ASize must
// not be 0. The ratio lets one limit serve all sizes.
template <class F>
double PeakTimes(size_t ASize, F&& AWork) {
  Int64 LPeak;
  {
    TPeakMemory LMeasure;
    AWork();
    LPeak = LMeasure.Stop();
  }
  return static_cast<double>(LPeak) / static_cast<double>(ASize);
}

// Fetching a large attachment: the Base64 text is cut out of the raw answer
// and decoded from there; it never enters the document.
TEST_F(EWSAttachmentStandIn, ALargeAttachmentIsFetchedInBoundedMemory) {
  // The limit is relative, so the second size shows whether memory grows in step with the content:
  // 40 MB are allowed for the first, 400 MB for the second.
  for (const size_t LSize : {size_t(10) << 20, size_t(100) << 20}) {
    SCOPED_TRACE(LSize);
    const fs::path LSource = Dir / "big.bin", LTarget = Dir / "big.out";
    WriteRandomFile(LSource, LSize, 7);
    // The placeholder takes the place of the content, and the server fills in the Base64 of the
    // file named under "mime". The large text does not pass through the rules.
    json a = FileAnswer("AAMkFA1", "{{MimeContent}}");
    a["mime"] = LSource.string();
    TIntf<IKvEWSItemEx> I;
    LoadWithAttachments(I, json::array({AttachmentRule("AAMkFA1", json::array({a}))}));
    TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
    const double LFetch = PeakTimes(LSize, [&] { F->SaveToFile(U(LTarget.string())); });
    std::cout << "[ measure  ] fetch of " << (LSize >> 20) << " MB: " << LFetch << "x its size\n";
    EXPECT_LE(LFetch, 4.0);
    EXPECT_TRUE(SameFiles(LSource, LTarget));
    // Not kept: the item holds no copy of so large a text.
    TEwsFileAttachment* v = New<TEwsFileAttachment>(F->AsElement().get());
    // Small fetched content is kept in the element, as the tests above show. Content of this size
    // is not, so another read would fetch it again.
    EXPECT_TRUE(v->Content().Bytes().empty());
    v->Free();
    fs::remove(LSource);
    fs::remove(LTarget);
  }
}

// Adding a large file and saving the message: the item holds the bytes,
// which go out as Base64 written into a request allocated once; the server
// keeps the content apart, and the fetch after the save reads it back. Each
// peak counts from before the add, what the item holds included.
TEST_F(EWSAttachmentStandIn, ALargeAttachmentIsAddedAndSavedInBoundedMemory) {
  for (const size_t LSize : {size_t(10) << 20, size_t(100) << 20}) {
    SCOPED_TRACE(LSize);
    const fs::path LSource = Dir / "big.bin", LTarget = Dir / "big.out";
    WriteRandomFile(LSource, LSize, 9);
    Server().Reset();
    // Puts the server into the mode in which it keeps what is created, so the fetch after the save
    // gets the bytes that were sent.
    Server().Command({{"op", "store"}});
    TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S.get(), TItemId()));
    M->SetSubject(u"Large");
    TIntf<IKvEWSItemEx> I = KvQueryIntf<IKvEWSItemEx>(M);
    TKvEWSAttachments* L = I->GetAttachments();
    const auto Times = [&](Int64 APeak) { return static_cast<double>(APeak) / static_cast<double>(LSize); };
    double LAdd, LSave, LFetch;
    {
      TPeakMemory LMeasure;
      TIntf<IKvEWSFileAttachment> A = L->AddAttachment(U(LSource.string()));
      // Ends the phase of the add. What the item now holds stays counted in the next phase, so the
      // figure for the save includes it.
      LAdd = Times(LMeasure.Phase());
      M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
      LSave = Times(LMeasure.Phase());
      // The server holds it now: the element the add made lets it go.
      TEwsFileAttachment* v = New<TEwsFileAttachment>(A->AsElement().get());
      EXPECT_TRUE(v->Content().Bytes().empty());
      v->Free();
      // Drops the wrapper of the add. The list is asked again below, and its wrapper stands for
      // the saved attachment.
      A = nullptr;
      TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
      F->SaveToFile(U(LTarget.string()));
      LFetch = Times(LMeasure.Stop());
    }
    std::cout << "[ measure  ] " << (LSize >> 20) << " MB: add " << LAdd << "x, save " << LSave << "x, fetch "
              << LFetch << "x its size\n";
    EXPECT_LE(LAdd, 4.0);
    EXPECT_LE(LSave, 4.0);
    EXPECT_LE(LFetch, 4.0);
    EXPECT_TRUE(SameFiles(LSource, LTarget));
    // Created once; the saved content was let go, so the read fetched it.
    std::string LOperations;
    for (auto& e : Server().Log(true)) {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["errors"].dump();
      LOperations += e["operation"].get<std::string>() + " ";
    }
    // The order shows when things are sent: the add sends nothing, the save creates the item
    // before the attachment, and the content comes back with the last request.
    EXPECT_EQ(LOperations, "CreateItem CreateAttachment GetItem GetAttachment ");
    fs::remove(LSource);
    fs::remove(LTarget);
  }
}

// The content goes into the requests without a copy and comes back to the
// item whatever the server answered: a failed CreateAttachment leaves it for
// the next save, which stores it whole.
TEST_F(EWSAttachmentStandIn, ContentSurvivesAFailedCreateAttachment) {
  Server().Reset();
  // The first CreateAttachment fails and later ones go through. The CreateItem before it succeeds,
  // so the message exists when the save breaks off.
  Server().Command({{"op", "store"},
                    {"fail", json::array({{{"operation", "CreateAttachment"}, {"at", 1}, {"code", "ErrorInternalServerError"}}})}});
  TIntf<IKvEWSEMail> M(New<TKvEWSEMail>(S.get(), TItemId()));
  M->SetSubject(u"Retry");
  TIntf<IKvEWSItemEx> I = KvQueryIntf<IKvEWSItemEx>(M);
  // Split again so that the "e" does not join the escape. The 14 bytes encode to five groups, 20
  // characters with one padding sign, the text in LText.
  const std::string LBytes = "Gr\xC3\xBC\xC3\x9F" "e, 12345";
  TKvMemoryStream* s = TKvMemoryStream::Create(64);
  s->WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  s->SetPosition(0);
  TIntf<IKvEWSFileAttachment> A = I->GetAttachments()->AddAttachment(u"a.txt", u"text/plain", s);
  s->Free();
  const std::string LText = "R3LDvMOfZSwgMTIzNDU=";
  // Reads the Base64 text on the element A was given by the add, through a new view each time, so
  // it shows the state at the moment of the call.
  auto Held = [&] {
    TEwsFileAttachment* v = New<TEwsFileAttachment>(A->AsElement().get());
    const std::string r = v->Content().Bytes();
    v->Free();
    return r;
  };
  // Asserts that the save fails, not with which text.
  EXPECT_NE(Raised([&] { M->SaveChanges(TKvEWSSaveOption::soAutoResolve); }), "nothing");
  // The text was lent to the request and has to be back although the save raised. Without it the
  // next save would have nothing to send.
  EXPECT_EQ(Held(), LText);
  int LCreated = 0;
  for (auto& e : Server().Log(true)) {
    EXPECT_TRUE(e["valid"].get<bool>()) << e["body"].get<std::string>() << e["errors"].dump();
    const std::string b = e["body"];
    // The CreateItem carries no attachment; the CreateAttachment the content.
    if (e["operation"] == "CreateItem") {
      EXPECT_EQ(b.find("Attachment"), std::string::npos) << b;
    }
    if (e["operation"] == "CreateAttachment") {
      ++LCreated;
      EXPECT_NE(b.find("<t:Content>" + LText + "</t:Content>"), std::string::npos) << b;
    }
  }
  // The failed save did not try again by itself.
  EXPECT_EQ(LCreated, 1);
  // An exception here would fail the test, so this line also shows that the second save goes
  // through.
  M->SaveChanges(TKvEWSSaveOption::soAutoResolve);
  // Stored, and small: still held where the add put it.
  EXPECT_EQ(Held(), LText);
  TIntf<IKvEWSFileAttachment> F = KvQueryIntf<IKvEWSFileAttachment>(I->GetAttachments()->GetAttachment(0));
  TKvMemoryStream* out = TKvMemoryStream::Create(64);
  F->SaveToStream(out);
  // The bytes are the ones first added, umlaut and sharp s included, after one failed save and one
  // good one.
  EXPECT_EQ(std::string(static_cast<const char*>(out->Buffer()), static_cast<size_t>(out->Size())), LBytes);
  out->Free();
  // The repeated save has not added the attachment a second time.
  EXPECT_EQ(I->GetAttachments()->Count(), 1);
}

}  // namespace
