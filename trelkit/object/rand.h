// The package's pseudo-random source, shared by every caller in the process: temporary device
// keys and similar non-secret choices. Seeded from the clock on first use; safe for concurrent
// use. Not for anything secret.
#pragma once

#include <cstdint>

namespace zt::trelkit::object {

// A value drawn uniformly from 0 to 2^32 - 1.
std::uint32_t RandomUint32();
// A value drawn uniformly from 0 to 2^31 - 1.
std::int32_t RandomInt31();

}  // namespace zt::trelkit::object
