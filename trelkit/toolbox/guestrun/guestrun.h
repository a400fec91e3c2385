// The guest-operations protocol of the guest toolbox.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt::trelkit::toolbox::guestrun {

// The encoded size of a signed 32-bit integer.
inline constexpr size_t int32Size = sizeof(int32_t);

}  // namespace zt::trelkit::toolbox::guestrun
