// The certificate an https port presents when no PEM files are set for it:
// the SSL binding of the service configuration names it by hash and store,
// and the local machine's certificate stores hold it with its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace Korvane {

// An SSL binding: the certificate's hash and the name of the local machine's
// store that holds it (empty: "MY").
struct THttpApiSslBinding {
  std::vector<uint8_t> Hash;
  std::u16string Store;
};

// The binding that serves a connection on APort whose local socket address
// is ALocal: that address's own, else its family's wildcard, else 0.0.0.0's.
bool HttpApiFindSslBinding(const void* ALocal, size_t ALength, uint16_t APort, THttpApiSslBinding& ABinding);

// A TLS server context (1.2 or 1.3) with the bound certificate and its
// private key, looked up through the CryptoAPI and NCrypt modules; null when
// the store, the certificate or its key is missing, or those modules are not
// loaded. The caller frees it.
SSL_CTX* HttpApiStoreContext(const THttpApiSslBinding& ABinding);

// A fresh server context with the versions every https port takes.
SSL_CTX* HttpApiNewServerContext();

}  // namespace Korvane
