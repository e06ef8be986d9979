// The paths of bench_cng for instruction counts: each path a function of
// its own, called a fixed number of times through the same held objects,
// beside OpenSSL's EVP with its algorithms fetched once. Count with
//   valgrind --tool=callgrind --callgrind-out-file=cg.out build/bench/benchmarks/count_cng small
//   callgrind_annotate --inclusive=yes cg.out | grep "(anonymous namespace)::"
// and divide each function's figure by its calls (small: 2000 of 64 bytes;
// large: 4 of 1 MiB).
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "uKvCNG.h"

using namespace Korvane;

// A path of its own that g++ does not fold into its twin (HashCng, HmacCng).
#if defined(__clang__)
#define KV_COUNTED __attribute__((noinline))
#else
// noipa also stops g++ from cloning a path for a constant ACount, which would split its figure
// over two symbols.
#define KV_COUNTED __attribute__((noipa))
#endif

namespace {

// Both hold only zeros until main writes their patterns, so main fills them before the first path
// runs.
std::vector<uint8_t> Small(64), Large(1048576);
// Used for HMAC on both sides and for the EVP ciphers. The CNG ciphers import a blob made from a
// text key instead, so the two sides' ciphertexts can't be compared, only their costs.
const uint8_t Key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// GCM takes the first 12 bytes, its default nonce length, and CBC all 16.
const uint8_t IV[16] = {0};

KV_COUNTED void HashCng(IKvBCryptHash* AHash, const std::vector<uint8_t>& AData, int ACount) {
  for (int i = 0; i < ACount; ++i) AHash->HashBuffer(AData.data(), AData.size());
}

KV_COUNTED void HmacCng(IKvBCryptHash* AHmac, const std::vector<uint8_t>& AData, int ACount) {
  for (int i = 0; i < ACount; ++i) AHmac->HashBuffer(AData.data(), AData.size());
}

KV_COUNTED void HashEvp(EVP_MD* AMd, const std::vector<uint8_t>& AData, int ACount) {
  unsigned char out[EVP_MAX_MD_SIZE];
  for (int i = 0; i < ACount; ++i) EVP_Digest(AData.data(), AData.size(), out, nullptr, AMd, nullptr);
}

KV_COUNTED void HmacEvp(EVP_MAC* AMac, const std::vector<uint8_t>& AData, int ACount) {
  // Length 0 makes OpenSSL measure the name with strlen. The cast only suits the constructor's
  // char* parameter; the name is not written to.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  for (int i = 0; i < ACount; ++i) {
    // A new context each pass puts its allocation, the key setup and the release into the figure.
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(AMac);
    size_t len = 0;
    EVP_MAC_init(ctx, Key, 32, params);
    EVP_MAC_update(ctx, AData.data(), AData.size());
    EVP_MAC_final(ctx, out, &len, sizeof(out));
    EVP_MAC_CTX_free(ctx);
  }
}

KV_COUNTED void GcmCng(IKvBCryptSymmetricCipherGCM* AGcm, const TKvBytes& ABlob, int ACount) {
  const TBytes nonce(IV, IV + 12);
  TKvBytes tag;
  // The key is imported anew each pass, as CipherEvp sets up its key each pass, so both figures
  // include that work.
  for (int i = 0; i < ACount; ++i) AGcm->ImportKey(ABlob)->EncryptBuffer(Large.data(), Large.size(), nonce, tag);
}

KV_COUNTED void CbcCng(IKvBCryptSymmetricCipher* ACbc, const TKvBytes& ABlob, int ACount) {
  const TBytes iv(IV, IV + 16);
  for (int i = 0; i < ACount; ++i) ACbc->ImportKey(ABlob)->EncryptBuffer(Large.data(), Large.size(), iv);
}

