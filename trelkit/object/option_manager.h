// Option managers: settings of the server or of a host.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// An option manager.
class OptionManager : public Common {
 public:
  using Common::Common;
};

inline OptionManager NewOptionManager(trel25::ClientPtr c, MOR ref) {
  return OptionManager(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
