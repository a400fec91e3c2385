// Option managers: advanced settings of the server or of a host.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// An option manager.
class OptionManager : public Common {
 public:
  using Common::Common;

  // QueryOptions of an exact option key or of a prefix ending in "." (all options when name is
  // empty, which is then not sent): the records of the OptionValue family (Key, Value of any
  // type) in the server's order.
  Result<std::vector<xml::Value>> Query(const Context& ctx, const std::string& name) const;
  // UpdateOptions with the changed values, records of the OptionValue family (any other record
  // is an error and nothing is sent).
  Status Update(const Context& ctx, std::span<const xml::Value> value) const;
};

inline OptionManager NewOptionManager(trel25::ClientPtr c, MOR ref) {
  return OptionManager(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
