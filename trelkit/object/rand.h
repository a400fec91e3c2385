// The package's pseudo-random numbers (platform/random's pseudo-random source): temporary device
// keys and similar non-secret choices; safe for concurrent use. Not for anything secret.
#pragma once

#include <cstdint>

namespace zt::trelkit::object {

// A value drawn uniformly from 0 to 2^32 - 1.
std::uint32_t RandomUint32();
// A value drawn uniformly from 0 to 2^31 - 1.
std::int32_t RandomInt31();

}  // namespace zt::trelkit::object
