// The small cryptographic steps of the token signer, on OpenSSL: SHA-256, RSASSA-PKCS1-v1_5 with
// SHA-256, and gzip of a text in memory.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

struct evp_pkey_st;

namespace zt::trelkit::sts::internal {

// Whether key is an RSA key (false for none).
bool IsRSA(const evp_pkey_st* key);
// The 32 raw bytes of the SHA-256 digest of data.
std::string SHA256(std::string_view data);
// The RSASSA-PKCS1-v1_5 signature with SHA-256 of data (raw bytes); OpenSSL's error text on failure.
Result<std::string> SignSHA256(evp_pkey_st* key, std::string_view data);
// Verifies such a signature with the public key of key.
bool VerifySHA256(evp_pkey_st* key, std::string_view data, std::string_view signature);
// The gzip form of text at the default level (throws std::runtime_error on a failure of zlib).
std::string Gzip(std::string_view text);

}  // namespace zt::trelkit::sts::internal
