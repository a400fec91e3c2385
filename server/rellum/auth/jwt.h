// Verification of the JWTs of the token exchange: compact form, an allowed RSA algorithm
// (RS256/384/512, PS256/384/512; "none" and the HMAC algorithms never), a string "kid" that the
// key function turns into the verification key, and the registered times "exp" (not past),
// "iat" and "nbf" (not in the future) when present.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "server/crypto/certs.h"

namespace zt::server::rellum::auth {

namespace json = ::zt::platform::json;

// The key of a verified header's "kid" (a string, checked before the call).
using KeyFunc = std::function<Result<crypto::RSAPublicKey>(const std::string& kid)>;

// Algorithms accepted, in the header's "alg".
bool IsAllowedJWTAlgorithm(std::string_view alg);

// The claims of a token whose header, key and signature check out and whose times hold at now.
Result<json::Value> ParseAndVerifyJWT(std::string_view token, const KeyFunc& key,
                                      std::chrono::system_clock::time_point now);

}  // namespace zt::server::rellum::auth
