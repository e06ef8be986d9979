// Three chained certificates (the PKITS trust anchor, its good CA and an
// end entity) made into contexts and certificate objects, with subject,
// issuer, validity and extensions read, beside OpenSSL's d2i_X509 of the
// same DER, alone and with the same fields read.
#include <benchmark/benchmark.h>

#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "uKvNCrypt.h"

using namespace Korvane;

namespace {

// Times the decoding of the same three DER certificates as TKvCertificate objects with their
// fields read, as bare contexts, and through d2i_X509 without and with field reads. Chain reads
// the files once and keeps them in memory; it aborts the program if one is missing or empty, so no
// result can come from absent data. Every iteration goes through the whole chain, so a reported
// time stands for three certificates, not one.
const std::vector<std::vector<Byte>>& Chain() {
  static const std::vector<std::vector<Byte>> LChain = [] {
    std::vector<std::vector<Byte>> c;
    for (const char* n : {"TrustAnchorRootCertificate.crt", "GoodCACert.crt", "ValidCertificatePathTest1EE.crt"}) {
      std::ifstream f(std::string("/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/certs/") + n,
                      std::ios::binary);
      c.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      if (c.back().empty()) std::abort();  // python3-cryptography-vectors is missing
    }
    return c;
  }();
  return LChain;
}

void BM_CertificateObjects(benchmark::State& AState) {
  for (auto _ : AState) {
    for (const std::vector<Byte>& der : Chain()) {
      PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()));
      // The reference is dropped at the end of each pass, so the time includes releasing the
      // object.
      TIntf<IKvCertificate> cert(New<TKvCertificate>(nullptr, c));
      benchmark::DoNotOptimize(cert->GetSubject().Count());
      benchmark::DoNotOptimize(cert->GetIssuer().Count());
      benchmark::DoNotOptimize(cert->GetValidFrom());
      benchmark::DoNotOptimize(cert->GetValidTill());
      std::vector<TKvCertificateExtension> exts;
      benchmark::DoNotOptimize(cert->GetExtensions(exts));
    }
  }
}
BENCHMARK(BM_CertificateObjects);

void BM_ContextsOnly(benchmark::State& AState) {
  for (auto _ : AState) {
    for (const std::vector<Byte>& der : Chain()) {
      PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<Cardinal>(der.size()));
      // The count lies inside the context, so it has to be read before the context is freed.
      benchmark::DoNotOptimize(c->pCertInfo->cExtension);
      CertFreeCertificateContext(c);
    }
  }
}
BENCHMARK(BM_ContextsOnly);

void BM_D2iX509(benchmark::State& AState) {
  for (auto _ : AState) {
    for (const std::vector<Byte>& der : Chain()) {
      // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a copy set anew
      // for each certificate.
      const unsigned char* p = der.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      benchmark::DoNotOptimize(x);
      X509_free(x);
    }
  }
}
BENCHMARK(BM_D2iX509);

void BM_D2iX509WithFields(benchmark::State& AState) {
  for (auto _ : AState) {
    for (const std::vector<Byte>& der : Chain()) {
      const unsigned char* p = der.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      char buf[512];
      // Both names are written into the same buffer, cut off if longer than 511 characters.
      benchmark::DoNotOptimize(X509_NAME_oneline(X509_get_subject_name(x), buf, sizeof(buf)));
      benchmark::DoNotOptimize(X509_NAME_oneline(X509_get_issuer_name(x), buf, sizeof(buf)));
      struct tm t;
      ASN1_TIME_to_tm(X509_get0_notBefore(x), &t);
      ASN1_TIME_to_tm(X509_get0_notAfter(x), &t);
      const int n = X509_get_ext_count(x);
      // The extensions, like the two times above, belong to x and are valid only until X509_free.
      for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(X509_EXTENSION_get_data(X509_get_ext(x, i)));
      X509_free(x);
    }
  }
}
BENCHMARK(BM_D2iX509WithFields);

}  // namespace
