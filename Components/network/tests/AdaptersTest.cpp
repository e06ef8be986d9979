// The adapter list against `ip -j`, and in network namespaces of the test's
// own: loopback only, added links, and interface-change notifications.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "KvNetNamespace.h"
#include "KvNetTestTools.h"
#include "uKvIPHelper.h"

using namespace Korvane;
using KvNetTest::U8;

namespace {

// Pits the list and its address classes against independent facts: fixed tables for texts and
// masks, and the kernel's own view for whole lists. OurFacts and OracleFacts reduce both sides to
// the same sorted text lines, so the order of adapters does not matter. The namespace tests hand
// their body as a lambda to RunInOwnNetNamespace, and a non-empty answer from it turns into a
// skip. TAdaptersOwner frees its list when the scope ends, also when an ASSERT returns early; a
// test that frees the list itself must set A to nil.
struct TAdaptersOwner {
  TKvNetworkAdapters* A = New<TKvNetworkAdapters>(nullptr);
  ~TAdaptersOwner() {
    if (A) A->Free();
  }
};

TEST(AdapterAddresses, KindsTextsAndEmptiness) {
  std::unique_ptr<TKvIPAddress, void (*)(TKvIPAddress*)> Plain(New<TKvIPAddress>(), [](TKvIPAddress* a) { a->Free(); });
  std::unique_ptr<TKvIPAddressList, void (*)(TKvIPAddressList*)> List(New<TKvIPAddressList>(),
                                                                        [](TKvIPAddressList* a) { a->Free(); });
  // The list is an address too, by inheritance. Neither object has a concrete family, so IPType
  // raises, while IsEmpty and AsString must still answer without raising.
  for (TKvIPAddress* A : {Plain.get(), static_cast<TKvIPAddress*>(List.get())}) {
    try {
      A->IPType();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(U8(E.Message()), "Unknown IPType");
    }
    EXPECT_TRUE(A->IsEmpty());
    EXPECT_EQ(U8(A->AsString()), "");
  }

  struct TV4 {
    const char* Text;
    Cardinal Prefix;
    bool Empty;
    const char* Mask;
  };
  const TV4 cV4[] = {{"0.0.0.0", 0, true, "0.0.0.0"},
                     {"192.168.1.7", 24, false, "255.255.255.0"},
                     {"10.0.0.1", 32, false, "255.255.255.255"},
                     {"10.0.0.1", 33, false, "0.0.0.0"}};
  for (const TV4& C : cV4) {
    in_addr A{};
    inet_pton(AF_INET, C.Text, &A);
    auto* V = New<TKvIPV4AddressExt>(A, C.Prefix);
    List->Add(V);
    EXPECT_EQ(V->IPType(), ipV4);
    EXPECT_EQ(U8(V->AsString()), C.Text);
    EXPECT_EQ(V->IsEmpty(), C.Empty) << C.Text;
    EXPECT_EQ(U8(V->Mask()), C.Mask) << C.Text << "/" << C.Prefix;
  }
  struct TV6 {
    const char* Text;
    Integer Scope;
    bool Empty;
    const char* Shown;
  };
  // A scope other than 0 is shown after a percent sign, as in fe80::1%12; scope 0 adds nothing.
  // 2001:db8:: ends in zeros but is not empty, which holds for :: alone.
  const TV6 cV6[] = {{"::", 0, true, "::"},
                     {"::1", 0, false, "::1"},
                     {"fe80::1", 12, false, "fe80::1%12"},
                     {"2001:db8::", 0, false, "2001:db8::"}};
  for (const TV6& C : cV6) {
    in6_addr A{};
    inet_pton(AF_INET6, C.Text, &A);
    auto* V = New<TKvIPV6AddressExt>(A, 64, IpPrefixOriginManual, IpSuffixOriginRandom, C.Scope);
    List->Add(V);
    EXPECT_EQ(V->IPType(), ipV6);
    EXPECT_EQ(V->IsEmpty(), C.Empty) << C.Text;
    EXPECT_EQ(V->PrefixLength(), 64u);
    EXPECT_EQ(V->SuffixOrigin(), IpSuffixOriginRandom);
    EXPECT_EQ(U8(V->AsString()), C.Shown);
  }
  // Four IPv4 and four IPv6 rows make eight entries with the indexes 0 to 7, so index 8 is the
  // first one past the end and has to raise.
  EXPECT_EQ(List->Count(), 8);
  EXPECT_THROW(List->GetAddress(8), Exception);
}

// One line a fact: "A name index MAC", "U name address/prefix", "G name gateway".
const char* cIpOracle = R"PY(
import json, subprocess
run = lambda *a: json.loads(subprocess.run(["ip", "-j"] + list(a), capture_output=True, check=True).stdout or "[]")
names = {}
for l in run("addr"):
    names[l["ifindex"]] = l["ifname"]
    mac = "" if l.get("link_type") == "loopback" else l.get("address", "").upper()
    if len(mac) != 17: mac = ""
    print("A", l["ifname"], l["ifindex"], mac)
    for a in l.get("addr_info", []):
        if a["family"] not in ("inet", "inet6"): continue
        t = a["local"]
        if t.lower().startswith("fe80:"): t += "%%%d" % l["ifindex"]
        print("U", l["ifname"], "%s/%d" % (t, a["prefixlen"]))
for fam in ("-4", "-6"):
    for r in run(fam, "route", "show", "table", "main"):
        if r.get("dst") != "default" or "gateway" not in r: continue
        devs = [r["dev"]] if "dev" in r else [n["dev"] for n in r.get("nexthops", [])]
        for d in devs:
            g = r["gateway"]
            if g.lower().startswith("fe80:"): g += "%%%d" % [i for i, n in names.items() if n == d][0]
            print("G", d, g)
)PY";

