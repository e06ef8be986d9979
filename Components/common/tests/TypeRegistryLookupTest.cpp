// Lookups by schema name read the name index without the registry's lock:
// they must see every registration that finished before them, never a torn
// one, and keep answering names that grow past the index's first size.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "uKvSysUtils.h"
#include "uKvTypes.h"

using namespace Korvane;

namespace {

TEST(TypeRegistryLookup, ReadersSeeEveryFinishedRegistrationWhileAnotherThreadRegisters) {
  constexpr int KTypes = 600;  // well past the first size of the index
  std::vector<PTypeInfo> LTypes;
  for (int i = 0; i < KTypes; ++i)
    LTypes.push_back(KvDistinctType(TypeInfo<Integer>(), u"uRace", u"TRacedCode" + IntToStr(i)));
  TKvTypeInfo* LStable = TKvTypes::GetTypeInfo<Integer>();

  std::atomic<int> LDone{0};  // aliases registered so far
  std::atomic<bool> LStop{false};
  auto LReader = [&](int ASeed) {
    int LChecked = 0;
    while (!LStop.load(std::memory_order_acquire)) {
      const int n = LDone.load(std::memory_order_acquire);
      if (n > 0) {
        const int i = (ASeed + LChecked * 7919) % n;
        // Case does not matter for schema names.
        const String LName = (LChecked % 2 ? u"RACEDALIAS" : u"racedalias") + IntToStr(i);
        TKvTypeInfo* t = TKvTypes::GetTypeInfo(LName, tntSchemaName, false, mtkInteger);
        ASSERT_NE(t, nullptr) << StringToUtf8(LName);
        EXPECT_EQ(t->Handle(), LTypes[i]);
      }
      EXPECT_EQ(TKvTypes::GetTypeInfo(u"racedalias" + IntToStr(KTypes + ASeed), tntSchemaName, false, mtkUnknown),
                nullptr);
      EXPECT_EQ(TKvTypes::GetTypeInfo(u"int", tntSchemaName, false, mtkInteger), LStable);
      ++LChecked;
    }
  };
  std::vector<std::thread> LReaders;
  for (int r = 0; r < 3; ++r) LReaders.emplace_back(LReader, r);
  for (int i = 0; i < KTypes; ++i) {
    TKvTypes::RegisterTypeAlias(LTypes[i], u"racedAlias" + IntToStr(i));
    LDone.store(i + 1, std::memory_order_release);
  }
  LStop.store(true, std::memory_order_release);
  for (std::thread& t : LReaders) t.join();
  for (int i = 0; i < KTypes; i += 37)
    EXPECT_EQ(TKvTypes::GetTypeInfo(u"racedalias" + IntToStr(i), tntSchemaName, false, mtkInteger)->Handle(),
              LTypes[i]);
}

TEST(TypeRegistryLookup, NamesLongerThanTheDecodingBufferAreFoundAndMissed) {
  const String LLong(300, u'x');
  PTypeInfo LType = KvDistinctType(TypeInfo<Int64>(), u"uLongNames", u"TLongNamed");
  TKvTypes::RegisterTypeAlias(LType, LLong);
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"ns:" + LLong, tntSchemaName, false, mtkUnknown)->Handle(), LType);
  EXPECT_EQ(TKvTypes::GetTypeInfo(LLong + u"y", tntSchemaName, false, mtkUnknown), nullptr);
  EXPECT_THROW(TKvTypes::GetTypeInfo(u"uNone_" + LLong, tntSchemaName, true, mtkUnknown), Exception);
  // A qualified name of that length decodes on the heap as on the stack.
  const String LUnit = u"uLongUnit" + String(280, u'u');
  PTypeInfo LQualified = KvDistinctType(TypeInfo<Int64>(), LUnit, u"TQualified");
  TKvTypes::GetTypeInfo(LQualified);
  EXPECT_EQ(TKvTypes::GetTypeInfo(LUnit + u"-Qualified", tntSchemaName, false, mtkUnknown)->Handle(), LQualified);
}

}  // namespace
