// Shared by the certificate store's sources only.
#pragma once

#include "uKvCNG.h"

namespace Korvane::ncryptstore {

// The signature algorithm identifier a signed message names for a hash;
// "The specified hash algorithm is not supported by the SignMessage!" for others.
const char* SignHashOid(TKvCryptHashAlgorithm AHash);
// The content encryption identifier of a cipher; nil for one without.
const char* ContentCipherOid(TKvCryptAlgorithm AAlg);

}  // namespace Korvane::ncryptstore