std::vector<std::string> OurFacts(TKvNetworkAdapters* L) {
  std::vector<std::string> F;
  for (Integer i = 0; i < L->Count(); ++i) {
    TKvNetworkAdapter* A = L->GetAdapter(i);
    const std::string N = U8(A->Name());
    // Without a MAC the line ends in a blank, just as Python's print leaves one before an empty
    // last argument. Trimming one side alone would make loopback differ.
    F.push_back("A " + N + " " + std::to_string(A->AdapterIndex()) + " " + U8(A->Address()));
    for (Integer j = 0; j < A->IPAddresses()->Count(); ++j) {
      TKvIPAddress* IP = A->IPAddresses()->GetAddress(j);
      const std::string Text = U8(IP->AsString());
      if (IP->IPType() == ipV4) {
        // The prefix length as the mask shows it.
        in_addr M{};
        inet_pton(AF_INET, U8(static_cast<TKvIPV4AddressExt*>(IP)->Mask()).c_str(), &M);
        F.push_back("U " + N + " " + Text + "/" + std::to_string(__builtin_popcount(M.s_addr)));
      } else {
        F.push_back("U " + N + " " + Text + "/" + std::to_string(static_cast<TKvIPV6AddressExt*>(IP)->PrefixLength()));
      }
    }
    for (Integer j = 0; j < A->Gateways()->Count(); ++j)
      F.push_back("G " + N + " " + U8(A->Gateways()->GetAddress(j)->AsString()));
  }
  std::sort(F.begin(), F.end());
  return F;
}

std::vector<std::string> OracleFacts() {
  std::vector<std::string> F = KvNetTest::Lines(KvNetTest::RunPython(cIpOracle, ""));
  // Blank lines carry no fact and would make the two vectors differ in size.
  F.erase(std::remove(F.begin(), F.end(), std::string()), F.end());
  std::sort(F.begin(), F.end());
  return F;
}

