// Random numbers of two kinds, each from one source for the whole process:
//   - the cryptographic generator (the TLS library's): keys, nonces, secrets, tokens, serials;
//   - pseudo::, a fast pseudo-random source for jitter, back-off and other choices that need not be
//     unpredictable (which host to try, a temporary device key). Never for anything secret.
//
//   unsigned char nonce[12];
//   ZT_CHECK(random::Fill(nonce));
//   auto wait = base + base * random::pseudo::Float64() / 10;
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/errors/errors.h"

namespace zt::platform::random {

// Fills out from the cryptographic generator. Fails ("random: <reason>") only when the generator
// cannot be seeded; out's content is then unspecified.
Status Fill(std::span<unsigned char> out);
Status Fill(void* data, std::size_t n);

// n bytes from the cryptographic generator.
Result<std::string> Bytes(std::size_t n);

namespace pseudo {

// Uniform over all 64-bit values. Each thread draws from its own engine, seeded on its first use
// from the system's entropy and the clock; safe for concurrent use.
std::uint64_t Uint64();
// Uniform over 0 .. 2^32 - 1 (the upper half of a Uint64).
std::uint32_t Uint32();
// Uniform over 0 .. 2^31 - 1.
std::int32_t Int31();
// Uniform over 0 .. n - 1; n must be positive.
std::size_t Index(std::size_t n);
// Uniform over [0, 1).
double Float64();
// Normally distributed with mean 0 and standard deviation 1.
double Normal();

}  // namespace pseudo

}  // namespace zt::platform::random