KV_COUNTED void CipherEvp(EVP_CIPHER* ACipher, bool AGcm, int ACount) {
  // CBC padding always adds 1 to 16 bytes. 1048576 is a multiple of 16, so a whole block is added
  // and the output takes 1048592 bytes.
  std::vector<uint8_t> out(Large.size() + 16);
  uint8_t tag[16];
  const uint8_t aad[16] = {};
  for (int i = 0; i < ACount; ++i) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, f = 0;
    EVP_EncryptInit_ex2(ctx, ACipher, Key, IV, nullptr);
    // A null output marks the bytes as additional data, which must go in before any plaintext. The
    // 16 left in n is overwritten by the next call.
    if (AGcm) EVP_EncryptUpdate(ctx, nullptr, &n, aad, sizeof(aad));
    EVP_EncryptUpdate(ctx, out.data(), &n, Large.data(), static_cast<int>(Large.size()));
    // Writes behind the n bytes already out: 16 more for CBC, none for GCM. The tag can be read
    // only after this call.
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    if (AGcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
  }
}

// GcmEvp and CbcEvp exist to give each cipher an inclusive figure of its own; CipherEvp's line
// sums both.
KV_COUNTED void GcmEvp(EVP_CIPHER* ACipher, int ACount) { CipherEvp(ACipher, true, ACount); }
KV_COUNTED void CbcEvp(EVP_CIPHER* ACipher, int ACount) { CipherEvp(ACipher, false, ACount); }

}  // namespace

int main(int argc, char** argv) {
  const bool small = argc < 2 || std::strcmp(argv[1], "large") != 0;
  // i * 131 alone repeats every 256 bytes. The shift adds one more every 2048, so byte 0 is 0 and
  // byte 2048 is 1.
  for (size_t i = 0; i < Large.size(); ++i) Large[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  for (size_t i = 0; i < Small.size(); ++i) Small[i] = static_cast<uint8_t>(i * 7);
  TIntf<IKvBCryptHash> sha = TKvBCrypt::Hash().SHA256();
  // The key goes in once here, outside HmacCng's loop, while HmacEvp passes it on every pass.
  TIntf<IKvBCryptHash> hmac = TKvBCrypt::Hash().HMAC(calgSHA256, TKvBytes::FromBuffer(Key, 32));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  // Warm: the first calls fetch and load what later ones reuse.
  HashCng(sha.get(), Small, 10);
  HmacCng(hmac.get(), Small, 10);
  HashEvp(md, Small, 10);
  HmacEvp(mac, Small, 10);
  // The hash and HMAC figures already hold the 10 warm calls of 64 bytes; the cipher paths get
  // none.
  if (small) {
    HashCng(sha.get(), Small, 2000);
    HashEvp(md, Small, 2000);
    HmacCng(hmac.get(), Small, 2000);
    HmacEvp(mac, Small, 2000);
  } else {
    TIntf<IKvBCryptSymmetricCipherGCM> gcm = TKvBCrypt::Cipher().AES256_GMAC();
    TIntf<IKvBCryptSymmetricCipher> cbc = TKvBCrypt::Cipher().AES256(bccmCBC);
    // Deriving the blob here keeps the text key's import out of the figures of GcmCng and CbcCng,
    // which import the finished blob.
    const TKvBytes gcmKey = gcm->ImportKey(u"bench key")->ExportKey();
    const TKvBytes cbcKey = cbc->ImportKey(u"bench key")->ExportKey();
    EVP_CIPHER* evpGcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER* evpCbc = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    HashCng(sha.get(), Large, 4);
    HashEvp(md, Large, 4);
    HmacCng(hmac.get(), Large, 4);
    HmacEvp(mac, Large, 4);
    GcmCng(gcm.get(), gcmKey, 4);
    GcmEvp(evpGcm, 4);
    CbcCng(cbc.get(), cbcKey, 4);
    CbcEvp(evpCbc, 4);
    EVP_CIPHER_free(evpGcm);
    EVP_CIPHER_free(evpCbc);
  }
  EVP_MD_free(md);
  EVP_MAC_free(mac);
  return 0;
}
