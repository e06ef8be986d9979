// The AWS secret key is wiped before its memory goes back: this binary's
// allocator looks for the secret's bytes in every block freed meanwhile.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "KvTestAllocator.h"
#include "uKvAmazonClient.h"
#include "uKvAmazonClient_Private.h"

using namespace Korvane;

namespace {

// Counts the freed blocks holding the ASize bytes at ANeedle while AAction runs.
template <class F>
long FreedHolding(const void* ANeedle, size_t ASize, F AAction) {
  KvTestAlloc::NeedleFreed = 0;
  KvTestAlloc::NeedleSize = ASize;
  KvTestAlloc::Needle = ANeedle;
  AAction();
  KvTestAlloc::Needle = nullptr;
  return KvTestAlloc::NeedleFreed;
}

TEST(AmazonSecretWipe, TheSigningKeyLeavesNoCopyOfTheSecret) {
  // Longer than any text kept inside a string object, so each copy is a block of its own.
  const std::string Secrets[] = {"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                 "s\u00E9cret-\U0001F600-" + std::string(60, 'z')};
  for (const std::string& Secret : Secrets) {
    const String Secret16 = Utf8ToString(Secret);
    std::array<unsigned char, 32> Key{};
    EXPECT_EQ(FreedHolding(Secret.data(), Secret.size(),
                           [&] { KvAWSSigningKey(Secret16, u"20120215", u"us-east-1", u"iam", Key); }),
              0);
    // A copy freed unwiped is found.
    EXPECT_GT(FreedHolding(Secret.data(), Secret.size(), [&] { const std::string Copy = "AWS4" + Secret; }), 0);
  }
}

TEST(AmazonSecretWipe, TheStoredKeyIsWipedWhenReplacedAndWithTheClient) {
  const String Core = u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const String First = u"1-" + Core, Second = u"2-" + Core + u"-a longer one, stored in a block of its own";
  TKvAmazonClient* C = New<TKvAmazonClient>(nullptr);
  EXPECT_EQ(FreedHolding(Core.data(), Core.size() * sizeof(Char),
                         [&] {
                           C->SetAccessKey(First);
                           C->SetAccessKey(Second);
                           C->Free();
                         }),
            0);
}

}  // namespace