TEST(Adapters, TheMachineListAgreesWithIp) {
  TAdaptersOwner L;
  const std::vector<std::string> Want = OracleFacts();
  // Without this check a script that printed nothing and an empty adapter list would agree with
  // each other.
  ASSERT_FALSE(Want.empty());
  EXPECT_EQ(OurFacts(L.A), Want);
  ASSERT_GT(L.A->Count(), 0);
  TKvNetworkAdapter* First = L.A->GetAdapter(0);
  // The lookup ignores case and answers the list's own object, hence the comparison of pointers
  // and not of names.
  EXPECT_EQ(L.A->FindAdapter(UpperCase(First->Name())), First);
  EXPECT_EQ(L.A->FindAdapter(u"no-such-adapter"), nullptr);
  for (Integer i = 0; i < L.A->Count(); ++i) {
    TKvNetworkAdapter* A = L.A->GetAdapter(i);
    const bool Loop = U8(A->Name()) == "lo";
    // Loopback has an adapter entry but no interface entry; another adapter has exactly one, whose
    // index equals its AdapterIndex.
    EXPECT_EQ(A->Interfaces()->Count(), Loop ? 0 : 1) << U8(A->Name());
    if (!Loop) {
      EXPECT_EQ(A->Interfaces()->GetInterfaceIdx(0), Integer(A->AdapterIndex()));
      EXPECT_EQ(A->RenewIPV4Address(), 50u);  // no lease service here
      if (A->Gateways()->Count()) {
        EXPECT_GT(A->DNSServers()->Count(), 0);
      }
    }
  }
}

// The ASSERT returns from Sh alone, so the calling test goes on after a failed command and shows
// its later failures as well. The command's own output is dropped; the message names just the
// command.
void Sh(const std::string& ACmd) { ASSERT_EQ(std::system((ACmd + " >/dev/null 2>&1").c_str()), 0) << ACmd; }

// Reads the MAC from the ip tool in upper case, the form KvGetMacAddress answers. AName is pasted
// between single quotes of the script, so it must not contain one.
std::string LinkMac(const char* AName) {
  const std::string Out = KvNetTest::RunPython(
      std::string("import json,subprocess\nprint(json.loads(subprocess.run(['ip','-j','link','show','") + AName +
          "'],capture_output=True).stdout)[0]['address'].upper())\n",
      "");
  return Out.substr(0, Out.find('\n'));
}

TEST(Adapters, LoopbackOnlyAndAddedLinksInANamespace) {
  const std::string Why = KvNetTest::RunInOwnNetNamespace([] {
    {
      TAdaptersOwner L;
      ASSERT_EQ(L.A->Count(), 1);
      EXPECT_EQ(U8(L.A->GetAdapter(0)->Name()), "lo");
      EXPECT_EQ(U8(L.A->GetAdapter(0)->Address()), "");
      EXPECT_EQ(L.A->GetAdapter(0)->Gateways()->Count(), 0);
    }
    TStringList* IPs = New<TStringList>();
    KvGetLocalIPs(IPs);
    EXPECT_EQ(IPs->Count(), 0);
    EXPECT_EQ(U8(KvGetMacAddress()), "");

    // A link without addresses: only the third pass (any MAC) finds it.
    Sh("ip link add kvt0 type veth peer name kvt1");
    const std::string Mac0 = LinkMac("kvt0"), Mac1 = LinkMac("kvt1");
    // The pass takes the link with the lower index. Which end of the pair gets it is looked up
    // here, not assumed from the names.
    const std::string First = if_nametoindex("kvt0") < if_nametoindex("kvt1") ? Mac0 : Mac1;
    EXPECT_EQ(U8(KvGetMacAddress()), First);
    KvGetLocalIPs(IPs);
    EXPECT_EQ(IPs->Count(), 0);

    // An address and a default route through kvt1: the first pass takes it.
    Sh("ip link set kvt0 up");
    Sh("ip link set kvt1 up");
    Sh("ip addr add 10.77.0.2/24 dev kvt1");
    Sh("ip route add default via 10.77.0.1 dev kvt1");
    EXPECT_EQ(U8(KvGetMacAddress()), Mac1);
    // With these flags just the IPv4 address is expected, although links that are up may carry
    // fe80 addresses too.
    KvGetLocalIPs(IPs, true, false);
    ASSERT_EQ(IPs->Count(), 1);
    EXPECT_EQ(U8(IPs->Strings(0)), "10.77.0.2");
    {
      TAdaptersOwner L;
      EXPECT_EQ(OurFacts(L.A), OracleFacts());
    }
    IPs->Free();
  });
  if (!Why.empty()) GTEST_SKIP() << Why;
}

