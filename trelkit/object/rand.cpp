#include "trelkit/object/rand.h"

#include "platform/random/random.h"

namespace zt::trelkit::object {

std::uint32_t RandomUint32() { return platform::random::pseudo::Uint32(); }

std::int32_t RandomInt31() { return platform::random::pseudo::Int31(); }

}  // namespace zt::trelkit::object
