/*
 * Checks the primitive provider's calls against CAVP records, fixed expectations and digests
 * computed by OpenSSL. Small owner types open an algorithm and create a key from it, and release
 * them in reverse order at the end of the scope; the chaining mode is set on the algorithm before
 * a key is made. Cipher data goes through one helper for plain modes and another for GCM, both of
 * which keep the state that links chained calls. The later tests look at handle lifetime: what a
 * destroyed object leaves in memory, that its handle is refused, and how hashes behave across
 * duplicates and threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "CavpFile.h"
#include "WinBCrypt.h"

using namespace Korvane;
using kvcavp::Hex;
using kvcavp::ReadRecords;
using kvcavp::ToHex;
using Bytes = std::vector<uint8_t>;

namespace {

// Exclusive upper bound for a key object's reported size: 4096 itself fails.
constexpr ULONG ObjectSizeLimit = 4096;

// Owns one algorithm handle. It must outlive the keys made from it, which holds when it is
// declared before them.
struct TAlgorithm {
  BCRYPT_ALG_HANDLE H = nullptr;
  TAlgorithm(const Char* AId, ULONG AFlags = 0) {
    // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be used
    // in a constructor. When the open fails, the test runs on with whatever handle it left.
    EXPECT_EQ(WinBCryptOpenAlgorithmProvider(&H, AId, nullptr, AFlags), STATUS_SUCCESS);
  }
  ~TAlgorithm() {
    if (H) WinBCryptCloseAlgorithmProvider(H, 0);
  }
  // The length is in bytes without a terminator: the 15 characters of ChainingModeCBC make 30. A
  // failed ASSERT leaves only this method, not the test that called it.
  void SetMode(const std::u16string& AMode) {
    ASSERT_EQ(WinBCryptSetProperty(H, u"ChainingMode", reinterpret_cast<PUCHAR>(const_cast<Char*>(AMode.data())),
                                   static_cast<ULONG>(AMode.size() * 2), 0),
              STATUS_SUCCESS);
  }
  // Reads a 4-byte property and also checks that the call reports 4 bytes written.
  ULONG ULongProperty(const Char* AName) {
    ULONG v = 0, got = 0;
    EXPECT_EQ(WinBCryptGetProperty(H, AName, reinterpret_cast<PUCHAR>(&v), sizeof(v), &got, 0), STATUS_SUCCESS);
    EXPECT_EQ(got, sizeof(v));
    return v;
  }
};

// A key in caller memory of the reported size.
struct TKeyInMemory {
  // Words of 64 bits keep the key object aligned to 8 bytes. The destructor's body runs before
  // this vector is released, so the key is destroyed while its memory still exists.
  std::vector<uint64_t> Memory;
  BCRYPT_KEY_HANDLE H = nullptr;
  TKeyInMemory(TAlgorithm& AAlg, Bytes AKey) {
    ULONG size = AAlg.ULongProperty(u"ObjectLength");
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, ObjectSizeLimit);
    // Rounds up to whole words: 100 bytes take 13. The call is still told the reported size, so
    // that size must be enough by itself.
    Memory.resize((size + 7) / 8);
    EXPECT_EQ(WinBCryptGenerateSymmetricKey(AAlg.H, &H, reinterpret_cast<PUCHAR>(Memory.data()), size, AKey.data(),
                                            static_cast<ULONG>(AKey.size()), 0),
              STATUS_SUCCESS);
  }
  ~TKeyInMemory() {
    if (H) {
      EXPECT_EQ(WinBCryptDestroyKey(H), STATUS_SUCCESS);
    }
  }
};

// Calls twice: first with a nil output for the needed size, then for the data. Both get the same
// IV, so right answers also show that the size query leaves the IV alone. A failure of either call
// is returned, and AIV holds the updated IV after success.
NTSTATUS Transform(bool AEncrypt, BCRYPT_KEY_HANDLE AKey, const Bytes& AIn, Bytes* AIV, Bytes& AOut, ULONG AFlags = 0) {
  // The calls take a non-const input pointer; the copy keeps the caller's data unchanged.
  Bytes in = AIn;
  ULONG needed = 0;
  auto call = AEncrypt ? &WinBCryptEncrypt : &WinBCryptDecrypt;
  NTSTATUS s = call(AKey, in.data(), static_cast<ULONG>(in.size()), nullptr, AIV ? AIV->data() : nullptr,
                    AIV ? static_cast<ULONG>(AIV->size()) : 0, nullptr, 0, &needed, AFlags);
  if (s != STATUS_SUCCESS) return s;
  AOut.assign(needed, 0);
  ULONG written = 0;
  s = call(AKey, in.data(), static_cast<ULONG>(in.size()), nullptr, AIV ? AIV->data() : nullptr,
           AIV ? static_cast<ULONG>(AIV->size()) : 0, AOut.data(), needed, &written, AFlags);
  // The bytes written can be fewer than the size asked for, as when padding is removed on
  // decryption.
  AOut.resize(written);
  return s;
}

struct TCipherFile {
  const char* Path;
  const Char* Algorithm;
  const Char* Mode;
  // Used for CFB: the CFB128 files set 16 bytes, while the CFB8 files leave 0 and so rely on the
  // key's default.
  ULONG MessageBlock = 0;  // set on the key when not 0
};

}  // namespace

// Known answers and multi-block messages, both directions, without padding;
// the IV a call hands back carries the chaining into the next call.
TEST(BCryptStandIn, BlockCiphersMatchTheCavpFiles) {
  const TCipherFile files[] = {
      {"ciphers/AES/ECB/ECBGFSbox128.rsp", u"AES", u"ChainingModeECB"},
      {"ciphers/AES/ECB/ECBVarKey192.rsp", u"AES", u"ChainingModeECB"},
      {"ciphers/AES/ECB/ECBMMT256.rsp", u"AES", u"ChainingModeECB"},
      {"ciphers/AES/CBC/CBCKeySbox128.rsp", u"AES", u"ChainingModeCBC"},
      {"ciphers/AES/CBC/CBCVarTxt256.rsp", u"AES", u"ChainingModeCBC"},
      {"ciphers/AES/CBC/CBCMMT192.rsp", u"AES", u"ChainingModeCBC"},
      {"ciphers/AES/CBC/CBCMMT256.rsp", u"AES", u"ChainingModeCBC"},
      {"ciphers/AES/CFB/CFB8GFSbox128.rsp", u"AES", u"ChainingModeCFB"},
      {"ciphers/AES/CFB/CFB8VarKey256.rsp", u"AES", u"ChainingModeCFB"},
      {"ciphers/AES/CFB/CFB8MMT128.rsp", u"AES", u"ChainingModeCFB"},
      {"ciphers/AES/CFB/CFB8MMT256.rsp", u"AES", u"ChainingModeCFB"},
      {"ciphers/AES/CFB/CFB128GFSbox128.rsp", u"AES", u"ChainingModeCFB", 16},
      {"ciphers/AES/CFB/CFB128VarTxt192.rsp", u"AES", u"ChainingModeCFB", 16},
      {"ciphers/AES/CFB/CFB128MMT128.rsp", u"AES", u"ChainingModeCFB", 16},
      {"ciphers/AES/CFB/CFB128MMT256.rsp", u"AES", u"ChainingModeCFB", 16},
      {"ciphers/3DES/CBC/TCBCMMT3.rsp", u"3DES", u"ChainingModeCBC"},
      {"ciphers/3DES/CBC/TCBCvartext.rsp", u"3DES", u"ChainingModeCBC"},
  };
  for (const TCipherFile& f : files) {
    SCOPED_TRACE(f.Path);
    auto records = ReadRecords(f.Path);
    // Keeps a file that yields hardly any records from passing with almost nothing checked.
    ASSERT_GT(records.size(), 5u);
    TAlgorithm alg(f.Algorithm);
    alg.SetMode(f.Mode);
    for (const auto& r : records) {
      SCOPED_TRACE(r["COUNT"]);
      // AES records have one KEY. 3DES records give either KEYs, one 8-byte part used three times,
      // or three separate parts; both make 48 hex digits, a 24-byte key.
      const Bytes key = r.Has("KEY")    ? Hex(r["KEY"])
                        : r.Has("KEYs") ? Hex(r["KEYs"] + r["KEYs"] + r["KEYs"])
                                        : Hex(r["KEY1"] + r["KEY2"] + r["KEY3"]);
      TKeyInMemory k(alg, key);
      // Set on the key, after its creation, and before the first data goes through it.
      if (f.MessageBlock) {
        ULONG length = f.MessageBlock;
        ASSERT_EQ(WinBCryptSetProperty(k.H, u"MessageBlockLength", reinterpret_cast<PUCHAR>(&length), 4, 0),
                  STATUS_SUCCESS);
      }
      // The section names the direction, and with it which field is the input and which the
      // expected output.
      const bool encrypt = r.Section == "ENCRYPT";
      Bytes iv = r.Has("IV") ? Hex(r["IV"]) : Bytes();
      Bytes out;
      const Bytes in = Hex(r[encrypt ? "PLAINTEXT" : "CIPHERTEXT"]);
      // ECB records have no IV, so a nil pointer is passed for them.
      ASSERT_EQ(Transform(encrypt, k.H, in, r.Has("IV") ? &iv : nullptr, out), STATUS_SUCCESS);
      EXPECT_EQ(ToHex(out), r[encrypt ? "CIPHERTEXT" : "PLAINTEXT"]);
    }
  }
}

TEST(BCryptStandIn, ChainedCallsCarryTheIV) {
  TAlgorithm alg(u"AES");
  alg.SetMode(u"ChainingModeCBC");
  auto records = ReadRecords("ciphers/AES/CBC/CBCMMT128.rsp");
  const auto& r = records.back();  // ten blocks
  TKeyInMemory k(alg, Hex(r["KEY"]));
  Bytes iv = Hex(r["IV"]), in = Hex(r[r.Section == "ENCRYPT" ? "PLAINTEXT" : "CIPHERTEXT"]), joined, part;
  const bool encrypt = r.Section == "ENCRYPT";
  // The 160 bytes go in five pieces of 32. The same iv is passed each time and must hold the last
  // ciphertext block after a call; otherwise the first block of the next piece would decrypt or
  // encrypt wrongly.
  for (size_t at = 0; at < in.size(); at += 32) {
    Bytes chunk(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(std::min(at + 32, in.size())));
    ASSERT_EQ(Transform(encrypt, k.H, chunk, &iv, part), STATUS_SUCCESS);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(ToHex(joined), r[encrypt ? "CIPHERTEXT" : "PLAINTEXT"]);
}

namespace {

// One GCM message, which may span several calls. Info points into the vectors beside it, so an
// object must not be copied, and its vectors must not be resized, between construction and the
// last call. Tag receives the result on encryption and holds the expected value on decryption; Mac
// and Info carry the state between chained calls.
struct TGcmCall {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Info{};
  Bytes Nonce, Aad, Tag, Mac;
  TGcmCall(const Bytes& ANonce, const Bytes& AAad, Bytes ATag) : Nonce(ANonce), Aad(AAad), Tag(ATag), Mac(16) {
    Info.cbSize = sizeof(Info);
    Info.dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION;
    Info.pbNonce = Nonce.data();
    Info.cbNonce = static_cast<ULONG>(Nonce.size());
    // Empty additional data is passed as nil with length 0.
    Info.pbAuthData = Aad.empty() ? nullptr : Aad.data();
    Info.cbAuthData = static_cast<ULONG>(Aad.size());
    Info.pbTag = Tag.data();
    Info.cbTag = static_cast<ULONG>(Tag.size());
    Info.pbMacContext = Mac.data();
    Info.cbMacContext = static_cast<ULONG>(Mac.size());
  }
  NTSTATUS Do(bool AEncrypt, BCRYPT_KEY_HANDLE AKey, Bytes AIn, Bytes& AOut, bool AChain = false) {
    // Set for each piece but the last. The call without the flag ends the message and produces or
    // checks the tag. The flag is changed in place because Info must keep the rest of its state.
    if (AChain)
      Info.dwFlags |= BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
    else
      Info.dwFlags &= ~BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
    // Filled with a value other than zero, so that zeros found after a tag mismatch must have been
    // written by the call itself.
    AOut.assign(AIn.size(), 0xEE);
    ULONG written = 0;
    auto call = AEncrypt ? &WinBCryptEncrypt : &WinBCryptDecrypt;
    return call(AKey, AIn.data(), static_cast<ULONG>(AIn.size()), &Info, nullptr, 0, AOut.data(),
                static_cast<ULONG>(AOut.size()), &written, 0);
  }
};

}  // namespace

// The CAVP GCM files with their own additional data; a record marked FAIL
// answers the tag mismatch and leaves no plaintext behind.
TEST(BCryptStandIn, GcmMatchesTheCavpFiles) {
  // Counts what was really checked, since the loop below skips records.
  int checked = 0, failures = 0;
  for (const char* file : {"ciphers/AES/GCM/gcmEncryptExtIV128.rsp", "ciphers/AES/GCM/gcmEncryptExtIV256.rsp",
                           "ciphers/AES/GCM/gcmDecrypt128.rsp", "ciphers/AES/GCM/gcmDecrypt192.rsp",
                           "ciphers/AES/GCM/gcmDecrypt256.rsp"}) {
    SCOPED_TRACE(file);
    // Here the file name gives the direction.
    const bool encrypt = std::string(file).find("Encrypt") != std::string::npos;
    TAlgorithm alg(u"AES");
    alg.SetMode(u"ChainingModeGCM");
    for (const auto& r : ReadRecords(file)) {
      // Keeps to nonces of 12 bytes, 24 hex digits; lines without a key are no test record.
      if (!r.Has("Key") || r["IV"].size() != 24) continue;
      const Bytes tag = Hex(r["Tag"]);
      // Tags shorter than 12 bytes are left out.
      if (tag.size() < 12) continue;
      SCOPED_TRACE(r.Section + " " + r["Count"]);
      TKeyInMemory k(alg, Hex(r["Key"]));
      Bytes out;
      if (encrypt) {
        // The length of the tag buffer tells the call how long a tag to write, so it follows the
        // record: 12 bytes for a 12-byte tag.
        TGcmCall c(Hex(r["IV"]), Hex(r["AAD"]), Bytes(tag.size()));
        ASSERT_EQ(c.Do(true, k.H, Hex(r["PT"]), out), STATUS_SUCCESS);
        EXPECT_EQ(ToHex(out), r["CT"]);
        EXPECT_EQ(ToHex(c.Tag), r["Tag"]);
      } else {
        TGcmCall c(Hex(r["IV"]), Hex(r["AAD"]), tag);
        const Bytes ct = Hex(r["CT"]);
        const NTSTATUS s = c.Do(false, k.H, ct, out);
        if (r.Fail) {
          ++failures;
          EXPECT_EQ(s, STATUS_AUTH_TAG_MISMATCH);
          // The output has the ciphertext's length and is zeroed, so neither plaintext nor the
          // earlier fill remains.
          EXPECT_EQ(out, Bytes(ct.size(), 0));
        } else {
          EXPECT_EQ(s, STATUS_SUCCESS);
          EXPECT_EQ(ToHex(out), r["PT"]);
        }
      }
      ++checked;
    }
  }
  // These minimums fail the test if the files are cut short or the skips above begin to drop too
  // much.
  EXPECT_GT(checked, 1000);
  EXPECT_GT(failures, 100);
}

// Chained calls give the one-shot result; the tag is checked on the last call.
TEST(BCryptStandIn, GcmChainedCallsEqualOneCall) {
  TAlgorithm alg(u"AES");
  alg.SetMode(u"ChainingModeGCM");
  TKeyInMemory k(alg, Bytes(32, 7));
  Bytes plain(100);
  // Gives 100 different byte values, wrapping at 256 (index 20 gives 260, stored as 4), so blocks
  // that are swapped or repeated change the result.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
  Bytes whole, part, joined;
  TGcmCall once(Bytes(12, 1), Bytes(16, 0), Bytes(16));
  ASSERT_EQ(once.Do(true, k.H, plain, whole), STATUS_SUCCESS);
  // A new object with the same nonce and data, because the first one's Info and Mac have been
  // used.
  TGcmCall chained(Bytes(12, 1), Bytes(16, 0), Bytes(16));
  // The pieces have 48, 48 and 4 bytes. Those before the last are whole 16-byte blocks; at 96 the
  // sum 144 passes 100, so that piece goes without the chain flag.
  for (size_t at = 0; at < plain.size(); at += 48) {
    const bool last = at + 48 >= plain.size();
    ASSERT_EQ(chained.Do(true, k.H, Bytes(plain.begin() + static_cast<long>(at),
                                          plain.begin() + static_cast<long>(std::min(at + 48, plain.size()))),
                         part, !last),
              STATUS_SUCCESS);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_EQ(joined, whole);
  EXPECT_EQ(chained.Tag, once.Tag);

  TGcmCall bad(Bytes(12, 1), Bytes(16, 0), once.Tag);
  bad.Tag[0] ^= 1;
  // The wrong tag is not noticed yet: the first 48 bytes decrypt with success. Only the final call
  // fails, and it clears its own 52 bytes; a caller must therefore not rely on earlier pieces
  // until the last call succeeds.
  ASSERT_EQ(bad.Do(false, k.H, Bytes(whole.begin(), whole.begin() + 48), part, true), STATUS_SUCCESS);
  EXPECT_EQ(bad.Do(false, k.H, Bytes(whole.begin() + 48, whole.end()), part), STATUS_AUTH_TAG_MISMATCH);
  EXPECT_EQ(part, Bytes(52, 0));
}

TEST(BCryptStandIn, FailuresAnswerTheirStatus) {
  // Starts as a value other than nil, so the check below shows that a failed open clears the
  // handle; count starts at 9 for the same reason.
  BCRYPT_ALG_HANDLE h = reinterpret_cast<BCRYPT_ALG_HANDLE>(1);
  for (const Char* missing : {u"MD2", u"DUALECRNG", u"FIPS186DSARNG", u"NOPE"}) {
    EXPECT_EQ(WinBCryptOpenAlgorithmProvider(&h, missing, nullptr, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    ULONG count = 9;
    BCRYPT_PROVIDER_NAME* list = nullptr;
    EXPECT_EQ(WinBCryptEnumProviders(missing, &count, &list, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(count, 0u);
  }
  // The algorithm exists, so the failure comes from the provider's name alone.
  EXPECT_EQ(WinBCryptOpenAlgorithmProvider(&h, u"AES", u"Some Other Provider", 0), STATUS_NOT_FOUND);
  ULONG count = 0;
  BCRYPT_PROVIDER_NAME* list = nullptr;
  ASSERT_EQ(WinBCryptEnumProviders(u"SHA256", &count, &list, 0), STATUS_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(list->pszProviderName), u"Microsoft Primitive Provider");
  WinBCryptFreeBuffer(list);

  TAlgorithm des(u"3DES");
  const std::u16string gcm = u"ChainingModeGCM";
  EXPECT_EQ(WinBCryptSetProperty(des.H, u"ChainingMode", reinterpret_cast<PUCHAR>(const_cast<Char*>(gcm.data())),
                                 static_cast<ULONG>(gcm.size() * 2), 0),
            STATUS_NOT_SUPPORTED);
  ULONG v = 0, got = 0;
  // Offers 2 bytes for a 4-byte property.
  EXPECT_EQ(WinBCryptGetProperty(des.H, u"ObjectLength", reinterpret_cast<PUCHAR>(&v), 2, &got, 0),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(WinBCryptGetProperty(des.H, u"HashDigestLength", reinterpret_cast<PUCHAR>(&v), 4, &got, 0),
            STATUS_NOT_SUPPORTED);

  TAlgorithm aes(u"AES");
  Bytes key(16, 1);
  BCRYPT_KEY_HANDLE k = nullptr;
  UCHAR tooSmall[8];
  EXPECT_EQ(WinBCryptGenerateSymmetricKey(aes.H, &k, tooSmall, sizeof(tooSmall), key.data(), 16, 0),
            STATUS_INVALID_PARAMETER);
  // Nil memory with size 0 is allowed, as the creation of gone below shows, so what is refused
  // here is the 15-byte key.
  EXPECT_EQ(WinBCryptGenerateSymmetricKey(aes.H, &k, nullptr, 0, key.data(), 15, 0), STATUS_INVALID_PARAMETER);
  TKeyInMemory km(aes, key);
  Bytes iv(16), out;
  // Without the padding flag the input must be whole blocks of 16 bytes.
  EXPECT_EQ(Transform(true, km.H, Bytes(15), &iv, out), STATUS_INVALID_BUFFER_SIZE);
  Bytes zeroIV(16), withIV;
  ASSERT_EQ(Transform(true, km.H, Bytes(16, 9), nullptr, out), STATUS_SUCCESS);  // no IV is the zero IV
  ASSERT_EQ(Transform(true, km.H, Bytes(16, 9), &zeroIV, withIV), STATUS_SUCCESS);
  EXPECT_EQ(out, withIV);
  Bytes shortIV(8);
  EXPECT_EQ(Transform(true, km.H, Bytes(16), &shortIV, out), STATUS_INVALID_PARAMETER);
  // Input that already fills its block gets a whole block of padding, so 16 bytes become 32.
  ASSERT_EQ(Transform(true, km.H, Bytes(16), &iv, out, BCRYPT_BLOCK_PADDING), STATUS_SUCCESS);
  EXPECT_EQ(out.size(), 32u);
  // The encryption moved the IV on; decryption has to start from the one it began with.
  iv.assign(16, 0);
  out[31] ^= 0x55;  // the padding no longer reads right
  Bytes plain;
  EXPECT_EQ(Transform(false, km.H, out, &iv, plain, BCRYPT_BLOCK_PADDING), STATUS_INVALID_PARAMETER);

  BCRYPT_KEY_HANDLE gone = nullptr;
  ASSERT_EQ(WinBCryptGenerateSymmetricKey(aes.H, &gone, nullptr, 0, key.data(), 16, 0), STATUS_SUCCESS);
  EXPECT_EQ(WinBCryptDestroyKey(gone), STATUS_SUCCESS);
  // The stale handle value must be recognised and answered with a status, not followed.
  EXPECT_EQ(WinBCryptDestroyKey(gone), STATUS_INVALID_HANDLE);
  EXPECT_EQ(WinBCryptDestroyHash(nullptr), STATUS_INVALID_HANDLE);
}

// A key's bytes go out and come back in the system's key data blob.
TEST(BCryptStandIn, KeyDataBlobRoundTrip) {
  TAlgorithm aes(u"AES");
  Bytes key(24);
  // Distinct bytes 1 to 24 show a wrong order or offset in the blob.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
  TKeyInMemory k(aes, key);
  ULONG size = 0;
  ASSERT_EQ(WinBCryptExportKey(k.H, nullptr, u"KeyDataBlob", nullptr, 0, &size, 0), STATUS_SUCCESS);
  ASSERT_EQ(size, 12u + 24u);
  Bytes blob(size);
  ASSERT_EQ(WinBCryptExportKey(k.H, nullptr, u"KeyDataBlob", blob.data(), size, &size, 0), STATUS_SUCCESS);
  // Three little-endian words, then the key: the magic, the version 1, and the length 24, which is
  // 18 in hex.
  EXPECT_EQ(ToHex(blob), "4b44424d" "01000000" "18000000" + ToHex(key));
  BCRYPT_KEY_HANDLE back = nullptr;
  ASSERT_EQ(WinBCryptImportKey(aes.H, nullptr, u"KeyDataBlob", &back, nullptr, 0, blob.data(), size, 0),
            STATUS_SUCCESS);
  // Two IVs, because each call writes its vector; sharing one would make the results differ even
  // for equal keys.
  Bytes a, b, iv1(16), iv2(16);
  ASSERT_EQ(Transform(true, k.H, Bytes(32, 3), &iv1, a), STATUS_SUCCESS);
  ASSERT_EQ(Transform(true, back, Bytes(32, 3), &iv2, b), STATUS_SUCCESS);
  EXPECT_EQ(a, b);
  EXPECT_EQ(WinBCryptDestroyKey(back), STATUS_SUCCESS);
  // One changed bit in the magic is enough for the import to be refused.
  blob[0] ^= 1;
  EXPECT_EQ(WinBCryptImportKey(aes.H, nullptr, u"KeyDataBlob", &back, nullptr, 0, blob.data(), size, 0),
            STATUS_INVALID_PARAMETER);
}

// Key bytes do not outlive their key: the caller's object memory is wiped.
TEST(BCryptStandIn, DestroyWipesTheKeyObject) {
  TAlgorithm aes(u"AES");
  const ULONG size = aes.ULongProperty(u"ObjectLength");
  // The test owns this memory itself and destroys the key by hand, so it can still read the bytes
  // after the destruction.
  std::vector<uint64_t> memory((size + 7) / 8, 0);
  Bytes secret(32, 0xA5);
  BCRYPT_KEY_HANDLE key = nullptr;
  ASSERT_EQ(WinBCryptGenerateSymmetricKey(aes.H, &key, reinterpret_cast<PUCHAR>(memory.data()), size, secret.data(),
                                          32, 0),
            STATUS_SUCCESS);
  const auto* bytes = reinterpret_cast<const uint8_t*>(memory.data());
  const std::string pattern(ToHex(secret));
  // Makes the later check mean something: the key's bytes do lie in the object while it lives.
  EXPECT_NE(ToHex(bytes, size).find(pattern), std::string::npos);
  ASSERT_EQ(WinBCryptDestroyKey(key), STATUS_SUCCESS);
  // Two hex digits for each byte: the whole reported size must read as zero, not just the key's
  // part.
  EXPECT_EQ(ToHex(bytes, size), std::string(size * 2, '0'));
}

// Hash contexts are handed on from destroyed hashes to new ones, also
// between algorithms; duplicates go on alone; a destroyed hash (in the
// caller's memory or in the stand-in's) is no handle any more.
TEST(BCryptStandIn, HashesCreatedDuplicatedAndDestroyed) {
  const struct {
    const Char* Id;
    const char* Evp;
  } kinds[] = {{u"SHA256", "SHA256"}, {u"SHA1", "SHA1"}, {u"SHA512", "SHA512"}, {u"MD5", "MD5"}};
  auto oracle = [](const char* AEvp, const Bytes& AData) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(AData.data(), AData.size(), out.data(), &n, EVP_get_digestbyname(AEvp), nullptr);
    out.resize(n);
    return out;
  };
  const Bytes head = {'a', 'b', 'c'}, tail = {'d', 'e', 'f', 'g'};
  Bytes whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  // Going through the kinds in turn makes a new hash follow one of another algorithm and digest
  // length. Round 1 destroys the duplicate first, rounds 0 and 2 the original.
  for (int round = 0; round < 3; ++round)
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.Evp);
      TAlgorithm alg(k.Id);
      const ULONG digestLen = alg.ULongProperty(u"HashDigestLength");
      // Dividing and adding one word always covers the reported size: 100 bytes give 13 words, 104
      // bytes. The size passed may thus be larger than the reported one.
      std::vector<uint64_t> memory(alg.ULongProperty(u"ObjectLength") / 8 + 1);
      BCRYPT_HASH_HANDLE h = nullptr, copy = nullptr;
      PUCHAR object = reinterpret_cast<PUCHAR>(memory.data());
      const ULONG objectSize = static_cast<ULONG>(memory.size() * 8);
      ASSERT_EQ(WinBCryptCreateHash(alg.H, &h, object, objectSize, nullptr, 0, 0), STATUS_SUCCESS);
      ASSERT_EQ(WinBCryptHashData(h, const_cast<PUCHAR>(head.data()), 3, 0), STATUS_SUCCESS);
      // The duplicate in the stand-in's memory.
      ASSERT_EQ(WinBCryptDuplicateHash(h, &copy, nullptr, 0, 0), STATUS_SUCCESS);
      // Only the duplicate gets the tail, so it must give the digest of abcdefg while the original
      // still gives that of abc.
      ASSERT_EQ(WinBCryptHashData(copy, const_cast<PUCHAR>(tail.data()), 4, 0), STATUS_SUCCESS);
      Bytes a(digestLen), b(digestLen);
      ASSERT_EQ(WinBCryptFinishHash(h, a.data(), digestLen, 0), STATUS_SUCCESS);
      ASSERT_EQ(WinBCryptFinishHash(copy, b.data(), digestLen, 0), STATUS_SUCCESS);
      EXPECT_EQ(ToHex(a), ToHex(oracle(k.Evp, head)));
      EXPECT_EQ(ToHex(b), ToHex(oracle(k.Evp, whole)));
      // Destroyed in turn as made, or the other way round.
      BCRYPT_HASH_HANDLE first = round % 2 ? copy : h, second = round % 2 ? h : copy;
      EXPECT_EQ(WinBCryptDestroyHash(first), STATUS_SUCCESS);
      EXPECT_EQ(WinBCryptDestroyHash(second), STATUS_SUCCESS);
      EXPECT_EQ(WinBCryptDestroyHash(h), STATUS_INVALID_HANDLE);
      EXPECT_EQ(WinBCryptDestroyHash(copy), STATUS_INVALID_HANDLE);
      EXPECT_EQ(WinBCryptHashData(h, const_cast<PUCHAR>(head.data()), 3, 0), STATUS_INVALID_HANDLE);
    }

  // An HMAC's duplicate of a keyed hash that was never fed equals a fresh one.
  TAlgorithm hmac(u"SHA256", BCRYPT_ALG_HANDLE_HMAC_FLAG);
  Bytes key = {'k', 'e', 'y'};
  BCRYPT_HASH_HANDLE keyed = nullptr;
  ASSERT_EQ(WinBCryptCreateHash(hmac.H, &keyed, nullptr, 0, key.data(), 3, 0), STATUS_SUCCESS);
  // The second pass shows that feeding and finishing a duplicate leaves the keyed original as it
  // was.
  for (int i = 0; i < 2; ++i) {
    BCRYPT_HASH_HANDLE d = nullptr, fresh = nullptr;
    ASSERT_EQ(WinBCryptDuplicateHash(keyed, &d, nullptr, 0, 0), STATUS_SUCCESS);
    ASSERT_EQ(WinBCryptCreateHash(hmac.H, &fresh, nullptr, 0, key.data(), 3, 0), STATUS_SUCCESS);
    Bytes x(32), y(32);
    for (BCRYPT_HASH_HANDLE each : {d, fresh}) {
      ASSERT_EQ(WinBCryptHashData(each, const_cast<PUCHAR>(whole.data()), 7, 0), STATUS_SUCCESS);
    }
    ASSERT_EQ(WinBCryptFinishHash(d, x.data(), 32, 0), STATUS_SUCCESS);
    ASSERT_EQ(WinBCryptFinishHash(fresh, y.data(), 32, 0), STATUS_SUCCESS);
    EXPECT_EQ(x, y);
    EXPECT_EQ(WinBCryptDestroyHash(d), STATUS_SUCCESS);
    EXPECT_EQ(WinBCryptDestroyHash(fresh), STATUS_SUCCESS);
  }
  EXPECT_EQ(WinBCryptDestroyHash(keyed), STATUS_SUCCESS);
}

// Each thread keeps the context of its last hash for its next one and frees
// it when it ends (LeakSanitizer sees a spare that outlives its thread);
// threads that end while others hash, and a hash destroyed on another thread
// than made it, leave every digest right.
TEST(BCryptStandIn, HashesOnThreadsThatComeAndGo) {
  // One algorithm handle serves all the threads at once and stays open until the last hash is
  // destroyed.
  TAlgorithm alg(u"SHA256");
  const Bytes data = {'t', 'h', 'r', 'e', 'a', 'd'};
  Bytes expected(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), expected.data(), &n, EVP_sha256(), nullptr);
  // One slot for each thread, so the threads count failures without a lock and the main thread
  // judges the sum at the end.
  std::vector<int> wrong(8, 0);
  for (int wave = 0; wave < 3; ++wave) {
    std::vector<std::thread> threads;
    std::vector<BCRYPT_HASH_HANDLE> handed(8, nullptr);
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          BCRYPT_HASH_HANDLE h = nullptr;
          Bytes out(32);
          if (WinBCryptCreateHash(alg.H, &h, nullptr, 0, nullptr, 0, 0) != STATUS_SUCCESS ||
              WinBCryptHashData(h, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0) != STATUS_SUCCESS ||
              WinBCryptFinishHash(h, out.data(), 32, 0) != STATUS_SUCCESS || out != expected)
            ++wrong[t];
          if (i == 199)
            handed[t] = h;  // destroyed by the main thread, after this one ended
          else
            WinBCryptDestroyHash(h);
        }
      });
    // Joining first makes the handles in handed visible to this thread and ensures that their
    // makers have ended before the hashes are destroyed.
    for (auto& t : threads) t.join();
    for (BCRYPT_HASH_HANDLE h : handed) EXPECT_EQ(WinBCryptDestroyHash(h), STATUS_SUCCESS);
  }
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}