TEST(Adapters, InterfaceChangesAreReportedOnTheStandInsThread) {
  const std::string Why = KvNetTest::RunInOwnNetNamespace([] {
    // Later counts are compared with this one, so registrations that exist already do not disturb
    // the test.
    const int Before = WinIpHlpNotificationCount();
    std::mutex M;
    std::condition_variable CV;
    struct TSeen {
      TKvIPAddrType Type;
      Integer Index;
      MIB_NOTIFICATION_TYPE Kind;
      std::thread::id Thread;
    };
    std::vector<TSeen> Seen;
    // Runs on the notifying thread, so Seen is touched under M. Events are kept, not just
    // signalled: one that arrives before the test starts to wait is still found.
    auto Handler = [&](TObject*, const TKvIPAddrType T, const Integer I, const bool, MIB_NOTIFICATION_TYPE K) {
      std::lock_guard<std::mutex> G(M);
      Seen.push_back({T, I, K, std::this_thread::get_id()});
      CV.notify_all();
    };
    // Declared after M, CV and Seen, so that on an early return the component and its registration
    // go before the objects the handler uses.
    TAdaptersOwner L;
    EXPECT_FALSE(L.A->Registered());
    L.A->SetOnInterfaceChanged(Handler);
    // Setting a handler again must not register a second time: the count rises by one, not two.
    L.A->SetOnInterfaceChanged(Handler);
    EXPECT_TRUE(L.A->Registered());
    EXPECT_EQ(WinIpHlpNotificationCount(), Before + 1);

    Sh("ip link add kvn0 type veth peer name kvn1");
    const Integer Index = Integer(if_nametoindex("kvn0"));
    ASSERT_GT(Index, 0);
    {
      std::unique_lock<std::mutex> G(M);
      // Each family is reported by a call of its own: wait for both, not the first.
      std::set<TKvIPAddrType> Families;
      // The wait releases M, so the handler can append. Families is rebuilt on each wake-up, and
      // being a set it ignores repeated reports; events of kvn1 are filtered out by the index. The
      // 30 seconds are an upper limit, not a delay.
      const bool Got = CV.wait_for(G, std::chrono::seconds(30), [&] {
        Families.clear();
        for (const TSeen& S : Seen)
          if (S.Index == Index && S.Kind == MibAddInstance) Families.insert(S.Type);
        return Families.size() == 2;
      });
      ASSERT_TRUE(Got) << "MibAddInstance for kvn0 in " << Families.size() << " families";
      for (const TSeen& S : Seen) EXPECT_NE(S.Thread, std::this_thread::get_id());
      EXPECT_EQ(Families, (std::set<TKvIPAddrType>{ipV4, ipV6}));
    }

    L.A->SetOnInterfaceChanged(nullptr);
    EXPECT_FALSE(L.A->Registered());
    EXPECT_EQ(WinIpHlpNotificationCount(), Before);
    // Registers anew so that Free is tested with a handler still set: it has to end the
    // registration by itself.
    L.A->SetOnInterfaceChanged(Handler);
    EXPECT_EQ(WinIpHlpNotificationCount(), Before + 1);
    L.A->Free();
    // Keeps the destructor of TAdaptersOwner from freeing the component a second time.
    L.A = nullptr;
    EXPECT_EQ(WinIpHlpNotificationCount(), Before);

    // A registration the system refuses leaves the component unregistered.
    TAdaptersOwner F;
    // Must come before the handler is set, because it makes the next registration fail.
    WinIpHlpFailNextNotify(8);
    F.A->SetOnInterfaceChanged(Handler);
    EXPECT_FALSE(F.A->Registered());
    EXPECT_EQ(WinIpHlpNotificationCount(), Before);
  });
  if (!Why.empty()) GTEST_SKIP() << Why;
}

}  // namespace
