// Built with the library's own sources compiled as a Release build compiles
// them (NDEBUG, optimized): the facade's assertions raise there too.
#ifndef NDEBUG
#error "this test is built with NDEBUG"
#endif

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "uKvCNG.h"

using namespace Korvane;

// Each case runs its call and expects an EAssertionFailed whose message begins with the given
// text. Any other exception type is not caught in the loop, so it ends the test as a failure.
TEST(ReleaseBuild, AssertionsRaise) {
  // One byte, rewound to position 0, leaves exactly one byte to read. EncryptStream therefore gets
  // past its check for empty input and reaches the check of the chaining mode.
  std::unique_ptr<TKvMemoryStream> one(TKvMemoryStream::Create(16));
  const uint8_t byte = 1;
  one->WriteBuffer(&byte, 1);
  one->SetPosition(0);
  std::unique_ptr<TKvMemoryStream> empty(TKvMemoryStream::Create(16));
  std::unique_ptr<TKvMemoryStream> dest(TKvMemoryStream::Create(16));
  // The lengths are valid ones, 16 bytes for an AES block and 12 for a GCM nonce, so that the case
  // at hand is what fails and not the IV.
  const TBytes iv(16), nonce(12);
  const TKvBytes data = TKvBytes::FromString(u"data", true);
  const struct {
    const char* What;
    std::function<void()> Call;
    const char16_t* Message;
  } cases[] = {
      {"empty hash input", [] { TKvBCrypt::Hash().SHA256()->HashBytes(TKvBytes()); }, u"No data supplied!"},
      {"no random bytes", [] { TKvBCrypt::Random(0); }, u"No data supplied!"},
      {"an empty HMAC key", [] { TKvBCrypt::Hash().HMAC(calgSHA256, TKvBytes()); }, u"No data supplied!"},
      {"an empty stream",
       [&] { TKvBCrypt::Cipher().AES256(bccmCBC)->GenerateKey()->EncryptStream(empty.get(), dest.get(), iv); },
       u"No data supplied!"},
      {"an empty key blob", [] { TKvBCrypt::Cipher().AES256(bccmCBC)->ImportKey(TKvBytes()); }, u"No data supplied!"},
      {"an empty agreement key",
       [] { TKvBCrypt::KeyDerivation().Raw(calgECDH_P256, TKvBytes(), TKvBytes(), cakfCNG); }, u"No data supplied!"},
      {"a key length of 0", [] { TKvBCrypt::KeyDerivation().PBKDF2(u"pw", TKvBytes(), 0, 1, calgSHA1); },
       u"Assertion failure"},
      {"a stream without chaining mode",
       [&] {
         TKvBCryptCipherProvider::Cipher(calgAES, bccmNA, u"")->GenerateKey()->EncryptStream(one.get(), dest.get(),
                                                                                            iv);
       },
       u"Assertion failure"},
      {"a GCM decryption without tag",
       [&] { TKvBCrypt::Cipher().AES256_GMAC()->GenerateKey()->DecryptBytes(TKvBytes(), data, nonce); },
       u"Assertion failure"},
      {"a DH key below 512 bits", [] { TKvBCrypt::KeyDerivation().GenerateKeyPair(calgDH, 256, cakfCNG); },
       u"512 bits is the minimum length!"},
  };
  // The callables capture the streams by reference, so they must run while those are in scope.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Call();
      ADD_FAILURE() << "nothing raised";
    } catch (const EAssertionFailed& e) {
      const String expected(c.Message);
      // Just the beginning is compared, because an assertion without a text of its own is expected
      // as "Assertion failure" with whatever follows it left open.
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    }
  }
}
